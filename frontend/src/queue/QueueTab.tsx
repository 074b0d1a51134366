import type { DashboardLook } from "../dashboard/SpeedDashboard";
import { useRoot, type QueueViewState, type QueueSpeed, type RootView } from "../root/rootContext";
import { QueuePage } from "./QueuePage";
import { QueueTopActions } from "./QueueTopActions";
import { useQueueActions } from "./queueActions";
import type { QueueConfig } from "./queueConfig";
import type { QueueTask } from "./grouping";

// What one queue tab takes from the root view.
export interface QueueSide<T extends QueueTask> {
  config: QueueConfig<T>;
  look: DashboardLook;
  select: (root: RootView) => {
    tasks: T[];
    view: QueueViewState;
    limit: number;
    speed: QueueSpeed;
    chooseLimit: (count: number) => void;
    openNew: () => void;
  };
}

export function QueueTab<T extends QueueTask>({ side }: { side: QueueSide<T> }) {
  const picked = side.select(useRoot());
  return (
    <QueuePage
      config={side.config}
      look={side.look}
      tasks={picked.tasks}
      view={picked.view}
      limit={picked.limit}
      speed={picked.speed}
      onNew={picked.openNew}
    />
  );
}

export function QueueTabActions<T extends QueueTask>({ side }: { side: QueueSide<T> }) {
  const root = useRoot();
  const picked = side.select(root);
  const actions = useQueueActions(side.config, root.showToast, root.askConfirmation);
  return (
    <QueueTopActions
      config={side.config}
      actions={actions}
      limit={picked.limit}
      onChooseLimit={picked.chooseLimit}
      onNew={picked.openNew}
    />
  );
}
