// The faces the first frame draws with, for the Latin range, carried in the bundle and added to
// the page's fonts before the first render. A face built from its bytes is ready at once; one
// loaded from a file is not ready before the page's first frame (the load goes through a task of
// its own), and text laid out before it arrives goes through the system's font fallback first
// and is laid out again when it comes. The other ranges load from their files when a text needs
// them (styles/faces.css).
import inter400 from "@fontsource/inter/files/inter-latin-400-normal.woff2?inline";
import inter500 from "@fontsource/inter/files/inter-latin-500-normal.woff2?inline";
import inter600 from "@fontsource/inter/files/inter-latin-600-normal.woff2?inline";
import inter700 from "@fontsource/inter/files/inter-latin-700-normal.woff2?inline";
import jakarta600 from "@fontsource/plus-jakarta-sans/files/plus-jakarta-sans-latin-600-normal.woff2?inline";
import jakarta700 from "@fontsource/plus-jakarta-sans/files/plus-jakarta-sans-latin-700-normal.woff2?inline";
import jakarta800 from "@fontsource/plus-jakarta-sans/files/plus-jakarta-sans-latin-800-normal.woff2?inline";
import symbolsBold from "../assets/fonts/symbols-bold.woff2?inline";
import symbolsBook from "../assets/fonts/symbols-book.woff2?inline";

// The packages' own range for their "latin" files.
export const LATIN_RANGE =
  "U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329," +
  "U+2000-206F,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD";

// The symbols that the texts use beyond the faces' files (ℹ → ✓ ✕, as in "✓ Completed"), cut
// from a font that has them (scripts/symbol-faces.py). Without them each one goes through the
// system's font fallback, which costs the first frame that shows one about 15 ms. Each family gets
// them over the whole range of its weights, book below 550 and bold from there, so that the
// weight the text asks for finds them beside its own face.
export const SYMBOL_RANGE = "U+2139,U+2192,U+2713,U+2715";

export interface FirstFrameFace {
  family: string;
  weight: string;
  file: string;
  unicodeRange?: string;
}

const symbolFaces = (family: string): FirstFrameFace[] => [
  { family, weight: "1 549", file: symbolsBook, unicodeRange: SYMBOL_RANGE },
  { family, weight: "550 1000", file: symbolsBold, unicodeRange: SYMBOL_RANGE },
];

export const FIRST_FRAME_FACES: readonly FirstFrameFace[] = [
  { family: "Inter", weight: "400", file: inter400 },
  { family: "Inter", weight: "500", file: inter500 },
  { family: "Inter", weight: "600", file: inter600 },
  { family: "Inter", weight: "700", file: inter700 },
  { family: "Plus Jakarta Sans", weight: "600", file: jakarta600 },
  { family: "Plus Jakarta Sans", weight: "700", file: jakarta700 },
  { family: "Plus Jakarta Sans", weight: "800", file: jakarta800 },
  ...symbolFaces("Inter"),
  ...symbolFaces("Plus Jakarta Sans"),
];

type Base64Decoder = (text: string) => Uint8Array<ArrayBuffer>;

// The bytes of a base64 data: URL, decoded by the engine where it can (the window's can: a few
// milliseconds off the first frame); the loop is for engines that cannot (the tests' DOM).
export function dataUrlBytes(url: string): Uint8Array<ArrayBuffer> {
  const base64 = url.slice(url.indexOf(",") + 1);
  const fromBase64 = (Uint8Array as { fromBase64?: Base64Decoder }).fromBase64;
  if (fromBase64) return fromBase64(base64);
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

// A face the page cannot build is left out: its text falls back as it would without the file.
export function addFirstFrameFaces(
  fonts: FontFaceSet | undefined = document.fonts,
  faces = FIRST_FRAME_FACES,
) {
  if (!fonts || typeof FontFace !== "function") return;
  for (const { family, weight, file, unicodeRange = LATIN_RANGE } of faces) {
    try {
      const descriptors: FontFaceDescriptors = { weight, style: "normal", display: "swap", unicodeRange };
      fonts.add(new FontFace(family, dataUrlBytes(file), descriptors));
    } catch (error) {
      console.error(`Could not add the ${weight} face of ${family}:`, error);
    }
  }
}
