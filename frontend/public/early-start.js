// Loaded by a deferred script at the top of the head. Deferred, it does not hold up the parser, so
// the bundle is asked for at once; it still runs before the bundle (deferred scripts run in order),
// and the page draws nothing before the bundle has run.
//
// The stored theme is put in place, and stored back as read (anything but "light" means dark),
// before anything is drawn. The page's own theme code (src/shared/theme.ts) reads the same key in
// the same way and leaves a theme already in place alone.
try {
  const theme = window.localStorage.getItem("vantoria_theme") === "light" ? "light" : "dark";
  document.documentElement.dataset.theme = theme;
  window.localStorage.setItem("vantoria_theme", theme);
} catch {
  // Storage refused: the page falls back to dark once it runs.
}

// The commands whose answers the first frame shows are sent now, so they come back while the
// bundle is loading and the first frame is drawn with them. The page takes each answer once
// (src/root/earlyAnswers.ts) and asks the back end itself for any that is not here.
(() => {
  const bridge = window.__VANTORIA__;
  if (!bridge) return;
  const asked = new Map();
  const ask = (command, args) => {
    const answer = args === undefined ? bridge.invoke(command) : bridge.invoke(command, args);
    // A failure is reported by the page when it takes the answer.
    answer.catch(() => {});
    asked.set(command, answer);
  };
  let storedFolder = null;
  try {
    storedFolder = window.localStorage.getItem("vantoria_download_dir");
  } catch {
    // Storage refused: the page asks for the default folder, and so does this.
  }
  if (!storedFolder) ask("get_default_download_dir");
  ask("get_current_user");
  ask("get_max_concurrent_downloads");
  ask("get_max_concurrent_uploads");
  ask("get_transfer_snapshot", { revision: 0 });
  Object.defineProperty(window, "__vantoriaEarlyAnswers", { value: asked, configurable: true });
})();
