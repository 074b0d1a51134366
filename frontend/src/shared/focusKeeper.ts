// Where the keyboard's focus goes when the control that holds it is disabled, replaced or taken
// out of the page. Left to the engine it falls to the page's body (or stays on a disabled
// control): Enter and Space then do nothing, and Tab starts again from the window's first
// control. One keeper follows the focus for the whole page. The rules for a list's own items
// (useFocusStays, useMoreKeepsFocus) and a dialog's return to its opener come first; what they
// leave, the keeper gives to the nearest home around the control: a list that takes the focus, a
// card or the window's main content, never an action, so that the next Enter does nothing unseen.
// A home that waits (a dialog's card while its button is busy, the explorer's card while a
// folder loads) hands the focus back to the control when it returns, or to the list once one is
// drawn, and meanwhile Tab goes on from where the control stands.

import { focusableIn } from "./focusable";
import { pageStep } from "./listPaging";

// A home is marked by this attribute. It takes the focus only while the keeper puts it there: a
// click on it that hits no control leaves the focus on the page, so that the engine's scroll keys
// scroll the view under the pointer; a home holding the focus would take them and scroll nothing.
// A home marked "list" (the explorer's card) holds it for the list drawn inside it, and hands it
// to the list once drawn. A home names itself and its role for a screen reader.
export const FOCUS_HOME = "data-focus-home";
const LISTS = "[data-list][tabindex]";
const HOMES = `[${FOCUS_HOME}], ${LISTS}`;

// The dialogs open on the page, the topmost last (see modalKeyboard.ts): the focus never leaves
// the topmost one.
export const openDialogs: HTMLElement[] = [];

interface Spot {
  element: HTMLElement;
  // What the control read when it took the focus: the renderer may reuse its element for another
  // control in the same place (the sign-in button becomes "Disconnect"), which is not a return.
  label: string;
  // The elements around it, innermost first, to find its home once it has gone.
  around: HTMLElement[];
}

interface Home {
  target: HTMLElement;
  // The home holds the focus only until the control comes back or a list is drawn in it.
  waiting: boolean;
}

function labelOf(element: HTMLElement): string {
  return element.getAttribute("aria-label") ?? (element.title || (element.textContent ?? "").trim());
}

export function spotOf(element: HTMLElement): Spot {
  const around: HTMLElement[] = [];
  for (let node = element.parentElement; node && node !== document.body; node = node.parentElement) around.push(node);
  return { element, label: labelOf(element), around };
}

// Drawn: no box of it or around it is display: none, and it is not invisible. Styles only, no
// layout: this runs after every drawing while a control is focused.
function drawn(element: HTMLElement): boolean {
  if (getComputedStyle(element).visibility === "hidden") return false;
  for (let node: HTMLElement | null = element; node; node = node.parentElement)
    if (getComputedStyle(node).display === "none") return false;
  return true;
}

function enabled(element: HTMLElement): boolean {
  return element.isConnected && !element.matches(":disabled") && element.closest("[hidden], [inert]") === null;
}

function usable(element: HTMLElement): boolean {
  return enabled(element) && drawn(element);
}

function inView(element: HTMLElement): boolean {
  const box = element.getBoundingClientRect();
  return box.bottom >= 0 && box.right >= 0 && box.top <= window.innerHeight && box.left <= window.innerWidth;
}

function fell(active: Element | null): boolean {
  return active === null || active === document.body;
}

function topDialog(): HTMLElement | null {
  return openDialogs.at(-1) ?? null;
}

// The control itself when it is back as it was; else the first home in view inside the innermost
// element around it that is still on the page, else that element when it is a home itself; and
// never outside the topmost dialog.
function homeOf(spot: Spot): Home | null {
  const dialog = topDialog();
  const allowed = (element: HTMLElement) => !dialog || dialog.contains(element);
  if (usable(spot.element) && labelOf(spot.element) === spot.label && allowed(spot.element))
    return { target: spot.element, waiting: false };
  const shown = (home: HTMLElement) => allowed(home) && usable(home) && inView(home);
  const forList = (home: HTMLElement, waiting: boolean): Home => {
    if (home.getAttribute(FOCUS_HOME) !== "list") return { target: home, waiting };
    const list = [...home.querySelectorAll<HTMLElement>(LISTS)].find(shown);
    return list ? { target: list, waiting: false } : { target: home, waiting: true };
  };
  for (const level of spot.around) {
    if (!level.isConnected) continue;
    const inner = [...level.querySelectorAll<HTMLElement>(HOMES)].find(shown);
    if (inner) return forList(inner, false);
    if (level.matches(HOMES) && allowed(level) && usable(level)) return forList(level, true);
  }
  return dialog ? { target: dialog, waiting: true } : null;
}

let spot: Spot | null = null;
// The home the keeper gave the focus to, while it may still hand it on.
let waitingOn: HTMLElement | null = null;
let placing = false;

// A home takes the focus for as long as it holds it: its tabindex goes when the focus leaves it,
// not when the window loses the focus (the home keeps it then, and has it again on return).
function makeFocusable(home: HTMLElement) {
  if (!home.hasAttribute(FOCUS_HOME) || home.hasAttribute("tabindex")) return;
  home.tabIndex = -1;
  const onBlur = () =>
    queueMicrotask(() => {
      if (document.activeElement === home) return;
      home.removeEventListener("blur", onBlur);
      home.removeAttribute("tabindex");
    });
  home.addEventListener("blur", onBlur);
}

