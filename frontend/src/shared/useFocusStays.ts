import { itemOf, itemWithKey, keyOfItem } from "./listItems";
import { focusableIn } from "./focusable";
import { useFocusLeaving } from "./useFocusLeaving";

// The element around a list that the focus goes to when the list has no item left to take it:
// the list's heading or its main action.
const HOME = "[data-list-home]";

interface Held {
  element: HTMLElement;
  // The key of the item that holds it.
  key: string;
  list: HTMLElement;
  // The list and the elements around it, innermost first, to find its home once it has gone.
  around: HTMLElement[];
}

function aroundOf(list: HTMLElement): HTMLElement[] {
  const around: HTMLElement[] = [];
  for (let element: HTMLElement | null = list; element && element !== document.body; element = element.parentElement)
    around.push(element);
  return around;
}

// The control of `item` that does what `gone` did (the same tooltip, else the same kind), else its
// first control, else the item itself.
function likeIn(item: HTMLElement, gone: HTMLElement): HTMLElement {
  const controls = focusableIn(item);
  return (
    controls.find((control) => gone.title !== "" && control.title === gone.title) ??
    controls.find((control) => control.className === gone.className) ??
    controls[0] ??
    item
  );
}

// The item that came after the one that went, else the one before it, among those still there.
// One that is not drawn (a windowed list) leaves the focus with the list itself.
function neighbourOf(held: Held, before: readonly string[], after: readonly string[]): HTMLElement | null {
  if (!held.list.isConnected) return null;
  const left = new Set(after);
  const at = before.indexOf(held.key);
  if (at < 0) return null;
  let next = before.slice(at + 1).find((key) => left.has(key));
  for (let i = at - 1; next === undefined && i >= 0; i--) if (left.has(before[i])) next = before[i];
  if (next === undefined) return null;
  const item = itemWithKey(held.list, next);
  return item ? likeIn(item, held.element) : held.list;
}

// When the focused element leaves the page with its item (a removed task or package, a trashed
// Drive item), the focus moves to the item that came after it in the same list, else the one
// before it, else the list's home, as WAI-ARIA's practices describe: left to itself it falls to the
// page's body, and a keyboard user starts again from the top. One rule for every list: the list
// names its items as listItems.ts says, passes their keys in order (those not drawn too), spreads
// `listProps` on its element, and marks its home with `data-list-home`. The component that calls
// this must stay in the page when the list itself goes, and draw again when an item goes.
export function useFocusStays(keys: readonly string[]) {
  return useFocusLeaving<Held>(
    keys,
    (event) => {
      const list = event.currentTarget;
      const element = event.target as HTMLElement;
      const item = itemOf(list, element);
      return item ? { element, key: keyOfItem(item), list, around: aroundOf(list) } : null;
    },
    (gone, before, after) => {
      // An item still listed drew its control anew, or scrolled out of a windowed list: no removal.
      if (gone.element.isConnected || after.includes(gone.key)) return;
      const home = () => gone.around.find((element) => element.isConnected)?.querySelector<HTMLElement>(HOME);
      (neighbourOf(gone, before, after) ?? home())?.focus();
    },
  );
}
