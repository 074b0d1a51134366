import { describe, expect, it } from "vitest";
import { growthRates, observeGrowth, startGrowthMeter, type GrowthRates } from "./byteGrowth";

interface Task {
  id: string;
  status: string;
  speed?: number;
  downloaded_bytes?: number;
}

const DOWNLOADS = { running: "downloading", doneOf: (task: Task) => task.downloaded_bytes };
const KB = 1024;

const queued = (id: string): Task => ({ id, status: "queued", downloaded_bytes: 0 });
const starting = (id: string): Task => ({ id, status: "downloading", speed: 0, downloaded_bytes: 0 });
const running = (id: string, done: number, speed: number): Task => ({ id, status: "downloading", speed, downloaded_bytes: done });
const completed = (id: string, size: number): Task => ({ id, status: "completed", speed: 0, downloaded_bytes: size });

// Each poll's answer: the list, or null when nothing changed; the rates after the last one.
function ratesAfter(polls: [at: number, tasks: Task[] | null][]): GrowthRates {
  let meter = startGrowthMeter<Task>();
  for (const [at, tasks] of polls) meter = observeGrowth(meter, tasks, at, DOWNLOADS);
  return growthRates(meter);
}

const rounded = (rates: GrowthRates) => ({
  total: Math.round(rates.total),
  byTask: Object.fromEntries([...rates.byTask].map(([id, rate]) => [id, Math.round(rate)])),
});

describe("byte growth between polls", () => {
  it.each([
    {
      what: "small files that end between polls count over the last second",
      polls: [
        [0, [starting("a"), starting("b"), queued("c"), queued("d")]],
        [300, [completed("a", 100 * KB), completed("b", 50 * KB), starting("c"), starting("d")]],
        [600, [completed("a", 100 * KB), completed("b", 50 * KB), completed("c", 30 * KB), starting("d")]],
        [900, [completed("a", 100 * KB), completed("b", 50 * KB), completed("c", 30 * KB), completed("d", 60 * KB)]],
        [1200, null],
      ],
      // 240 KB since the poll at 0 ms, 1.2 s before.
      expected: { total: 204800, byTask: { a: 85333, b: 42667, c: 25600, d: 51200 } },
    },
    {
      what: "a steady transfer's reported speed covers its growth",
      polls: [
        [0, [running("a", 0, 0)]],
        [300, [running("a", 256 * KB, 1024 * KB)]],
        [600, [running("a", 512 * KB, 1024 * KB)]],
        [900, [running("a", 1024 * KB, 1024 * KB)]],
        [1200, [running("a", 1280 * KB, 1024 * KB)]],
      ],
      expected: { total: 0, byTask: {} },
    },
    {
      what: "the last piece of a reporting transfer counts once it ends",
      polls: [
        [0, [running("a", 1000 * KB, 1024 * KB)]],
        [300, [running("a", 1200 * KB, 1024 * KB)]],
        [600, [completed("a", 1300 * KB)]],
      ],
      expected: { total: 170667, byTask: { a: 170667 } },
    },
    {
      what: "growth leaves the window after about a second of unchanged polls",
      polls: [
        [0, [starting("a")]],
        [300, [completed("a", 100 * KB)]],
        [600, null],
        [900, null],
        [1200, null],
        [1500, null],
      ],
      expected: { total: 0, byTask: {} },
    },
    {
      what: "a task removed between polls takes nothing away",
      polls: [
        [0, [completed("a", 500 * KB), starting("b")]],
        [500, [completed("b", 100 * KB)]],
      ],
      expected: { total: 204800, byTask: { b: 204800 } },
    },
    {
      what: "a restart from the start adds nothing, and its growth counts from there",
      polls: [
        [0, [running("a", 800 * KB, 0)]],
        [250, [starting("a")]],
        [500, [completed("a", 100 * KB)]],
      ],
      expected: { total: 204800, byTask: { a: 204800 } },
    },
    {
      what: "a task that is new in the list adds nothing",
      polls: [
        [0, [queued("a")]],
        [500, [queued("a"), completed("b", 900 * KB)]],
      ],
      expected: { total: 0, byTask: {} },
    },
    {
      what: "tasks are matched by id when the list's order changes",
      polls: [
        [0, [starting("a"), completed("b", 200 * KB)]],
        [500, [completed("b", 200 * KB), completed("a", 50 * KB)]],
      ],
      expected: { total: 102400, byTask: { a: 102400 } },
    },
    {
      what: "the first list only sets where growth counts from",
      polls: [[0, [completed("a", 100 * KB)]]],
      expected: { total: 0, byTask: {} },
    },
  ] as { what: string; polls: [number, Task[] | null][]; expected: ReturnType<typeof rounded> }[])(
    "$what",
    ({ polls, expected }) => {
      expect(rounded(ratesAfter(polls))).toEqual(expected);
    },
  );

  // 339 files of 20 to 130 KB, four at a time at 2.4 MB/s in all, polled every 300 ms: each file
  // ends within 250 ms of its start and never reports a speed.
  it("follows a folder of small files at the rate its bytes flow", () => {
    const RATE = 2.4 * 1024 * KB;
    const sizes = Array.from({ length: 339 }, (_, i) => (20 + ((i * 37) % 111)) * KB);
    const startsAt: number[] = [];
    const endsAt: number[] = [];
    const slots = [0, 0, 0, 0];
    for (const size of sizes) {
      const slot = slots.indexOf(Math.min(...slots));
      startsAt.push(slots[slot]);
      slots[slot] += (size / (RATE / 4)) * 1000;
      endsAt.push(slots[slot]);
    }
    expect(Math.max(...endsAt.map((end, i) => end - startsAt[i]))).toBeLessThan(250);
    const listAt = (at: number): Task[] =>
      sizes.map((size, i) =>
        endsAt[i] <= at ? completed(`f${i}`, size) : startsAt[i] <= at ? starting(`f${i}`) : queued(`f${i}`),
      );
    let meter = startGrowthMeter<Task>();
    const seen: number[] = [];
    for (let at = 0; at <= Math.max(...endsAt) - 1000; at += 300) {
      meter = observeGrowth(meter, listAt(at), at, DOWNLOADS);
      if (at >= 1200) seen.push(growthRates(meter).total);
    }
    expect(seen.length).toBeGreaterThan(15);
    for (const rate of seen) {
      expect(rate).toBeGreaterThan(RATE * 0.8);
      expect(rate).toBeLessThan(RATE * 1.2);
    }
  });
});
