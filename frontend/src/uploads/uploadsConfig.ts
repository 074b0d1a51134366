import { ArrowUp, Check, Upload } from "lucide-react";
import { removeConfirmation, type QueueConfig } from "../queue/queueConfig";
import type { UploadTask } from "../shared/types";

export const uploadsConfig: QueueConfig<UploadTask> = {
  kind: "upload",
  running: "uploading",
  doneOf: (task) => task.uploaded_bytes ?? 0,
  // The local source file itself.
  pathOf: (task) => task.file_path ?? "",
  limitCommand: "set_max_concurrent_uploads",
  pickerTooltip: "Max concurrent active uploads",
  pauseAll: {
    command: "pause_all_uploads",
    errorPrefix: "Error pausing uploads: ",
    tooltip: "Pause all uploads",
  },
  resumeAll: {
    command: "resume_all_uploads",
    errorPrefix: "Error resuming uploads: ",
    tooltip: "Resume all queued uploads",
  },
  newButton: { full: "New Upload", short: "Upload" },
  empty: {
    icon: Upload,
    heading: "No uploads yet",
    sentence: 'Click "New Upload" to send files or folders to Google Drive',
    button: " Upload Files / Folders",
  },
  clearCompleted: {
    command: "clear_completed_uploads",
    errorPrefix: "Error clearing completed uploads: ",
    success: "Completed uploads cleared",
    tooltip: "Clear all completed uploads from queue",
    icon: Check,
  },
  cancelAll: {
    command: "clear_all_uploads",
    errorPrefix: "Error clearing all uploads: ",
    success: "All uploads cleared",
    tooltip: "Cancel and remove all uploads",
    confirmation: removeConfirmation(
      "Clear All Uploads",
      "Are you sure you want to cancel and remove all active and pending uploads?",
      "Clear All",
    ),
  },
  runningChip: " Uploading",
  runningMeta: "Uploading · ",
  completedMeta: "Saved to Google Drive · ",
  failedMeta: "Upload failed",
  badgeClass: "badge-upload",
  chipClass: "chip-uploading",
  fillClass: "fill-upload",
  rowIcon: ArrowUp,
  rowIconColor: "var(--upload-accent)",
  packageOpenTooltip: "Show source folder in Explorer",
  pausePackage: { command: "pause_upload_folder", errorPrefix: "Error pausing upload folder: " },
  resumePackage: { command: "resume_upload_folder", errorPrefix: "Error resuming upload folder: " },
  removePackage: {
    command: "remove_upload_folder",
    errorPrefix: "Error removing upload folder: ",
    tooltip: "Cancel and remove upload folder",
    confirmation: (name) =>
      removeConfirmation(
        "Remove Upload Package",
        `Are you sure you want to remove the upload package "${name}" and all of its items?`,
        "Remove Package",
      ),
    successFor: (name) => `Upload package "${name}" removed`,
  },
  pauseTask: { command: "pause_upload_task", errorPrefix: "Failed to pause upload: " },
  resumeTask: { command: "start_upload_task", errorPrefix: "Failed to start upload: " },
  removeTask: {
    command: "remove_upload_task",
    errorPrefix: "Error removing upload: ",
    success: "Upload task removed",
    tooltip: "Cancel and remove upload",
    confirmation: removeConfirmation(
      "Remove Upload",
      "Are you sure you want to remove this upload task from the queue?",
      "Remove",
    ),
  },
  taskOpenTooltip: "Locate file in Explorer",
};