function focusOn(home: Home, back: boolean) {
  makeFocusable(home.target);
  placing = true;
  try {
    // A control that comes back is shown; a home is in view already, and a list's own view must
    // not move for it.
    home.target.focus({ preventScroll: !back });
  } finally {
    placing = false;
  }
  if (document.activeElement !== home.target && home.target.hasAttribute(FOCUS_HOME))
    home.target.removeAttribute("tabindex");
  // A control still on the page but disabled or hidden may come back; one that went, or that the
  // renderer made into another control, does not.
  const mayReturn = spot !== null && home.target !== spot.element && spot.element.isConnected && !usable(spot.element);
  waitingOn = home.waiting || mayReturn ? home.target : null;
}

// After a drawing, or once the focus has left an element: moves the focus if its control went.
function check() {
  if (!spot) return;
  const active = document.activeElement;
  const holder = waitingOn ?? spot.element;
  // Someone else moved the focus (its focusin said so), or the control still holds it.
  if (active !== holder && !fell(active)) return;
  if (!waitingOn && usable(spot.element)) return;
  const home = homeOf(spot);
  if (!home) return;
  if (home.target !== active) focusOn(home, home.target === spot.element);
  else if (!home.waiting && !spot.element.isConnected) waitingOn = null;
}

function onFocusIn(event: FocusEvent) {
  if (placing || !(event.target instanceof HTMLElement)) return;
  spot = spotOf(event.target);
  waitingOn = null;
}

function onFocusOut(event: FocusEvent) {
  // The focus moving to another element says so with that element's focusin.
  if (event.relatedTarget !== null) return;
  const left = event.target;
  queueMicrotask(() => {
    const active = document.activeElement;
    // The window itself lost the focus (the element keeps it), or something else took it.
    if (active === left || !fell(active)) return;
    // Let go on purpose (a click on the page): nothing is held any more.
    if (left instanceof HTMLElement && usable(left)) {
      spot = null;
      waitingOn = null;
      return;
    }
    check();
  });
}

const LINE_STEP = 40;

// How far a scroll key moves a view, as the engine's own keys do: a line, a page (Space too, up
// with Shift), or to an end. Null for any other key.
function scrollStep(event: KeyboardEvent, view: HTMLElement): number | null {
  if (event.altKey || event.ctrlKey || event.metaKey) return null;
  const page = pageStep({ top: 0, bottom: view.clientHeight });
  switch (event.key) {
    case "ArrowDown":
      return LINE_STEP;
    case "ArrowUp":
      return -LINE_STEP;
    case "PageDown":
      return page;
    case "PageUp":
      return -page;
    case " ":
      return event.shiftKey ? -page : page;
    case "End":
      return view.scrollHeight;
    case "Home":
      return -view.scrollHeight;
    default:
      return null;
  }
}

const scrolls = (element: HTMLElement) =>
  element.scrollHeight > element.clientHeight && /auto|scroll/.test(getComputedStyle(element).overflowY);

// The view a home shows: itself when it scrolls, else the first view inside it that scrolls.
function viewOf(home: HTMLElement): HTMLElement | null {
  const walker = document.createTreeWalker(home, NodeFilter.SHOW_ELEMENT);
  for (let node: Node | null = home; node; node = walker.nextNode())
    if (node instanceof HTMLElement && scrolls(node) && drawn(node)) return node;
  return null;
}

// The engine scrolls from the focused element and finds nothing to scroll from a home around the
// view: where the focus rests on a home, its scroll keys scroll the view inside it.
function scrollHome(event: KeyboardEvent) {
  const home = event.target;
  if (!(home instanceof HTMLElement) || home !== document.activeElement || !home.hasAttribute(FOCUS_HOME)) return;
  const view = viewOf(home);
  const step = view && scrollStep(event, view);
  if (!view || step === null) return;
  event.preventDefault();
  view.scrollBy({ top: step });
}

// Tab from a home that holds the focus for a busy control goes on from that control, as if it
// still had the focus: to the control after it, or with Shift before it, in its dialog or page.
function onKeyDown(event: KeyboardEvent) {
  if (event.defaultPrevented) return;
  if (event.key !== "Tab" && event.code !== "Tab") {
    scrollHome(event);
    return;
  }
  if (!spot || !waitingOn || document.activeElement !== waitingOn || !spot.element.isConnected) return;
  const from = spot.element;
  const controls = focusableIn(topDialog() ?? document.body).filter((control) => control !== from && drawn(control));
  const side = event.shiftKey ? Node.DOCUMENT_POSITION_PRECEDING : Node.DOCUMENT_POSITION_FOLLOWING;
  const beyond = controls.filter((control) => from.compareDocumentPosition(control) & side);
  // Past the first or the last control, round to the other end, as the dialogs' Tab does.
  const next = event.shiftKey ? (beyond.at(-1) ?? controls.at(-1)) : (beyond[0] ?? controls[0]);
  if (!next) return;
  event.preventDefault();
  next.focus();
}

// Gives the focus back to `to` (taken with spotOf), or when it has gone or become another control,
// to its home: a dialog's return to its opener.
export function focusBack(to: Spot) {
  spot = to;
  waitingOn = null;
  const home = homeOf(to);
  if (home) focusOn(home, home.target === to.element);
}

// Follows the focus on the page until the returned function is called.
export function startFocusKeeper(root: HTMLElement): () => void {
  const observer = new MutationObserver(check);
  observer.observe(root, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ["disabled", "hidden", "inert", "class", "style"],
  });
  document.addEventListener("focusin", onFocusIn, true);
  document.addEventListener("focusout", onFocusOut, true);
  document.addEventListener("keydown", onKeyDown, true);
  if (document.activeElement instanceof HTMLElement && !fell(document.activeElement))
    spot = spotOf(document.activeElement);
  return () => {
    observer.disconnect();
    document.removeEventListener("focusin", onFocusIn, true);
    document.removeEventListener("focusout", onFocusOut, true);
    document.removeEventListener("keydown", onKeyDown, true);
    spot = null;
    waitingOn = null;
  };
}
