// Sizes, speeds, times and paths as every screen writes them.

const UNITS = ["B", "KB", "MB", "GB", "TB"] as const;

// A byte count from a record: anything that is not a finite, non-negative number counts as 0, so
// an odd record draws as empty rather than as "NaN undefined".
export function byteCount(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0;
}

// Rounds half up at the given decimal place without binary-fraction surprises (1.005 -> 1.01).
function roundHalfUp(value: number, decimals: number): number {
  return Number(`${Math.round(Number(`${value}e${decimals}`))}e-${decimals}`);
}

export function formatBytes(bytes?: number | null, decimals = 2): string {
  const n = byteCount(bytes);
  if (n === 0) return "0 B";
  const d = Math.max(0, Math.floor(decimals));
  const k = Math.min(4, Math.max(0, Math.floor(Math.log(n) / Math.log(1024))));
  const text = roundHalfUp(n / 1024 ** k, d).toFixed(d);
  const trimmed = text.includes(".") ? text.replace(/0+$/, "").replace(/\.$/, "") : text;
  return `${trimmed} ${UNITS[k]}`;
}

export function formatSpeed(bytesPerSecond?: number | null): string {
  const s = byteCount(bytesPerSecond);
  return s === 0 ? "0 KB/s" : `${formatBytes(s)}/s`;
}

export function formatTimeLeft(done?: number | null, total?: number | null, speed?: number | null): string {
  const rate = byteCount(speed);
  const doneBytes = byteCount(done);
  const totalBytes = byteCount(total);
  if (rate === 0 || totalBytes <= doneBytes) return "--:--";
  const seconds = Math.round((totalBytes - doneBytes) / rate);
  const minutes = Math.floor(seconds / 60);
  if (minutes > 60) return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
  return `${minutes}m ${seconds % 60}s`;
}

export function percentOf(done?: number | null, total?: number | null): number {
  const totalBytes = byteCount(total);
  if (totalBytes === 0) return 0;
  return Math.min(100, Math.round((byteCount(done) / totalBytes) * 100));
}

export function parentFolderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("\\"), path.lastIndexOf("/"));
  return cut > 0 ? path.slice(0, cut) : path;
}
