import { describe, expect, it } from "vitest";
import { isNewerSnapshot, reuseUnchanged } from "./snapshotPoll";

describe("isNewerSnapshot", () => {
  const snap = (revision: number) => ({ revision, downloads: [], uploads: [] });
  it.each([
    [0, snap(1), true],
    [5, snap(6), true],
    [5, snap(5), false],
    [7, snap(5), false],
    [5, null, false],
    [5, undefined, false],
  ])("after %s, %j applies: %s", (last, snapshot, applies) => {
    expect(isNewerSnapshot(last, snapshot)).toBe(applies);
  });
});

describe("reuseUnchanged", () => {
  it("keeps the old object of an unchanged record and takes the new one of a changed record", () => {
    const a = { id: "a", speed: 1 };
    const b = { id: "b", speed: 2 };
    const merged = reuseUnchanged([a, b], [{ id: "a", speed: 1 }, { id: "b", speed: 3 }]);
    expect(merged[0]).toBe(a);
    expect(merged[1]).not.toBe(b);
    expect(merged[1]).toEqual({ id: "b", speed: 3 });
  });

  it("returns the previous list itself when nothing changed", () => {
    const previous = [{ id: "a", speed: 1 }];
    expect(reuseUnchanged(previous, [{ id: "a", speed: 1 }])).toBe(previous);
  });

  it("follows the new order, additions and removals", () => {
    const a = { id: "a" };
    const b = { id: "b" };
    const merged = reuseUnchanged([a, b], [{ id: "c" }, { id: "b" }]);
    expect(merged.map((r) => r.id)).toEqual(["c", "b"]);
    expect(merged[1]).toBe(b);
  });

  it("sees a field that appeared or vanished as a change", () => {
    const a = { id: "a", error_message: "x" } as { id: string; error_message?: string };
    expect(reuseUnchanged([a], [{ id: "a" }])[0]).not.toBe(a);
  });
});
