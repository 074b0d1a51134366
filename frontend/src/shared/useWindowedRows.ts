import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import { flushSync } from "react-dom";
import { pageStep, placeAfterPage, rowAtPlace, type Span } from "./listPaging";
import { ITEM_ATTRIBUTE, itemOf, keyOfItem, sameControlIn } from "./listItems";
import { focusableIn } from "./modalKeyboard";

// Rows drawn beyond each edge of the window, so a scroll step shows rows already there.
const OVERSCAN_ROWS = 8;

// What the lists of one kind remember of their rows across lists: the height of a plain row (a
// long name that wraps makes its row taller). A list that opens with the right height draws its
// rows once.
export interface RowHeight {
  px: number;
}

// Heights this close are one height. A table puts its rows on whole pixels, so rows alike read a
// pixel apart by where they lie, and a row read again at another place must not move the rows
// after it.
const SAME_PX = 1;

interface Range {
  start: number;
  end: number;
}

// Where each row of a list lies: `top(i)` is the top of row i below the list's top edge
// (`top(count)` the list's height), `rowAt(y)` the row that holds the point `y` pixels below it.
interface RowTops {
  count: number;
  top: (row: number) => number;
  rowAt: (y: number) => number;
}

// Rows all of one height, the usual case, cost nothing to place however many they are.
function evenTops(count: number, rowPx: number): RowTops {
  return {
    count,
    top: (row) => row * rowPx,
    rowAt: (y) => Math.min(count, Math.max(0, Math.floor(y / rowPx))),
  };
}

function measuredTops(keys: readonly string[], heights: ReadonlyMap<string, number>, rowPx: number): RowTops {
  const tops = new Float64Array(keys.length + 1);
  for (let i = 0; i < keys.length; i++) tops[i + 1] = tops[i] + (heights.get(keys[i]) ?? rowPx);
  return {
    count: keys.length,
    top: (row) => tops[row],
    rowAt: (y) => {
      let low = 0;
      let high = keys.length;
      while (low < high) {
        const middle = (low + high + 1) >> 1;
        if (tops[middle] <= y) low = middle;
        else high = middle - 1;
      }
      return low;
    },
  };
}

// Takes in the heights of the rows drawn (key and height): rows of the plain height are left out of
// `heights`, others are kept. Answers the plain height and whether `heights` changed. Each reading
// can only settle the list: the plain height is the typical row of the first rows measured and
// after that only goes down, to a row shorter than any before; a row's own height changes only
// when it reads more than a pixel from what it counted as. Learning the plain height from the rows
// drawn at each place instead (the shortest of them) moved every row not drawn whenever a shorter
// or taller row came in or left, which changed the rows drawn, and the list measured and placed
// its rows again without end.
function learnHeights(
  drawn: readonly (readonly [string, number])[],
  heights: Map<string, number>,
  plainPx: number | null,
): { plainPx: number; changed: boolean } {
  const sorted = drawn.map(([, height]) => height).sort((a, b) => a - b);
  let plain = plainPx ?? sorted[Math.floor(sorted.length / 2)];
  if (sorted[0] < plain - SAME_PX) plain = sorted[0];
  let changed = false;
  for (const [key, height] of drawn) {
    const known = heights.get(key);
    if (Math.abs(height - (known ?? plain)) <= SAME_PX) continue;
    if (Math.abs(height - plain) <= SAME_PX) heights.delete(key);
    else heights.set(key, height);
    changed = true;
  }
  return { plainPx: plain, changed };
}

// The rows that lie in the window (plus the overscan), for a list whose top edge is at `top`
// pixels from the window's top.
function rowsInView(rows: RowTops, top: number, viewport: number): Range {
  const start = Math.max(0, rows.rowAt(Math.max(0, -top)) - OVERSCAN_ROWS);
  const end = Math.min(rows.count, rows.rowAt(viewport - top) + 1 + OVERSCAN_ROWS);
  return { start: Math.min(start, rows.count), end: Math.max(start, end) };
}

// The element that scrolls the list: the nearest ancestor whose style lets it scroll. One that
// merely holds more than its height (a card whose shadow overhangs it) scrolls nothing.
function scrollerOf(list: HTMLElement): HTMLElement | null {
  for (let element = list.parentElement; element; element = element.parentElement) {
    const { overflowY } = getComputedStyle(element);
    if (overflowY === "auto" || overflowY === "scroll" || overflowY === "overlay") return element;
  }
  return null;
}

function drawnRows(list: HTMLElement): HTMLElement[] {
  return [...list.children].filter(
    (child): child is HTMLElement => child instanceof HTMLElement && child.hasAttribute(ITEM_ATTRIBUTE),
  );
}

