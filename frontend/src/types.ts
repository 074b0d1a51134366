// Records as the back end sends them (snake_case fields).

export type TaskStatus =
  | "queued"
  | "downloading"
  | "uploading"
  | "paused"
  | "completed"
  | "failed"
  | "cancelled";

export interface TransferSnapshot {
  revision: number;
  downloads: { id: string; status: TaskStatus }[];
  uploads: { id: string; status: TaskStatus }[];
}
