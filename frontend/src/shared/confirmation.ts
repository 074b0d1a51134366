import { useCallback, useRef, useState } from "react";

export interface ConfirmationRequest {
  title?: string;
  message?: string;
  confirmText?: string;
  cancelText?: string;
  isDestructive?: boolean;
}

export interface ConfirmationState {
  isOpen: boolean;
  title: string;
  message: string;
  confirmText: string;
  cancelText: string;
  isDestructive: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

const nothing = () => {};

export const CLOSED_CONFIRMATION: ConfirmationState = {
  isOpen: false,
  title: "Confirm Action",
  message: "",
  confirmText: "Confirm",
  cancelText: "Cancel",
  isDestructive: true,
  onConfirm: nothing,
  onCancel: nothing,
};

export type AskConfirmation = (request: ConfirmationRequest) => Promise<boolean>;

// The one confirmation dialog. A request that replaces one still open answers the older one
// false, so no caller waits for ever.
export function useConfirmation() {
  const [confirmation, setConfirmation] = useState<ConfirmationState>(CLOSED_CONFIRMATION);
  const pending = useRef<((answer: boolean) => void) | null>(null);

  const askConfirmation = useCallback<AskConfirmation>((request) => {
    pending.current?.(false);
    return new Promise<boolean>((resolve) => {
      const finish = (answer: boolean) => {
        if (pending.current !== finish) return;
        pending.current = null;
        setConfirmation((state) => ({ ...state, isOpen: false }));
        resolve(answer);
      };
      pending.current = finish;
      setConfirmation({
        isOpen: true,
        title: request.title ?? "Confirm Action",
        message: request.message ?? "",
        confirmText: request.confirmText ?? "Confirm",
        cancelText: request.cancelText ?? "Cancel",
        isDestructive: request.isDestructive ?? true,
        onConfirm: () => finish(true),
        onCancel: () => finish(false),
      });
    });
  }, []);

  return { confirmation, askConfirmation };
}
