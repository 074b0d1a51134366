import { act, render } from "./library";
import { vi } from "vitest";
import { RootView } from "../frame/RootView";

// Lets the page's promises and due timers run, under fake timers.
export async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

export async function renderRoot() {
  const view = render(<RootView />);
  await advance(0);
  return view;
}
