import { Compass, Download, Settings, Upload, type LucideIcon } from "lucide-react";
import type { TabId } from "../shared/types";
import { useRoot } from "../root/rootContext";
import { UserCard } from "./UserCard";

interface NavEntry {
  tab: TabId;
  label: string;
  icon: LucideIcon;
  badge?: "downloads" | "uploads";
}

const NAV: readonly NavEntry[] = [
  { tab: "downloads", label: "Downloads", icon: Download, badge: "downloads" },
  { tab: "uploads", label: "Uploads", icon: Upload, badge: "uploads" },
  { tab: "explorer", label: "Drive Explorer", icon: Compass },
  { tab: "settings", label: "Settings", icon: Settings },
];

export const tabLabel = (tab: TabId) => NAV.find((entry) => entry.tab === tab)?.label ?? "";

export function Sidebar() {
  const root = useRoot();
  return (
    <aside className="sidebar">
      <div className="brand">
        <img className="brand-icon-img" src="/vantoria-icon.png" alt="Vantoria" />
        <div className="brand-text">
          <h2>Vantoria</h2>
          <p>Your Drive, in vantoria.</p>
        </div>
      </div>
      <nav className="nav-menu">
        {NAV.map(({ tab, label, icon: Icon, badge }) => (
          <button
            key={tab}
            type="button"
            className={`nav-item${root.activeTab === tab ? " active" : ""}`}
            data-tab={tab}
            onClick={() => root.setActiveTab(tab)}
          >
            <Icon size={16} />
            <span>{label}</span>
            {badge && (
              <span className="nav-badge">
                {badge === "downloads" ? root.downloads.length : root.uploads.length}
              </span>
            )}
          </button>
        ))}
      </nav>
      <UserCard />
    </aside>
  );
}
