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
  // Rows were trashed since the Drive gave the next token, which may count positions: the listing
  // is read again from a page already shown, with the token it was read with (null: the first
  // page), until it passes `lastShown`. Null when the next token can be trusted.
  readAgain: { fromPage: number; pageToken: string | null } | null;
  lastShown: string | null;
  trashed: number;
}

// One answer of a page ask: the token it was asked with and what it listed.
export interface PageRead {
  pageToken: string | null;
  listed: DriveExplorerItem[];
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
  appendPage: (ask: PageAsk, reads: PageRead[], nextPageToken: string | null) => boolean;
  failPage: (ask: PageAsk) => boolean;
  // A trashed row leaves the rows shown.
  dropRow: (id: string) => void;
}

// A page of the listing as the Drive answered it.
export interface Page {
  // The token it was read with (null: the first page, which no trash can shift) and how many rows
  // had been trashed when the page that gave the token was asked.
  pageToken: string | null;
  trashedBefore: number;
  ids: readonly string[];
  // No row was trashed between the token's giving and this answer: the page starts where the
  // token pointed, so it passed over nothing.
  whole: boolean;
}

interface Shown {
  rows: DriveExplorerItem[];
  more: ListingMore | null;
  // The ids trashed from this listing, and how many.
  gone: Set<string>;
  pages: Page[];
}

const moreOf = (
  { folderId, searchQuery }: ListingQuery,
  pageToken: string | null,
  trashedBefore: number,
): ListingMore | null => (pageToken ? { folderId, searchQuery, pageToken, trashedBefore } : null);

// The last page shown whose token, read again now, starts at or before the first item not shown.
// A token that counts positions moves on by at most one item per row trashed since it was given:
// it then passes over only rows of its own page, which are shown. The first page always serves.
export function pageToReadAgain(pages: readonly Page[], trashed: number): number {
  for (let at = pages.length - 1; at > 0; at--) {
    const page = pages[at]!;
    if (page.whole && trashed - page.trashedBefore <= page.ids.length) return at;
  }
  return 0;
}

// The last row shown of the pages before `page`: the row the items read from that page follow.
function rowBefore(shown: Shown, page: number): string | null {
  const rows = new Set(shown.rows.map((row) => row.id));
  for (let at = page - 1; at >= 0; at--) {
    const { ids } = shown.pages[at]!;
    for (let one = ids.length - 1; one >= 0; one--) if (rows.has(ids[one]!)) return ids[one]!;
  }
  return null;
}

export function usePagedListing(): PagedListing {
  // Written before the state, for answers and trashes that arrive before the next render.
  const current = useRef<{ shown: Shown; asked: PageAsk | null }>({
    shown: { rows: [], more: null, gone: new Set(), pages: [] },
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
      const first = { pageToken: null, trashedBefore: 0, ids: rows.map((row) => row.id), whole: true };
      show({ rows, more: moreOf(query, nextPageToken, 0), gone: new Set(), pages: [first] });
      ask(null);
    },
    [show, ask],
  );
  const startPage = useCallback(() => {
    const { shown: now, asked: running } = current.current;
    if (!now.more || running?.continues === now.more) return null;
    const trashed = now.gone.size;
    let readAgain = null;
    if (now.more.trashedBefore !== trashed) {
      const fromPage = pageToReadAgain(now.pages, trashed);
      readAgain = { fromPage, pageToken: now.pages[fromPage]?.pageToken ?? null };
    }
    const next = { continues: now.more, readAgain, lastShown: now.rows.at(-1)?.id ?? null, trashed };
    ask(next);
    return next;
  }, [ask]);
  const continuesShown = useCallback((page: PageAsk) => current.current.shown.more === page.continues, []);
  const appendPage = useCallback(
    (page: PageAsk, reads: PageRead[], nextPageToken: string | null) => {
      const now = current.current.shown;
      if (now.more !== page.continues) return false;
      const from = page.readAgain?.fromPage ?? now.pages.length;
      const after = page.readAgain ? rowBefore(now, from) : (now.rows.at(-1)?.id ?? null);
      const rows = mergeListed(now.rows, reads.flatMap((read) => read.listed), { after, gone: now.gone });
      // A trash while the pages were asked for leaves them and the next token in doubt as well. A
      // page read again keeps what it was first: its first answer is the one that shows which rows
      // its token can pass over.
      const whole = now.gone.size === page.trashed;
      const kept = page.readAgain ? now.pages.slice(0, from + 1) : now.pages;
      const added = (page.readAgain ? reads.slice(1) : reads).map((read, at) => ({
        pageToken: read.pageToken,
        trashedBefore: at === 0 && !page.readAgain ? page.continues.trashedBefore : page.trashed,
        ids: read.listed.map((item) => item.id),
        whole,
      }));
      show({ ...now, rows, more: moreOf(page.continues, nextPageToken, page.trashed), pages: [...kept, ...added] });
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
