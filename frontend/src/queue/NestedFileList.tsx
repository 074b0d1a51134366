import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { FileRow } from "./FileRow";
import type { QueueActions } from "./queueActions";
import type { QueueConfig } from "./queueConfig";
import type { QueueTask } from "./grouping";

// Until a drawn row can be measured; the rows all share one height.
const ESTIMATED_ROW_PX = 56;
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

// An open package's file rows. A package may hold tens of thousands of files: only the rows in
// the window are drawn, between two spacers as tall as the rows left out, so the page scrolls as
// if every row were there.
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
  const [rowHeight, setRowHeight] = useState(ESTIMATED_ROW_PX);
  const [range, setRange] = useState<Range>(() =>
    rowsInView(tasks.length, ESTIMATED_ROW_PX, 0, window.innerHeight),
  );
  const count = tasks.length;

  const place = useCallback(() => {
    const element = list.current;
    if (!element) return;
    const next = rowsInView(count, rowHeight, element.getBoundingClientRect().top, window.innerHeight);
    setRange((now) => (now.start === next.start && now.end === next.end ? now : next));
  }, [count, rowHeight]);

  useLayoutEffect(() => {
    const row = list.current?.querySelector<HTMLElement>(".nested-file-row");
    const measured = row?.offsetHeight ?? 0;
    if (measured > 0 && measured !== rowHeight) setRowHeight(measured);
  });

  useLayoutEffect(place, [place]);

  useEffect(() => {
    // Capture: the scrolling element is an ancestor (the page body), whose scroll does not bubble.
    document.addEventListener("scroll", place, { capture: true, passive: true });
    window.addEventListener("resize", place);
    return () => {
      document.removeEventListener("scroll", place, { capture: true });
      window.removeEventListener("resize", place);
    };
  }, [place]);

  const { start, end } = range;
  return (
    <div className="nested-files-list" ref={list}>
      {start > 0 && <div aria-hidden style={{ height: start * rowHeight, flexShrink: 0 }} />}
      {tasks.slice(start, end).map((task) => (
        <FileRow key={task.id} task={task} config={config} actions={actions} />
      ))}
      {end < count && <div aria-hidden style={{ height: (count - end) * rowHeight, flexShrink: 0 }} />}
    </div>
  );
}
