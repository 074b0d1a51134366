import { describe, expect, it } from "vitest";
import { formatBytes, formatSpeed, formatTimeLeft, parentFolderOf, percentOf } from "./format";

describe("formatBytes", () => {
  it.each([
    [0, undefined, "0 B"],
    [undefined, undefined, "0 B"],
    [1023, undefined, "1023 B"],
    [1024, undefined, "1 KB"],
    [1536, undefined, "1.5 KB"],
    [1_048_575, undefined, "1024 KB"],
    [1_048_575, 3, "1023.999 KB"],
    [1_048_576, undefined, "1 MB"],
    [1_234_567, undefined, "1.18 MB"],
    [1_234_567, 0, "1 MB"],
    [1_234_567, -3, "1 MB"],
    [1024 ** 4 * 2048, undefined, "2048 TB"],
    // Odd records: a size that is not a count draws as nothing rather than "NaN".
    [Number.NaN, undefined, "0 B"],
    [-5, undefined, "0 B"],
    ["12" as unknown as number, undefined, "0 B"],
  ])("%s with %s decimals is %s", (bytes, decimals, text) => {
    expect(formatBytes(bytes, decimals)).toBe(text);
  });

  it("rounds a half at the last place up", () => {
    // 1.005 KB is not exactly representable; a plain toFixed would give 1 KB.
    expect(formatBytes(1.005 * 1024)).toBe("1.01 KB");
    expect(formatBytes(1.125 * 1024)).toBe("1.13 KB");
  });
});

describe("formatSpeed", () => {
  it.each([
    [0, "0 KB/s"],
    [undefined, "0 KB/s"],
    [512, "512 B/s"],
    [2_621_440, "2.5 MB/s"],
  ])("%s is %s", (speed, text) => expect(formatSpeed(speed)).toBe(text));
});

describe("formatTimeLeft", () => {
  it.each([
    [90, "1m 30s"],
    [3600, "60m 0s"],
    [3659, "60m 59s"],
    [3660, "1h 1m"],
    [7325, "2h 2m"],
    [0.5, "0m 1s"],
  ])("%s seconds left reads %s", (seconds, text) => {
    expect(formatTimeLeft(0, seconds * 1000, 1000)).toBe(text);
  });

  it.each([
    [0, 100, 0],
    [0, 100, -1],
    [0, 100, undefined],
    [0, 0, 1000],
    [100, 100, 1000],
    [200, 100, 1000],
  ])("done %s of %s at %s is --:--", (done, total, speed) => {
    expect(formatTimeLeft(done, total, speed)).toBe("--:--");
  });
});

describe("percentOf", () => {
  it.each([
    [0, 0, 0],
    [5, 0, 0],
    [1, 3, 33],
    [2, 3, 67],
    [150, 100, 100],
    [undefined, 100, 0],
  ])("%s of %s is %s%", (done, total, pct) => expect(percentOf(done, total)).toBe(pct));
});

describe("parentFolderOf", () => {
  it.each([
    ["/home/ana/Downloads/a.txt", "/home/ana/Downloads"],
    ["C:\\Users\\ana\\file.bin", "C:\\Users\\ana"],
    ["/home/ana/x\\y/z", "/home/ana/x\\y"],
    ["/file", "/file"],
    ["file", "file"],
    ["", ""],
    ["dir/", "dir"],
  ])("%s is in %s", (path, folder) => expect(parentFolderOf(path)).toBe(folder));
});
