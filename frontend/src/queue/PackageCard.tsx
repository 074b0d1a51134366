import { displayName } from "../shared/displayName";
import { memo } from "react";
import { ChevronDown, ChevronRight, Trash2 } from "lucide-react";
import { formatBytes, formatSpeed, parentFolderOf, percentOf } from "../shared/format";
import { NestedFileList } from "./NestedFileList";
import { MainButton } from "./MainButton";
import { ProgressInline } from "./ProgressInline";
import { StateBadge, StateChip } from "./StateVisuals";
import type { QueueActions } from "./queueActions";
import type { QueueConfig } from "./queueConfig";
import { packageStateOf, type PackageGroup, type QueueTask } from "./grouping";

interface Props {
  group: PackageGroup<QueueTask>;
  expanded: boolean;
  // The package's speed as shown: its reported speeds and its measured growth besides.
  speed: number;
  config: QueueConfig<QueueTask>;
  actions: QueueActions;
  onToggle: (packageKey: string) => void;
  openLocalPath: (path: string) => void;
}

function metaText(group: PackageGroup<QueueTask>, speed: number, config: QueueConfig<QueueTask>): string {
  const files = group.tasks.length;
  switch (packageStateOf(group)) {
    case "completed":
      return `${config.completedMeta}${files} files (${formatBytes(group.totalBytes)})`;
    case "running":
      return `${config.runningMeta}${group.completedCount} of ${files} files · ${formatSpeed(speed)}`;
    default:
      return `Paused · ${group.completedCount} of ${files} files (${percentOf(group.doneBytes, group.totalBytes)}%)`;
  }
}

function PackageCardView({ group, expanded, speed, config, actions, onToggle, openLocalPath }: Props) {
  const state = packageStateOf(group);
  const percent = percentOf(group.doneBytes, group.totalBytes);
  const firstPath = group.tasks.length > 0 ? config.pathOf(group.tasks[0]) : "";
  const meta = metaText(group, speed, config);
  const toggle = () => onToggle(group.packageId);
  return (
    <div
      className={`folder-package-card${group.isCompleted ? " is-completed" : ""}`}
      data-package-id={group.packageId}
      data-list-item={group.packageId}
    >
      <div className="folder-header" onClick={toggle}>
        <StateBadge state={state} config={config} />
        <div className="folder-info">
          <div className="folder-title" title={displayName(group.folderName)}>
            {displayName(group.folderName)}
          </div>
          <div className="folder-meta tabular-num" title={meta}>
            {meta}
          </div>
        </div>
        <div className="transfer-right-cluster" onClick={(event) => event.stopPropagation()}>
          <ProgressInline percent={percent} fillClass={group.isCompleted ? "fill-synced" : config.fillClass} />
          <StateChip state={state} config={config} />
          <div className="folder-actions">
            <MainButton
              state={state}
              onOpen={firstPath !== "" ? () => openLocalPath(parentFolderOf(firstPath)) : null}
              onPause={() => void actions.pausePackage(group.packageId)}
              onResume={() => void actions.resumePackage(group.packageId)}
              tooltips={{
                open: config.packageOpenTooltip,
                pause: "Pause entire folder",
                resume: "Resume entire folder",
              }}
            />
            <button
              type="button"
              className="btn-icon-action danger"
              title={config.removePackage.tooltip}
              onClick={() => void actions.removePackage(group)}
            >
              <Trash2 size={13} />
            </button>
            <button
              type="button"
              className="btn-icon-action"
              title={expanded ? "Collapse files" : "Expand files"}
              onClick={toggle}
            >
              {expanded ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
            </button>
          </div>
        </div>
      </div>
      {expanded && (
        <NestedFileList tasks={group.tasks} config={config} actions={actions} />
      )}
    </div>
  );
}

const SUMMARY = [
  "folderName",
  "packageId",
  "totalBytes",
  "doneBytes",
  "totalSpeed",
  "completedCount",
  "activeCount",
  "isCompleted",
] as const;

function sameTasks(a: readonly QueueTask[], b: readonly QueueTask[]): boolean {
  return a.length === b.length && a.every((task, i) => task === b[i]);
}

// Groups are rebuilt with every snapshot; a card draws again only when what it shows changed.
// A collapsed card shows the sums, the count and the first task's path, never its rows.
function sameCard(before: Props, after: Props): boolean {
  if (
    before.expanded !== after.expanded ||
    before.speed !== after.speed ||
    before.config !== after.config ||
    before.actions !== after.actions ||
    before.onToggle !== after.onToggle ||
    before.openLocalPath !== after.openLocalPath
  )
    return false;
  const [a, b] = [before.group, after.group];
  if (!SUMMARY.every((key) => a[key] === b[key])) return false;
  if (a.tasks.length !== b.tasks.length || a.tasks[0] !== b.tasks[0]) return false;
  return !after.expanded || sameTasks(a.tasks, b.tasks);
}

export const PackageCard = memo(PackageCardView, sameCard);
