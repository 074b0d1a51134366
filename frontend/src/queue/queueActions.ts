import { useMemo } from "react";
import { callCommand, errorText } from "../shared/bridge";
import type { AskConfirmation, ConfirmationRequest } from "../shared/confirmation";
import type { ShowToast } from "../shared/toasts";
import type { PackageGroup, QueueTask } from "./grouping";
import type { CommandTexts, QueueConfig } from "./queueConfig";

export interface QueueActions {
  pauseAll: () => Promise<void>;
  resumeAll: () => Promise<void>;
  clearCompleted: () => Promise<void>;
  cancelAll: () => Promise<void>;
  pausePackage: (packageId: string) => Promise<void>;
  resumePackage: (packageId: string) => Promise<void>;
  removePackage: (group: PackageGroup<QueueTask>) => Promise<void>;
  pauseTask: (taskId: string) => Promise<void>;
  resumeTask: (taskId: string) => Promise<void>;
  removeTask: (taskId: string) => Promise<void>;
}

// One queue command per user action: a destructive one waits for its confirmation; a failure
// becomes an error toast of its prefix and the back end's text; the next poll shows the result.
export function makeQueueActions<T extends QueueTask>(
  config: QueueConfig<T>,
  showToast: ShowToast,
  askConfirmation: AskConfirmation,
): QueueActions {
  const run = async (
    texts: CommandTexts,
    args?: Record<string, unknown>,
    confirmation?: ConfirmationRequest,
    success = texts.success,
  ) => {
    if (confirmation && !(await askConfirmation(confirmation))) return;
    try {
      await callCommand(texts.command, args);
      if (success) showToast(success, "info");
    } catch (error) {
      showToast(`${texts.errorPrefix}${errorText(error)}`, "error");
    }
  };
  return {
    pauseAll: () => run(config.pauseAll),
    resumeAll: () => run(config.resumeAll),
    clearCompleted: () => run(config.clearCompleted),
    cancelAll: () => run(config.cancelAll, undefined, config.cancelAll.confirmation),
    pausePackage: (packageId) => run(config.pausePackage, { packageId }),
    resumePackage: (packageId) => run(config.resumePackage, { packageId }),
    removePackage: (group) =>
      run(
        config.removePackage,
        { packageId: group.packageId },
        config.removePackage.confirmation(group.folderName),
        config.removePackage.successFor(group.folderName),
      ),
    pauseTask: (taskId) => run(config.pauseTask, { taskId }),
    resumeTask: (taskId) => run(config.resumeTask, { taskId }),
    removeTask: (taskId) => run(config.removeTask, { taskId }, config.removeTask.confirmation),
  };
}

export function useQueueActions<T extends QueueTask>(
  config: QueueConfig<T>,
  showToast: ShowToast,
  askConfirmation: AskConfirmation,
): QueueActions {
  return useMemo(
    () => makeQueueActions(config, showToast, askConfirmation),
    [config, showToast, askConfirmation],
  );
}
