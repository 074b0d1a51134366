// Records as the back end sends them (snake_case fields). Every field is optional on purpose where
// an old or hand-edited state file may leave it out: the views draw what is there.

export type TaskStatus =
  | "queued"
  | "downloading"
  | "uploading"
  | "paused"
  | "completed"
  | "failed"
  | "cancelled";

export interface DownloadTask {
  id: string;
  file_id?: string;
  name?: string;
  folder_name?: string | null;
  package_id?: string | null;
  total_bytes?: number;
  downloaded_bytes?: number;
  speed?: number;
  status?: TaskStatus | string;
  destination_path?: string;
  error_message?: string | null;
  created_at?: string;
}

export interface UploadTask {
  id: string;
  name?: string;
  file_path?: string;
  total_bytes?: number;
  uploaded_bytes?: number;
  speed?: number;
  status?: TaskStatus | string;
  session_url?: string | null;
  account_email?: string | null;
  folder_id?: string | null;
  folder_name?: string | null;
  package_id?: string | null;
  error_message?: string | null;
  created_at?: string;
}

export interface TransferSnapshot {
  revision: number;
  downloads: DownloadTask[];
  uploads: UploadTask[];
}

export interface GoogleUser {
  id?: string;
  email?: string;
  name?: string;
  picture?: string | null;
  auth_method?: "oauth" | "cookie" | string;
}

export interface UploadProgressEvent {
  task_id: string;
  task_type?: string;
  transferred_bytes?: number;
  total_bytes?: number;
  speed?: number;
  status?: string;
  error?: string | null;
}

export interface InspectProgress {
  files_found?: number;
  folders_scanned?: number;
  current_folder?: string;
  total_bytes?: number;
}

export type TabId = "downloads" | "uploads" | "explorer" | "settings";
