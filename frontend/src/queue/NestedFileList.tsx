import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { flushSync } from "react-dom";
import { FileRow } from "./FileRow";
import type { QueueActions } from "./queueActions";
import type { QueueConfig } from "./queueConfig";
import type { QueueTask } from "./grouping";

// The rows of every list share one height: the last one measured, at first what the styles give.
// A list that opens with the right height draws its rows once.
let knownRowPx = 46;
// Rows drawn beyond each edge of the window, so a scroll step shows rows already there.
const OVERSCAN_ROWS = 8;

interface Range {
  start: number;
  end: number;
}

// The rows of the list that lie in the window (plus the overscan), for a list whose top edge is
// at `top` pixels from the window's top.
function rowsInView(count: number, rowHeight: number, top: number, viewport: number): Range {
  const first = Math.floor(Math.max(0, -top) / rowHeight) - OVERSCAN_ROWS;
  const last = Math.ceil((viewport - top) / rowHeight) + OVERSCAN_ROWS;
  const start = Math.min(Math.max(0, first), count);
  return { start, end: Math.min(Math.max(start, last), count) };
}

const ROW = ".nested-file-row";

// The element that scrolls the list: the nearest ancestor whose style lets it scroll. One that
// merely holds more than its height (a card whose shadow overhangs it) scrolls nothing.
function scrollerOf(list: HTMLElement): HTMLElement | null {
  for (let element = list.parentElement; element; element = element.parentElement) {
    const { overflowY } = getComputedStyle(element);
    if (overflowY === "auto" || overflowY === "scroll" || overflowY === "overlay") return element;
  }
  return null;
}

// The first row whose lower edge is below the top of the visible part of the page.
function firstRowInView(list: HTMLElement): HTMLElement | undefined {
  const top = Math.max(0, scrollerOf(list)?.getBoundingClientRect().top ?? 0);
  return [...list.querySelectorAll<HTMLElement>(ROW)].find((row) => row.getBoundingClientRect().bottom > top);
}

// An open package's file rows. A package may hold tens of thousands of files: only the rows in
// the window are drawn, between two spacers as tall as the rows left out, so the page scrolls as
// if every row were there.
//
// The list itself takes the focus when a row is clicked, and when the focused row is scrolled out
// of the drawn range: the keys that scroll the page (Home, End, PageDown...) scroll from the
// focused element, and a row that has left the page would leave the focus nowhere.
export function NestedFileList({
  tasks,
  config,
  actions,
}: {
  tasks: readonly QueueTask[];
  config: QueueConfig<QueueTask>;
  actions: QueueActions;
}) {
  const list = useRef<HTMLDivElement>(null);
  const [rowHeight, setRowHeight] = useState(knownRowPx);
  // No row until the list's place is known (in the layout effect, before the first paint).
  const [range, setRange] = useState<Range>({ start: 0, end: 0 });
  const count = tasks.length;
  // Read by the scroll handler, which need not change with every snapshot.
  const drawnTasks = useRef(tasks);
  drawnTasks.current = tasks;

  const place = useCallback(() => {
    const element = list.current;
    if (!element) return;
    const next = rowsInView(count, rowHeight, element.getBoundingClientRect().top, window.innerHeight);
    const focusedRow = (document.activeElement as HTMLElement | null)?.closest<HTMLElement>(ROW);
    if (focusedRow && element.contains(focusedRow)) {
      const id = focusedRow.dataset.taskId;
      if (!drawnTasks.current.slice(next.start, next.end).some((task) => task.id === id)) element.focus({ preventScroll: true });
    }
    setRange((now) => (now.start === next.start && now.end === next.end ? now : next));
  }, [count, rowHeight]);

  useLayoutEffect(() => {
    const row = list.current?.querySelector<HTMLElement>(ROW);
    const measured = row?.offsetHeight ?? 0;
    if (measured > 0 && measured !== rowHeight) {
      knownRowPx = measured;
      setRowHeight(measured);
    }
  });

  useLayoutEffect(place, [place]);

  useEffect(() => {
    // The rows for the new position are drawn before the frame that shows it: a state update
    // left to the renderer's own timing may come a frame late, and a jump would show empty spacers.
    const onMove = () => flushSync(place);
    // Capture: the scrolling element is an ancestor (the page body), whose scroll does not bubble.
    document.addEventListener("scroll", onMove, { capture: true, passive: true });
    window.addEventListener("resize", onMove);
    return () => {
      document.removeEventListener("scroll", onMove, { capture: true });
      window.removeEventListener("resize", onMove);
    };
  }, [place]);

  // Tab from the list goes on from the rows in view, not from the first row drawn above them.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Tab" || event.shiftKey || event.target !== list.current) return;
    const button = firstRowInView(list.current)?.querySelector<HTMLElement>("button");
    if (!button) return;
    event.preventDefault();
    button.focus();
  };

  const { start, end } = range;
  return (
    <div className="nested-files-list" ref={list} tabIndex={-1} onKeyDown={onKeyDown}>
      {start > 0 && <div aria-hidden style={{ height: start * rowHeight, flexShrink: 0 }} />}
      {tasks.slice(start, end).map((task) => (
        <FileRow key={task.id} task={task} config={config} actions={actions} />
      ))}
      {end < count && <div aria-hidden style={{ height: (count - end) * rowHeight, flexShrink: 0 }} />}
    </div>
  );
}
