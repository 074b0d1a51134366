import { Folder, FolderDown } from "lucide-react";
import { useRef } from "react";
import { displayName } from "../../shared/displayName";
import { formatBytes } from "../../shared/format";
import { useOverflows } from "../../shared/useOverflows";
import { fileSizeText, type DriveLinkInfo } from "./inspection";

const LISTED_ITEMS = 5;

export function PreviewCard({ result }: { result: DriveLinkInfo }) {
  const items = result.folder_items ?? [];
  const list = useRef<HTMLDivElement>(null);
  // A list that scrolls is a stop for Tab, so that the keys reach the rows it hides.
  const scrolls = useOverflows(list, items);
  return (
    <div className="inspect-preview-card">
      <div className="inspect-preview-header">
        <div className="inspect-preview-icon">
          {result.is_folder ? <Folder size={18} /> : <FolderDown size={18} />}
        </div>
        <span className="inspect-preview-title">{displayName(result.metadata?.name)}</span>
        {result.is_folder && (
          <span className="inspect-badge-chip">Folder ({items.length} files)</span>
        )}
      </div>
      {result.is_folder ? (
        <>
          <div className="inspect-meta-info">
            <span>Total Package Size</span>
            <span className="inspect-meta-size">{formatBytes(result.total_folder_size ?? 0)}</span>
          </div>
          <div
            ref={list}
            className="inspect-file-list"
            {...(scrolls ? { tabIndex: 0, role: "region", "aria-label": "Files in package" } : {})}
          >
            {items.slice(0, LISTED_ITEMS).map((item, index) => (
              <div key={`${index}-${item.id}`} className="inspect-file-item">
                <span className="inspect-file-path" title={displayName(item.relative_path)}>
                  • {displayName(item.relative_path)}
                </span>
                <span className="inspect-file-size">{formatBytes(item.size ?? 0)}</span>
              </div>
            ))}
            {items.length > LISTED_ITEMS && (
              <div className="inspect-more-items">
                +{items.length - LISTED_ITEMS} more files in package
              </div>
            )}
          </div>
        </>
      ) : (
        <div className="inspect-meta-info">
          <span>
            Size: <strong className="inspect-meta-size">{fileSizeText(result.metadata?.size)}</strong>
          </span>
          <span>
            Type:{" "}
            <strong className="inspect-meta-size">
              {result.metadata?.mimeType || "application/octet-stream"}
            </strong>
          </span>
        </div>
      )}
    </div>
  );
}
