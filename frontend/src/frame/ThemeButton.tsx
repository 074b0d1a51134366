import { Moon, Sun } from "lucide-react";
import { useRoot } from "../root/rootContext";

export function ThemeButton() {
  const { theme, setTheme } = useRoot();
  const dark = theme === "dark";
  return (
    <button
      type="button"
      className="theme-quick-btn"
      title={`Switch to ${dark ? "Light" : "Midnight Dark"} Mode`}
      onClick={() => setTheme(dark ? "light" : "dark")}
    >
      {dark ? <Sun size={16} /> : <Moon size={16} />}
    </button>
  );
}
