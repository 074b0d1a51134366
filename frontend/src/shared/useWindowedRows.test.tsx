import { act, cleanup, render, waitFor } from "../testing/library";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { sendScroll } from "../testing/scrolling";
import { useWindowedRows } from "./useWindowedRows";

const COUNT = 1250;
const keys = Array.from({ length: COUNT }, (_, i) => `r${i}`);

// Lists whose rows are not all alike, as the window draws them: a table puts its rows on whole
// pixels and a row of the explorer reads 46 px among rows of 47 now and then; a run of long names
// that wrap fills more than a window. `heightOf` gives each row's height; `places` are the rows
// scrolled to the window's top in turn, by jumps as End, PageDown or the scrollbar make them.
const cases: { name: string; heightOf: (row: number) => number; places: number[] }[] = [
  // At row 500 the short row is drawn above the window; were it to count as the plain height,
  // every row above would move up by a pixel, and it would no longer be drawn.
  { name: "one row a pixel shorter", heightOf: (row) => (row === 500 ? 46 : 47), places: [0, 20, 500, 1240, 499, 0] },
  { name: "a run of long names", heightOf: (row) => (row >= 600 && row < 700 ? 70 : 47), places: [650, 0, 690, 1240, 620, 10] },
];

// A list that measured and placed its rows without end would hang the test: past this many
// readings the rows read as not laid out, which ends any loop.
const READINGS_CAP = 20_000;
let heightOf: (row: number) => number;
let listTop = 0;
let readings = 0;

function List() {
  const rows = useWindowedRows<HTMLDivElement>(keys, { px: 49 });
  return (
    <div className="scroller" style={{ overflowY: "auto" }}>
      <div ref={rows.list} tabIndex={-1} data-list="rows">
        <div style={{ height: rows.before }} />
        {keys.slice(rows.start, rows.end).map((key) => (
          <div key={key} data-list-item={key}>
            {key}
          </div>
        ))}
        <div style={{ height: rows.after }} />
      </div>
    </div>
  );
}

const rowOf = (element: Element) => Number((element as HTMLElement).dataset.listItem!.slice(1));

// Where a drawn row lies, from the window's top: below the spacer before it and the rows drawn
// above it.
function rowBox(row: HTMLElement) {
  let top = listTop;
  for (let above = row.previousElementSibling; above; above = above.previousElementSibling)
    top += above.hasAttribute("data-list-item") ? heightOf(rowOf(above)) : parseFloat((above as HTMLElement).style.height) || 0;
  return { top, height: heightOf(rowOf(row)) };
}

// The list as laid out: its spacers and the rows drawn between them.
function listHeight() {
  const list = document.querySelector<HTMLElement>("[data-list]");
  return [...(list?.children ?? [])].reduce(
    (sum, child) =>
      sum + (child.hasAttribute("data-list-item") ? heightOf(rowOf(child)) : parseFloat((child as HTMLElement).style.height) || 0),
    0,
  );
}

beforeEach(() => {
  listTop = 0;
  readings = 0;
  const box = (element: HTMLElement) => {
    if (!element.hasAttribute("data-list-item")) return { top: element.dataset.list ? listTop : 0, height: 0 };
    return ++readings > READINGS_CAP ? { top: 0, height: 0 } : rowBox(element);
  };
  // The scroller is the window; the list lies at its top edge, moved up by its scroll.
  const scroller = (element: HTMLElement) => element.classList.contains("scroller");
  vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(listHeight);
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(() => window.innerHeight);
  vi.spyOn(HTMLElement.prototype, "scrollTop", "get").mockImplementation(() => -listTop);
  vi.spyOn(HTMLElement.prototype, "scrollTop", "set").mockImplementation(function (this: HTMLElement, px: number) {
    const top = Math.max(0, Math.min(px, listHeight() - window.innerHeight));
    if (!scroller(this) || top === -listTop) return;
    listTop = -top;
    // The page sends its scroll event later, as a browser does.
    setTimeout(() => sendScroll(this));
  });
  vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
    return box(this).height;
  });
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const { top, height } = scroller(this) ? { top: 0, height: window.innerHeight } : box(this);
    return { top, height, bottom: top + height } as DOMRect;
  });
});
afterEach(cleanup);

it.each(cases)("a list with $name settles at each place and fills the window with rows", async (list) => {
  heightOf = list.heightOf;
  const topOf = (row: number) => Array.from({ length: row }, (_, i) => heightOf(i)).reduce((sum, px) => sum + px, 0);
  render(<List />);
  await act(async () => {});
  const drawn = () => [...document.querySelectorAll<HTMLElement>("[data-list-item]")];
  for (const first of list.places) {
    readings = 0;
    listTop = -topOf(first);
    sendScroll(document.querySelector(".scroller")!);
    await act(async () => {});
    // The rows are read at the new place, and again while the heights found move them: a few
    // times, as the rows above a jump into long names turn out taller.
    expect(readings, `readings for a scroll to row ${first}`).toBeLessThanOrEqual(8 * drawn().length);
    const [top, last] = [rowBox(drawn()[0]!), rowBox(drawn().at(-1)!)];
    if (first > 0) expect(top.top, `the first row drawn at row ${first}`).toBeLessThanOrEqual(0);
    if (rowOf(drawn().at(-1)!) < COUNT - 1) expect(last.top + last.height).toBeGreaterThanOrEqual(window.innerHeight);
  }
});

it("End reaches the last row at once where the rows drawn there are taller than a plain row", async () => {
  // A quarter of the names run long, and wrap onto two to eight lines.
  heightOf = (row) => (row % 4 === 0 ? 47 + 21 * (1 + (row % 7)) : 47);
  render(<List />);
  await act(async () => {});
  const scroller = document.querySelector<HTMLElement>(".scroller")!;
  // End: the scroller goes to the end of the list as it was laid out, counting the rows not
  // drawn as plain ones.
  scroller.scrollTop = Number.MAX_SAFE_INTEGER;
  sendScroll(scroller);
  await waitFor(() => {
    const last = [...document.querySelectorAll<HTMLElement>("[data-list-item]")].at(-1)!;
    expect(rowOf(last)).toBe(COUNT - 1);
    const { top, height } = rowBox(last);
    expect(top + height).toBe(window.innerHeight);
  });
});
