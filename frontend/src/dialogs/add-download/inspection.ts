// The pure parts of a link inspection: the scan card's figures, the destination prefill and the
// size sent with a single file.
import { formatBytes } from "../../shared/format";
import type { InspectProgress } from "../../shared/types";

export interface DriveItemMetadata {
  id: string;
  name: string;
  size?: string | null;
  mimeType?: string | null;
}

export interface CrawledItem {
  id: string;
  name?: string;
  mime_type?: string;
  size?: number;
  relative_path: string;
}

export interface DriveLinkInfo {
  is_folder: boolean;
  metadata: DriveItemMetadata;
  local_name: string;
  folder_items?: CrawledItem[];
  total_folder_size?: number;
}

export const FOLDER_RESULT_DELAY_MS = 450;
export const ELAPSED_TICK_MS = 100;

export const STARTING_PROGRESS: InspectProgress = {
  files_found: 0,
  folders_scanned: 1,
  current_folder: "Connecting to Google Drive API...",
  total_bytes: 0,
};

// Whole tenths of a second since the start, as seconds (2,345 ms gives 2.3).
export function elapsedSeconds(startMs: number, nowMs: number): number {
  return Math.floor(Math.max(0, nowMs - startMs) / 100) / 10;
}

export interface ScanStats {
  folders: string;
  files: string;
  size: string;
  time: string;
  subtitle: string;
  tooltip: string;
}

const grouped = (value: number) => value.toLocaleString();

export function scanStats(progress: InspectProgress | null, elapsed: number): ScanStats {
  const folder = progress?.current_folder ?? "";
  return {
    folders: grouped(progress?.folders_scanned ?? 1),
    files: grouped(progress?.files_found ?? 0),
    size: formatBytes(progress?.total_bytes ?? 0),
    time: `${elapsed.toFixed(1)}s`,
    subtitle: folder !== "" ? folder : "Connecting to Google Drive API & querying structure...",
    tooltip: folder,
  };
}

// The download folder and the item's local name, joined with the folder's own kind of
// separator; nothing is trimmed. An empty download folder leaves the current text.
export function prefilledDestination(downloadDir: string, localName: string, current: string) {
  if (downloadDir === "") return current;
  const separator = downloadDir.includes("\\") ? "\\" : "/";
  return `${downloadDir}${separator}${localName}`;
}

// Drive sends a file's size as decimal text, or leaves it out.
export function sizeToBytes(size: string | null | undefined): number {
  if (size === undefined || size === null || size === "") return 0;
  const bytes = Number.parseInt(size, 10);
  return Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
}

export function fileSizeText(size: string | null | undefined): string {
  return size === undefined || size === null || size === ""
    ? "Unknown size"
    : formatBytes(sizeToBytes(size));
}
