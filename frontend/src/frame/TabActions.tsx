import { FolderPlus, Plus, Upload } from "lucide-react";
import type { TabId } from "../shared/types";
import { useRoot } from "./rootContext";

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

// Stand-in until the queue tabs bring their own top-bar actions (same button, same marker).
function NewButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button type="button" className="btn btn-primary" data-action="new" onClick={onClick}>
      <Plus size={15} />
      <span className="btn-label-full">{label}</span>
    </button>
  );
}

export function TabActions({ tab }: { tab: TabId }) {
  const root = useRoot();
  switch (tab) {
    case "downloads":
      return <NewButton label="New Download" onClick={root.openAddDownloadDialog} />;
    case "uploads":
      return <NewButton label="New Upload" onClick={root.openUploadDialog} />;
    case "explorer":
      return <ExplorerActions />;
    default:
      return null;
  }
}
