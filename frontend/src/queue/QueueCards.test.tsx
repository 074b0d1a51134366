import { fireEvent, screen, within } from "../testing/library";
import { describe, expect, it, vi } from "vitest";
import type { DownloadTask } from "../shared/types";
import { useFakePage } from "../testing/fakePage";
import { advance, renderRoot } from "../testing/renderRoot";

const page = useFakePage();

const el = (selector: string) => document.querySelector(selector) as HTMLElement;
const pills = () => [...document.querySelectorAll(".filter-pill")].map((p) => p.textContent);

async function show(downloads: DownloadTask[]) {
  page.bridge.setSnapshot({ downloads, uploads: [] });
  await renderRoot();
}

describe("queue cards", () => {
  it("shows the empty state before any task", async () => {
    await renderRoot();
    expect(screen.getByText("No downloads yet")).toBeTruthy();
    expect(document.querySelector(".filter-pills-row")).toBeNull();
  });

  it("counts tasks in the pills and shows Clear Completed only with completed tasks", async () => {
    await show([
      { id: "1", name: "a", folder_name: "P", status: "completed" },
      { id: "2", name: "b", folder_name: "P", status: "queued" },
      { id: "3", name: "c", status: "failed" },
    ]);
    expect(pills()).toEqual(["All (3)", "In Progress (1)", "✓ Completed (1)"]);
    expect(screen.getByText("Clear Completed")).toBeTruthy();
    fireEvent.click(screen.getByText("✓ Completed (1)"));
    // The half-finished package has no card under "completed", though its file counts.
    expect(document.querySelectorAll(".folder-package-card")).toHaveLength(0);
    expect(el(".filter-pill.active-completed").textContent).toBe("✓ Completed (1)");
    page.bridge.setSnapshot({ downloads: [{ id: "3", name: "c", status: "failed" }], uploads: [] });
    await advance(300);
    expect(screen.queryByText("Clear Completed")).toBeNull();
    expect(screen.getByText("Cancel All")).toBeTruthy();
  });

  it("draws a waiting package as paused, and expands and collapses its rows", async () => {
    await show([
      { id: "1", name: "one.txt", folder_name: "Docs", package_id: "k", status: "queued", total_bytes: 100 },
      { id: "2", name: "two.txt", folder_name: "Docs", package_id: "k", status: "cancelled", total_bytes: 100, downloaded_bytes: 50 },
    ]);
    const packageCard = el('[data-package-id="k"]');
    expect(within(packageCard).getByText("Paused · 0 of 2 files (25%)")).toBeTruthy();
    expect(within(packageCard).getByText(" Paused", { normalizer: (t) => t })).toBeTruthy();
    expect(packageCard.querySelectorAll(".nested-file-row")).toHaveLength(0);
    fireEvent.click(within(packageCard).getByTitle("Expand files"));
    const rows = packageCard.querySelectorAll(".nested-file-row");
    expect([...rows].map((r) => r.querySelector(".progress-meta")?.textContent)).toEqual([
      "0%queued",
      "50%cancelled",
    ]);
    fireEvent.click(el('[data-package-id="k"] .folder-title'));
    expect(packageCard.querySelectorAll(".nested-file-row")).toHaveLength(0);
  });

  it("draws only the rows in the window of a package of many files, and the rows scrolled to", async () => {
    const ROW_PX = 40;
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ top: 0, bottom: ROW_PX, height: ROW_PX } as DOMRect);
    const files = Array.from({ length: 5000 }, (_, i) => ({
      id: `t${i}`, name: `file-${i}.bin`, folder_name: "Big", package_id: "big", status: "queued",
    }));
    await show(files);
    fireEvent.click(screen.getByTitle("Expand files"));
    const list = el(".nested-files-list");
    const names = () => [...list.querySelectorAll(".nested-file-name")].map((n) => n.textContent);
    // The list keeps the height of every row, so the page scrolls through all of them.
    const height = () =>
      [...list.querySelectorAll<HTMLElement>(":scope > div[aria-hidden]")].reduce((sum, s) => sum + parseFloat(s.style.height), 0) +
      names().length * ROW_PX;
    expect(names()[0]).toBe("file-0.bin");
    expect(names().length).toBeLessThan(100);
    expect(height()).toBe(5000 * ROW_PX);

    vi.spyOn(list, "getBoundingClientRect").mockReturnValue({ top: -4000 * ROW_PX } as DOMRect);
    fireEvent.scroll(el(".page-body"));
    expect(names()).toContain("file-4000.bin");
    expect(names()).not.toContain("file-0.bin");
    expect(names().length).toBeLessThan(100);
    expect(height()).toBe(5000 * ROW_PX);
    const row = [...list.querySelectorAll(".nested-file-row")].find((r) => r.textContent?.includes("file-4000.bin"))!;
    expect(within(row as HTMLElement).getByTitle("Resume file")).toBeTruthy();
  });

  it.each([
    [{ status: "failed", error_message: "Quota exceeded" }, "Quota exceeded", " Failed"],
    [{ status: "failed" }, "Download failed", " Failed"],
    [{ status: "queued", downloaded_bytes: 0, total_bytes: 2048 }, "Queued · 0 B of 2 KB", " Paused"],
    [{ status: "cancelled" }, "Paused · 0 B of 0 B", " Paused"],
    [{ status: "downloading", total_bytes: 0, speed: 100 }, "Downloading · 0 B of 0 B · 100 B/s · --:-- left", " Downloading"],
    [{ status: "downloading", total_bytes: 3000, downloaded_bytes: 1000, speed: 1000 }, "Downloading · 1000 B of 2.93 KB · 1000 B/s · 0m 2s left", " Downloading"],
    [{ status: "downloading", total_bytes: 3000, speed: 0 }, "Downloading · 0 B of 2.93 KB · 0 KB/s", " Downloading"],
    [{ status: "completed", total_bytes: 1536 }, "Saved to local disk · 1.5 KB", " Synced"],
    // Odd records from a hand-edited state file are drawn, neutrally.
    [{ status: "exploded", total_bytes: "lots" }, "Paused · 0 B of 0 B", " Paused"],
    [{ total_bytes: Number.NaN, downloaded_bytes: null }, "Paused · 0 B of 0 B", " Paused"],
  ] as [Partial<DownloadTask>, string, string][])("a standalone task %j reads %s", async (fields, meta, chip) => {
    await show([{ id: "t", name: "file.bin", ...fields }]);
    const taskCard = el('[data-task-id="t"]');
    const metaLine = taskCard.querySelector(".folder-meta") as HTMLElement;
    expect(metaLine.textContent).toBe(meta);
    // The line is cut where the window is narrow: the tooltip holds all of it.
    expect(metaLine.title).toBe(meta);
    expect(taskCard.querySelector(".status-chip")?.textContent).toBe(chip);
    expect(taskCard.querySelector(".progress-pct-label")?.textContent).toMatch(/^\d+%$/);
  });

  it("shows the failed text as the meta's tooltip too", async () => {
    await show([{ id: "t", name: "f", status: "failed", error_message: "Disk full" }]);
    expect(el('[data-task-id="t"] .folder-meta').title).toBe("Disk full");
  });

  it("renders remote names and errors as text, never as markup", async () => {
    const hostile = '<img src=x onerror="window.pwned=1">';
    await show([
      { id: "t", name: hostile, status: "failed", error_message: hostile },
      { id: "p", name: hostile, folder_name: hostile, status: "queued" },
    ]);
    expect(document.querySelector("img[src=x]")).toBeNull();
    expect(screen.getAllByText(hostile).length).toBeGreaterThanOrEqual(3);
  });

  it("keeps separate filters and expanded packages per tab", async () => {
    page.bridge.setSnapshot({
      downloads: [{ id: "d", name: "d", folder_name: "Same", status: "queued" }],
      uploads: [{ id: "u", name: "u", folder_name: "Same", status: "queued" }],
    });
    await renderRoot();
    fireEvent.click(screen.getByTitle("Expand files"));
    fireEvent.click(screen.getByText("In Progress (1)"));
    fireEvent.click(screen.getByText("Uploads", { selector: ".nav-item span" }));
    expect(screen.getByTitle("Expand files")).toBeTruthy();
    expect(el(".filter-pill.active").textContent).toBe("All (1)");
    fireEvent.click(screen.getByText("Downloads", { selector: ".nav-item span" }));
    expect(screen.getByTitle("Collapse files")).toBeTruthy();
    expect(el(".filter-pill.active").textContent).toBe("In Progress (1)");
  });
});

