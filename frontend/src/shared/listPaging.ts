// Where PageDown and PageUp take the focus in a list, as a native list does: the view moves by a
// page, and the focus goes to the row now at the place in the view where the focused row was. At
// either end of the list, where the view cannot move a whole page, the focus goes on by the rest of
// the page, up to the last (or first) row wholly in view.

// A vertical extent on screen: a row's box, or the part of the window where the rows are seen.
export interface Span {
  top: number;
  bottom: number;
}

// The engine pages by seven eighths of the view, so that the rows at the old edge stay in sight.
const PAGE_SHARE = 0.875;

export function pageStep(view: Span): number {
  return Math.max(1, Math.round((view.bottom - view.top) * PAGE_SHARE));
}

// The point on screen where the focus goes: `at` is where the focused element was, `step` the
// scroll asked for (less than 0 up) and `moved` the scroll the view made of it.
export function placeAfterPage(at: number, step: number, moved: number): number {
  return at + step - moved;
}

const whollyIn = (row: Span, view: Span) => row.top >= view.top - 0.5 && row.bottom <= view.bottom + 0.5;

// Which of the drawn `rows` (their boxes, top to bottom) takes the focus at the point `y`: the one
// that holds it, else the nearest to it, moved toward the view's middle until it lies wholly in
// view. A row taller than the view is never wholly in it: then the one at the point stays. -1 when
// no row is drawn.
export function rowAtPlace(rows: readonly Span[], y: number, view: Span): number {
  if (rows.length === 0) return -1;
  let at = rows.findIndex((row) => y < row.bottom);
  if (at < 0) at = rows.length - 1;
  const step = rows[at].top < view.top ? 1 : -1;
  for (let i = at; i >= 0 && i < rows.length; i += step) {
    if (whollyIn(rows[i], view)) return i;
    if (step > 0 ? rows[i].top > view.bottom : rows[i].bottom < view.top) break;
  }
  return at;
}
