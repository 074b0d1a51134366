import { useLayoutEffect, useRef } from "react";
import "../styles/components/focus-homes.css";
import { ConfirmationDialog } from "../shared/ConfirmationDialog";
import { startFocusKeeper } from "../shared/focusKeeper";
import { ToastStack } from "../shared/ToastStack";
import { DialogHost } from "./DialogHost";
import { PageBody } from "./PageBody";
import type { FirstFrameValues } from "../root/firstFrame";
import { RootContext } from "../root/rootContext";
import { Sidebar, tabLabel } from "./Sidebar";
import { TopBar } from "./TopBar";
import { useRootState } from "../root/useRootState";

// The one top-level view. Order matters: dialogs after the main area, the confirmation after the
// dialogs (so it opens above any of them) and the toasts last, above everything. `first` holds
// the answers the page had before its first frame.
export function RootView({ first }: { first?: FirstFrameValues }) {
  const root = useRootState(first);
  const page = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => startFocusKeeper(page.current!), []);
  return (
    <RootContext.Provider value={root}>
      <div className="app-container" ref={page}>
        <Sidebar />
        {/* The window's home for the focus: where it goes when the control that had it leaves
            nothing closer (the sign-in button, once signed in). It is named after the tab shown. */}
        <div className="main-content" role="region" aria-label={tabLabel(root.activeTab)} data-focus-home>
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
