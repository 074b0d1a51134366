// What the keyboard's Tab reaches: the page's controls that are enabled and not hidden by markup.
const FOCUSABLE = ["button", "input", "select", "textarea", "a[href]", "[tabindex]"].join(",");

export function inTabOrder(element: HTMLElement): boolean {
  if (element.matches(":disabled") || element.tabIndex < 0) return false;
  if (element instanceof HTMLInputElement && element.type === "hidden") return false;
  return element.closest("[hidden], [inert]") === null;
}

export function focusableIn(card: HTMLElement): HTMLElement[] {
  return [...card.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(inTabOrder);
}
