import { Clipboard, FolderOpen, Search } from "lucide-react";
import { useRef } from "react";
import "../../styles/dialogs/add-download.css";
import { useRoot } from "../../root/rootContext";
import { useModalKeyboard } from "../../shared/modalKeyboard";
import { ExplanationCard } from "./ExplanationCard";
import { PreviewCard } from "./PreviewCard";
import { ScanCard } from "./ScanCard";
import { useLinkInspection } from "./useLinkInspection";

// The operations live as long as the page (an inspection may answer after a reopening); the card
// mounts while the dialog is open.
export function AddDownloadDialog() {
  const dialog = useLinkInspection();
  return dialog.state.open ? <AddDownloadCard dialog={dialog} /> : null;
}

function AddDownloadCard({ dialog }: { dialog: ReturnType<typeof useLinkInspection> }) {
  const root = useRoot();
  const { state, result } = dialog;
  const card = useRef<HTMLDivElement>(null);
  useModalKeyboard(card, { onEscape: dialog.closeFromHeader });
  const isFolder = !!result?.is_folder;
  const primaryLabel = isFolder
    ? `Download Folder (${result?.folder_items?.length ?? 0} files)`
    : "Start Download";
  return (
    <div className="modal-overlay">
      <div
        ref={card}
        className="modal-card"
        role="dialog"
        aria-modal="true"
        aria-label="Add Google Drive Download"
        onClick={(event) => event.stopPropagation()}
      >
        <div className="modal-header">
          <h3>Add Google Drive Download</h3>
          <button
            type="button"
            className="btn btn-secondary btn-sm"
            aria-label="Close"
            onClick={dialog.closeFromHeader}
          >
            ✕
          </button>
        </div>
        <div className="modal-body">
          <div className="form-group">
            <label htmlFor="add-download-link">Google Drive URL or Folder ID</label>
            <div className="dialog-field-row">
              <input
                id="add-download-link"
                type="text"
                className="form-input"
                placeholder="https://drive.google.com/drive/folders/... or /file/d/..."
                value={state.link}
                onChange={(event) => dialog.update({ link: event.target.value })}
                onKeyDown={(event) => {
                  if (event.key === "Enter" && !state.inspecting) void dialog.inspectLink();
                }}
                onPaste={(event) => {
                  const pasted = event.clipboardData.getData("text").trim();
                  if (pasted === "") return;
                  event.preventDefault();
                  dialog.update({ link: pasted });
                }}
              />
              <button
                type="button"
                className="btn btn-secondary"
                title="Paste from clipboard"
                onClick={() => void dialog.pasteFromClipboard()}
              >
                <Clipboard size={14} />
                Paste
              </button>
              <button
                type="button"
                className="btn btn-secondary"
                disabled={state.inspecting}
                onClick={() => void dialog.inspectLink()}
              >
                <Search size={14} />
                {state.inspecting ? "Inspecting..." : "Inspect"}
              </button>
            </div>
          </div>
          {state.inspecting && <ScanCard progress={root.inspectProgress} elapsed={state.elapsed} />}
          {state.inspectionError !== "" && !state.inspecting && (
            <ExplanationCard error={state.inspectionError} />
          )}
          {result && <PreviewCard result={result} />}
          <div className="form-group">
            <label htmlFor="add-download-destination">
              {isFolder ? "Save Folder Location" : "Save Destination Path"}
            </label>
            <div className="dialog-field-row">
              <input
                id="add-download-destination"
                type="text"
                className="form-input"
                placeholder="Choose local destination folder..."
                value={state.destination}
                onChange={(event) => dialog.update({ destination: event.target.value })}
              />
              <button
                type="button"
                className="btn btn-secondary"
                title="Browse local folder"
                onClick={() => void dialog.browseDestination()}
              >
                <FolderOpen size={14} />
                Browse
              </button>
            </div>
          </div>
        </div>
        <div className="modal-footer">
          <button type="button" className="btn btn-secondary" onClick={dialog.cancel}>
            Cancel
          </button>
          <button
            type="button"
            className="btn btn-primary"
            disabled={!result || state.destination === ""}
            onClick={() => void dialog.addInspectedDownload()}
          >
            {primaryLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
