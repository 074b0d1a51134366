import { describe, expect, test } from "vitest";
import { pageToReadAgain, type Page } from "./pagedListing";

// A first page of three rows, then pages of [rows, trashes made before its token was given,
// whether it passed over nothing].
const pages = (...read: [number, number, boolean][]): Page[] => {
  const shown: Page[] = [{ pageToken: null, trashedBefore: 0, ids: ["a", "b", "c"], whole: true }];
  for (const [rows, trashedBefore, whole] of read) {
    const ids = Array.from({ length: rows }, (_, i) => `p${shown.length}-${i}`);
    shown.push({ pageToken: `t${shown.length}`, trashedBefore, ids, whole });
  }
  return shown;
};

describe("the page a listing is read again from after a trash", () => {
  test.each([
    { case: "one trash: the last page", shown: pages([3, 0, true], [3, 0, true]), trashed: 1, from: 2 },
    { case: "as many trashes as the last page has rows", shown: pages([3, 0, true], [3, 0, true]), trashed: 3, from: 2 },
    { case: "more than a short last page has rows", shown: pages([3, 0, true], [1, 0, true]), trashed: 2, from: 1 },
    { case: "trashes counted from when each token was given", shown: pages([3, 0, true], [3, 2, true]), trashed: 5, from: 2 },
    { case: "a trash while the last page was asked for", shown: pages([3, 0, true], [3, 0, false]), trashed: 1, from: 1 },
    { case: "more trashes than any page has rows", shown: pages([3, 0, true], [3, 0, true]), trashed: 4, from: 0 },
    { case: "only the first page shown", shown: pages(), trashed: 7, from: 0 },
  ])("$case", ({ shown, trashed, from }) => {
    expect(pageToReadAgain(shown, trashed)).toBe(from);
  });
});
