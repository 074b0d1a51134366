import "../../styles/dialogs/new-folder.css";
import { useRoot } from "../../root/rootContext";
import { DialogFrame } from "../../shared/DialogFrame";
import { displayName } from "../../shared/displayName";
import { useExplorerActions } from "../../explorer/useExplorerActions";
import { lastCrumb } from "../../explorer/trail";

export function NewFolderDialog() {
  const root = useRoot();
  const { createExplorerFolder } = useExplorerActions();
  const state = root.dialogs.newFolder;
  if (!state.open) return null;
  const close = () => root.updateDialog("newFolder", { open: false });
  return (
    <DialogFrame
      title="Create New Folder"
      onClose={close}
      cancelDisabled={state.creating}
      primaryLabel={state.creating ? "Creating..." : "Create Folder"}
      primaryDisabled={state.name.trim() === "" || state.creating}
      onPrimary={() => void createExplorerFolder()}
      cardStyle={{ width: 420 }}
    >
      <div className="form-group">
        <label htmlFor="new-folder-name">Folder Name</label>
        <input
          id="new-folder-name"
          type="text"
          className="form-input"
          placeholder="e.g. Backups, Documents, Media..."
          value={state.name}
          onChange={(event) => root.updateDialog("newFolder", { name: event.target.value })}
          onKeyDown={(event) => {
            // As the button is, Enter is ignored while a creation runs.
            if (event.key === "Enter" && !state.creating) void createExplorerFolder();
          }}
        />
        <div className="new-folder-where">
          Will be created in: <strong>{displayName(lastCrumb(root.explorer.trail).name)}</strong>
        </div>
      </div>
    </DialogFrame>
  );
}
