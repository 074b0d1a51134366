// The rules of the one-second speed samplers: a window of the last 30 samples, and a peak that
// only ever rises.
import { byteCount } from "../shared/format";

export const HISTORY_LENGTH = 30;
export const SAMPLE_INTERVAL_MS = 1000;

export function emptyHistory(): number[] {
  return new Array<number>(HISTORY_LENGTH).fill(0);
}

export function appendSample(history: readonly number[], sample: number): number[] {
  return [...history.slice(1), sample];
}

export function raisePeak(peak: number, speed: number): number {
  return speed > 0 ? Math.max(peak, speed) : peak;
}

// Total speed and busy slots over the tasks running in one direction.
export function currentActivity(
  tasks: readonly { status?: string; speed?: number }[],
  runningStatus: "downloading" | "uploading",
): { speed: number; active: number } {
  let speed = 0;
  let active = 0;
  for (const task of tasks) {
    if (task.status !== runningStatus) continue;
    active += 1;
    speed += byteCount(task.speed);
  }
  return { speed, active };
}

// Each upload counts once per second with the highest speed its events reported; the sample is
// the larger of that sum and what the last snapshot said.
export function uploadSample(currentSpeed: number, eventSpeeds: ReadonlyMap<string, number>): number {
  let sum = 0;
  for (const speed of eventSpeeds.values()) sum += speed;
  return Math.max(currentSpeed, sum);
}

export function recordEventSpeed(eventSpeeds: Map<string, number>, taskId: string, speed: unknown): void {
  eventSpeeds.set(taskId, Math.max(eventSpeeds.get(taskId) ?? 0, byteCount(speed)));
}
