import { cleanup, render } from "../testing/library";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { downloadsConfig } from "../downloads/downloadsConfig";
import { sendScroll } from "../testing/scrolling";
import { NestedFileList } from "./NestedFileList";
import type { QueueActions } from "./queueActions";
import type { QueueConfig } from "./queueConfig";
import type { QueueTask } from "./grouping";

const ROW_PX = 40;
const COUNT = 10_000;
const tasks: QueueTask[] = Array.from({ length: COUNT }, (_, i) => ({
  id: `t${i}`, name: `file-${i}.bin`, folder_name: "Big", package_id: "big", status: "paused",
}));
const actions = Object.fromEntries(
  ["pauseAll", "resumeAll", "clearCompleted", "cancelAll", "pausePackage", "resumePackage", "removePackage", "pauseTask", "resumeTask", "removeTask"]
    .map((name) => [name, vi.fn(async () => {})]),
) as unknown as QueueActions;

// jsdom lays nothing out: the list's top edge is where the test scrolled it to, and each row
// lies at its index's place below it.
let listTop = 0;
// The top edge of every other element, by class.
let tops: Record<string, () => number> = {};
beforeEach(() => {
  listTop = 0;
  tops = {};
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const row = this.closest<HTMLElement>(".nested-file-row");
    const index = row ? Number(row.dataset.taskId!.slice(1)) : 0;
    const other = Object.keys(tops).find((name) => this.classList.contains(name));
    const top = this.classList.contains("nested-files-list") || row ? listTop + index * ROW_PX : other ? tops[other]() : 0;
    // The page body is the scroller, down to the window's bottom edge.
    const bottom = this.classList.contains("page-body")
      ? window.innerHeight
      : top + (this.classList.contains("nested-files-list") ? COUNT : 1) * ROW_PX;
    return { top, bottom, height: bottom - top } as DOMRect;
  });
});
afterEach(cleanup);

// The page body scrolls (as its style says); the card around the list may overhang it.
function show() {
  render(
    <main className="page-body" style={{ overflowY: "auto" }}>
      <div className="folder-package-card">
        <NestedFileList tasks={tasks} config={downloadsConfig as QueueConfig<QueueTask>} actions={actions} />
      </div>
    </main>,
  );
  const list = document.querySelector<HTMLElement>(".nested-files-list")!;
  const names = () => [...list.querySelectorAll(".nested-file-name")].map((n) => n.textContent);
  const row = (i: number) => list.querySelector<HTMLElement>(`[data-task-id="t${i}"]`);
  return { list, names, row };
}

function scrollTo(firstRowInView: number) {
  listTop = -firstRowInView * ROW_PX;
  sendScroll(document.querySelector(".page-body")!);
}

