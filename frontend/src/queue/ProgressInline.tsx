export function ProgressBar({ percent, fillClass }: { percent: number; fillClass: string }) {
  return (
    <div className="progress-bar-bg">
      <div className={`progress-bar-fill ${fillClass}`} style={{ width: `${percent}%` }} />
    </div>
  );
}

export function ProgressInline({ percent, fillClass }: { percent: number; fillClass: string }) {
  return (
    <div className="transfer-progress-inline">
      <ProgressBar percent={percent} fillClass={fillClass} />
      <span className="tabular-num progress-pct-label">{percent}%</span>
    </div>
  );
}
