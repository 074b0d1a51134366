import { afterEach, describe, expect, it, vi } from "vitest";
import faceSheet from "../styles/faces.css?raw";
import { addFirstFrameFaces, dataUrlBytes, FIRST_FRAME_FACES, LATIN_RANGE, SYMBOL_RANGE } from "./firstFrameFaces";

afterEach(() => {
  vi.unstubAllGlobals();
});

// What the page's FontFace is given, without a font engine.
class RecordedFace {
  constructor(
    readonly family: string,
    readonly source: Uint8Array,
    readonly descriptors: FontFaceDescriptors,
  ) {
    if (source.length === 0) throw new Error("not a font");
  }
}

describe("the first frame's faces", () => {
  it("decodes a base64 data: URL to its bytes", () => {
    expect([...dataUrlBytes("data:font/woff2;base64,d09GMgAB/w==")]).toEqual([0x77, 0x4f, 0x46, 0x32, 0x00, 0x01, 0xff]);
  });

  it("adds each face from its own bytes, for the Latin range or its own, and leaves out one that fails", () => {
    vi.stubGlobal("FontFace", RecordedFace);
    const added: RecordedFace[] = [];
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const font = "data:font/woff2;base64,d09GMg==";
    addFirstFrameFaces({ add: (face: RecordedFace) => added.push(face) } as unknown as FontFaceSet, [
      { family: "Inter", weight: "400", file: font },
      { family: "Inter", weight: "600", file: "data:," },
      { family: "Plus Jakarta Sans", weight: "800", file: font },
      { family: "Inter", weight: "550 1000", file: font, unicodeRange: SYMBOL_RANGE },
    ]);
    expect(added.map((face) => `${face.family} ${face.descriptors.weight} ${face.descriptors.unicodeRange}`)).toEqual([
      `Inter 400 ${LATIN_RANGE}`,
      `Plus Jakarta Sans 800 ${LATIN_RANGE}`,
      `Inter 550 1000 ${SYMBOL_RANGE}`,
    ]);
    expect([...added[0].source]).toEqual([0x77, 0x4f, 0x46, 0x32]);
    expect(errors).toHaveBeenCalledWith("Could not add the 600 face of Inter:", expect.any(Error));
  });

  // A weight of a family without the symbols would send them to the system's fallback.
  it("gives every weight of each family the symbols", () => {
    const symbols = FIRST_FRAME_FACES.filter((face) => face.unicodeRange === SYMBOL_RANGE);
    for (const { family, weight } of FIRST_FRAME_FACES.filter((face) => !face.unicodeRange)) {
      const covering = symbols.filter((face) => {
        const [low, high = low] = face.weight.split(" ").map(Number);
        return face.family === family && low <= Number(weight) && Number(weight) <= high;
      });
      expect(covering, `${family} ${weight}`).toHaveLength(1);
    }
  });

  // A style sheet face without a range claims every character: once it ranks above the bundle's
  // faces, the Latin text waits for its file and every other file of the family.
  it("leaves the Latin text to them: each face of the style sheet names a range without it", () => {
    // Imported faces (the font packages' per-range files) come with no range.
    expect(faceSheet).not.toMatch(/@import/);
    const rules = faceSheet.match(/@font-face\s*{[^}]*}/g) ?? [];
    expect(rules.length).toBeGreaterThan(0);
    const ascii = Array.from({ length: 0x7f - 0x20 }, (_, i) => 0x20 + i);
    for (const rule of rules) {
      const range = /unicode-range:\s*([^;]+);/.exec(rule)?.[1];
      expect(range, rule).toBeDefined();
      const spans = range!.split(",").map((part) => {
        const [low, high = low] = part.trim().replace(/^U\+/i, "").split("-").map((hex) => parseInt(hex, 16));
        return [low, high];
      });
      expect(ascii.filter((code) => spans.some(([low, high]) => low <= code && code <= high)), rule).toEqual([]);
    }
  });
});
