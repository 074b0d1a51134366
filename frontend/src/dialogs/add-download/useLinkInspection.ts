// The add-download dialog's operations: inspecting the link (with its live scan figures),
// queueing what was found, and choosing the destination folder.
import { useRef } from "react";
import type { AddDownloadDialogState } from "../../root/dialogState";
import { useRoot } from "../../root/rootContext";
import { callCommand, errorText, subscribe, type Unlisten } from "../../shared/bridge";
import type { DownloadTask, InspectProgress } from "../../shared/types";
import { createLatestRequest } from "../latestRequest";
import {
  ELAPSED_TICK_MS,
  elapsedSeconds,
  FOLDER_RESULT_DELAY_MS,
  prefilledDestination,
  sizeToBytes,
  STARTING_PROGRESS,
  type DriveLinkInfo,
} from "./inspection";

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function useLinkInspection() {
  const root = useRoot();
  const state = root.dialogs.addDownload;
  const result = state.inspectionResult as DriveLinkInfo | null;
  const inspections = useRef(createLatestRequest()).current;
  const downloadDir = useRef(root.downloadDir);
  downloadDir.current = root.downloadDir;
  const update = (
    change:
      | Partial<AddDownloadDialogState>
      | ((current: AddDownloadDialogState) => Partial<AddDownloadDialogState>),
  ) => root.updateDialog("addDownload", change);

  const inspectLink = async () => {
    const link = state.link.trim();
    if (link === "") return;
    const ticket = inspections.next();
    update({ inspecting: true, inspectionError: "", inspectionResult: null, elapsed: 0 });
    root.setInspectProgress(STARTING_PROGRESS);
    const started = Date.now();
    const timer = setInterval(
      () => update({ elapsed: elapsedSeconds(started, Date.now()) }),
      ELAPSED_TICK_MS,
    );
    let unlisten: Unlisten | null = null;
    try {
      unlisten = await subscribe<InspectProgress>("inspect-progress", (progress) =>
        root.setInspectProgress(progress),
      );
      const info = await callCommand<DriveLinkInfo>("inspect_drive_link", { link });
      if (info?.is_folder) await pause(FOLDER_RESULT_DELAY_MS);
      if (!inspections.isLatest(ticket)) return;
      update((current) => ({
        inspectionResult: info,
        destination: prefilledDestination(
          downloadDir.current,
          info?.local_name ?? "",
          current.destination,
        ),
      }));
    } catch (error) {
      if (inspections.isLatest(ticket)) update({ inspectionError: errorText(error) });
    } finally {
      clearInterval(timer);
      unlisten?.();
      if (inspections.isLatest(ticket)) update({ inspecting: false });
    }
  };

  const added = (message: string) => {
    update({ open: false, link: "", inspectionResult: null });
    root.setInspectProgress(null);
    root.showToast(message, "success");
  };

  const addInspectedDownload = async () => {
    if (!result) return;
    const name = result.metadata?.name ?? "";
    try {
      if (result.is_folder) {
        const tasks = await callCommand<DownloadTask[]>("add_folder_download_tasks", {
          folderName: name,
          baseDestDir: state.destination,
          items: result.folder_items ?? [],
        });
        added(`Added folder "${name}" (${Array.isArray(tasks) ? tasks.length : 0} files) to download queue`);
      } else {
        await callCommand("add_download_task", {
          fileId: result.metadata?.id,
          name,
          destinationPath: state.destination,
          totalBytes: sizeToBytes(result.metadata?.size),
        });
        added(`Added "${name}" to download queue`);
      }
    } catch (error) {
      root.showToast(`Failed to create download: ${errorText(error)}`, "error");
    }
  };

  const browseDestination = async () => {
    try {
      const folder = await callCommand<string | null>("pick_local_folder");
      if (typeof folder === "string") update({ destination: folder });
    } catch (error) {
      console.error("Folder picker error:", error);
    }
  };

  const pasteFromClipboard = async () => {
    try {
      const text = (await navigator.clipboard?.readText()) ?? "";
      if (text.trim() !== "") update({ link: text.trim() });
    } catch {
      // An unreadable clipboard leaves the field as it is.
    }
  };

  const closeFromHeader = () => {
    update({ open: false, inspectionError: "" });
    root.setInspectProgress(null);
  };
  const cancel = () => update({ open: false });

  return {
    state,
    result,
    update,
    inspectLink,
    addInspectedDownload,
    browseDestination,
    pasteFromClipboard,
    closeFromHeader,
    cancel,
  };
}
