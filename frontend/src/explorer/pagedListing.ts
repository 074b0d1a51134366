// The rows shown and how their listing goes on, page after page. A first page replaces the rows; a
// further page is appended only while the listing it continues is still the one shown, since a
// listing of another folder or search may have landed while it was asked for.
import { useCallback, useMemo, useRef, useState } from "react";
import type { DriveExplorerItem } from "./explorerItems";

// How the listing shown goes on: the query it was asked with and the Drive's token for its next
// page. A new object for each page, so an answer can tell whether it continues what is shown.
export interface ListingMore {
  folderId: string | null;
  searchQuery: string | null;
  pageToken: string;
}

export interface PagedListing {
  rows: DriveExplorerItem[];
  // Null when the listing shown has no further page.
  more: ListingMore | null;
  // Its next page is being asked for.
  loadingMore: boolean;
  showListing: (rows: DriveExplorerItem[], more: ListingMore | null) => void;
  // The continuation to ask for, or null when there is none or it is being asked for already.
  startPage: () => ListingMore | null;
  // Each says whether the page continued the listing still shown; only then does it change it.
  appendPage: (continued: ListingMore, rows: DriveExplorerItem[], more: ListingMore | null) => boolean;
  failPage: (continued: ListingMore) => boolean;
  dropRow: (id: string) => void;
}

export function usePagedListing(): PagedListing {
  const [shown, setShown] = useState<{ rows: DriveExplorerItem[]; more: ListingMore | null }>({
    rows: [],
    more: null,
  });
  const [asked, setAsked] = useState<ListingMore | null>(null);
  // Written with the state, for answers that arrive before the next render.
  const current = useRef<{ more: ListingMore | null; asked: ListingMore | null }>({ more: null, asked: null });
  const ask = useCallback((more: ListingMore | null) => {
    current.current.asked = more;
    setAsked(more);
  }, []);

  const showListing = useCallback(
    (rows: DriveExplorerItem[], more: ListingMore | null) => {
      current.current.more = more;
      setShown({ rows, more });
      ask(null);
    },
    [ask],
  );
  const startPage = useCallback(() => {
    const { more, asked: running } = current.current;
    if (!more || running === more) return null;
    ask(more);
    return more;
  }, [ask]);
  const appendPage = useCallback(
    (continued: ListingMore, rows: DriveExplorerItem[], more: ListingMore | null) => {
      if (current.current.more !== continued) return false;
      current.current.more = more;
      setShown((before) => ({ rows: [...before.rows, ...rows], more }));
      ask(null);
      return true;
    },
    [ask],
  );
  const failPage = useCallback(
    (continued: ListingMore) => {
      if (current.current.more !== continued) return false;
      ask(null);
      return true;
    },
    [ask],
  );
  const dropRow = useCallback(
    (id: string) => setShown((before) => ({ ...before, rows: before.rows.filter((row) => row.id !== id) })),
    [],
  );

  return useMemo(
    () => ({
      rows: shown.rows,
      more: shown.more,
      loadingMore: asked !== null && asked === shown.more,
      showListing,
      startPage,
      appendPage,
      failPage,
      dropRow,
    }),
    [shown, asked, showListing, startPage, appendPage, failPage, dropRow],
  );
}
