import { useLayoutEffect, useRef } from "react";
import { itemWithKey } from "../shared/listItems";
import { useFocusLeaving } from "../shared/useFocusLeaving";
import { inViewOf } from "../shared/useWindowedRows";

const MORE_CONTROL = ".explorer-more button";
const LIST = '[data-list="explorer"]';

// Gives the focus to the row with this key once the list has placed the page's rows (a windowed
// list draws them a drawing after they arrive, all before the next frame), when the row lies
// wholly where the user sees it: below the last row shown, where the control stood. Until then,
// and when it is not drawn or not wholly in view (the view was moved away while the page loaded,
// or the control stood at the view's lower edge), the list holds the focus, which shows, and Tab
// from it goes to the rows in view: the view never moves for the page. The row itself, not one of
// its controls: an Enter pressed again for the control must not queue a download. Returns what
// stops the wait.
function focusRowWhenDrawn(list: HTMLElement, key: string): () => void {
  list.focus({ preventScroll: true });
  const frame = requestAnimationFrame(() => {
    const row = itemWithKey(list, key);
    if (row && document.activeElement === list && inViewOf(list, row)) row.focus({ preventScroll: true });
  });
  return () => cancelAnimationFrame(frame);
}

// The focus stays with "Load more items" and the rows it brings, where left to itself it would
// stay on a control the page has pushed out of view, or fall to the page's body. The control
// keeps it while its page loads (it is marked busy, not disabled, which would drop the focus) and
// when the page fails, so Enter asks again. When the page arrives, the focus moves to the first
// row it brought, as WAI-ARIA's practices for a list that loads more describe; so also when it is
// the listing's last page and takes the control away. When the last row shown goes (trashed)
// while the listing goes on, the control takes it. A row that goes among others is left to
// useFocusStays, which runs first. Spread the props on an element around the table that stays
// while the control goes.
export function useMoreKeepsFocus(keys: readonly string[]) {
  const stopWaiting = useRef(() => {});
  useLayoutEffect(() => () => stopWaiting.current(), []);
  return useFocusLeaving(
    keys,
    (event) => ({ element: event.target as HTMLElement, around: event.currentTarget }),
    (held, before, after) => {
      const list = held.around.querySelector<HTMLElement>(LIST);
      if (!list) return;
      if (held.element.matches(MORE_CONTROL)) {
        const earlier = new Set(before);
        const key = after.find((shownKey) => !earlier.has(shownKey));
        if (key === undefined) return;
        stopWaiting.current();
        stopWaiting.current = focusRowWhenDrawn(list, key);
      } else if (!held.element.isConnected && after.length === 0) {
        held.around.querySelector<HTMLElement>(MORE_CONTROL)?.focus();
      }
    },
  );
}
