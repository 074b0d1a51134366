import { useMemo } from "react";
import { useFocusStays } from "../shared/useFocusStays";
import { useWindowedRows, type RowHeight } from "../shared/useWindowedRows";
import { FileRow } from "./FileRow";
import type { QueueActions } from "./queueActions";
import type { QueueConfig } from "./queueConfig";
import type { QueueTask } from "./grouping";

// Shared by every package's list; at first what the styles give.
const fileRowHeight: RowHeight = { px: 46 };

// An open package's file rows. A package may hold tens of thousands of files: only the rows in
// the window are drawn. The list itself takes the focus when a row is clicked, and from the card's
// own controls when a key moves the view away from them.
export function NestedFileList({
  tasks,
  config,
  actions,
}: {
  tasks: readonly QueueTask[];
  config: QueueConfig<QueueTask>;
  actions: QueueActions;
}) {
  const keys = useMemo(() => tasks.map((task) => task.id), [tasks]);
  const rows = useWindowedRows<HTMLDivElement>(keys, fileRowHeight, ".folder-package-card");
  const focus = useFocusStays(keys);
  return (
    <div className="nested-files-list" ref={rows.list} tabIndex={-1} onKeyDown={rows.onKeyDown} data-list="files" {...focus}>
      {rows.before > 0 && <div aria-hidden style={{ height: rows.before, flexShrink: 0 }} />}
      {tasks.slice(rows.start, rows.end).map((task) => (
        <FileRow key={task.id} task={task} config={config} actions={actions} />
      ))}
      {rows.after > 0 && <div aria-hidden style={{ height: rows.after, flexShrink: 0 }} />}
    </div>
  );
}
