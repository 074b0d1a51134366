import { Activity, FileText, Folder, Layers, LoaderCircle } from "lucide-react";
import { displayName } from "../../shared/displayName";
import type { InspectProgress } from "../../shared/types";
import { scanStats } from "./inspection";

export function ScanCard({
  progress,
  elapsed,
}: {
  progress: InspectProgress | null;
  elapsed: number;
}) {
  const stats = scanStats(progress, elapsed);
  const tiles = [
    { kind: "folders", Icon: Folder, value: stats.folders, label: "Folders Scanned" },
    { kind: "files", Icon: FileText, value: stats.files, label: "Files Found" },
    { kind: "size", Icon: Layers, value: stats.size, label: "Discovered Size" },
    { kind: "time", Icon: Activity, value: stats.time, label: "Elapsed Time" },
  ];
  return (
    <div className="inspect-scanning-card">
      <div className="inspect-scanning-header">
        <div className="inspect-scanning-spinner">
          <LoaderCircle size={18} className="spin-icon" />
        </div>
        <div className="inspect-scanning-titles">
          <div className="inspect-scanning-title">Scanning Google Drive Package...</div>
          <div className="inspect-scanning-subtitle" title={displayName(stats.tooltip)}>
            {displayName(stats.subtitle)}
          </div>
        </div>
      </div>
      <div className="inspect-scan-bar-track">
        <div className="inspect-scan-bar-fill" />
      </div>
      <div className="inspect-scan-stats">
        {tiles.map(({ kind, Icon, value, label }) => (
          <div key={kind} className="inspect-scan-stat-card" data-stat={kind}>
            <div className={`inspect-scan-stat-icon-wrap ${kind}`}>
              <Icon size={16} />
            </div>
            <div className="inspect-scan-stat-info">
              <span className="inspect-scan-stat-value">{value}</span>
              <span className="inspect-scan-stat-label">{label}</span>
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}
