// The rows shown and how their listing goes on, page after page. A first page replaces the rows; a
// further page joins them only while the listing it continues is still the one shown, since a
// listing of another folder or search may have landed while it was asked for.
import { useCallback, useMemo, useRef, useState } from "react";
import type { DriveExplorerItem } from "./explorerItems";
import { mergeListed } from "./listingMerge";

export interface ListingQuery {
  folderId: string | null;
  searchQuery: string | null;
}

// How the listing shown goes on: the query it was asked with and the Drive's token for its next
// page. A new object for each page, so an answer can tell whether it continues what is shown.
export interface ListingMore extends ListingQuery {
  pageToken: string;
  // How many rows had been trashed from the listing when the page that gave this token was asked.
  trashedBefore: number;
}

// A further page to ask for.
export interface PageAsk {
  continues: ListingMore;
  // Rows were trashed since the Drive gave the token, which may count positions: the listing is
  // read again from its first page until it passes `lastShown`.
  fromTop: boolean;
  lastShown: string | null;
  trashed: number;
}

export interface PagedListing {
  rows: DriveExplorerItem[];
  // Null when the listing shown has no further page.
  more: ListingMore | null;
  // Its next page is being asked for.
  loadingMore: boolean;
  showListing: (query: ListingQuery, rows: DriveExplorerItem[], nextPageToken: string | null) => void;
  // The page to ask for, or null when there is none or it is being asked for already.
  startPage: () => PageAsk | null;
  // Whether the page asked for still continues the listing shown; the two below change the listing
  // only then.
  continuesShown: (ask: PageAsk) => boolean;
  appendPage: (ask: PageAsk, listed: DriveExplorerItem[], nextPageToken: string | null) => boolean;
  failPage: (ask: PageAsk) => boolean;
  // A trashed row leaves the rows shown.
  dropRow: (id: string) => void;
}

interface Shown {
  rows: DriveExplorerItem[];
  more: ListingMore | null;
  // The ids trashed from this listing, and how many.
  gone: Set<string>;
}

const moreOf = (
  { folderId, searchQuery }: ListingQuery,
  pageToken: string | null,
  trashedBefore: number,
): ListingMore | null => (pageToken ? { folderId, searchQuery, pageToken, trashedBefore } : null);

export function usePagedListing(): PagedListing {
  // Written before the state, for answers and trashes that arrive before the next render.
  const current = useRef<{ shown: Shown; asked: PageAsk | null }>({
    shown: { rows: [], more: null, gone: new Set() },
    asked: null,
  });
  const [shown, setShownState] = useState(current.current.shown);
  const [asked, setAskedState] = useState<PageAsk | null>(null);
  const show = useCallback((next: Shown) => {
    current.current.shown = next;
    setShownState(next);
  }, []);
  const ask = useCallback((next: PageAsk | null) => {
    current.current.asked = next;
    setAskedState(next);
  }, []);

  const showListing = useCallback(
    (query: ListingQuery, rows: DriveExplorerItem[], nextPageToken: string | null) => {
      show({ rows, more: moreOf(query, nextPageToken, 0), gone: new Set() });
      ask(null);
    },
    [show, ask],
  );
  const startPage = useCallback(() => {
    const { shown: now, asked: running } = current.current;
    if (!now.more || running?.continues === now.more) return null;
    const fromTop = now.more.trashedBefore !== now.gone.size;
    const next = { continues: now.more, fromTop, lastShown: now.rows.at(-1)?.id ?? null, trashed: now.gone.size };
    ask(next);
    return next;
  }, [ask]);
  const continuesShown = useCallback((page: PageAsk) => current.current.shown.more === page.continues, []);
  const appendPage = useCallback(
    (page: PageAsk, listed: DriveExplorerItem[], nextPageToken: string | null) => {
      const now = current.current.shown;
      if (now.more !== page.continues) return false;
      const rows = mergeListed(now.rows, listed, { fromTop: page.fromTop, gone: now.gone });
      // A trash while the page was asked for leaves its token in doubt as well.
      show({ ...now, rows, more: moreOf(page.continues, nextPageToken, page.trashed) });
      ask(null);
      return true;
    },
    [show, ask],
  );
  const failPage = useCallback(
    (page: PageAsk) => {
      if (current.current.shown.more !== page.continues) return false;
      ask(null);
      return true;
    },
    [ask],
  );
  const dropRow = useCallback(
    (id: string) => {
      const now = current.current.shown;
      if (!now.rows.some((row) => row.id === id)) return;
      show({ ...now, rows: now.rows.filter((row) => row.id !== id), gone: new Set(now.gone).add(id) });
    },
    [show],
  );

  return useMemo(
    () => ({
      rows: shown.rows,
      more: shown.more,
      loadingMore: asked !== null && asked.continues === shown.more,
      showListing,
      startPage,
      continuesShown,
      appendPage,
      failPage,
      dropRow,
    }),
    [shown, asked, showListing, startPage, continuesShown, appendPage, failPage, dropRow],
  );
}
