// Draws the transfer cards' shadow once, as a nine-slice image per theme, so the page stretches a
// small picture along a card instead of blurring the card's whole area in every tile it paints.
// Each image is the shadow of a card with rounded corners, with the card itself cut out, blurred as
// a CSS box-shadow is (a Gaussian whose standard deviation is half the blur radius), and trimmed to
// the rows and columns that differ: the corners, one pixel of each side, and the reach of the blur.
// The shadows and the corner radius are read from tokens.css. Usage: node frontend/scripts/card-shadows.mjs
// rewrites frontend/src/assets/card-shadow-{dark,light}.png and prints the insets and slices for
// cards.css (both themes get the same ones).
import { readFileSync, writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

// The shadows and the corner radius, as the tokens give them for each theme.
const tokens = readFileSync(new URL("../src/styles/theme/tokens.css", import.meta.url), "utf8");
const block = (selector) => tokens.slice(tokens.indexOf(`${selector} {`), tokens.indexOf("}", tokens.indexOf(`${selector} {`)));
const token = (text, name) => {
  const found = text.match(new RegExp(`${name}:\\s*([^;]+);`));
  if (!found) throw new Error(`tokens.css has no ${name}`);
  return found[1].trim();
};
// "0 1px 3px #0000004d, ..." as [x, y, blur, [r, g, b, a]] each.
const shadowsOf = (value) =>
  value.split(",").map((shadow) => {
    const found = shadow.trim().match(/^(-?\d+)(?:px)? (-?\d+)(?:px)? (\d+)(?:px)? #([0-9a-f]{8})$/i);
    if (!found) throw new Error(`a card shadow this script cannot draw: ${shadow}`);
    const hex = found[4];
    return [Number(found[1]), Number(found[2]), Number(found[3]), [0, 2, 4, 6].map((i) => parseInt(hex.slice(i, i + 2), 16))];
  });
const RADIUS = Number.parseFloat(token(block(":root"), "--radius-card"));
const THEMES = {
  dark: shadowsOf(token(block(":root"), "--shadow-card")),
  light: shadowsOf(token(block('[data-theme="light"]'), "--shadow-card")),
};
const CARD = 160; // the drawn card, far larger than any corner
const MARGIN = 48; // room for the widest blur around it
const SIZE = CARD + 2 * MARGIN;
const SAMPLES = 8; // per pixel side, for the edge of a rounded corner

// How much of each pixel the rounded rectangle at (left, top) covers.
function coverage(left, top) {
  const cover = new Float64Array(SIZE * SIZE);
  const inside = (x, y) => {
    const dx = Math.max(left + RADIUS - x, 0, x - (left + CARD - RADIUS));
    const dy = Math.max(top + RADIUS - y, 0, y - (top + CARD - RADIUS));
    if (x < left || x > left + CARD || y < top || y > top + CARD) return false;
    return dx * dx + dy * dy <= RADIUS * RADIUS;
  };
  for (let y = 0; y < SIZE; y++) {
    for (let x = 0; x < SIZE; x++) {
      let hits = 0;
      for (let sy = 0; sy < SAMPLES; sy++) {
        for (let sx = 0; sx < SAMPLES; sx++) {
          if (inside(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES)) hits++;
        }
      }
      cover[y * SIZE + x] = hits / (SAMPLES * SAMPLES);
    }
  }
  return cover;
}

function blur(source, sigma) {
  const reach = Math.ceil(3 * sigma);
  const kernel = Array.from({ length: 2 * reach + 1 }, (_, i) => Math.exp(-((i - reach) ** 2) / (2 * sigma * sigma)));
  const total = kernel.reduce((a, b) => a + b, 0);
  const pass = (input, step, along) => {
    const output = new Float64Array(SIZE * SIZE);
    for (let a = 0; a < SIZE; a++) {
      for (let b = 0; b < SIZE; b++) {
        let sum = 0;
        for (let k = -reach; k <= reach; k++) {
          const c = b + k;
          if (c >= 0 && c < SIZE) sum += kernel[k + reach] * input[along(a, c)];
        }
        output[along(a, b)] = sum / total;
      }
    }
    return output;
  };
  const rows = pass(source, 1, (y, x) => y * SIZE + x);
  return pass(rows, SIZE, (x, y) => y * SIZE + x);
}

// The shadows' alpha (0-255) around the card, the card's own area cut out.
function shadowAlpha(shadows) {
  const card = coverage(MARGIN, MARGIN);
  const clear = new Float64Array(SIZE * SIZE).fill(1);
  for (const [x, y, radius, [, , , alpha]] of shadows) {
    const shape = coverage(MARGIN + x, MARGIN + y);
    const blurred = blur(shape, radius / 2);
    for (let i = 0; i < clear.length; i++) clear[i] *= 1 - (alpha / 255) * blurred[i];
  }
  return Uint8Array.from(clear, (c, i) => Math.round(255 * (1 - c) * (1 - card[i])));
}

const column = (alpha, x) => Array.from({ length: SIZE }, (_, y) => alpha[y * SIZE + x]);
const row = (alpha, y) => Array.from(alpha.subarray(y * SIZE, (y + 1) * SIZE));
const same = (a, b) => a.every((v, i) => v === b[i]);

// Rows and columns kept at each edge: the reach outside the card, and the run inside from the edge
// that differs from the card's middle.
function slices(alpha) {
  const middle = MARGIN + CARD / 2;
  const lines = {
    row: (y) => row(alpha, y),
    column: (x) => column(alpha, x),
  };
  const reach = (line, edge, inward) => {
    let n = 0;
    while (line(edge - inward * (n + 1)).some((v) => v > 0)) n++;
    return n;
  };
  const inner = (line, edge, inward) => {
    const reference = line(middle);
    let n = 0;
    while (!same(line(edge + inward * n), reference)) n++;
    return n;
  };
  const edges = {
    top: [lines.row, MARGIN, 1],
    bottom: [lines.row, MARGIN + CARD - 1, -1],
    left: [lines.column, MARGIN, 1],
    right: [lines.column, MARGIN + CARD - 1, -1],
  };
  const of = (measure) => Object.fromEntries(Object.entries(edges).map(([edge, args]) => [edge, measure(...args)]));
  return { outside: of(reach), inner: of(inner) };
}

// The nine-slice picture: the kept rows and columns with one middle row and column between them.
function crop(alpha, colour, cut) {
  const keep = (first, last, count) => [
    ...Array.from({ length: count.start }, (_, i) => first + i),
    MARGIN + CARD / 2,
    ...Array.from({ length: count.end }, (_, i) => last - count.end + 1 + i),
  ];
  const ys = keep(MARGIN - cut.outside.top, MARGIN + CARD - 1 + cut.outside.bottom, {
    start: cut.top,
    end: cut.bottom,
  });
  const xs = keep(MARGIN - cut.outside.side, MARGIN + CARD - 1 + cut.outside.side, { start: cut.side, end: cut.side });
  const pixels = Buffer.alloc(ys.length * (1 + 4 * xs.length));
  let at = 0;
  for (const y of ys) {
    pixels[at++] = 0; // no filter
    for (const x of xs) {
      pixels[at++] = colour[0];
      pixels[at++] = colour[1];
      pixels[at++] = colour[2];
      pixels[at++] = alpha[y * SIZE + x];
    }
  }
  return png(xs.length, ys.length, pixels);
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE(crc32(body), 8 + data.length);
  return out;
}
function png(width, height, pixels) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8 bits, RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(pixels, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const alphas = Object.fromEntries(Object.entries(THEMES).map(([theme, shadows]) => [theme, shadowAlpha(shadows)]));
// One set of slices for both themes: each edge as wide as the wider of the two. The sides are
// kept alike (the wider of the two), which keeps the rule in cards.css to three numbers.
const measured = Object.values(alphas).map(slices);
const widest = (part, ...edges) => Math.max(...measured.flatMap((m) => edges.map((edge) => m[part][edge])));
const outside = { top: widest("outside", "top"), bottom: widest("outside", "bottom"), side: widest("outside", "left", "right") };
const cut = {
  top: outside.top + widest("inner", "top"),
  bottom: outside.bottom + widest("inner", "bottom"),
  side: outside.side + widest("inner", "left", "right"),
  outside,
};
for (const [theme, shadows] of Object.entries(THEMES)) {
  const file = new URL(`../src/assets/card-shadow-${theme}.png`, import.meta.url);
  writeFileSync(file, crop(alphas[theme], shadows[0][3], cut));
}
// The card's 1px border lies between its padding box, where the insets start, and the shadow.
const inset = (outside) => `-${outside + 1}px`;
console.log(
  `.folder-package-card::before: inset: ${inset(cut.outside.top)} ${inset(cut.outside.side)} ${inset(cut.outside.bottom)}; ` +
    `border-image: url(...) ${cut.top} ${cut.side} ${cut.bottom} / ${cut.top}px ${cut.side}px ${cut.bottom}px`,
);
