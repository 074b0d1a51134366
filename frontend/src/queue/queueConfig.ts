// Everything in which the Downloads and Uploads tabs differ: texts, commands, classes.
import type { LucideIcon } from "lucide-react";
import type { ConfirmationRequest } from "../shared/confirmation";
import type { Direction, QueueTask } from "./grouping";

export interface CommandTexts {
  command: string;
  errorPrefix: string;
  success?: string;
}

export interface QueueConfig<T extends QueueTask> extends Direction<T> {
  kind: "download" | "upload";
  limitCommand: string;
  pickerTooltip: string;
  pauseAll: CommandTexts & { tooltip: string };
  resumeAll: CommandTexts & { tooltip: string };
  newButton: { full: string; short: string };
  empty: { icon: LucideIcon; heading: string; sentence: string; button: string };
  clearCompleted: CommandTexts & { tooltip: string; icon: LucideIcon };
  cancelAll: CommandTexts & { tooltip: string; confirmation: ConfirmationRequest };
  runningChip: string;
  runningMeta: string;
  completedMeta: string;
  failedMeta: string;
  badgeClass: string;
  chipClass: string;
  fillClass: string;
  rowIcon: LucideIcon;
  rowIconColor: string;
  packageOpenTooltip: string;
  pausePackage: CommandTexts;
  resumePackage: CommandTexts;
  removePackage: CommandTexts & {
    tooltip: string;
    confirmation: (name: string) => ConfirmationRequest;
    successFor: (name: string) => string;
  };
  pauseTask: CommandTexts;
  resumeTask: CommandTexts;
  removeTask: CommandTexts & { tooltip: string; confirmation: ConfirmationRequest };
  taskOpenTooltip: string;
}

export function removeConfirmation(title: string, message: string, confirmText: string): ConfirmationRequest {
  return { title, message, confirmText, cancelText: "Cancel", isDestructive: true };
}
