import { useEffect } from "react";
import type { ShowToast } from "../shared/toasts";

// A right-click opens the web view's own menu only where text is edited.
export function allowsContextMenu(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return (
    target instanceof HTMLInputElement ||
    target instanceof HTMLTextAreaElement ||
    target.isContentEditable
  );
}

export function useContextMenuRule() {
  useEffect(() => {
    const onContextMenu = (event: MouseEvent) => {
      if (!allowsContextMenu(event.target)) event.preventDefault();
    };
    document.addEventListener("contextmenu", onContextMenu);
    return () => document.removeEventListener("contextmenu", onContextMenu);
  }, []);
}

// The page's alert shows an info toast instead of a modal box, until the view goes.
export function useAlertAsToast(showToast: ShowToast) {
  useEffect(() => {
    const original = window.alert;
    window.alert = (message?: unknown) => showToast(String(message), "info");
    return () => {
      window.alert = original;
    };
  }, [showToast]);
}
