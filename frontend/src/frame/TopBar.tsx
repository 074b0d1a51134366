import type { TabId } from "../shared/types";
import { useRoot } from "../root/rootContext";
import { TabActions } from "./TabActions";
import { ThemeButton } from "./ThemeButton";

const TITLES: Record<TabId, { title: string; subtitle: string }> = {
  downloads: {
    title: "Downloads Queue",
    subtitle: "Fast chunked downloads with folder packages & queue control",
  },
  uploads: { title: "Uploads Queue", subtitle: "High-speed resumable uploads to Google Drive" },
  explorer: {
    title: "Drive Explorer",
    subtitle:
      "Browse your Google Drive files and folders, and queue instant high-speed downloads",
  },
  settings: { title: "Settings", subtitle: "Google Drive connection and storage preferences" },
};

// Each tab's own buttons stand before the theme button.
export function TopBar() {
  const { activeTab } = useRoot();
  const { title, subtitle } = TITLES[activeTab];
  return (
    <header className="top-bar">
      <div className="top-bar-title">
        <h1>{title}</h1>
        <p title={subtitle}>{subtitle}</p>
      </div>
      <div className="actions-group">
        <TabActions tab={activeTab} />
        <ThemeButton />
      </div>
    </header>
  );
}
