import { afterEach, describe, expect, it, vi } from "vitest";
import { FONT_WAIT_LIMIT_MS, firstFrameFontsLoaded } from "./firstFrameFonts";

afterEach(() => {
  vi.useRealTimers();
});

const fontSet = (load: (face: string) => Promise<unknown>) => ({ load: vi.fn(load) }) as unknown as FontFaceSet;
const never = () => new Promise<never>(() => {});

describe("firstFrameFontsLoaded", () => {
  it.each([
    ["every face loads", () => Promise.resolve([]), 0],
    ["a face fails", (face: string) => (face.includes("700") ? Promise.reject(new Error("bad file")) : Promise.resolve([])), 0],
    ["loading hangs", never, FONT_WAIT_LIMIT_MS],
  ])("settles when %s, after %i ms", async (_what, load, waited) => {
    vi.useFakeTimers();
    const fonts = fontSet(load);
    let settled = false;
    void firstFrameFontsLoaded(fonts).then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(Math.max(0, waited - 1));
    expect(settled).toBe(waited === 0);
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toBe(true);
    expect((fonts.load as ReturnType<typeof vi.fn>).mock.calls.map(([face]) => face)).toContain("600 1em Inter");
  });

  it("settles at once where the page has no font set", async () => {
    await expect(firstFrameFontsLoaded(undefined)).resolves.toBeUndefined();
  });
});
