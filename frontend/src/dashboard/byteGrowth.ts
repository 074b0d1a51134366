// How fast a queue's bytes grow beyond the speeds its transfers report. A transfer reports its
// speed at most every 250 ms, so a small file that ends between two polls moves its bytes and never
// reports one: a folder of small files read 0 KB/s while megabytes flowed. Each poll adds what grew
// since the one before on tasks that report no speed (those that just ended included); the rate is
// that growth over about the last second. Reported speeds stay the back end's own figures, so a
// steady transfer reads exactly what it reports, and a shown speed is their sum plus this rate:
// never less than the sum, and the bytes' rate of growth when files end between polls.
import { byteCount } from "../shared/format";

export const GROWTH_WINDOW_MS = 1000;

// What the meter reads of a task, whichever direction it goes.
export interface GrowthTask {
  id: string;
  status?: string;
  speed?: number;
}

export interface GrowthDirection<T extends GrowthTask> {
  running: string;
  doneOf: (task: T) => number | undefined;
}

// What grew on each task between one poll and the one before it.
interface GrowthPoint {
  at: number;
  byTask: ReadonlyMap<string, number>;
}

export interface GrowthMeter<T extends GrowthTask> {
  // The last list seen (null before the first), kept as it came: taking it costs nothing, and only
  // the next list is compared with it.
  readonly last: readonly T[] | null;
  // Oldest first; the first one is the start of the window.
  readonly points: readonly GrowthPoint[];
}

// Bytes per second of unreported growth over every task of the direction, and per task that grew
// (a package's rate is the sum over its tasks).
export interface GrowthRates {
  total: number;
  byTask: ReadonlyMap<string, number>;
}

const NONE: ReadonlyMap<string, number> = new Map();
export const NO_GROWTH: GrowthRates = { total: 0, byTask: NONE };

export function startGrowthMeter<T extends GrowthTask>(): GrowthMeter<T> {
  return { last: null, points: [] };
}

// The task of the last list with this id; lists mostly keep their order between two polls.
function finderIn<T extends GrowthTask>(last: readonly T[]): (id: string, index: number) => T | undefined {
  let byId: Map<string, T> | null = null;
  return (id, index) => {
    if (last[index]?.id === id) return last[index];
    if (!byId) {
      const built = new Map<string, T>();
      for (const task of last) if (!built.has(task.id)) built.set(task.id, task);
      byId = built;
    }
    return byId.get(id);
  };
}

// Takes one poll's answer at time `at` (milliseconds): the direction's list, or null when nothing
// changed since the last list. A task that is new, gone, or whose bytes went back (a restart from
// the start) adds nothing; what a running task's reported speed covers is counted by the sums.
export function observeGrowth<T extends GrowthTask>(
  meter: GrowthMeter<T>,
  tasks: readonly T[] | null,
  at: number,
  direction: GrowthDirection<T>,
): GrowthMeter<T> {
  let byTask = NONE;
  if (tasks && meter.last) {
    const before = finderIn(meter.last);
    tasks.forEach((task, index) => {
      const was = before(task.id, index);
      if (!was) return;
      const grown = byteCount(direction.doneOf(task)) - byteCount(direction.doneOf(was));
      if (grown <= 0 || (task.status === direction.running && byteCount(task.speed) > 0)) return;
      if (byTask === NONE) byTask = new Map();
      const all = byTask as Map<string, number>;
      all.set(task.id, (all.get(task.id) ?? 0) + grown);
    });
  }
  const last = tasks ?? meter.last;
  // The window keeps one point at or before its start, to measure from.
  const points = [...meter.points, { at, byTask }];
  let first = 0;
  while (first + 1 < points.length && points[first + 1].at <= at - GROWTH_WINDOW_MS) first += 1;
  return { last, points: first > 0 ? points.slice(first) : points };
}

// The growth since the window's first point, per second of the time since it.
export function growthRates<T extends GrowthTask>(meter: GrowthMeter<T>): GrowthRates {
  const points = meter.points;
  if (points.length < 2) return NO_GROWTH;
  const seconds = (points[points.length - 1].at - points[0].at) / 1000;
  if (!(seconds > 0)) return NO_GROWTH;
  const bytes = new Map<string, number>();
  for (const point of points.slice(1))
    for (const [id, grown] of point.byTask) bytes.set(id, (bytes.get(id) ?? 0) + grown);
  if (bytes.size === 0) return NO_GROWTH;
  let total = 0;
  const byTask = new Map<string, number>();
  for (const [id, grown] of bytes) {
    total += grown / seconds;
    byTask.set(id, grown / seconds);
  }
  return { total, byTask };
}

// Rates that draw the same keep the first object, so an idle poll draws nothing again.
export function sameGrowth(a: GrowthRates, b: GrowthRates): boolean {
  if (a.total !== b.total || a.byTask.size !== b.byTask.size) return false;
  for (const [id, rate] of a.byTask) if (b.byTask.get(id) !== rate) return false;
  return true;
}