describe("speed dashboard", () => {
  it("reads STANDBY while nothing moves and LIVE ACTIVITY with a speed", async () => {
    await show([{ id: "t", name: "f", status: "downloading", speed: 0 }]);
    expect(el(".graph-status-text").textContent).toBe("STANDBY");
    expect(el(".speed-meta-row").textContent).toContain("1 / 4 slots active");
    expect(document.querySelector(".graph-live-pin")).toBeNull();
    page.bridge.setSnapshot({ downloads: [{ id: "t", name: "f", status: "downloading", speed: 2_621_440 }], uploads: [] });
    await advance(300);
    expect(el(".graph-status-text").textContent).toBe("LIVE ACTIVITY");
    expect(el(".speed-value-huge").textContent).toBe("2.5 MB/s");
    expect(el(".peak-badge").textContent).toBe("2.5 MB/s");
    expect(el(".graph-live-pin").style.left).toBe("98.8%");
    page.bridge.setSnapshot({ downloads: [{ id: "t", name: "f", status: "completed" }], uploads: [] });
    await advance(300);
    expect(el(".graph-status-text").textContent).toBe("STANDBY");
    expect(el(".peak-badge").textContent).toBe("2.5 MB/s");
  });

  // Two files of 100 KB end between each two polls, none running long enough to report a speed.
  it("moves with a folder of small files that end between polls", async () => {
    const files = 12;
    const listAt = (poll: number): DownloadTask[] =>
      Array.from({ length: files }, (_, i) => {
        const done = i < 2 * poll;
        return {
          id: `f${i}`, name: `f${i}.jpg`, folder_name: "Photos", package_id: "p", total_bytes: 102_400,
          downloaded_bytes: done ? 102_400 : 0, speed: 0,
          status: done ? "completed" : i < 2 * poll + 4 ? "downloading" : "queued",
        };
      });
    await show(listAt(0));
    const linePath = () => el(".graph-svg path:last-of-type").getAttribute("d");
    const flat = linePath();
    for (let poll = 1; poll <= 4; poll++) {
      page.bridge.setSnapshot({ downloads: listAt(poll), uploads: [] });
      await advance(300);
    }
    // 800 KB in the 1.2 s since the first poll.
    expect(el(".speed-value-huge").textContent).toBe("666.67 KB/s");
    expect(el(".graph-status-text").textContent).toBe("LIVE ACTIVITY");
    expect(el(".speed-meta-row").textContent).toContain("4 / 4 slots active");
    expect(el(".peak-badge").textContent).not.toBe("0 KB/s");
    expect(el('[data-package-id="p"] .folder-meta').textContent).toBe("Downloading · 8 of 12 files · 666.67 KB/s");
    expect(linePath()).not.toBe(flat);
    // Once nothing has grown for a second, the figure is back at the reported sum.
    await advance(1500);
    expect(el(".speed-value-huge").textContent).toBe("0 KB/s");
    expect(el(".graph-status-text").textContent).toBe("STANDBY");
  });

  it("lifts the upload curve and peak with progress events between polls", async () => {
    await renderRoot();
    fireEvent.click(screen.getByText("Uploads", { selector: ".nav-item span" }));
    const linePath = () => el(".graph-svg path:last-of-type").getAttribute("d");
    const flat = linePath();
    page.bridge.emit("upload-progress", { task_id: "a", speed: 1_048_576 });
    page.bridge.emit("upload-progress", { task_id: "a", speed: 2_097_152 });
    page.bridge.emit("upload-progress", { task_id: "b", speed: 1_048_576 });
    await advance(1000);
    expect(el(".peak-badge").textContent).toBe("3 MB/s");
    expect(el(".speed-value-huge").textContent).toBe("0 KB/s");
    expect(linePath()).not.toBe(flat);
    // The events are counted once: the next second without events samples 0.
    await advance(1000);
    expect(linePath()!.endsWith("988.0 42.0")).toBe(true);
  });
});
