import { describe, expect, it } from "vitest";
import {
  appendSample,
  currentActivity,
  emptyHistory,
  raisePeak,
  recordEventSpeed,
  takeSample,
  uploadSample,
} from "./samplers";

describe("sampler rules", () => {
  it("keeps 30 samples, oldest first", () => {
    let history: readonly number[] = emptyHistory();
    for (let i = 1; i <= 31; i++) history = appendSample(history, i);
    expect(history).toHaveLength(30);
    expect(history[0]).toBe(2);
    expect(history[29]).toBe(31);
  });

  it("keeps the very state when a second adds nothing new", () => {
    const idle = { peak: 0, history: emptyHistory() };
    expect(takeSample(idle, 0)).toBe(idle);
    const steady = { peak: 7, history: new Array<number>(30).fill(7) };
    expect(takeSample(steady, 7, 7)).toBe(steady);
    // A zero after a last non-zero sample still moves the window; a new peak is a new state.
    const after = takeSample(idle, 5);
    expect(after.history.at(-1)).toBe(5);
    expect(takeSample(after, 0).history).toEqual([...emptyHistory().slice(2), 5, 0]);
    expect(takeSample(idle, 0, 3)).toEqual({ peak: 3, history: idle.history });
  });

  it.each([
    [0, 5, 5],
    [10, 5, 10],
    [10, 0, 10],
    [10, -1, 10],
  ])("a peak of %s seeing %s becomes %s", (peak, speed, after) => {
    expect(raisePeak(peak, speed)).toBe(after);
  });

  it("sums running speeds and counts busy slots, a zero-speed transfer included", () => {
    const tasks = [
      { status: "downloading", speed: 100 },
      { status: "downloading", speed: 0 },
      { status: "downloading" },
      { status: "paused", speed: 999 },
    ];
    expect(currentActivity(tasks, "downloading")).toEqual({ speed: 100, active: 3 });
  });

  it("counts each upload once per second with its highest event speed, uploads adding up", () => {
    const events = new Map<string, number>();
    recordEventSpeed(events, "a", 100);
    recordEventSpeed(events, "a", 300);
    recordEventSpeed(events, "a", 200);
    recordEventSpeed(events, "b", 50);
    recordEventSpeed(events, "c", "oops");
    expect(uploadSample(0, events)).toBe(350);
    expect(uploadSample(1000, events)).toBe(1000);
    expect(uploadSample(7, new Map())).toBe(7);
  });
});
