// The 30-second speed curve as SVG path data: a Catmull-Rom curve through the samples, drawn as
// cubic Bézier segments, with the area under it for the fill.

export interface SpeedGraph {
  linePath: string;
  fillPath: string;
  lastX: number;
  lastY: number;
  lastXPct: string;
}

// A slow transfer stays low: the scale never drops below 512 KiB/s.
const MIN_SCALE = 524_288;
const HEADROOM = 1.15;

interface Point {
  x: number;
  y: number;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const one = (value: number) => value.toFixed(1);

export function buildSpeedGraph(
  samples: readonly number[],
  w = 1000,
  h = 48,
  mx = 12,
  my = 6,
): SpeedGraph {
  const base = h - my;
  if (samples.length < 2) {
    return {
      linePath: `M ${mx} ${base} L ${w - mx} ${base}`,
      fillPath: `M ${mx} ${base} L ${w - mx} ${base} L ${w - mx} ${h} L ${mx} ${h} Z`,
      lastX: w - mx,
      lastY: base,
      lastXPct: (((w - mx) / w) * 100).toFixed(2),
    };
  }
  const scale = Math.max(MIN_SCALE, ...samples.map((s) => (Number.isFinite(s) ? s : 0))) * HEADROOM;
  const n = samples.length;
  const points: Point[] = samples.map((sample, i) => {
    const f = clamp((Number.isFinite(sample) ? sample : 0) / scale, 0, 1);
    return { x: mx + (i / Math.max(1, n - 1)) * (w - 2 * mx), y: h - my - f * (h - 2 * my) };
  });
  const at = (i: number) => points[clamp(i, 0, n - 1)];
  const control = (p: Point, dx: number, dy: number) =>
    `${one(clamp(p.x + dx, mx, w - mx))} ${one(clamp(p.y + dy, 2, h - 2))}`;

  const segments = [`M ${one(points[0].x)} ${one(points[0].y)}`];
  for (let i = 0; i < n - 1; i++) {
    const [p0, p1, p2, p3] = [at(i - 1), at(i), at(i + 1), at(i + 2)];
    const c1 = control(p1, (p2.x - p0.x) / 6, (p2.y - p0.y) / 6);
    const c2 = control(p2, -(p3.x - p1.x) / 6, -(p3.y - p1.y) / 6);
    segments.push(`C ${c1}, ${c2}, ${one(p2.x)} ${one(p2.y)}`);
  }
  const linePath = segments.join(" ");
  const first = points[0];
  const last = points[n - 1];
  return {
    linePath,
    fillPath: `${linePath} L ${one(last.x)} ${h} L ${one(first.x)} ${h} Z`,
    lastX: last.x,
    lastY: last.y,
    lastXPct: ((last.x / w) * 100).toFixed(2),
  };
}
