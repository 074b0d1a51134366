import { describe, expect, test } from "vitest";
import type { DriveExplorerItem } from "./explorerItems";
import { mergeListed } from "./listingMerge";

// Items named by their ids: "a b c" is three rows.
const items = (ids: string): DriveExplorerItem[] =>
  ids === "" ? [] : ids.split(" ").map((id) => ({ id, name: id, is_folder: false }));
const ids = (rows: DriveExplorerItem[]) => rows.map((row) => row.id).join(" ");

describe("a page joins the rows by id", () => {
  test.each([
    // A page that continues after the last row.
    { rows: "a b", listed: "c d", fromTop: false, gone: "", merged: "a b c d" },
    // A token that counted a row added before it: the page repeats the last row.
    { rows: "a b", listed: "b c", fromTop: false, gone: "", merged: "a b c" },
    { rows: "a b", listed: "c c d", fromTop: false, gone: "", merged: "a b c d" },
    // Read again from the top after "b" was trashed: the item passed over takes its place.
    { rows: "a c", listed: "a c d e", fromTop: true, gone: "b", merged: "a c d e" },
    // An answer asked for before the trash still holds the trashed row.
    { rows: "a c", listed: "a b c d", fromTop: true, gone: "b", merged: "a c d" },
    { rows: "a c", listed: "b d", fromTop: false, gone: "b", merged: "a c d" },
    // A page that started past an item: that item goes where the listing puts it.
    { rows: "a b d", listed: "a b c d e", fromTop: true, gone: "", merged: "a b c d e" },
    { rows: "b c", listed: "a b c", fromTop: true, gone: "", merged: "a b c" },
    // Rows shown that the listing no longer holds stay.
    { rows: "a b c", listed: "a c d", fromTop: true, gone: "", merged: "a b c d" },
    { rows: "", listed: "a b", fromTop: true, gone: "", merged: "a b" },
    { rows: "", listed: "a b", fromTop: false, gone: "", merged: "a b" },
    // Read again from the page after "b": an item before the first row it shows follows "b".
    { rows: "a b c d", listed: "x c e d f", fromTop: false, after: "b", gone: "", merged: "a b x c e d f" },
  ])("$rows with $listed (from the top: $fromTop, gone: $gone) gives $merged", ({ rows, listed, fromTop, gone, merged, ...rest }) => {
    const after = rest.after ?? (fromTop ? null : (items(rows).at(-1)?.id ?? null));
    expect(ids(mergeListed(items(rows), items(listed), { after, gone: new Set(items(gone).map((i) => i.id)) }))).toBe(merged);
  });
});
