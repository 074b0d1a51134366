export type Theme = "dark" | "light";

export const THEME_KEY = "vantoria_theme";

// Any stored value other than "light" means dark.
export function themeFromStorage(stored: string | null): Theme {
  return stored === "light" ? "light" : "dark";
}

export function initialTheme(): Theme {
  try {
    return themeFromStorage(window.localStorage.getItem(THEME_KEY));
  } catch {
    return "dark";
  }
}
