// A user's steps through the whole root view at a cost that does not grow with the machine's
// load more than it must. jsdom has none of the page's style sheets, so the two costliest
// checks of Testing Library can see nothing there anyway: whether an element is hidden by its
// styles (every role query walks each element's computed style) and whether it takes pointer
// events (every click does). Fields are filled in one step where typing key by key is not what a
// test is about.
import { configure, fireEvent } from "./library";
import userEvent, { PointerEventsCheckLevel } from "@testing-library/user-event";
import { vi } from "vitest";

// Role queries skip the style walk (they would then also find elements hidden by markup, which
// no screen has: only icons carry aria-hidden). Set for every test file that imports this.
configure({ defaultHidden: true });

// A user under fake timers, with no pause between steps.
export function fakeTimerUser() {
  return userEvent.setup({
    delay: null,
    pointerEventsCheck: PointerEventsCheckLevel.Never,
    advanceTimers: vi.advanceTimersByTime,
  });
}

export function fill(field: HTMLElement, text: string) {
  fireEvent.change(field, { target: { value: text } });
}
