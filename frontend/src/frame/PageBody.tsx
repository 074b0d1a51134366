import { DownloadsTab } from "../downloads/DownloadsTab";
import { ExplorerTab } from "../explorer/ExplorerTab";
import { SettingsTab } from "../settings/SettingsTab";
import { UploadsTab } from "../uploads/UploadsTab";
import { useRoot } from "../root/rootContext";

// The page body of the active tab. The Drive Explorer's body mounts under "explorer".
export function PageBody() {
  const { activeTab } = useRoot();
  return (
    <main className="page-body" data-tab={activeTab}>
      {activeTab === "downloads" && <DownloadsTab />}
      {activeTab === "uploads" && <UploadsTab />}
      {activeTab === "explorer" && <ExplorerTab />}
      {activeTab === "settings" && <SettingsTab />}
    </main>
  );
}
