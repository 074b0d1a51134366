import { useCallback, useEffect, useRef, useState } from "react";

export type ToastType = "info" | "success" | "warning" | "error";

export interface Toast {
  id: string;
  message: string;
  type: ToastType;
}

export const TOAST_LIFETIME_MS = 4500;

export function newToastId(): string {
  return Math.random().toString(36).substring(2, 9);
}

export type ShowToast = (message: string, type?: ToastType) => void;

// The toast stack: each toast leaves on its own timer; dismissing one leaves the others' timers.
export function useToasts() {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  const dismissToast = useCallback((id: string) => {
    setToasts((list) => list.filter((toast) => toast.id !== id));
  }, []);

  const showToast = useCallback<ShowToast>(
    (message, type = "info") => {
      const id = newToastId();
      setToasts((list) => [...list, { id, message, type }]);
      const timer = setTimeout(() => {
        timers.current.delete(timer);
        dismissToast(id);
      }, TOAST_LIFETIME_MS);
      timers.current.add(timer);
    },
    [dismissToast],
  );

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  return { toasts, showToast, dismissToast };
}
