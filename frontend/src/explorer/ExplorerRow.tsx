import { memo } from "react";
import { Download, ExternalLink, FolderOpen, Trash2 } from "lucide-react";
import { displayName } from "../shared/displayName";
import { pressable } from "../shared/pressable";
import { FileTypeIcon } from "./FileTypeIcon";
import { modifiedCell, safeWebLink, sizeCell, type DriveExplorerItem } from "./explorerItems";
import type { ExplorerActions } from "./useExplorerActions";

type RowActions = Pick<
  ExplorerActions,
  "openExplorerFolder" | "downloadExplorerFile" | "downloadExplorerFolder" | "trashExplorerItem"
>;

// A row draws again only when its item or the actions change: a scroll of a long folder draws the
// rows that come into view, not the ones already there.
export const ExplorerRow = memo(function ExplorerRow({ item, actions }: { item: DriveExplorerItem; actions: RowActions }) {
  const link = safeWebLink(item.web_view_link);
  const open = () => actions.openExplorerFolder(item.id, item.name);
  return (
    // The focus may rest on a row itself (see useMoreKeepsFocus), out of the Tab order.
    <tr className="explorer-row" data-list-item={item.id} tabIndex={-1}>
      <td>
        <div className="explorer-name-col">
          <FileTypeIcon item={item} />
          {item.is_folder ? (
            <span className="explorer-folder-link" title="Click to open folder" {...pressable(open)}>
              {displayName(item.name)}
            </span>
          ) : (
            <span className="explorer-file-name" title={displayName(item.name)}>
              {displayName(item.name)}
            </span>
          )}
        </div>
      </td>
      <td className="explorer-meta-col">{sizeCell(item)}</td>
      <td className="explorer-meta-col col-modified">{modifiedCell(item.modified_time)}</td>
      <td>
        <div className="explorer-actions-col">
          {item.is_folder ? (
            <>
              <button
                type="button"
                className="btn-icon-action"
                title="Download entire folder package"
                onClick={() => void actions.downloadExplorerFolder(item)}
              >
                <Download size={13} className="explorer-download-icon" />
              </button>
              <button type="button" className="btn-icon-action" title="Open folder" onClick={open}>
                <FolderOpen size={13} />
              </button>
            </>
          ) : (
            <button
              type="button"
              className="btn-icon-action"
              title="Download with high-speed engine"
              onClick={() => void actions.downloadExplorerFile(item)}
            >
              <Download size={13} className="explorer-download-icon" />
            </button>
          )}
          {link && (
            <a
              className="btn-icon-action"
              href={link}
              target="_blank"
              rel="noopener noreferrer"
              title="Open in Google Drive Web"
            >
              <ExternalLink size={13} />
            </a>
          )}
          <button
            type="button"
            className="btn-icon-action danger"
            title="Move to Drive Trash"
            onClick={() => void actions.trashExplorerItem(item)}
          >
            <Trash2 size={13} />
          </button>
        </div>
      </td>
    </tr>
  );
});
