import { useMemo } from "react";
import { Plus } from "lucide-react";
import { SpeedDashboard, type DashboardLook } from "../dashboard/SpeedDashboard";
import { currentActivity } from "../dashboard/samplers";
import type { QueueSpeed, QueueViewState } from "../root/rootContext";
import { useRoot } from "../root/rootContext";
import { useFocusStays } from "../shared/useFocusStays";
import { FilterRow } from "./FilterRow";
import { PackageCard } from "./PackageCard";
import { TaskCard } from "./TaskCard";
import {
  countTasks,
  filterGroups,
  filterStandalone,
  groupPackages,
  type PackageGroup,
  type QueueTask,
} from "./grouping";
import { useQueueActions } from "./queueActions";
import type { QueueConfig } from "./queueConfig";

// Keys by task id; a repeated id (a hand-edited state file) gets a suffix instead of a clash.
function stableKeys(tasks: readonly QueueTask[]): string[] {
  const seen = new Map<string, number>();
  return tasks.map((task) => {
    const count = seen.get(task.id) ?? 0;
    seen.set(task.id, count + 1);
    return count === 0 ? task.id : `${task.id}#${count}`;
  });
}

// A package's speed: its tasks' reported speeds and the growth they made without one.
function packageSpeed(group: PackageGroup<QueueTask>, growth: QueueSpeed["growth"]): number {
  let grown = 0;
  if (growth.byTask.size > 0) for (const task of group.tasks) grown += growth.byTask.get(task.id) ?? 0;
  return group.totalSpeed + grown;
}

// The page body of a queue tab: dashboard, filters, package cards, then standalone cards.
export function QueuePage<T extends QueueTask>(props: {
  config: QueueConfig<T>;
  look: DashboardLook;
  tasks: T[];
  view: QueueViewState;
  limit: number;
  speed: QueueSpeed;
  onNew: () => void;
}) {
  const { tasks, view } = props;
  const config = props.config as unknown as QueueConfig<QueueTask>;
  const root = useRoot();
  const actions = useQueueActions(config, root.showToast, root.askConfirmation);
  const grouped = useMemo(() => groupPackages(tasks, config), [tasks, config]);
  const counts = useMemo(() => countTasks(tasks, config.running), [tasks, config]);
  const activity = useMemo(() => currentActivity(tasks, config.running), [tasks, config]);
  const groups = useMemo(() => filterGroups(grouped.groups, view.filter), [grouped, view.filter]);
  const standalone = useMemo(
    () => filterStandalone(grouped.standalone, view.filter),
    [grouped, view.filter],
  );
  const keys = useMemo(() => stableKeys(standalone), [standalone]);
  const cardKeys = useMemo(
    () => [...groups.map((group) => group.packageId), ...standalone.map((task) => task.id)],
    [groups, standalone],
  );
  const focus = useFocusStays(cardKeys);
  const EmptyIcon = config.empty.icon;

  return (
    <>
      <SpeedDashboard
        look={props.look}
        speed={props.speed.current}
        active={activity.active}
        limit={props.limit}
        peak={props.speed.peak}
        history={props.speed.history}
      />
      {tasks.length === 0 ? (
        <div className="empty-state">
          <div className="empty-icon">
            <EmptyIcon size={28} />
          </div>
          <h3>{config.empty.heading}</h3>
          <p>{config.empty.sentence}</p>
          <button type="button" className="btn btn-primary" onClick={props.onNew} data-list-home>
            <Plus size={15} />
            {config.empty.button}
          </button>
        </div>
      ) : (
        <div className="queue-list" data-list="cards" {...focus}>
          <FilterRow
            counts={counts}
            filter={view.filter}
            onFilter={view.setFilter}
            config={config}
            actions={actions}
          />
          {groups.map((group) => (
            <PackageCard
              key={group.packageId}
              group={group}
              expanded={!!view.expanded[group.packageId]}
              speed={packageSpeed(group, props.speed.growth)}
              config={config}
              actions={actions}
              onToggle={view.toggleExpanded}
              openLocalPath={root.openLocalPath}
            />
          ))}
          {standalone.map((task, index) => (
            <TaskCard
              key={keys[index]}
              task={task}
              config={config}
              actions={actions}
              openLocalPath={root.openLocalPath}
            />
          ))}
        </div>
      )}
    </>
  );
}
