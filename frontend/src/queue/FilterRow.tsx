import { Trash2 } from "lucide-react";
import type { QueueFilter } from "../root/rootContext";
import type { QueueCounts } from "./grouping";
import type { QueueActions } from "./queueActions";
import type { QueueConfig } from "./queueConfig";
import type { QueueTask } from "./grouping";

export function FilterRow({
  counts,
  filter,
  onFilter,
  config,
  actions,
}: {
  counts: QueueCounts;
  filter: QueueFilter;
  onFilter: (filter: QueueFilter) => void;
  config: QueueConfig<QueueTask>;
  actions: QueueActions;
}) {
  const ClearIcon = config.clearCompleted.icon;
  const pill = (value: QueueFilter, label: string, activeClass = "active") => (
    <button
      type="button"
      className={`filter-pill${filter === value ? ` ${activeClass}` : ""}`}
      data-filter={value}
      // The list's heading, where the focus goes when the filter leaves no card to take it.
      data-list-home={filter === value ? "" : undefined}
      onClick={() => onFilter(value)}
    >
      {label}
    </button>
  );
  return (
    <div className="filter-pills-row">
      <div className="filter-pills-left">
        {pill("all", `All (${counts.all})`)}
        {pill("active", `In Progress (${counts.inProgress})`)}
        {pill("completed", `✓ Completed (${counts.completed})`, "active-completed")}
      </div>
      <div className="filter-actions-right">
        {counts.completed > 0 && (
          <button
            type="button"
            className="btn-filter-action"
            data-action="clear-completed"
            title={config.clearCompleted.tooltip}
            onClick={() => void actions.clearCompleted()}
          >
            <ClearIcon size={12} />
            Clear Completed
          </button>
        )}
        {counts.all > 0 && (
          <button
            type="button"
            className="btn-filter-action danger"
            data-action="cancel-all"
            title={config.cancelAll.tooltip}
            onClick={() => void actions.cancelAll()}
          >
            <Trash2 size={12} />
            Cancel All
          </button>
        )}
      </div>
    </div>
  );
}
