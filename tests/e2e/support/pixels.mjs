// The window's pixels as WebDriver's screenshot shows them, and the contrast between two colours
// as WCAG measures it.
import { execFileSync } from "node:child_process";

// One screenshot of the view, read pixel by pixel: `at(x, y)` is [r, g, b] of the pixel that
// holds that point of the page.
export async function grab(session) {
  const png = await session.screenshot();
  // The PNG header holds the size; ImageMagick turns the picture into plain RGB bytes.
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  const rgb = execFileSync("convert", ["png:-", "-depth", "8", "rgb:-"], { input: png, maxBuffer: 64 << 20 });
  return {
    width,
    height,
    at(x, y) {
      const px = Math.floor(x);
      const py = Math.floor(y);
      if (px < 0 || py < 0 || px >= width || py >= height) throw new Error(`(${px}, ${py}) lies outside the screenshot`);
      const offset = (py * width + px) * 3;
      return [rgb[offset], rgb[offset + 1], rgb[offset + 2]];
    },
  };
}

export const hex = (rgb) => "#" + rgb.map((c) => c.toString(16).padStart(2, "0")).join("").toUpperCase();

function luminance(rgb) {
  const [r, g, b] = rgb.map((c) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrast(a, b) {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}
