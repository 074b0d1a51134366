import { describe, expect, it } from "vitest";
import { buildSpeedGraph } from "./speedGraph";

function numbers(path: string): number[] {
  return (path.match(/-?\d+(\.\d+)?/g) ?? []).map(Number);
}

describe("buildSpeedGraph", () => {
  it.each([[[]], [[5_000_000]]])("draws %j as the flat base line", (samples) => {
    expect(buildSpeedGraph(samples)).toEqual({
      linePath: "M 12 42 L 988 42",
      fillPath: "M 12 42 L 988 42 L 988 48 L 12 48 Z",
      lastX: 988,
      lastY: 42,
      lastXPct: "98.80",
    });
  });

  it("puts the oldest sample at x 12 and the newest at x 988, zero at y 42", () => {
    const graph = buildSpeedGraph(new Array(30).fill(0));
    expect(graph.linePath.startsWith("M 12.0 42.0 C ")).toBe(true);
    expect(graph.linePath.endsWith(", 988.0 42.0")).toBe(true);
    expect(graph.linePath.match(/C /g)).toHaveLength(29);
    expect(graph).toMatchObject({ lastX: 988, lastY: 42, lastXPct: "98.80" });
    expect(graph.fillPath).toBe(`${graph.linePath} L 988.0 48 L 12.0 48 Z`);
  });

  it("keeps a slow transfer low: the scale is at least 512 KiB/s with headroom", () => {
    const { lastY } = buildSpeedGraph([0, 524_288]);
    // 524288 / (524288 * 1.15) of the 36 drawable pixels above the base line.
    expect(lastY).toBeCloseTo(42 - 36 / 1.15, 6);
  });

  it("draws the highest sample at 1/1.15 of the drawable height", () => {
    const samples = [0, 1_000_000, 2_000_000, 500_000];
    const graph = buildSpeedGraph(samples);
    const onCurve = graph.linePath.split(" C ").map((segment) => numbers(segment).slice(-2));
    expect(Math.min(...onCurve.map(([, y]) => y))).toBeCloseTo(42 - 36 / 1.15, 1);
  });

  it("keeps every control point inside the frame", () => {
    const graph = buildSpeedGraph([0, 9e9, 0, 9e9, 0, 9e9]);
    const values = numbers(graph.linePath);
    for (let i = 0; i < values.length; i += 2) {
      expect(values[i]).toBeGreaterThanOrEqual(12);
      expect(values[i]).toBeLessThanOrEqual(988);
      expect(values[i + 1]).toBeGreaterThanOrEqual(2);
      expect(values[i + 1]).toBeLessThanOrEqual(46);
    }
  });

  it("forms a Catmull-Rom curve: control points a sixth of the neighbours' span away", () => {
    const graph = buildSpeedGraph([0, 0, 0], 100, 48, 10, 6);
    // Points at x 10, 50, 90: the first segment's controls at 10 + 40/6 and 50 - 80/6.
    expect(graph.linePath.split(" C ")[1]).toBe("16.7 42.0, 36.7 42.0, 50.0 42.0");
  });
});
