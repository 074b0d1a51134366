// Loaded by a plain script in the head, so it runs before the first paint: the stored theme is in
// place, and stored back as read (anything but "light" means dark), before anything is drawn. The
// page's own theme code (src/shared/theme.ts) reads the same key in the same way and leaves a
// theme already in place alone.
try {
  const theme = window.localStorage.getItem("vantoria_theme") === "light" ? "light" : "dark";
  document.documentElement.dataset.theme = theme;
  window.localStorage.setItem("vantoria_theme", theme);
} catch {
  // Storage refused: the page falls back to dark once it runs.
}
