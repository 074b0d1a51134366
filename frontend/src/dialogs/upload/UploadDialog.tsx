import { CircleAlert, FileUp, Folder, FolderDown, FolderUp, Info, RefreshCw, TriangleAlert } from "lucide-react";
import "../../styles/dialogs/upload.css";
import { DialogFrame } from "../../shared/DialogFrame";
import { displayName } from "../../shared/displayName";
import {
  isTargetMode,
  MODE_NOTES,
  modeOptionText,
  summaryDetail,
  TARGET_MODES,
  type PathSummary,
} from "./uploadTarget";
import { useUploadDialog } from "./useUploadDialog";

function SummaryCard({ summary }: { summary: PathSummary }) {
  const name = `${summary.is_folder ? "Folder: " : "File: "}${displayName(summary.name)}`;
  return (
    <div className="upload-preview-card">
      <div className="inspect-preview-icon upload-preview-icon">
        {summary.is_folder ? <Folder size={18} /> : <FolderDown size={18} />}
      </div>
      <div className="upload-preview-text">
        <div className="upload-preview-name" title={name}>
          {name}
        </div>
        <div className="upload-preview-detail">{summaryDetail(summary)}</div>
      </div>
    </div>
  );
}

export function UploadDialog() {
  const dialog = useUploadDialog();
  const { state, signedIn } = dialog;
  if (!state.open) return null;
  const summary = state.pathSummary as PathSummary | null;
  const mode = isTargetMode(state.targetMode) ? state.targetMode : "default_vantoria";
  return (
    <DialogFrame
      title="Upload to Google Drive"
      onClose={dialog.close}
      cancelDisabled={state.creating}
      primaryLabel={state.creating ? "Scanning & Uploading..." : "Start Upload"}
      primaryDisabled={state.path.trim() === "" || state.creating || !signedIn}
      onPrimary={() => void dialog.startUpload()}
      cardStyle={{ width: 550 }}
    >
      <div className="form-group">
        <div className="upload-label-row">
          <label htmlFor="upload-path">Local Files or Folder</label>
          <div className="upload-pick-buttons">
            <button
              type="button"
              className="btn btn-secondary btn-sm"
              onClick={() => void dialog.pickUploadFolder()}
            >
              <FolderUp size={14} className="upload-accent-icon" />
              Choose Folder
            </button>
            <button
              type="button"
              className="btn btn-secondary btn-sm"
              onClick={() => void dialog.pickUploadFile()}
            >
              <FileUp size={14} className="upload-accent-icon" />
              Choose File
            </button>
          </div>
        </div>
        <input
          id="upload-path"
          type="text"
          className="form-input"
          placeholder="Select a folder/file above or paste absolute path..."
          value={state.path}
          onChange={(event) => dialog.setPath(event.target.value)}
        />
        {state.inspectingPath && <div className="upload-dim-line">Inspecting selected path...</div>}
        {summary && <SummaryCard summary={summary} />}
      </div>
      <div className="form-group">
        <div className="upload-label-row">
          <label htmlFor="upload-mode">Upload Destination in Google Drive</label>
          {signedIn && (
            <button
              type="button"
              className="btn btn-secondary btn-sm"
              title="Refresh Drive Folders"
              disabled={state.loadingFolders}
              onClick={() => void dialog.loadDriveFolders()}
            >
              <RefreshCw size={12} className={state.loadingFolders ? "spin-icon" : undefined} />
              Refresh
            </button>
          )}
        </div>
        <select
          id="upload-mode"
          className="form-input"
          value={mode}
          onChange={(event) => dialog.update({ targetMode: event.target.value })}
        >
          {TARGET_MODES.map((option) => (
            <option
              key={option}
              value={option}
              disabled={option === "existing" && state.driveFolders.length === 0}
            >
              {modeOptionText(option, state.driveFolders.length)}
            </option>
          ))}
        </select>
        {mode === "existing" && (
          <>
            <label className="upload-small-label" htmlFor="upload-existing-folder">
              Choose Target Folder:
            </label>
            <select
              id="upload-existing-folder"
              className="form-input"
              value={state.chosenFolderId}
              onChange={(event) => dialog.update({ chosenFolderId: event.target.value })}
            >
              {state.driveFolders.map((folder) => (
                <option key={folder.id} value={folder.id}>
                  {displayName(folder.name)}
                </option>
              ))}
            </select>
          </>
        )}
        {mode === "custom" && (
          <>
            <label className="upload-small-label" htmlFor="upload-custom-folder">
              Enter Google Drive Folder ID:
            </label>
            <input
              id="upload-custom-folder"
              type="text"
              className="form-input"
              placeholder="e.g. 1A2b3C4d5E..."
              value={state.customFolderId}
              onChange={(event) => dialog.update({ customFolderId: event.target.value })}
            />
          </>
        )}
        <div className="upload-note-line">
          <Info size={13} />
          <span>{MODE_NOTES[mode]}</span>
        </div>
      </div>
      {!signedIn && (
        <div className="upload-warning-box" role="alert">
          <TriangleAlert size={15} />
          <span>You must connect your Google Drive account first before uploading.</span>
        </div>
      )}
      {state.uploadError !== "" && (
        <div className="upload-error-box" role="alert">
          <CircleAlert size={15} />
          <span>{displayName(state.uploadError)}</span>
        </div>
      )}
    </DialogFrame>
  );
}
