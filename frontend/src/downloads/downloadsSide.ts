import { DOWNLOAD_LOOK } from "../dashboard/SpeedDashboard";
import type { QueueSide } from "../queue/QueueTab";
import type { DownloadTask } from "../shared/types";
import { downloadsConfig } from "./downloadsConfig";

export const downloadsSide: QueueSide<DownloadTask> = {
  config: downloadsConfig,
  look: DOWNLOAD_LOOK,
  select: (root) => ({
    tasks: root.downloads,
    view: root.downloadView,
    limit: root.downloadLimit,
    speed: root.downloadSpeed,
    chooseLimit: root.chooseDownloadLimit,
    openNew: root.openAddDownloadDialog,
  }),
};
