import { useLayoutEffect, useRef } from "react";
import { itemWithKey } from "../shared/listItems";
import { useFocusLeaving } from "../shared/useFocusLeaving";

const MORE_CONTROL = ".explorer-more button";
const LIST = '[data-list="explorer"]';

// Gives the focus to the row with this key once the list draws it: now, or when the list next
// draws its rows (a windowed list places the rows of a page a drawing after they arrive). The row
// itself, not one of its controls: an Enter pressed again for the control that went must not
// queue a download. Until then the list holds the focus; a row still not drawn (the view is
// elsewhere) leaves it there. Returns what stops the wait.
function focusRowWhenDrawn(list: HTMLElement, key: string): () => void {
  const take = () => {
    const row = itemWithKey(list, key);
    if (!row || document.activeElement !== list) return false;
    row.focus();
    return true;
  };
  list.focus({ preventScroll: true });
  if (take()) return () => {};
  const drawn = new MutationObserver(() => {
    drawn.disconnect();
    take();
  });
  drawn.observe(list, { childList: true });
  return () => drawn.disconnect();
}

// The focus stays with "Load more items" and the rows it brings, where left to itself it would
// fall to the page's body. The control keeps it while its page loads (it is marked busy, not
// disabled, which would drop the focus) and when the page fails, so Enter asks again. When the
// listing's last page takes the control away with the focus on it, the focus moves to the first
// row that page brought. When the last row shown goes (trashed) while the listing goes on, the
// control takes it. A row that goes among others is left to useFocusStays, which runs first.
// Spread the props on an element around the table that stays while the control goes.
export function useMoreKeepsFocus(keys: readonly string[]) {
  const stopWaiting = useRef(() => {});
  useLayoutEffect(() => () => stopWaiting.current(), []);
  return useFocusLeaving(
    keys,
    (event) => ({ element: event.target as HTMLElement, around: event.currentTarget }),
    (gone, before, after) => {
      const list = gone.around.querySelector<HTMLElement>(LIST);
      if (!list) return;
      if (gone.element.matches(MORE_CONTROL)) {
        const earlier = new Set(before);
        const key = after.find((shownKey) => !earlier.has(shownKey));
        if (key === undefined) return;
        stopWaiting.current();
        stopWaiting.current = focusRowWhenDrawn(list, key);
      } else if (after.length === 0) {
        gone.around.querySelector<HTMLElement>(MORE_CONTROL)?.focus();
      }
    },
  );
}
