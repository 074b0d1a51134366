import { ExplorerTab } from "../explorer/ExplorerTab";
import { useRoot } from "./rootContext";

// The page body of the active tab.
export function PageBody() {
  const { activeTab } = useRoot();
  return (
    <main className="page-body" data-tab={activeTab}>
      {activeTab === "explorer" && <ExplorerTab />}
    </main>
  );
}
