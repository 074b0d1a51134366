import { useLayoutEffect, useRef, type RefObject } from "react";
import { focusableIn, inTabOrder } from "./focusable";
import { FOCUS_HOME, focusBack, openDialogs, spotOf } from "./focusKeeper";

export { focusableIn };

// What an open dialog does with the keyboard, as desktop dialogs do: it takes the focus when it
// mounts and gives it back to whatever had it when it unmounts, keeps Tab and Shift+Tab inside its
// card, and answers Escape. Dialogs can stack (the sign-in dialog over the link dialog); only the
// topmost one answers.

export interface ModalKeyboard {
  // Escape does what the dialog's "✕" or Cancel does; null while that way out is disabled.
  onEscape: (() => void) | null;
  // Where the focus goes on opening; by default the first field, else the primary button.
  initialFocus?: (card: HTMLElement) => HTMLElement | null;
}

const FIELD = "input, textarea, select";

export function firstFieldOrPrimary(card: HTMLElement): HTMLElement | null {
  const usableIn = (selector: string) =>
    [...card.querySelectorAll<HTMLElement>(selector)].find(inTabOrder) ?? null;
  return usableIn(FIELD) ?? usableIn(".btn-primary") ?? focusableIn(card)[0] ?? null;
}

export function useModalKeyboard(cardRef: RefObject<HTMLElement | null>, keyboard: ModalKeyboard) {
  const latest = useRef(keyboard);
  latest.current = keyboard;

  useLayoutEffect(() => {
    const card = cardRef.current;
    if (!card) return;
    const active = document.activeElement;
    const opener = active instanceof HTMLElement && active !== document.body ? spotOf(active) : null;
    // The card holds the focus while the control that had it is busy (see focusKeeper.ts).
    card.setAttribute(FOCUS_HOME, "");
    openDialogs.push(card);
    (latest.current.initialFocus ?? firstFieldOrPrimary)(card)?.focus();
    return () => {
      openDialogs.splice(openDialogs.indexOf(card), 1);
      // The focus goes back to the opener, or where it stood when it has gone or become another
      // control (the sign-in button is "Disconnect" once the user is signed in).
      if (opener) focusBack(opener);
    };
  }, [cardRef]);

  // The keys are answered from the moment the card is in the page: an effect after paint would
  // come a frame late, and a key pressed as the dialog appears would be lost.
  useLayoutEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const card = cardRef.current;
      if (!card || openDialogs[openDialogs.length - 1] !== card || event.defaultPrevented) return;
      if (event.key === "Escape") {
        event.preventDefault();
        latest.current.onEscape?.();
        return;
      }
      // Shift+Tab can reach the page with the key "Unidentified" (the window's web view reports
      // it so under automation); its code is still "Tab".
      if (event.key !== "Tab" && event.code !== "Tab") return;
      const focusable = focusableIn(card);
      if (focusable.length === 0) {
        event.preventDefault();
        return;
      }
      const first = focusable[0];
      const last = focusable[focusable.length - 1];
      const active = document.activeElement;
      // The card itself holding the focus is as good as outside: the next control is its first.
      const inside = active instanceof HTMLElement && active !== card && card.contains(active);
      if (event.shiftKey && (!inside || active === first)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (!inside || active === last)) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, [cardRef]);
}
