import { ArrowUp, Cloud, RefreshCw, Search } from "lucide-react";
import { Fragment } from "react";
import { useRoot } from "../root/rootContext";
import { displayName } from "../shared/displayName";
import { pressable } from "../shared/pressable";
import type { ExplorerActions } from "./useExplorerActions";

export function ExplorerToolbar({ actions }: { actions: ExplorerActions }) {
  const root = useRoot();
  const { trail, searchText, loading } = root.explorer;
  const signedIn = !!root.user;
  return (
    <div className="explorer-toolbar">
      <div className="explorer-nav-group">
        <button
          type="button"
          className="btn btn-secondary btn-sm"
          title="Up one folder"
          disabled={trail.length <= 1 || !signedIn}
          onClick={actions.goUpOneFolder}
        >
          <ArrowUp size={14} />
        </button>
        <nav className="explorer-breadcrumbs" aria-label="Breadcrumbs">
          {trail.map((crumb, position) => (
            <Fragment key={`${position}-${crumb.id}`}>
              {position > 0 && <span className="breadcrumb-separator">/</span>}
              <span
                className={`breadcrumb-item${position === trail.length - 1 ? " active" : ""}`}
                title={displayName(crumb.name)}
                {...pressable(signedIn ? () => actions.goToBreadcrumb(position) : undefined)}
              >
                {position === 0 && <Cloud size={13} style={{ marginRight: 2 }} />}
                {displayName(crumb.name)}
              </span>
            </Fragment>
          ))}
        </nav>
      </div>
      <div className="explorer-actions">
        <form
          className="explorer-search-wrapper"
          role="search"
          onSubmit={(event) => {
            event.preventDefault();
            actions.submitExplorerSearch();
          }}
        >
          <input
            type="text"
            className="explorer-search-input"
            placeholder="Search Drive files..."
            value={searchText}
            disabled={!signedIn}
            onChange={(event) => root.explorer.setSearchText(event.target.value)}
          />
          {searchText !== "" ? (
            <button
              type="button"
              className="explorer-search-clear"
              onClick={actions.clearExplorerSearch}
            >
              ✕
            </button>
          ) : (
            <Search size={14} className="explorer-search-icon" aria-hidden="true" />
          )}
        </form>
        <button
          type="button"
          className="btn btn-secondary btn-sm"
          title="Refresh directory"
          disabled={loading || !signedIn}
          onClick={actions.refresh}
        >
          <RefreshCw size={13} className={loading ? "spin-icon" : undefined} />
          Refresh
        </button>
      </div>
    </div>
  );
}
