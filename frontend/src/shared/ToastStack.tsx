import { CircleAlert, CircleCheck, Info, TriangleAlert } from "lucide-react";
import { displayName } from "./displayName";
import type { Toast, ToastType } from "./toasts";

const ICONS: Record<ToastType, typeof Info> = {
  success: CircleCheck,
  error: CircleAlert,
  warning: TriangleAlert,
  info: Info,
};

export function ToastStack({
  toasts,
  onDismiss,
}: {
  toasts: Toast[];
  onDismiss: (id: string) => void;
}) {
  return (
    <div className="app-toast-container">
      {toasts.map((toast) => {
        const Icon = ICONS[toast.type] ?? Info;
        return (
          <div key={toast.id} className={`app-toast-card toast-${toast.type}`} role="status">
            <Icon size={16} className="toast-icon" />
            <span className="toast-message">{displayName(toast.message)}</span>
            <button
              type="button"
              className="toast-close-btn"
              title="Dismiss"
              onClick={() => onDismiss(toast.id)}
            >
              ✕
            </button>
          </div>
        );
      })}
    </div>
  );
}
