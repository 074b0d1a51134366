// The explorer's operations: listing, navigation, search, folder creation, trash and queueing
// downloads. State lives in the root view's explorer store; these only act on it.
import { callCommand, errorText } from "../shared/bridge";
import type { DownloadTask } from "../shared/types";
import { useRoot } from "../root/rootContext";
import type { DriveExplorerItem, DriveExplorerListing } from "./explorerItems";
import { listedPast } from "./listingMerge";
import type { ListingQuery, PageAsk, PageRead } from "./pagedListing";
import { friendlyDriveError } from "./friendlyDriveError";
import { lastCrumb, trailAfterOpening, trailCutAt, trailOneUp, type Crumb } from "./trail";

const quoted = (name: string) => `"${name}"`;

const itemsOf = (listing: DriveExplorerListing | null) => (Array.isArray(listing?.items) ? listing.items : []);

const nextTokenOf = (listing: DriveExplorerListing | null) => {
  const token = listing?.next_page_token;
  return typeof token === "string" && token !== "" ? token : null;
};

const listPage = (query: ListingQuery, pageToken: string | null) =>
  callCommand<DriveExplorerListing>("list_drive_explorer", {
    folderId: query.folderId,
    searchQuery: query.searchQuery,
    pageToken,
  });

const readPage = async (query: ListingQuery, pageToken: string | null) => {
  const listing = await listPage(query, pageToken);
  return { listed: itemsOf(listing), pageToken: nextTokenOf(listing) };
};

