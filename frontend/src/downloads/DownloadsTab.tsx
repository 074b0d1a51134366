import { QueueTab, QueueTabActions } from "../queue/QueueTab";
import { downloadsSide } from "./downloadsSide";

export const DownloadsTab = () => <QueueTab side={downloadsSide} />;
export const DownloadsTopActions = () => <QueueTabActions side={downloadsSide} />;
