import { ConfirmationDialog } from "../shared/ConfirmationDialog";
import { ToastStack } from "../shared/ToastStack";
import { DialogHost } from "./DialogHost";
import { PageBody } from "./PageBody";
import type { FirstFrameValues } from "../root/firstFrame";
import { RootContext } from "../root/rootContext";
import { Sidebar } from "./Sidebar";
import { TopBar } from "./TopBar";
import { useRootState } from "../root/useRootState";

// The one top-level view. Order matters: dialogs after the main area, the confirmation after the
// dialogs (so it opens above any of them) and the toasts last, above everything. `first` holds
// the answers the page had before its first frame.
export function RootView({ first }: { first?: FirstFrameValues }) {
  const root = useRootState(first);
  return (
    <RootContext.Provider value={root}>
      <div className="app-container">
        <Sidebar />
        <div className="main-content">
          <TopBar />
          <PageBody />
        </div>
        <DialogHost />
        <ConfirmationDialog state={root.confirmation} />
        <ToastStack toasts={root.toasts} onDismiss={root.dismissToast} />
      </div>
    </RootContext.Provider>
  );
}
