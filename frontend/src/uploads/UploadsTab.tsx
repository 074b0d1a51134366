import { QueueTab, QueueTabActions } from "../queue/QueueTab";
import { uploadsSide } from "./uploadsSide";

export const UploadsTab = () => <QueueTab side={uploadsSide} />;
export const UploadsTopActions = () => <QueueTabActions side={uploadsSide} />;
