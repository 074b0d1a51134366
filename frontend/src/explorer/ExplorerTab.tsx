import { useEffect, useMemo, useRef } from "react";
import "../styles/explorer/explorer.css";
import { useRoot } from "../root/rootContext";
import { useFocusStays } from "../shared/useFocusStays";
import { ExplorerBanner } from "./ExplorerBanner";
import { LoadingPanel, NoRowsPanel, SignedOutPanel } from "./ExplorerEmptyStates";
import { ExplorerTable } from "./ExplorerTable";
import { ExplorerToolbar } from "./ExplorerToolbar";
import { useExplorerActions } from "./useExplorerActions";
import { useMoreKeepsFocus } from "./useMoreKeepsFocus";

// The Drive Explorer tab's page body. It is mounted while the tab is shown; its state lives in
// the root view, so a return to the tab finds the folder, rows and search it left.
export function ExplorerTab() {
  const root = useRoot();
  const actions = useExplorerActions();
  const { user } = root;
  const { rows, more, loadingMore, loading, currentFolderId, searchText } = root.explorer;
  const keys = useMemo(() => rows.map((row) => row.id), [rows]);
  // Here, not in the table: the table goes with the last row, and the focus then goes to the
  // empty folder's main action.
  const focus = useFocusStays(keys);
  const moreFocus = useMoreKeepsFocus(keys);

  // Each arrival on the tab, and each sign-in while on it, lists the remembered folder.
  const latest = useRef({ actions, currentFolderId, searchText });
  latest.current = { actions, currentFolderId, searchText };
  useEffect(() => {
    if (!user) return;
    const { actions: now, currentFolderId: folder, searchText: search } = latest.current;
    void now.loadExplorerFolder(folder, search);
  }, [user]);

  // With no row shown while the listing goes on (its rows trashed, or a page that came empty, as
  // the Drive may send), the list's end that asks for the next page is not drawn: ask here.
  const goesOnEmpty = rows.length === 0 && more !== null;
  useEffect(() => {
    if (goesOnEmpty) void latest.current.actions.loadMoreExplorerItems();
  }, [goesOnEmpty, more]);

  let card;
  if (!user) card = <SignedOutPanel />;
  else if (loading) card = <LoadingPanel />;
  else if (rows.length === 0 && more === null) card = <NoRowsPanel />;
  else
    card = (
      <ExplorerTable
        rows={rows}
        keys={keys}
        actions={actions}
        hasMore={more !== null}
        loadingMore={loadingMore}
        listProps={focus}
      />
    );

  return (
    <div className="explorer-container">
      <ExplorerToolbar actions={actions} />
      <ExplorerBanner />
      {/* The card holds the focus while a folder loads in place of the rows or the crumb that had
          it, and hands it to the list once drawn (see focusKeeper.ts). */}
      <div className="explorer-card" role="region" aria-label="Folder contents" data-focus-home="list" {...moreFocus}>
        {card}
      </div>
    </div>
  );
}
