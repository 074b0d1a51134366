import { useLayoutEffect, useMemo, useRef, type FocusEvent } from "react";

function focusLost(): boolean {
  return document.activeElement === null || document.activeElement === document.body;
}

// Follows the element that holds the focus inside the element the props are spread on. When a
// drawing takes that element out of the page and the focus fell to the page's body, or changes
// the list's keys while the element keeps the focus, `place` is asked where it goes, with the
// list's keys before and after that drawing. `hold` says what to remember of a focused element
// (null: nothing, the focus is not this hook's). One mechanism for every rule of where the focus
// goes once the rows around it change.
export function useFocusLeaving<Held extends { element: HTMLElement }>(
  keys: readonly string[],
  hold: (event: FocusEvent<HTMLElement>) => Held | null,
  place: (gone: Held, before: readonly string[], after: readonly string[]) => void,
) {
  const held = useRef<Held | null>(null);
  const shown = useRef(keys);
  const rules = useRef({ hold, place });
  rules.current = { hold, place };

  const props = useMemo(
    () => ({
      onFocus: (event: FocusEvent<HTMLElement>) => {
        held.current = rules.current.hold(event);
      },
      onBlur: (event: FocusEvent<HTMLElement>) => {
        const element = event.target as HTMLElement;
        // The focus the user moved on (to another control, a dialog, nothing) is let go; an element
        // taken out of the page keeps its claim for the render that took it out.
        queueMicrotask(() => {
          if (held.current?.element === element && element.isConnected) held.current = null;
        });
      },
    }),
    [],
  );

  useLayoutEffect(() => {
    const before = shown.current;
    shown.current = keys;
    const focused = held.current;
    if (!focused) return;
    if (focused.element.isConnected) {
      if (before !== keys && document.activeElement === focused.element) rules.current.place(focused, before, keys);
      return;
    }
    held.current = null;
    if (focusLost()) rules.current.place(focused, before, keys);
  });

  return props;
}
