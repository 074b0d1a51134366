import { FolderPlus, Upload } from "lucide-react";
import { DownloadsTopActions } from "../downloads/DownloadsTab";
import type { TabId } from "../shared/types";
import { UploadsTopActions } from "../uploads/UploadsTab";
import { useRoot } from "../root/rootContext";

function ExplorerActions() {
  const root = useRoot();
  return (
    <>
      <button
        type="button"
        className="btn btn-secondary"
        title="Upload into currently viewed folder"
        disabled={!root.user}
        onClick={() => root.uploadHere(root.explorer.currentFolderId)}
      >
        <Upload size={14} />
        <span className="btn-label-full">Upload Here</span>
        <span className="btn-label-short">Upload</span>
      </button>
      <button
        type="button"
        className="btn btn-primary"
        disabled={!root.user}
        onClick={() => root.openNewFolderDialog({ clearName: true })}
      >
        <FolderPlus size={14} />
        <span className="btn-label-full">New Folder</span>
        <span className="btn-label-short">Folder</span>
      </button>
    </>
  );
}

export function TabActions({ tab }: { tab: TabId }) {
  switch (tab) {
    case "downloads":
      return <DownloadsTopActions />;
    case "uploads":
      return <UploadsTopActions />;
    case "explorer":
      return <ExplorerActions />;
    default:
      return null;
  }
}
