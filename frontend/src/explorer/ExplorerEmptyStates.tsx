import { Cloud, FolderOpen, FolderPlus, RefreshCw, Upload, UserCheck } from "lucide-react";
import { useRoot } from "../root/rootContext";

export function SignedOutPanel() {
  const root = useRoot();
  return (
    <div className="empty-state">
      <div className="empty-icon">
        <Cloud size={24} />
      </div>
      <h3>Google Drive Account Required</h3>
      <p className="explorer-empty-text" style={{ maxWidth: 360 }}>
        Sign in with your Google account to browse, manage, and queue high-speed downloads from
        your Drive.
      </p>
      <button
        type="button"
        className="btn btn-primary"
        disabled={root.browserSignInRunning}
        onClick={root.openSignInDialog}
      >
        <UserCheck size={15} />
        {root.browserSignInRunning ? "Connecting..." : "Sign In with Google"}
      </button>
    </div>
  );
}

export function LoadingPanel() {
  return (
    <div className="empty-state">
      <RefreshCw size={28} className="spin-icon explorer-loading-icon" />
      <span>Fetching files from Google Drive...</span>
    </div>
  );
}

export function NoRowsPanel() {
  const root = useRoot();
  const { searchText, currentFolderId } = root.explorer;
  return (
    <div className="empty-state">
      <div className="empty-icon">
        <FolderOpen size={24} />
      </div>
      <h3>No Files Found</h3>
      <p className="explorer-empty-text">
        {searchText !== ""
          ? `No results found for "${searchText}".`
          : "This folder is empty. Upload files or create a new folder to get started."}
      </p>
      <div className="explorer-empty-actions">
        <button
          type="button"
          className="btn btn-secondary btn-sm"
          onClick={() => root.uploadHere(currentFolderId)}
        >
          <Upload size={13} />
          Upload Here
        </button>
        <button
          type="button"
          className="btn btn-primary btn-sm"
          onClick={() => root.openNewFolderDialog()}
          data-list-home
        >
          <FolderPlus size={13} />
          New Folder
        </button>
      </div>
    </div>
  );
}
