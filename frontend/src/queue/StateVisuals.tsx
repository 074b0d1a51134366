import { ArrowDown, ArrowUp, Check, CircleAlert, Pause } from "lucide-react";
import type { QueueConfig } from "./queueConfig";
import type { QueueTask, TaskState } from "./grouping";

// Badge tile and chip of a card in one of its four states.
export function StateBadge({ state, config }: { state: TaskState; config: QueueConfig<QueueTask> }) {
  switch (state) {
    case "completed":
      return (
        <div className="transfer-badge-icon badge-synced">
          <Check size={20} />
        </div>
      );
    case "running": {
      const Arrow = config.kind === "download" ? ArrowDown : ArrowUp;
      return (
        <div className={`transfer-badge-icon ${config.badgeClass}`}>
          <Arrow size={20} />
        </div>
      );
    }
    case "failed":
      return (
        <div className="transfer-badge-icon badge-failed">
          <CircleAlert size={20} />
        </div>
      );
    default:
      return (
        <div className="transfer-badge-icon badge-paused">
          <Pause size={18} />
        </div>
      );
  }
}

export function StateChip({ state, config }: { state: TaskState; config: QueueConfig<QueueTask> }) {
  switch (state) {
    case "completed":
      return (
        <span className="status-chip chip-synced">
          <Check size={12} /> Synced
        </span>
      );
    case "running": {
      const Arrow = config.kind === "download" ? ArrowDown : ArrowUp;
      return (
        <span className={`status-chip ${config.chipClass}`}>
          <Arrow size={12} />
          {config.runningChip}
        </span>
      );
    }
    case "failed":
      return (
        <span className="status-chip chip-failed">
          <CircleAlert size={12} /> Failed
        </span>
      );
    default:
      return (
        <span className="status-chip chip-paused">
          <Pause size={12} /> Paused
        </span>
      );
  }
}
