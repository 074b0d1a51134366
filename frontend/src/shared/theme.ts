export type Theme = "dark" | "light";

export const THEME_KEY = "vantoria_theme";
export const DOWNLOAD_DIR_KEY = "vantoria_download_dir";

// Any stored value other than "light" means dark.
export function themeFromStorage(stored: string | null): Theme {
  return stored === "light" ? "light" : "dark";
}

export function initialTheme(): Theme {
  return themeFromStorage(readStored(THEME_KEY));
}

// Storage can be refused (private mode, quota); the page then runs on its defaults.
export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Kept in memory only.
  }
}

// A theme already in place was stored with it (the page's first theme is applied before the first
// paint, by public/early-start.js); storing it again could undo a later write.
export function applyTheme(theme: Theme): void {
  if (document.documentElement.dataset.theme === theme) return;
  writeStored(THEME_KEY, theme);
  document.documentElement.dataset.theme = theme;
}
