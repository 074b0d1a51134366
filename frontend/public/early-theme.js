// Loaded by a plain script in the head, so it runs before the first paint: a stored light theme is
// in place before anything is drawn. The page's own theme code (src/shared/theme.ts) reads the same
// key in the same way once it runs.
try {
  document.documentElement.dataset.theme =
    window.localStorage.getItem("vantoria_theme") === "light" ? "light" : "dark";
} catch {
  // Storage refused: the default, dark, as the page itself falls back to.
}
