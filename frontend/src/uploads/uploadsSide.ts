import { UPLOAD_LOOK } from "../dashboard/SpeedDashboard";
import type { QueueSide } from "../queue/QueueTab";
import type { UploadTask } from "../shared/types";
import { uploadsConfig } from "./uploadsConfig";

export const uploadsSide: QueueSide<UploadTask> = {
  config: uploadsConfig,
  look: UPLOAD_LOOK,
  select: (root) => ({
    tasks: root.uploads,
    view: root.uploadView,
    limit: root.uploadLimit,
    speed: root.uploadSpeed,
    chooseLimit: root.chooseUploadLimit,
    openNew: root.openUploadDialog,
  }),
};
