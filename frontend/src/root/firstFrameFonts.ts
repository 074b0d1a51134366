// The faces the first frame draws with. Laid out before they are loaded, every run of text goes
// through the system's font fallback first (the stacks name fonts a Linux desktop rarely has),
// and on a cold start that search cost far more than loading the faces from the app's own files.
const FIRST_FRAME_FACES = [
  "400 1em Inter",
  "500 1em Inter",
  "600 1em Inter",
  "700 1em Inter",
  '600 1em "Plus Jakarta Sans"',
  '700 1em "Plus Jakarta Sans"',
  '800 1em "Plus Jakarta Sans"',
];

// A face that does not arrive by then is drawn when it does, as the stylesheet's swap rule says.
export const FONT_WAIT_LIMIT_MS = 300;

// Settles when the first frame's faces are loaded, failed, or the limit has passed; never rejects.
export function firstFrameFontsLoaded(fonts: FontFaceSet | undefined = document.fonts): Promise<void> {
  if (!fonts || typeof fonts.load !== "function") return Promise.resolve();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, FONT_WAIT_LIMIT_MS);
  });
  const loaded = Promise.all(FIRST_FRAME_FACES.map((face) => fonts.load(face))).then(
    () => {},
    () => {},
  );
  return Promise.race([loaded, limit]).finally(() => clearTimeout(timer));
}