// The part of the window that the list's scroller shows.
function scrollerViewOf(list: HTMLElement): Span {
  const box = scrollerOf(list)?.getBoundingClientRect();
  return {
    top: Math.max(0, box?.top ?? 0),
    bottom: Math.min(window.innerHeight, box?.bottom ?? window.innerHeight),
  };
}

// The part of the window in which the list's rows are seen: its scroller's box, less the header of
// the list's table, whose cells stick to the scroller's top and cover the rows that pass under it.
function viewOf(list: HTMLElement): Span {
  const view = scrollerViewOf(list);
  const head = list.parentElement instanceof HTMLTableElement ? list.parentElement.tHead : null;
  const headCell = head?.rows[head.rows.length - 1]?.cells[0];
  return { top: Math.max(view.top, headCell?.getBoundingClientRect().bottom ?? 0), bottom: view.bottom };
}

// Half a pixel either way: an edge on a fraction of a pixel still counts as in view.
const EDGE_PX = 0.5;

// Whether `element` lies wholly in the list's view.
export function inViewOf(list: HTMLElement, element: HTMLElement): boolean {
  const view = viewOf(list);
  const box = element.getBoundingClientRect();
  return box.top >= view.top - EDGE_PX && box.bottom <= view.bottom + EDGE_PX;
}

// Whether no part of `element` lies in the scroller's box. One under the table's sticky header
// still counts as in it: the engine brings an element Shift+Tab reached to the scroller's top edge,
// under the header, and the focus must stay there.
function outOfViewOf(list: HTMLElement, element: Element): boolean {
  const view = scrollerViewOf(list);
  const box = element.getBoundingClientRect();
  return box.bottom <= view.top + EDGE_PX || box.top >= view.bottom - EDGE_PX;
}

// Gives `element` the focus, without a scroll, drawn as the keyboard's focus is (`shown`): the
// engine draws it so for a focus a script moves only when the element that had it was drawn so.
function focusOn(element: HTMLElement, shown: boolean) {
  element.focus({ preventScroll: true, focusVisible: shown } as FocusOptions);
}

// Gives `element` of the list the focus where the user sees it: the scroller moves it out from
// under the header or up from below the view, as little as it takes, and the browser's own
// scrolling is left out (in this engine it may come a frame later, when a page added meanwhile
// has moved the element).
export function focusInView(list: HTMLElement, element: HTMLElement) {
  const scroller = scrollerOf(list);
  if (scroller) {
    const view = viewOf(list);
    const box = element.getBoundingClientRect();
    if (box.top < view.top) scroller.scrollTop -= view.top - box.top;
    else if (box.bottom > view.bottom) scroller.scrollTop += Math.min(box.top - view.top, box.bottom - view.bottom);
  }
  focusOn(element, true);
}

// Where Tab from the list goes: the first control of the rows drawn that lies wholly in view, else
// (a view too low for one) the first one that reaches below the header, to be moved into view.
function firstControlInView(list: HTMLElement): HTMLElement | undefined {
  const controls = drawnRows(list).flatMap((row) => focusableIn(row));
  const top = viewOf(list).top;
  return (
    controls.find((control) => inViewOf(list, control)) ??
    controls.find((control) => control.getBoundingClientRect().bottom > top)
  );
}

const PAGE_KEYS: Partial<Record<string, number>> = { PageDown: 1, PageUp: -1 };
const TEXT_FIELD = "input, textarea, select, [contenteditable]";

function plainKey(event: { altKey: boolean; ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }): boolean {
  return !event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey;
}

function atScrollEnd(scroller: HTMLElement): boolean {
  return scroller.scrollTop >= scroller.scrollHeight - scroller.clientHeight - 1;
}

export interface WindowedRows<E extends HTMLElement> {
  // The element whose children are the rows (each marked with its key, see listItems.ts); it must
  // take the focus (tabIndex -1).
  list: RefObject<E | null>;
  // The rows to draw: keys[start] up to keys[end - 1], between two spacers of these heights.
  start: number;
  end: number;
  before: number;
  after: number;
  onKeyDown: (event: KeyboardEvent<E>) => void;
}

