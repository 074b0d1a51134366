import { focusableIn } from "./modalKeyboard";

// How the page's lists name their items: each item's element carries its key in one attribute, and
// the list's element carries another, so that a list nested in an item (a package's file rows) keeps
// its items apart from those of the list around it.
export const LIST_ATTRIBUTE = "data-list";
export const ITEM_ATTRIBUTE = "data-list-item";

const OWN_LIST = `[${LIST_ATTRIBUTE}]`;

function belongsTo(list: Element, item: Element): boolean {
  return item.parentElement?.closest(OWN_LIST) === list;
}

// The item of `list` that holds `element`, or null when the element lies outside every item.
export function itemOf(list: Element, element: Element | null): HTMLElement | null {
  for (let node = element; node && node !== list; node = node.parentElement) {
    if (node instanceof HTMLElement && node.hasAttribute(ITEM_ATTRIBUTE) && belongsTo(list, node)) return node;
  }
  return null;
}

export function keyOfItem(item: Element): string {
  return item.getAttribute(ITEM_ATTRIBUTE) ?? "";
}

// The drawn item of `list` with this key.
export function itemWithKey(list: Element, key: string): HTMLElement | null {
  for (const item of list.querySelectorAll<HTMLElement>(`[${ITEM_ATTRIBUTE}]`)) {
    if (keyOfItem(item) === key && belongsTo(list, item)) return item;
  }
  return null;
}

// The control of `item` that stands where `control` stood in its own item: the one with the same
// tooltip, else the one at the same place among the item's controls, else its first, else the item
// itself (also when `control` was an item). `index` is that place, read while `control`'s item was
// still drawn.
export function sameControlIn(item: HTMLElement, control: HTMLElement, index: number): HTMLElement {
  if (control.hasAttribute(ITEM_ATTRIBUTE)) return item;
  const controls = focusableIn(item);
  return (
    controls.find((other) => control.title !== "" && other.title === control.title) ??
    controls[index] ??
    controls[0] ??
    item
  );
}
