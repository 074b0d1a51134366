// The upload dialog's operations. Path inspections and folder lists can overlap; only the
// answer to the newest request of each kind lands.
import { useEffect, useRef } from "react";
import type { UploadDialogState } from "../../root/dialogState";
import { useRoot } from "../../root/rootContext";
import { callCommand, errorText } from "../../shared/bridge";
import type { UploadTask } from "../../shared/types";
import { createLatestRequest } from "../latestRequest";
import { targetFolderIdFor, type PathSummary } from "./uploadTarget";

export function useUploadDialog() {
  const root = useRoot();
  const state = root.dialogs.upload;
  const signedIn = !!root.user;
  const pathInspections = useRef(createLatestRequest()).current;
  const folderLists = useRef(createLatestRequest()).current;
  const update = (
    change: Partial<UploadDialogState> | ((current: UploadDialogState) => Partial<UploadDialogState>),
  ) => root.updateDialog("upload", change);

  const inspectUploadPath = async (text: string) => {
    const ticket = pathInspections.next();
    const path = text.trim();
    if (path === "") {
      update({ pathSummary: null, inspectingPath: false });
      return;
    }
    update({ inspectingPath: true, uploadError: "" });
    let summary: PathSummary | null = null;
    try {
      summary = await callCommand<PathSummary>("inspect_local_upload_path", { path });
    } catch {
      // A path that does not exist simply shows no summary.
    }
    if (pathInspections.isLatest(ticket)) update({ pathSummary: summary, inspectingPath: false });
  };

  const setPath = (path: string) => {
    update({ path });
    void inspectUploadPath(path);
  };

  const pick = async (command: string, failure: string) => {
    try {
      const path = await callCommand<string | null>(command);
      if (typeof path === "string") setPath(path);
    } catch (error) {
      root.showToast(`${failure}${errorText(error)}`, "error");
    }
  };
  const pickUploadFile = () => pick("pick_local_file", "Error picking file: ");
  const pickUploadFolder = () => pick("pick_local_folder", "Error picking folder: ");

  const loadDriveFolders = async () => {
    if (!signedIn) return;
    const ticket = folderLists.next();
    update({ loadingFolders: true });
    try {
      const folders = await callCommand<{ id: string; name: string }[]>("list_drive_folders");
      if (!folderLists.isLatest(ticket)) return;
      const list = Array.isArray(folders) ? folders : [];
      update((current) => ({
        driveFolders: list,
        chosenFolderId:
          current.chosenFolderId === "" && list.length > 0 ? list[0].id : current.chosenFolderId,
      }));
    } catch (error) {
      if (folderLists.isLatest(ticket)) console.error("Failed to load Drive folders:", error);
    } finally {
      if (folderLists.isLatest(ticket)) update({ loadingFolders: false });
    }
  };

  // Each opening while signed in, and each sign-in while open, reloads the folder list.
  const loadFolders = useRef(loadDriveFolders);
  loadFolders.current = loadDriveFolders;
  useEffect(() => {
    if (state.open && root.user) void loadFolders.current();
  }, [state.open, root.user]);

  const startUpload = async () => {
    const path = state.path.trim();
    if (path === "") return;
    update({ creating: true, uploadError: "" });
    try {
      const tasks = await callCommand<UploadTask[]>("create_upload_tasks", {
        path,
        targetMode: state.targetMode,
        targetFolderId: targetFolderIdFor(
          state.targetMode,
          state.chosenFolderId,
          state.customFolderId,
        ),
      });
      pathInspections.abandon();
      update({ open: false, path: "", pathSummary: null, inspectingPath: false });
      root.showToast(
        `Added ${Array.isArray(tasks) ? tasks.length : 0} item(s) to upload queue`,
        "success",
      );
    } catch (error) {
      update({ uploadError: errorText(error) });
    } finally {
      update({ creating: false });
    }
  };

  return {
    state,
    signedIn,
    update,
    setPath,
    pickUploadFile,
    pickUploadFolder,
    loadDriveFolders,
    startUpload,
    close: () => update({ open: false }),
  };
}
