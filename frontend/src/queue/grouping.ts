// Folder packages, counts and filters of one transfer queue: plain functions over the task list.
import { byteCount } from "../shared/format";
import type { QueueFilter } from "../root/rootContext";

// What the queue views read of a task, whichever direction it goes.
export interface QueueTask {
  id: string;
  name?: string;
  folder_name?: string | null;
  package_id?: string | null;
  total_bytes?: number;
  speed?: number;
  status?: string;
  error_message?: string | null;
}

export interface Direction<T extends QueueTask> {
  running: "downloading" | "uploading";
  doneOf: (task: T) => number;
  pathOf: (task: T) => string;
}

export interface PackageGroup<T extends QueueTask> {
  folderName: string;
  packageId: string;
  tasks: T[];
  totalBytes: number;
  doneBytes: number;
  totalSpeed: number;
  completedCount: number;
  activeCount: number;
  isCompleted: boolean;
}

export interface Grouped<T extends QueueTask> {
  groups: PackageGroup<T>[];
  standalone: T[];
}

function present(text: string | null | undefined): text is string {
  return typeof text === "string" && text !== "";
}

// A task's package key: its package id, else its folder name; none without a folder name.
export function packageKeyOf(task: QueueTask): string | null {
  if (!present(task.folder_name)) return null;
  return present(task.package_id) ? task.package_id : task.folder_name;
}

export function groupPackages<T extends QueueTask>(tasks: readonly T[], direction: Direction<T>): Grouped<T> {
  const byKey = new Map<string, PackageGroup<T>>();
  const standalone: T[] = [];
  for (const task of tasks) {
    const key = packageKeyOf(task);
    if (key === null) {
      standalone.push(task);
      continue;
    }
    let group = byKey.get(key);
    if (!group) {
      group = {
        folderName: task.folder_name as string,
        packageId: key,
        tasks: [],
        totalBytes: 0,
        doneBytes: 0,
        totalSpeed: 0,
        completedCount: 0,
        activeCount: 0,
        isCompleted: true,
      };
      byKey.set(key, group);
    }
    group.tasks.push(task);
    group.totalBytes += byteCount(task.total_bytes);
    group.doneBytes += byteCount(direction.doneOf(task));
    group.totalSpeed += byteCount(task.speed);
    if (task.status === "completed") group.completedCount += 1;
    else group.isCompleted = false;
    if (task.status === direction.running) group.activeCount += 1;
  }
  return { groups: [...byKey.values()], standalone };
}

export interface QueueCounts {
  all: number;
  inProgress: number;
  completed: number;
}

export function countTasks(tasks: readonly QueueTask[], running: string): QueueCounts {
  let inProgress = 0;
  let completed = 0;
  for (const { status } of tasks) {
    if (status === "completed") completed += 1;
    else if (status === running || status === "queued" || status === "paused") inProgress += 1;
  }
  return { all: tasks.length, inProgress, completed };
}

export function filterGroups<T extends QueueTask>(
  groups: readonly PackageGroup<T>[],
  filter: QueueFilter,
): PackageGroup<T>[] {
  if (filter === "active") return groups.filter((g) => !g.isCompleted);
  if (filter === "completed") return groups.filter((g) => g.isCompleted);
  return [...groups];
}

export function filterStandalone<T extends QueueTask>(tasks: readonly T[], filter: QueueFilter): T[] {
  if (filter === "active") return tasks.filter((t) => t.status !== "completed");
  if (filter === "completed") return tasks.filter((t) => t.status === "completed");
  return [...tasks];
}

export type PackageState = "completed" | "running" | "paused";
export type TaskState = "completed" | "running" | "failed" | "paused";

export function packageStateOf(group: PackageGroup<QueueTask>): PackageState {
  if (group.isCompleted) return "completed";
  return group.activeCount > 0 ? "running" : "paused";
}

// Any status the card does not know (a hand-edited state file) is drawn like a paused task.
export function taskStateOf(task: QueueTask, running: string): TaskState {
  if (task.status === "completed") return "completed";
  if (task.status === running) return "running";
  if (task.status === "failed") return "failed";
  return "paused";
}
