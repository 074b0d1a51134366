import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../testing/fakeBridge";
import type { TransferSnapshot } from "../shared/types";
import { FIRST_FRAME_WAIT_MS, firstFrameValues } from "./firstFrame";
import type { StartupValues } from "./startupLoad";

afterEach(() => {
  vi.useRealTimers();
});

const startup: StartupValues = { downloadDir: "/dl", user: null, downloadLimit: 3, uploadLimit: 4 };
const snapshot: TransferSnapshot = { revision: 2, downloads: [], uploads: [] };

describe("firstFrameValues", () => {
  it("settles without waiting for a task when both answers are already in", async () => {
    let values: unknown = null;
    void firstFrameValues(Promise.resolve(startup), Promise.resolve(snapshot)).then((v) => (values = v));
    // Only promise jobs run here: no timer, no task, as before the page's first frame.
    for (let i = 0; i < 10 && values === null; i++) await Promise.resolve();
    expect(values).toEqual({ startup, snapshot });
  });

  it("takes a failed answer as none and still settles", async () => {
    await expect(firstFrameValues(Promise.reject("no such command"), Promise.resolve(snapshot))).resolves.toEqual({
      startup: null,
      snapshot,
    });
  });

  it("settles at the limit with what arrived, and a later answer changes nothing", async () => {
    vi.useFakeTimers();
    const late = deferred<StartupValues>();
    let values: unknown = null;
    void firstFrameValues(late.promise, Promise.resolve(snapshot)).then((v) => (values = v));
    await vi.advanceTimersByTimeAsync(FIRST_FRAME_WAIT_MS - 1);
    expect(values).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(values).toEqual({ startup: null, snapshot });
    late.resolve(startup);
    await vi.advanceTimersByTimeAsync(0);
    expect(values).toEqual({ startup: null, snapshot });
  });
});