// A list that may hold tens of thousands of rows draws only the rows in the window, between two
// spacers as tall as the rows left out, so the page scrolls as if every row were there. A row
// keeps the height it was drawn with (see learnHeights); one never drawn counts as a plain row.
//
// The list itself takes the focus when the focused element is scrolled out of the view, or its row
// out of the drawn range: the keys that scroll the page (Home, End, PageDown...) scroll from the
// focused element, a row that has left the page would leave the focus nowhere, and one drawn out
// of sight (the rows drawn reach beyond the view) would take the next Enter. Tab from the list
// goes on from the rows the user sees, not from the first row drawn above them or one under the
// table's header. PageDown and PageUp on a row's control take the focus along themselves.
//
// End, or the scrollbar dragged to the bottom, reaches the last row at once: the rows drawn
// there may be taller than a plain row, and while the view rests at the end it follows the end
// they push down. End jumps there rather than gliding, since a glide aims at the end as counted.
// Rows added (a further page) are not followed: they come below the view, which stays where it is.
export function useWindowedRows<E extends HTMLElement>(
  keys: readonly string[],
  plain: RowHeight,
  // The selector of the element around the list whose other controls the keys that move the view
  // also take into the list (its card).
  card?: string,
): WindowedRows<E> {
  const list = useRef<E>(null);
  const [rowPx, setRowPx] = useState(plain.px);
  // Only the rows drawn at another height than a plain row's are kept.
  const heights = useRef(new Map<string, number>());
  const [measured, setMeasured] = useState(0);
  // Whether this list measured its rows yet: until then `rowPx` is what other lists measured.
  const measuredPlain = useRef(false);
  // No row until the list's place is known (in the layout effect, before the first paint).
  const [range, setRange] = useState<Range>({ start: 0, end: 0 });

  const even = heights.current.size === 0;
  const tops = useMemo(
    () => (even ? evenTops(keys.length, rowPx) : measuredTops(keys, heights.current, rowPx)),
    // Even rows change place only with their count: a new list of the same length (a snapshot)
    // keeps them. `measured` counts the changes of `heights`.
    [even, even ? keys.length : keys, rowPx, measured],
  );
  // Read by the scroll handler, which need not change with every snapshot.
  const shownKeys = useRef(keys);
  shownKeys.current = keys;

  // The number of rows when the view came to rest at the scroller's end; null while it is elsewhere.
  const endOfRows = useRef<number | null>(null);
  // Where the list itself last put the view at the end. The scroll that causes is seen after the
  // rows drawn there have laid out, which may have pushed the end a little further: the view
  // still rests at the end then, and follows it again.
  const putAtEnd = useRef<number | null>(null);
  const toEnd = useCallback((scroller: HTMLElement) => {
    scroller.scrollTop = scroller.scrollHeight;
    putAtEnd.current = scroller.scrollTop;
    endOfRows.current = shownKeys.current.length;
  }, []);
  // Where the list itself moves the view other than to the end: the view rests at the end only if
  // it landed there.
  const moveTo = useCallback((scroller: HTMLElement, top: number) => {
    scroller.scrollTop = top;
    putAtEnd.current = null;
    endOfRows.current = atScrollEnd(scroller) ? shownKeys.current.length : null;
  }, []);
  // While the view rests at the end it stays there, however the rows drawn lay out: taller than
  // counted, or a pixel off a plain row's height, which changes no count.
  const followEnd = useCallback(() => {
    const element = list.current;
    if (!element || endOfRows.current !== shownKeys.current.length) return;
    const scroller = scrollerOf(element);
    if (scroller && !atScrollEnd(scroller)) toEnd(scroller);
  }, [toEnd]);

  const place = useCallback(() => {
    const element = list.current;
    if (!element) return;
    followEnd();
    const next = rowsInView(tops, element.getBoundingClientRect().top, window.innerHeight);
    const focused = document.activeElement;
    const focusedRow = itemOf(element, focused);
    if (
      focusedRow &&
      (!shownKeys.current.slice(next.start, next.end).includes(keyOfItem(focusedRow)) || outOfViewOf(element, focused!))
    )
      focusOn(element, focused!.matches(":focus-visible"));
    setRange((now) => (now.start === next.start && now.end === next.end ? now : next));
  }, [tops, followEnd]);

  useLayoutEffect(() => {
    const element = list.current;
    if (!element) return;
    // As laid out, fractions included: offsetHeight rounds a row's edges to whole pixels where
    // they lie.
    const drawn = drawnRows(element)
      .map((row) => [keyOfItem(row), row.getBoundingClientRect().height] as const)
      .filter(([, height]) => height > 0);
    if (drawn.length === 0) return;
    const learned = learnHeights(drawn, heights.current, measuredPlain.current ? rowPx : null);
    measuredPlain.current = true;
    if (learned.changed) setMeasured((count) => count + 1);
    if (learned.plainPx !== rowPx) {
      plain.px = learned.plainPx;
      setRowPx(learned.plainPx);
    }
    followEnd();
  });

  useLayoutEffect(place, [place]);
  // The handler places the rows as this render laid them out, also before the effects after it.
  const placeNow = useRef(place);
  placeNow.current = place;

  useEffect(() => {
    // The rows for the new position are drawn before the frame that shows it: a state update
    // left to the renderer's own timing may come a frame late, and a jump would show empty spacers.
    const onMove = () => {
      const scroller = list.current && scrollerOf(list.current);
      const put = putAtEnd.current;
      putAtEnd.current = null;
      if (!(scroller && put !== null && scroller.scrollTop >= put - 1))
        endOfRows.current = scroller && atScrollEnd(scroller) ? shownKeys.current.length : null;
      flushSync(placeNow.current);
    };
    // Capture: the scrolling element is an ancestor, whose scroll does not bubble.
    document.addEventListener("scroll", onMove, { capture: true, passive: true });
    window.addEventListener("resize", onMove);
    return () => {
      document.removeEventListener("scroll", onMove, { capture: true });
      window.removeEventListener("resize", onMove);
    };
  }, []);

  // PageDown and PageUp from a row's control: the view moves by a page at once and the focus goes
  // with it, to the same control of the row now at the place in the view where the focused one was
  // (see listPaging.ts). Left to the engine, the view glides away and the focus stays behind on a
  // row that is still drawn, out of sight, where the next Enter acts on it.
  const pageFrom = useCallback((element: E, scroller: HTMLElement, from: HTMLElement, row: HTMLElement, direction: number) => {
    const index = focusableIn(row).indexOf(from);
    const box = from.getBoundingClientRect();
    const step = direction * pageStep(viewOf(element));
    const before = scroller.scrollTop;
    moveTo(scroller, before + step);
    const moved = scroller.scrollTop - before;
    flushSync(placeNow.current);
    const rows = drawnRows(element);
    const place = placeAfterPage((box.top + box.bottom) / 2, step, moved);
    const at = rowAtPlace(rows.map((drawn) => drawn.getBoundingClientRect()), place, viewOf(element));
    if (at >= 0) focusOn(sameControlIn(rows[at], from, index), true);
  }, [moveTo]);

  const onKeyDown = useCallback((event: KeyboardEvent<E>) => {
    const element = list.current;
    const direction = PAGE_KEYS[event.key];
    const scroller = element && plainKey(event) && (event.key === "End" || direction) ? scrollerOf(element) : null;
    // On the list itself the engine pages as usual: no row's control is left behind.
    const row = element && itemOf(element, event.target as Element);
    if (element && scroller) {
      // The engine's End glides to the end as it was counted when the key was pressed, and the
      // tall rows drawn on the way there push the end further: the glide stops short of it. A jump
      // lands at the end at once, where the view then follows the end those rows push down.
      if (event.key === "End") {
        event.preventDefault();
        toEnd(scroller);
      } else if (direction && row) {
        event.preventDefault();
        pageFrom(element, scroller, event.target as HTMLElement, row, direction);
      }
      return;
    }
    if (event.key !== "Tab" || event.shiftKey || !element || event.target !== element) return;
    const control = firstControlInView(element);
    if (!control) return;
    event.preventDefault();
    focusInView(element, control);
  }, [toEnd, pageFrom]);

  // The keys that move the view, pressed on a control of the list's card outside its rows
  // ("Collapse files" above a package's rows, "Load more items" below a listing): the view moves at
  // once, and once the control has left it the list takes the focus, which shows, and Tab goes on
  // from the rows in view. Left to the engine, the focus stays on the control far from the view,
  // and the next Tab brings the view back to the rows next to it.
  useEffect(() => {
    const element = list.current;
    const around = card ? element?.closest<HTMLElement>(card) : null;
    if (!element || !around) return;
    const onKey = (event: globalThis.KeyboardEvent) => {
      const target = event.target as HTMLElement;
      // The path as the key found it: a row it paged away from has left the list since.
      if (!plainKey(event) || event.defaultPrevented || event.composedPath().includes(element)) return;
      if (target.closest(TEXT_FIELD)) return;
      const scroller = scrollerOf(element);
      if (!scroller) return;
      const direction = PAGE_KEYS[event.key];
      if (event.key === "End") toEnd(scroller);
      else if (event.key === "Home") moveTo(scroller, 0);
      else if (direction) moveTo(scroller, scroller.scrollTop + direction * pageStep(viewOf(element)));
      else return;
      event.preventDefault();
      flushSync(placeNow.current);
      if (!inViewOf(element, target) && !outOfViewOf(element, element)) focusOn(element, true);
    };
    around.addEventListener("keydown", onKey);
    return () => around.removeEventListener("keydown", onKey);
  }, [card, toEnd, moveTo]);

  const count = keys.length;
  const start = Math.min(range.start, count);
  const end = Math.min(range.end, count);
  return {
    list,
    start,
    end,
    before: tops.top(start),
    after: tops.top(count) - tops.top(end),
    onKeyDown,
  };
}
