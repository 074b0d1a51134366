// Writes src/styles/faces.css: the style sheet's faces for every range of the two families but
// Latin, each with the range its package gives it in unicode.json (the packages' own per-range
// style sheets leave it out). Usage: node frontend/scripts/range-faces.mjs
import { readFileSync, writeFileSync } from "node:fs";

// The weights the page uses, and the ranges each package has files for.
const FAMILIES = [
  {
    family: "Inter",
    package: "inter",
    weights: [400, 500, 600, 700],
    ranges: ["cyrillic-ext", "cyrillic", "greek-ext", "greek", "vietnamese", "latin-ext"],
  },
  {
    family: "Plus Jakarta Sans",
    package: "plus-jakarta-sans",
    weights: [600, 700, 800],
    ranges: ["cyrillic-ext", "vietnamese", "latin-ext"],
  },
];

const modules = new URL("../node_modules/@fontsource/", import.meta.url);
const header = `/* Written by scripts/range-faces.mjs. The faces for every range but Latin, loaded from their files
   when a text needs them. The Latin faces of the same weights come with the bundle
   (root/firstFrameFaces.ts), so that the first frame has them before it is drawn. Each face names
   its range: a face without one claims every character, and once this style sheet's faces rank
   above the bundle's (the sheet may load after the bundle has run) the first frame's Latin text
   would wait for all of these files. WOFF2 only: the web view reads it. */
`;

const faces = FAMILIES.flatMap(({ family, package: name, weights, ranges }) => {
  const unicode = JSON.parse(readFileSync(new URL(`${name}/unicode.json`, modules), "utf8"));
  return weights.flatMap((weight) =>
    ranges.map(
      (range) => `
@font-face {
  font-family: "${family}";
  font-style: normal;
  font-display: swap;
  font-weight: ${weight};
  src: url("@fontsource/${name}/files/${name}-${range}-${weight}-normal.woff2") format("woff2");
  unicode-range: ${unicode[range]};
}
`,
    ),
  );
});
writeFileSync(new URL("../src/styles/faces.css", import.meta.url), header + faces.join(""));
