// The rules of the one-second speed samplers: a window of the last 30 samples, and a peak that
// only ever rises.
import { byteCount } from "../shared/format";

export const HISTORY_LENGTH = 30;
export const SAMPLE_INTERVAL_MS = 1000;

export function emptyHistory(): number[] {
  return new Array<number>(HISTORY_LENGTH).fill(0);
}

// A second whose sample changes nothing (the window holds only that value, as an idle one holds
// zeros) keeps the same history, so nothing that draws it is drawn again.
export function appendSample(history: readonly number[], sample: number): readonly number[] {
  if (history.every((value) => value === sample)) return history;
  return [...history.slice(1), sample];
}

export interface SpeedState {
  peak: number;
  history: readonly number[];
}

// One second's sample, and the peak it leaves; the same state when neither changed.
export function takeSample(state: SpeedState, sample: number, peak = state.peak): SpeedState {
  const history = appendSample(state.history, sample);
  return history === state.history && peak === state.peak ? state : { peak, history };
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
