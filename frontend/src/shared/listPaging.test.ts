import { describe, expect, it } from "vitest";
import { pageStep, placeAfterPage, rowAtPlace, type Span } from "./listPaging";

// Rows of these heights, one after another from `top` on screen.
function rowsFrom(top: number, heights: number[]): Span[] {
  const rows: Span[] = [];
  for (const height of heights) {
    rows.push({ top, bottom: top + height });
    top += height;
  }
  return rows;
}

// A view from 100 to 400 on screen (a sticky header above it, say).
const view = { top: 100, bottom: 400 };
const even = rowsFrom(0, Array(12).fill(50)); // row i from 50i to 50i + 50
const shifted = rowsFrom(80, Array(8).fill(50)); // rows 0 and 6 cut by the view's edges

describe("rowAtPlace", () => {
  it.each([
    { what: "the row that holds the point", rows: even, y: 275, row: 5 },
    { what: "a point on a boundary: the row below it", rows: even, y: 300, row: 6 },
    { what: "a row cut by the view's top: the next one down", rows: shifted, y: 110, row: 1 },
    { what: "a row cut by the view's bottom: the next one up", rows: shifted, y: 390, row: 5 },
    { what: "a point below the view: the last row wholly in view", rows: even, y: 560, row: 7 },
    { what: "a point above the view: the first row wholly in view", rows: even, y: 20, row: 2 },
    { what: "a point past the last row drawn: the last row in view", rows: rowsFrom(0, [50, 50, 50, 50, 50, 50, 50]), y: 900, row: 6 },
    { what: "a row on a fraction of a pixel at the edge still counts as in view", rows: rowsFrom(99.6, [50, 50]), y: 120, row: 0 },
    // A long name that wraps makes a row taller than the rest.
    { what: "a tall row wholly in view", rows: rowsFrom(100, [40, 200, 40]), y: 200, row: 1 },
    { what: "a row taller than the view is taken where the point falls", rows: rowsFrom(50, [40, 400, 40]), y: 300, row: 1 },
    { what: "no row drawn", rows: [], y: 200, row: -1 },
  ])("$what", ({ rows, y, row }) => {
    expect(rowAtPlace(rows, y, view)).toBe(row);
  });
});

describe("a page down or up from a row", () => {
  // The focused control's middle at 325 on screen (row 6); the rows move with the scroll.
  const focusAt = 325;
  it.each([
    { what: "a whole page down: the row at the same place", direction: 1, moved: (step: number) => step },
    { what: "a whole page up: the row at the same place", direction: -1, moved: (step: number) => step },
    { what: "down near the end, where the view moves less than a page", direction: 1, moved: () => 60 },
    { what: "up at the top, where the view cannot move", direction: -1, moved: () => 0 },
  ])("$what", ({ direction, moved }) => {
    const step = direction * pageStep(view);
    const scrolled = moved(step);
    const rows = rowsFrom(-scrolled, Array(40).fill(50));
    const row = rowAtPlace(rows, placeAfterPage(focusAt, step, scrolled), view);
    const box = rows[row];
    expect(box.top).toBeGreaterThanOrEqual(view.top);
    expect(box.bottom).toBeLessThanOrEqual(view.bottom);
    // The focus moves by the page asked for, as far as the view lets it.
    const rowsOn = row - 6;
    if (scrolled === step) expect(rowsOn * 50).toBeCloseTo(step, -2);
    else if (direction > 0) expect(row).toBe(rowAtPlace(rows, view.bottom, view));
    else expect(row).toBe(rowAtPlace(rows, view.top, view));
  });

  it("pages by seven eighths of the view, as the engine's own PageDown does", () => {
    expect(pageStep(view)).toBe(263);
    expect(pageStep({ top: 0, bottom: 0 })).toBe(1);
  });
});
