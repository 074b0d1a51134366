import { ArrowDown, Download, Trash2 } from "lucide-react";
import { removeConfirmation, type QueueConfig } from "../queue/queueConfig";
import type { DownloadTask } from "../shared/types";

export const downloadsConfig: QueueConfig<DownloadTask> = {
  kind: "download",
  running: "downloading",
  doneOf: (task) => task.downloaded_bytes ?? 0,
  pathOf: (task) => task.destination_path ?? "",
  limitCommand: "set_max_concurrent_downloads",
  pickerTooltip: "Max concurrent active downloads",
  pauseAll: {
    command: "pause_all_downloads",
    errorPrefix: "Error pausing all downloads: ",
    tooltip: "Pause all active downloads",
  },
  resumeAll: {
    command: "resume_all_downloads",
    errorPrefix: "Error resuming downloads: ",
    tooltip: "Resume all queued downloads",
  },
  newButton: { full: "New Download", short: "Download" },
  empty: {
    icon: Download,
    heading: "No downloads yet",
    sentence: 'Click "New Download" to paste a Google Drive file or folder link',
    button: " Add Google Drive Link",
  },
  clearCompleted: {
    command: "clear_completed_downloads",
    errorPrefix: "Error clearing completed downloads: ",
    success: "Completed downloads cleared",
    tooltip: "Remove all completed downloads",
    icon: Trash2,
  },
  cancelAll: {
    command: "clear_all_downloads",
    errorPrefix: "Error clearing all downloads: ",
    success: "All downloads cleared",
    tooltip: "Cancel and remove all downloads",
    confirmation: removeConfirmation(
      "Clear All Downloads",
      "Are you sure you want to cancel and remove all active and pending downloads?",
      "Clear All",
    ),
  },
  runningChip: " Downloading",
  runningMeta: "Downloading · ",
  completedMeta: "Saved to local disk · ",
  failedMeta: "Download failed",
  badgeClass: "badge-download",
  chipClass: "chip-downloading",
  fillClass: "fill-download",
  rowIcon: ArrowDown,
  rowIconColor: "var(--download-accent)",
  packageOpenTooltip: "Open folder in File Explorer",
  pausePackage: { command: "pause_folder", errorPrefix: "Error pausing package: " },
  resumePackage: { command: "resume_folder", errorPrefix: "Error resuming package: " },
  removePackage: {
    command: "remove_download_folder",
    errorPrefix: "Error removing download folder: ",
    tooltip: "Cancel and remove entire folder",
    confirmation: (name) =>
      removeConfirmation(
        "Remove Download Package",
        `Are you sure you want to remove the package "${name}" and all of its items from the queue?`,
        "Remove Package",
      ),
    successFor: (name) => `Package "${name}" removed`,
  },
  pauseTask: { command: "pause_download_task", errorPrefix: "Failed to pause download: " },
  resumeTask: { command: "start_download_task", errorPrefix: "Failed to start download: " },
  removeTask: {
    command: "remove_download_task",
    errorPrefix: "Error removing download: ",
    success: "Download removed",
    tooltip: "Cancel and remove download",
    confirmation: removeConfirmation(
      "Remove Download",
      "Are you sure you want to remove this download task from the list?",
      "Remove",
    ),
  },
  taskOpenTooltip: "Open file in Explorer",
};
