import { useEffect, useRef } from "react";
import type { useFocusStays } from "../shared/useFocusStays";
import { RefreshCw } from "lucide-react";
import { useWindowedRows, type RowHeight } from "../shared/useWindowedRows";
import type { DriveExplorerItem } from "./explorerItems";
import { ExplorerRow } from "./ExplorerRow";
import type { ExplorerActions } from "./useExplorerActions";

// At first what the styles give for a name on one line.
const explorerRowHeight: RowHeight = { px: 49 };

// A spacer only holds the height of the rows not drawn. One cell: a cell spanning more columns
// than a row shows (the narrow layout hides one) would add an empty column that takes its share
// of the fixed layout's width.
function Spacer({ height }: { height: number }) {
  if (height <= 0) return null;
  return (
    <tr aria-hidden className="explorer-spacer">
      <td style={{ height, padding: 0, border: "none" }} />
    </tr>
  );
}

// The rows of a folder or a search, page after page as the Drive gives them. A folder may hold
// thousands of items: only the rows in the window are drawn. The next page is asked for when the
// list's end comes into view, and by the control below the last row.
export function ExplorerTable({
  rows,
  keys,
  actions,
  hasMore,
  loadingMore,
  listProps,
}: {
  rows: DriveExplorerItem[];
  // The rows' ids, in order.
  keys: readonly string[];
  actions: ExplorerActions;
  hasMore: boolean;
  loadingMore: boolean;
  listProps: ReturnType<typeof useFocusStays>;
}) {
  const drawn = useWindowedRows<HTMLTableSectionElement>(keys, explorerRowHeight, ".explorer-table-container");
  const atEnd = rows.length > 0 && drawn.end === rows.length;
  const loadMore = useRef(actions.loadMoreExplorerItems);
  loadMore.current = actions.loadMoreExplorerItems;
  // Once each time the end comes into view: a failed page is not asked for again until the user
  // comes back to the end or presses the control.
  useEffect(() => {
    if (atEnd && hasMore) void loadMore.current();
  }, [atEnd, hasMore]);

  return (
    <div className="explorer-table-container">
      <table className="explorer-table">
        <thead>
          <tr>
            <th>Name</th>
            <th style={{ width: 120 }}>Size</th>
            <th className="col-modified" style={{ width: 140 }}>
              Modified
            </th>
            <th style={{ width: 170, textAlign: "right" }}>Actions</th>
          </tr>
        </thead>
        <tbody ref={drawn.list} tabIndex={-1} onKeyDown={drawn.onKeyDown} data-list="explorer" {...listProps}>
          <Spacer height={drawn.before} />
          {rows.slice(drawn.start, drawn.end).map((item) => (
            <ExplorerRow key={item.id} item={item} actions={actions} />
          ))}
          <Spacer height={drawn.after} />
        </tbody>
      </table>
      {hasMore && (
        <div className="explorer-more">
          <span>{rows.length} items shown</span>
          <button
            type="button"
            className="btn btn-secondary btn-sm"
            aria-disabled={loadingMore}
            onClick={() => void actions.loadMoreExplorerItems()}
          >
            {loadingMore && <RefreshCw size={13} className="spin-icon" />}
            {loadingMore ? "Loading more..." : "Load more items"}
          </button>
        </div>
      )}
    </div>
  );
}
