import { useRef } from "react";
import { Info, TriangleAlert } from "lucide-react";
import type { ConfirmationState } from "./confirmation";
import { displayName } from "./displayName";
import { useModalKeyboard } from "./modalKeyboard";

export function ConfirmationDialog({ state }: { state: ConfirmationState }) {
  return state.isOpen ? <ConfirmationCard state={state} /> : null;
}

function ConfirmationCard({ state }: { state: ConfirmationState }) {
  const card = useRef<HTMLDivElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);
  const confirmButton = useRef<HTMLButtonElement>(null);
  // Enter on a freshly opened confirmation must never remove anything: a destructive one starts
  // on Cancel.
  useModalKeyboard(card, {
    onEscape: state.onCancel,
    initialFocus: () => (state.isDestructive ? cancelButton.current : confirmButton.current),
  });

  return (
    <div className="confirm-modal-overlay" onClick={state.onCancel}>
      <div
        ref={card}
        className="confirm-modal-card"
        role="alertdialog"
        aria-modal="true"
        aria-label={state.title}
        onClick={(event) => event.stopPropagation()}
      >
        <div className="confirm-modal-header">
          <div className={`confirm-icon-badge ${state.isDestructive ? "destructive" : "primary"}`}>
            {state.isDestructive ? <TriangleAlert size={20} /> : <Info size={20} />}
          </div>
          <div className="confirm-title-box">
            <h4>{state.title}</h4>
          </div>
        </div>
        <div className="confirm-modal-body">{displayName(state.message)}</div>
        <div className="confirm-modal-footer">
          <button
            type="button"
            ref={cancelButton}
            className="btn btn-secondary"
            onClick={state.onCancel}
          >
            {state.cancelText}
          </button>
          <button
            type="button"
            ref={confirmButton}
            className={`btn ${state.isDestructive ? "btn-danger" : "btn-primary"}`}
            onClick={state.onConfirm}
          >
            {state.confirmText}
          </button>
        </div>
      </div>
    </div>
  );
}
