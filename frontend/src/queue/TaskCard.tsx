import { displayName } from "../shared/displayName";
import { memo } from "react";
import { Trash2 } from "lucide-react";
import { formatBytes, formatSpeed, formatTimeLeft, percentOf } from "../shared/format";
import { MainButton } from "./MainButton";
import { ProgressInline } from "./ProgressInline";
import { StateBadge, StateChip } from "./StateVisuals";
import type { QueueActions } from "./queueActions";
import type { QueueConfig } from "./queueConfig";
import { taskStateOf, type QueueTask } from "./grouping";

export function taskMetaText(task: QueueTask, config: QueueConfig<QueueTask>): string {
  const done = config.doneOf(task);
  const sizes = `${formatBytes(done)} of ${formatBytes(task.total_bytes)}`;
  switch (taskStateOf(task, config.running)) {
    case "completed":
      return `${config.completedMeta}${formatBytes(task.total_bytes)}`;
    case "running": {
      const speed = typeof task.speed === "number" && task.speed > 0 ? task.speed : 0;
      const left = speed > 0 ? ` · ${formatTimeLeft(done, task.total_bytes, speed)} left` : "";
      return `${config.runningMeta}${sizes} · ${formatSpeed(speed)}${left}`;
    }
    case "failed":
      return task.error_message || config.failedMeta;
    default:
      return `${task.status === "queued" ? "Queued" : "Paused"} · ${sizes}`;
  }
}

export const TaskCard = memo(function TaskCard({
  task,
  config,
  actions,
  openLocalPath,
}: {
  task: QueueTask;
  config: QueueConfig<QueueTask>;
  actions: QueueActions;
  openLocalPath: (path: string) => void;
}) {
  const state = taskStateOf(task, config.running);
  const completed = state === "completed";
  const percent = percentOf(config.doneOf(task), task.total_bytes);
  const meta = displayName(taskMetaText(task, config));
  return (
    <div className={`folder-package-card${completed ? " is-completed" : ""}`} data-task-id={task.id} data-list-item={task.id}>
      <div className="folder-header">
        <StateBadge state={state} config={config} />
        <div className="folder-info">
          <div className="folder-title" title={displayName(task.name)}>
            {displayName(task.name)}
          </div>
          <div className="folder-meta tabular-num" title={meta}>
            {meta}
          </div>
        </div>
        <div className="transfer-right-cluster">
          <ProgressInline percent={percent} fillClass={completed ? "fill-synced" : config.fillClass} />
          <StateChip state={state} config={config} />
          <div className="folder-actions">
            <MainButton
              state={state}
              onOpen={() => openLocalPath(config.pathOf(task))}
              onPause={() => void actions.pauseTask(task.id)}
              onResume={() => void actions.resumeTask(task.id)}
              tooltips={{ open: config.taskOpenTooltip }}
            />
            <button
              type="button"
              className="btn-icon-action danger"
              title={config.removeTask.tooltip}
              onClick={() => void actions.removeTask(task.id)}
            >
              <Trash2 size={13} />
            </button>
          </div>
        </div>
      </div>
    </div>
  );
});
