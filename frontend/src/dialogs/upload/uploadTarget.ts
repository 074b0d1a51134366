// Where an upload goes: the four target modes, their texts and the folder id each one sends.
import { formatBytes } from "../../shared/format";
import type { UploadTargetMode } from "../../root/dialogState";

export interface PathSummary {
  is_folder: boolean;
  name: string;
  total_files: number;
  total_bytes: number;
}

export const TARGET_MODES: readonly UploadTargetMode[] = [
  "default_vantoria",
  "root",
  "existing",
  "custom",
];

export const MODE_NOTES: Record<UploadTargetMode, string> = {
  default_vantoria:
    "Automatically creates a 'Vantoria' folder in your Drive root if it does not already exist, and uploads all items inside it.",
  root: "Files will be uploaded directly into the root of your Google Drive.",
  existing: "Files will be uploaded inside the selected Google Drive folder.",
  custom: "Files will be placed into the specified Google Drive folder ID.",
};

export function modeOptionText(mode: UploadTargetMode, loadedFolders: number): string {
  switch (mode) {
    case "default_vantoria":
      return "Vantoria (Default Root Folder)";
    case "root":
      return "My Drive (Root Directory)";
    case "existing":
      return `Select Existing Drive Folder ${loadedFolders > 0 ? `(${loadedFolders} found)` : "(None loaded)"}`;
    case "custom":
      return "Enter Custom Folder ID";
  }
}

export function isTargetMode(mode: string): mode is UploadTargetMode {
  return (TARGET_MODES as readonly string[]).includes(mode);
}

// The `targetFolderId` sent with a start: only the existing and custom modes name a folder, and
// an empty id is sent as null.
export function targetFolderIdFor(
  mode: string,
  chosenFolderId: string,
  customFolderId: string,
): string | null {
  const id = mode === "custom" ? customFolderId.trim() : mode === "existing" ? chosenFolderId : "";
  return id === "" ? null : id;
}

export function summaryDetail(summary: PathSummary): string {
  return summary.is_folder
    ? `${summary.total_files} files inside • Total ${formatBytes(summary.total_bytes)}`
    : formatBytes(summary.total_bytes);
}
