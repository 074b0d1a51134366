import { memo, useMemo } from "react";
import { Activity } from "lucide-react";
import { formatSpeed } from "../shared/format";
import { buildSpeedGraph } from "./speedGraph";

export interface DashboardLook {
  mode: "download" | "upload";
  title: string;
  color: string;
  gradientId: string;
  glowId: string;
}

export const DOWNLOAD_LOOK: DashboardLook = {
  mode: "download",
  title: "Download Speed",
  color: "#0ABBD6",
  gradientId: "downloadGrad",
  glowId: "glowDownload",
};

export const UPLOAD_LOOK: DashboardLook = {
  mode: "upload",
  title: "Upload Speed",
  color: "#435DF7",
  gradientId: "uploadSpeedGrad",
  glowId: "glowUpload",
};

interface Props {
  look: DashboardLook;
  speed: number;
  peak: number;
  active: number;
  limit: number;
  history: readonly number[];
}

export const SpeedDashboard = memo(function SpeedDashboard(props: Props) {
  const { look, speed, peak } = props;
  const rangeText = `30s WINDOW • PEAK ${formatSpeed(peak)}`;
  const graph = useMemo(() => buildSpeedGraph(props.history), [props.history]);
  const live = speed > 0;
  return (
    <div className={`speed-dashboard ${look.mode}-mode`}>
      <div className="speed-metric-box">
        <div className="speed-metric-header">
          <Activity size={14} color={`var(--${look.mode}-accent)`} />
          {look.title}
        </div>
        <div className="speed-value-huge">{formatSpeed(speed)}</div>
        <div className="speed-meta-row">
          <span>
            Peak: <b className="peak-badge">{formatSpeed(peak)}</b>
          </span>
          <span>•</span>
          <span>
            {props.active} / {props.limit} slots active
          </span>
        </div>
      </div>
      <div className="graph-instrument-card">
        <div className="graph-instrument-header">
          <div className="graph-status-tag">
            <span className={`graph-status-dot${live ? ` live-active ${look.mode}` : ""}`} />
            <span className="graph-status-text">{live ? "LIVE ACTIVITY" : "STANDBY"}</span>
          </div>
          <div className="graph-range-tag" title={rangeText}>
            {rangeText}
          </div>
        </div>
        <div className="graph-canvas-frame">
          <svg className="graph-svg" viewBox="0 0 1000 48" width="100%" height="100%" preserveAspectRatio="none">
            <defs>
              <linearGradient id={look.gradientId} x1="0" y1="0" x2="0" y2="1">
                <stop offset="0%" stopColor={look.color} stopOpacity="0.45" />
                <stop offset="65%" stopColor={look.color} stopOpacity="0.12" />
                <stop offset="100%" stopColor={look.color} stopOpacity="0.0" />
              </linearGradient>
              <filter id={look.glowId} x="-20%" y="-20%" width="140%" height="140%">
                <feDropShadow dx="0" dy="1" stdDeviation="1.5" floodColor={look.color} floodOpacity="0.4" />
              </filter>
            </defs>
            {[12, 24, 36].map((y) => (
              <line key={y} className="graph-grid-line" x1="0" y1={y} x2="1000" y2={y} />
            ))}
            <path d={graph.fillPath} fill={`url(#${look.gradientId})`} />
            <path
              d={graph.linePath}
              fill="none"
              stroke={look.color}
              strokeWidth="2.5"
              strokeLinecap="round"
              strokeLinejoin="round"
              filter={`url(#${look.glowId})`}
            />
          </svg>
          {live && (
            <div
              className={`graph-live-pin${look.mode === "upload" ? " upload-theme" : ""}`}
              style={{ left: `${graph.lastXPct}%`, top: `${graph.lastY}px` }}
            >
              <span className="pin-pulse" />
              <span className="pin-core" />
            </div>
          )}
        </div>
      </div>
    </div>
  );
});
