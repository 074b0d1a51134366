// @vitest-environment jsdom
import { act, cleanup, render } from "../../testing/library";
import { afterEach, expect, test, vi } from "vitest";
import { PreviewCard } from "./PreviewCard";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const folder = (files: number) => ({
  is_folder: true,
  metadata: { id: "F1", name: "Field Notes" },
  local_name: "Field Notes",
  folder_items: Array.from({ length: files }, (_, i) => ({ id: `f${i}`, relative_path: `file-${i}.txt`, size: 1 })),
  total_folder_size: files,
});

// jsdom lays nothing out: the list's box is 108 px high and its rows 24 px each, as drawn.
function layOut(rowHeight = 24) {
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(108);
  vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.childElementCount * rowHeight;
  });
}

const list = () => document.querySelector<HTMLElement>(".inspect-file-list")!;

test("the file list is a named stop for Tab only while it holds more than it shows", async () => {
  layOut();
  const cases = [
    { files: 3, stop: false },
    { files: 5, stop: true },
    { files: 40, stop: true },
  ];
  for (const { files, stop } of cases) {
    render(<PreviewCard result={folder(files)} />);
    await act(async () => {});
    expect([files, list().tabIndex, list().getAttribute("role"), list().getAttribute("aria-label")]).toEqual(
      stop ? [files, 0, "region", "Files in package"] : [files, -1, null, null],
    );
    cleanup();
  }
});

test("a list that fits once the window is resized is no longer a stop for Tab", async () => {
  layOut();
  render(<PreviewCard result={folder(20)} />);
  await act(async () => {});
  expect(list().tabIndex).toBe(0);
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(1000);
  await act(async () => {
    window.dispatchEvent(new Event("resize"));
  });
  expect(list().tabIndex).toBe(-1);
});
