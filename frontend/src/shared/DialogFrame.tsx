import { useId, useRef, type CSSProperties, type ReactNode } from "react";
import { useModalKeyboard } from "./modalKeyboard";

// The frame every ordinary dialog shares: an overlay holding a card with a header (heading and
// "✕"), a body and a footer of "Cancel" and one primary button. Dialogs keep their own state in
// the root view; this only draws.
export interface DialogFrameProps {
  title: ReactNode;
  onClose: () => void;
  children: ReactNode;
  primaryLabel: ReactNode;
  onPrimary: () => void;
  primaryDisabled?: boolean;
  closeDisabled?: boolean;
  cancelDisabled?: boolean;
  cancelLabel?: ReactNode;
  // "modal-card" unless another card class is given (the sign-in dialog's "connect-modal-card").
  cardClassName?: string;
  cardStyle?: CSSProperties;
  // Most dialogs ignore clicks on their backdrop; one that closes on it says so.
  closeOnOverlayClick?: boolean;
  footerExtra?: ReactNode;
}

export function DialogFrame(props: DialogFrameProps) {
  const card = useRef<HTMLDivElement>(null);
  const heading = useId();
  useModalKeyboard(card, { onEscape: props.closeDisabled ? null : props.onClose });
  const overlayClick = () => {
    if (props.closeOnOverlayClick && !props.closeDisabled) props.onClose();
  };
  return (
    <div className="modal-overlay" onClick={overlayClick}>
      <div
        ref={card}
        className={props.cardClassName ?? "modal-card"}
        style={props.cardStyle}
        role="dialog"
        aria-modal="true"
        aria-labelledby={heading}
        onClick={(event) => event.stopPropagation()}
      >
        <div className="modal-header">
          <h3 id={heading}>{props.title}</h3>
          <button
            type="button"
            className="btn btn-secondary btn-sm"
            aria-label="Close"
            onClick={props.onClose}
            disabled={props.closeDisabled}
          >
            ✕
          </button>
        </div>
        <div className="modal-body">{props.children}</div>
        <div className="modal-footer">
          {props.footerExtra}
          <button
            type="button"
            className="btn btn-secondary"
            onClick={props.onClose}
            disabled={props.cancelDisabled}
          >
            {props.cancelLabel ?? "Cancel"}
          </button>
          <button
            type="button"
            className="btn btn-primary"
            onClick={props.onPrimary}
            disabled={props.primaryDisabled}
          >
            {props.primaryLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
