// What the X server knows about the app's window: the real GTK window, not the page's idea of it.
import { execFileSync } from "node:child_process";

export function findWindow(title) {
  const tree = execFileSync("xwininfo", ["-root", "-tree"], { encoding: "utf8" });
  const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const line = new RegExp(`(0x[0-9a-f]+) "${escaped}":.*?(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)`);
  for (const text of tree.split("\n")) {
    const match = line.exec(text);
    if (match) {
      const [, id, width, height, x, y] = match;
      return { id, width: Number(width), height: Number(height), x: Number(x), y: Number(y) };
    }
  }
  return null;
}

export function property(windowId, name) {
  return execFileSync("xprop", ["-id", windowId, name], {
    encoding: "utf8",
    maxBuffer: 64 * 1024 * 1024,
  });
}

// The sizes of the icons in _NET_WM_ICON, e.g. [16, 24, 32].
export function iconSizes(windowId) {
  const text = property(windowId, "_NET_WM_ICON");
  return [...text.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => Number(m[1]));
}

export function screenSize() {
  const text = execFileSync("xwininfo", ["-root"], { encoding: "utf8" });
  return {
    width: Number(/Width: (\d+)/.exec(text)[1]),
    height: Number(/Height: (\d+)/.exec(text)[1]),
  };
}