export function useExplorerActions() {
  const root = useRoot();
  const store = root.explorer;
  const { showBanner } = store;
  const { showToast } = root;

  const loadExplorerFolder = async (folderId = "root", search = "") => {
    if (!root.user) return;
    const ticket = store.listings.next();
    store.setLoading(true);
    const query = {
      folderId: folderId === "" ? null : folderId,
      searchQuery: search.trim() === "" ? null : search.trim(),
    };
    try {
      const listing = await listPage(query, null);
      if (!store.listings.isLatest(ticket)) return;
      store.showListing(query, itemsOf(listing), nextTokenOf(listing));
      store.setCurrentFolderId(listing?.current_folder_id ?? folderId);
      store.keepPlaceShown();
    } catch (error) {
      if (!store.listings.isLatest(ticket)) return;
      console.error("Failed to list drive items:", error);
      store.backToPlaceShown();
      showBanner(friendlyDriveError(error));
    } finally {
      if (store.listings.isLatest(ticket)) store.setLoading(false);
    }
  };

  // The listing read again from a page shown until it has gone a page past the last row shown, as
  // a press of "Load more items" gives a page. It stops early when the user has moved on to
  // another listing.
  const listAgain = async (ask: PageAsk, pageToken: string | null) => {
    const reads: PageRead[] = [];
    const listed: DriveExplorerItem[] = [];
    let pageSize = 1;
    do {
      const page = await readPage(ask.continues, pageToken);
      reads.push({ pageToken, listed: page.listed });
      listed.push(...page.listed);
      pageSize = Math.max(pageSize, page.listed.length);
      pageToken = page.pageToken;
    } while (pageToken !== null && store.continuesShown(ask) && !listedPast(listed, ask.lastShown, pageSize));
    return { reads, pageToken };
  };

  const readNext = async (ask: PageAsk) => {
    const { pageToken } = ask.continues;
    const page = await readPage(ask.continues, pageToken);
    return { reads: [{ pageToken, listed: page.listed }], pageToken: page.pageToken };
  };

  // The next page of the listing shown, joined to its rows. A failure is shown as a failed
  // listing's, and the rows stay; the same page can be asked for again.
  const loadMoreExplorerItems = async () => {
    const ask = root.user ? store.startPage() : null;
    if (!ask) return;
    try {
      const page = ask.readAgain ? await listAgain(ask, ask.readAgain.pageToken) : await readNext(ask);
      store.appendPage(ask, page.reads, page.pageToken);
    } catch (error) {
      if (!store.failPage(ask)) return;
      console.error("Failed to list drive items:", error);
      showBanner(friendlyDriveError(error));
    }
  };

  const goTo = (trail: Crumb[]) => {
    const folder = lastCrumb(trail);
    store.setSearchText("");
    store.setTrail(trail);
    store.setCurrentFolderId(folder.id);
    void loadExplorerFolder(folder.id, "");
  };

  const openExplorerFolder = (id: string, name: string) =>
    goTo(trailAfterOpening(store.trail, { id, name }));
  const goToBreadcrumb = (position: number) => goTo(trailCutAt(store.trail, position));
  const goUpOneFolder = () => {
    const trail = trailOneUp(store.trail);
    if (trail) goTo(trail);
  };

  const submitExplorerSearch = () => void loadExplorerFolder(store.currentFolderId, store.searchText);
  const clearExplorerSearch = () => {
    store.setSearchText("");
    void loadExplorerFolder(store.currentFolderId, "");
  };
  const refresh = () => void loadExplorerFolder(store.currentFolderId, store.searchText);

  const createExplorerFolder = async () => {
    const name = root.dialogs.newFolder.name.trim();
    if (name === "") return;
    root.updateDialog("newFolder", { creating: true });
    try {
      await callCommand("create_drive_explorer_folder", {
        parentId: store.currentFolderId === "root" ? null : store.currentFolderId,
        folderName: name,
      });
      showBanner(`✓ Created folder ${quoted(name)}`);
      root.updateDialog("newFolder", { open: false, name: "" });
      // The user may have opened another folder while this ran: reload the one shown now.
      void loadExplorerFolder(store.now().currentFolderId, "");
    } catch (error) {
      showToast(`Failed to create folder: ${errorText(error)}`, "error");
    } finally {
      root.updateDialog("newFolder", { creating: false });
    }
  };

  const downloadExplorerFile = async (row: DriveExplorerItem) => {
    showBanner(`⏳ Adding ${quoted(row.name)} to Downloads Queue...`);
    try {
      await callCommand("download_file_from_explorer", {
        fileId: row.id,
        name: row.name,
        size: typeof row.size === "number" ? row.size : 0,
      });
      showBanner(`✓ Added ${quoted(row.name)} to Downloads Queue!`);
    } catch (error) {
      showToast(`Download failed: ${errorText(error)}`, "error");
    }
  };

  const downloadExplorerFolder = async (row: DriveExplorerItem) => {
    showBanner(`⏳ Scanning folder ${quoted(row.name)} and queuing files...`);
    try {
      const tasks = await callCommand<DownloadTask[]>("download_folder_from_explorer", {
        folderId: row.id,
        folderName: row.name,
      });
      const count = Array.isArray(tasks) ? tasks.length : 0;
      showBanner(`✓ Added folder ${quoted(row.name)} (${count} files) to Downloads Queue!`);
    } catch (error) {
      showToast(`Failed to queue folder download: ${errorText(error)}`, "error");
    }
  };

  const trashExplorerItem = async (row: DriveExplorerItem) => {
    const confirmed = await root.askConfirmation({
      title: "Move to Trash",
      message: `Are you sure you want to move ${quoted(row.name)} to Google Drive trash?`,
      confirmText: "Move to Trash",
      isDestructive: true,
    });
    if (!confirmed) return;
    try {
      await callCommand("trash_drive_explorer_item", { itemId: row.id });
      showBanner(`✓ Moved ${quoted(row.name)} to Google Drive Trash`);
      // The row leaves the rows shown, whatever folder they are now; listing the folder again
      // would start over from its first page and lose the user's place. The next page then finds
      // its place again from a page shown, as the token it holds may count the row.
      store.dropRow(row.id);
    } catch (error) {
      showToast(`Failed to delete item: ${errorText(error)}`, "error");
    }
  };

  return {
    loadExplorerFolder,
    loadMoreExplorerItems,
    openExplorerFolder,
    goToBreadcrumb,
    goUpOneFolder,
    submitExplorerSearch,
    clearExplorerSearch,
    refresh,
    createExplorerFolder,
    downloadExplorerFile,
    downloadExplorerFolder,
    trashExplorerItem,
  };
}

export type ExplorerActions = ReturnType<typeof useExplorerActions>;
