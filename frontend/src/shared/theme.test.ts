import { afterEach, describe, expect, it } from "vitest";
import indexHtml from "../../index.html?raw";
import earlyTheme from "../../public/early-start.js?raw";
import { applyTheme, THEME_KEY, themeFromStorage } from "./theme";

afterEach(() => {
  localStorage.clear();
  delete document.documentElement.dataset.theme;
});

describe("the theme before the first paint", () => {
  it("is set by a deferred script in the head, ahead of everything the page loads", () => {
    const page = new DOMParser().parseFromString(indexHtml, "text/html");
    const first = page.head.querySelector("script, link[rel=stylesheet]")!;
    expect(first.getAttribute("src")).toBe("/early-start.js");
    // Deferred, it runs before the entry module, which draws the first frame; a module or an async
    // script could run after it.
    expect(["type", "defer", "async"].filter((name) => first.hasAttribute(name))).toEqual(["defer"]);
  });

  it.each([null, "light", "dark", "Light", "sepia"])("stored %s gives the page's own choice, stored back", (stored) => {
    if (stored !== null) localStorage.setItem(THEME_KEY, stored);
    new Function(earlyTheme)();
    expect(document.documentElement.dataset.theme).toBe(themeFromStorage(stored));
    expect(localStorage.getItem(THEME_KEY)).toBe(themeFromStorage(stored));
  });

  it("is left alone by the page, which stores only a change", () => {
    localStorage.setItem(THEME_KEY, "dark");
    new Function(earlyTheme)();
    // Written after the early step, as a test driving the window does; the page keeps it.
    localStorage.setItem(THEME_KEY, "light");
    applyTheme("dark");
    expect(localStorage.getItem(THEME_KEY)).toBe("light");
    applyTheme("light");
    expect(document.documentElement.dataset.theme).toBe("light");
  });
});
