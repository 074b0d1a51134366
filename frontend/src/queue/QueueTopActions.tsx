import { Layers, Pause, Play, Plus } from "lucide-react";
import { LimitSelect, TOP_BAR_LIMITS, filesUnit } from "./LimitSelect";
import type { QueueActions } from "./queueActions";
import type { QueueConfig } from "./queueConfig";
import type { QueueTask } from "./grouping";

export function QueueTopActions<T extends QueueTask>(props: {
  config: QueueConfig<T>;
  actions: QueueActions;
  limit: number;
  onChooseLimit: (count: number) => void;
  onNew: () => void;
}) {
  const { config, actions } = props;
  return (
    <>
      <div className="concurrency-picker" title={config.pickerTooltip}>
        <Layers size={14} color="var(--accent)" />
        <span className="concurrency-label">Concurrent:</span>
        <LimitSelect
          className="concurrency-select"
          value={props.limit}
          options={TOP_BAR_LIMITS}
          unit={filesUnit}
          onChoose={props.onChooseLimit}
        />
      </div>
      <button
        type="button"
        className="btn btn-secondary"
        data-action="pause-all"
        title={config.pauseAll.tooltip}
        onClick={() => void actions.pauseAll()}
      >
        <Pause size={14} />
        <span className="btn-label-text">Pause All</span>
      </button>
      <button
        type="button"
        className="btn btn-secondary"
        data-action="resume-all"
        title={config.resumeAll.tooltip}
        onClick={() => void actions.resumeAll()}
      >
        <Play size={14} />
        <span className="btn-label-text">Resume All</span>
      </button>
      <button type="button" className="btn btn-primary" data-action="new" onClick={props.onNew}>
        <Plus size={15} />
        <span className="btn-label-full">{config.newButton.full}</span>
        <span className="btn-label-short">{config.newButton.short}</span>
      </button>
    </>
  );
}
