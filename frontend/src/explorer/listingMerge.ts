// How the items of a page join the rows shown. The Drive's page tokens are opaque: one may count
// positions, so a page asked for after rows left or joined the listing can repeat items or pass
// over some. Items join by id, each in its place in the Drive's order, and no row shown moves.
import type { DriveExplorerItem } from "./explorerItems";

export interface MergeRules {
  // The row shown that the listed items follow in the listing; null: they start at its first item.
  after: string | null;
  // Rows taken out of the listing (trashed), which an answer asked for earlier may still hold.
  gone: ReadonlySet<string>;
}

// The rows shown with each listed item that is not among them, put after the row shown that it
// follows in the listing.
export function mergeListed(
  rows: readonly DriveExplorerItem[],
  listed: readonly DriveExplorerItem[],
  { after, gone }: MergeRules,
): DriveExplorerItem[] {
  const shown = new Set(rows.map((row) => row.id));
  // The new items by the id of the row shown they follow; null: before every row.
  const following = new Map<string | null, DriveExplorerItem[]>();
  const taken = new Set<string>();
  let previous = after;
  for (const item of listed) {
    if (shown.has(item.id)) {
      previous = item.id;
      continue;
    }
    if (gone.has(item.id) || taken.has(item.id)) continue;
    taken.add(item.id);
    const after = following.get(previous);
    if (after) after.push(item);
    else following.set(previous, [item]);
  }
  if (taken.size === 0) return [...rows];
  const merged = [...(following.get(null) ?? [])];
  for (const row of rows) merged.push(row, ...(following.get(row.id) ?? []));
  return merged;
}

// Whether a listing read from a page shown has gone `count` items past the row `last` (the last
// row shown). With no row shown, its first `count` items will do.
export function listedPast(listed: readonly DriveExplorerItem[], last: string | null, count: number): boolean {
  const at = last === null ? -1 : listed.findIndex((item) => item.id === last);
  if (last !== null && at < 0) return false;
  return listed.length - (at + 1) >= count;
}
