// Answering the app's native GTK dialogs under Xvfb as a user would, through xdotool.
import { execFile } from "node:child_process";
import { promisify } from "node:util";

const run = promisify(execFile);

// The dialog as the X server knows it, found by its title.
export async function dialogWindow(title) {
  const search = ["search", "--sync", "--onlyvisible", "--name", `^${title}$`];
  const { stdout } = await run("xdotool", search, { timeout: 15_000 });
  return stdout.trim().split("\n")[0];
}

export async function keys(windowId, ...args) {
  await run("xdotool", ["windowfocus", "--sync", windowId], { timeout: 5_000 });
  await run("xdotool", [...args], { timeout: 10_000 });
}

// Ctrl+L opens the location entry; Return accepts what it holds. The entry completes a typed
// folder's name inline (a selected "/" that would open the folder and pick its first child), so
// the selection is deleted first.
export async function typePath(title, path) {
  const dialog = await dialogWindow(title);
  await keys(dialog, "key", "ctrl+l");
  await keys(dialog, "type", "--delay", "20", path);
  await keys(dialog, "key", "Delete");
  await keys(dialog, "key", "Return");
}
