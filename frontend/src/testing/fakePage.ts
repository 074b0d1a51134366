import { cleanup } from "./library";
import { afterEach, beforeEach, vi } from "vitest";
import { FakeBridge } from "./fakeBridge";

// Each test gets fake timers, empty storage and a fresh fake bridge; the page is torn down after.
export function useFakePage(): { bridge: FakeBridge } {
  const page = {} as { bridge: FakeBridge };
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
    sessionStorage.clear();
    page.bridge = new FakeBridge().install();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    delete document.documentElement.dataset.theme;
  });
  return page;
}
