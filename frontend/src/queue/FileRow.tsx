import { displayName } from "../shared/displayName";
import { memo } from "react";
import { Check, Pause, Play, Trash2 } from "lucide-react";
import { formatBytes, formatSpeed, percentOf } from "../shared/format";
import { ProgressBar } from "./ProgressInline";
import type { QueueActions } from "./queueActions";
import type { QueueConfig } from "./queueConfig";
import type { QueueTask } from "./grouping";

function statusText(task: QueueTask, running: string, speed: string): string {
  if (task.status === running) return speed;
  if (task.status === "completed") return "Completed";
  if (task.status === "paused") return "Paused";
  return typeof task.status === "string" ? task.status : "";
}

export const FileRow = memo(function FileRow({
  task,
  config,
  actions,
}: {
  task: QueueTask;
  config: QueueConfig<QueueTask>;
  actions: QueueActions;
}) {
  const completed = task.status === "completed";
  const running = task.status === config.running;
  const percent = percentOf(config.doneOf(task), task.total_bytes);
  const RowIcon = config.rowIcon;
  return (
    <div className="nested-file-row" data-task-id={task.id} data-list-item={task.id}>
      {completed ? (
        <Check size={14} color="var(--success)" />
      ) : (
        <RowIcon size={14} color={config.rowIconColor} />
      )}
      <span className="nested-file-name" title={displayName(config.pathOf(task))}>
        {displayName(task.name)}
      </span>
      <span className="nested-file-size tabular-num">{formatBytes(task.total_bytes)}</span>
      <div className="nested-file-progress">
        <ProgressBar percent={percent} fillClass={completed ? "fill-synced" : config.fillClass} />
        <div className="progress-meta">
          <span className="tabular-num">{percent}%</span>
          <span title={displayName(task.error_message)}>
            {statusText(task, config.running, formatSpeed(task.speed))}
          </span>
        </div>
      </div>
      <div className="nested-file-action">
        {running ? (
          <button
            type="button"
            className="btn-icon-action"
            title="Pause file"
            onClick={() => void actions.pauseTask(task.id)}
          >
            <Pause size={12} />
          </button>
        ) : completed ? (
          <span
            className="status-chip chip-synced"
            style={{ padding: "0.15rem 0.45rem", fontSize: "0.7rem" }}
          >
            <Check size={11} /> Synced
          </span>
        ) : (
          <button
            type="button"
            className="btn-icon-action"
            title="Resume file"
            onClick={() => void actions.resumeTask(task.id)}
          >
            <Play size={12} />
          </button>
        )}
        <button
          type="button"
          className="btn-icon-action danger"
          title="Cancel and remove file"
          onClick={() => void actions.removeTask(task.id)}
        >
          <Trash2 size={12} />
        </button>
      </div>
    </div>
  );
});