describe("the windowed file list", () => {
  it("draws the rows of a jump, with rows beyond each edge, before the scroll event returns", () => {
    const { names } = show();
    const visible = Math.ceil(window.innerHeight / ROW_PX);
    for (const first of [COUNT - visible, 4000, 0, 9000]) {
      scrollTo(first);
      expect(names()).toContain(`file-${first}.bin`);
      expect(names()).toContain(`file-${Math.max(0, first - 1)}.bin`);
      expect(names()).toContain(`file-${Math.min(COUNT - 1, first + visible)}.bin`);
      expect(names().length).toBeLessThan(100);
    }
  });

  it("keeps the focus in the list when a click or a jump leaves the focused row off the page", async () => {
    const user = userEvent.setup();
    const { list, row } = show();
    await user.click(row(3)!.querySelector(".nested-file-name")!);
    expect(document.activeElement).toBe(list);

    // Tab goes on from the rows in view, button by button.
    scrollTo(100);
    await user.keyboard("{Tab}");
    expect(document.activeElement).toBe(row(100)!.querySelector("[title='Resume file']"));
    await user.keyboard("{Tab}{Tab}");
    expect(document.activeElement).toBe(row(101)!.querySelector("[title='Resume file']"));

    for (const first of [COUNT - 20, 0]) {
      scrollTo(first);
      expect(row(101)).toBeNull();
      expect(document.activeElement).toBe(list);
    }
    // A row still drawn keeps its focus.
    row(2)!.querySelector<HTMLElement>("[title='Cancel and remove file']")!.focus();
    scrollTo(1);
    expect(document.activeElement).toBe(row(2)!.querySelector("[title='Cancel and remove file']"));
  });

  it("moves the focus with the view on PageDown and PageUp, and into the list on a key pressed on the card", async () => {
    const user = userEvent.setup();
    // The page body scrolls as the window would: its rows move up by its scroll, and it sends its
    // scroll event later.
    vi.spyOn(HTMLElement.prototype, "scrollTop", "get").mockImplementation(() => -listTop);
    vi.spyOn(HTMLElement.prototype, "scrollTop", "set").mockImplementation(function (this: HTMLElement, px: number) {
      if (!this.classList.contains("page-body")) return;
      listTop = -Math.max(0, Math.min(px, COUNT * ROW_PX - window.innerHeight));
      setTimeout(() => sendScroll(this));
    });
    vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockReturnValue(COUNT * ROW_PX);
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(() => window.innerHeight);
    const { list, row } = show();
    const card = document.querySelector(".folder-package-card")!;
    // A control of the card outside the rows, which moves with them (laid over the first, for the
    // window's top edge is the page body's).
    const collapse = card.insertBefore(document.createElement("button"), list);
    collapse.className = "card-control";
    tops = { "card-control": () => listTop };
    const page = Math.round(window.innerHeight * 0.875);
    const resume = (i: number) => row(i)?.querySelector<HTMLElement>("[title='Resume file']");

    row(3)!.querySelector<HTMLElement>("[title='Resume file']")!.focus();
    // Row 3's button, halfway down its row, is `page` pixels further down the list after a page.
    const after = Math.floor((3 * ROW_PX + ROW_PX / 2 + page) / ROW_PX);
    await user.keyboard("{PageDown}");
    expect(-listTop).toBe(page);
    expect(document.activeElement).toBe(resume(after));
    await user.keyboard("{PageUp}");
    expect(-listTop).toBe(0);
    expect(document.activeElement).toBe(resume(3));
    // At the top the view cannot move: the focus goes to the first row, which is in view.
    await user.keyboard("{PageUp}");
    expect(document.activeElement).toBe(resume(0));

    for (const key of ["{PageDown}", "{End}"]) {
      collapse.focus();
      scrollTo(0);
      await user.keyboard(key);
      expect(-listTop, key).toBeGreaterThan(0);
      expect(document.activeElement, key).toBe(list);
    }
    // At the end the view follows the end, and PageUp from the last row moves it all the same.
    const end = -listTop;
    expect(end).toBe(COUNT * ROW_PX - window.innerHeight);
    resume(COUNT - 1)!.focus();
    await user.keyboard("{PageUp}");
    expect(-listTop).toBe(end - page);
    expect(document.activeElement?.getAttribute("title")).toBe("Resume file");
    expect(document.activeElement).not.toBe(resume(COUNT - 1));
    // A key that leaves the control in view leaves the focus on it.
    collapse.focus();
    await user.keyboard("{Home}");
    expect(-listTop).toBe(0);
    expect(document.activeElement).toBe(collapse);
  });

  it("goes on with Tab from the first row wholly below the page body's top edge, not the card's", async () => {
    const user = userEvent.setup();
    const { row } = show();
    // The page body starts below the top bar; the card's shadow makes it hold more than its
    // height, though it scrolls nothing.
    tops = { "page-body": () => 100, "folder-package-card": () => listTop - 60 };
    const card = document.querySelector(".folder-package-card")!;
    vi.spyOn(card, "scrollHeight", "get").mockReturnValue(COUNT * ROW_PX + 80);
    vi.spyOn(card, "clientHeight", "get").mockReturnValue(COUNT * ROW_PX + 60);

    await user.click(row(3)!.querySelector(".nested-file-name")!);
    scrollTo(100);
    await user.keyboard("{Tab}");
    // Rows 100 and 101 lie under the top bar, above the page body's top edge, and row 102 in
    // part: Tab goes to the first control the user sees whole.
    expect(document.activeElement?.closest(".nested-file-row")?.getAttribute("data-task-id")).toBe("t103");
    expect(document.activeElement).toBe(row(103)!.querySelector("[title='Resume file']"));
  });
});
