import { FolderOpen, Pause, Play } from "lucide-react";
import type { TaskState } from "./grouping";

// The one main action of a card: open what is done, pause what runs, resume the rest.
export function MainButton(props: {
  state: TaskState;
  onOpen: (() => void) | null;
  onPause: () => void;
  onResume: () => void;
  tooltips?: { open?: string; pause?: string; resume?: string };
}) {
  const { state, tooltips } = props;
  if (state === "completed") {
    if (!props.onOpen) return null;
    return (
      <button type="button" className="btn btn-secondary btn-sm" title={tooltips?.open} onClick={props.onOpen}>
        <FolderOpen size={13} /> Open
      </button>
    );
  }
  if (state === "running") {
    return (
      <button type="button" className="btn btn-secondary btn-sm" title={tooltips?.pause} onClick={props.onPause}>
        <Pause size={13} /> Pause
      </button>
    );
  }
  return (
    <button type="button" className="btn btn-primary btn-sm" title={tooltips?.resume} onClick={props.onResume}>
      <Play size={13} /> Resume
    </button>
  );
}
