import { afterEach, describe, expect, it } from "vitest";
import indexHtml from "../../index.html?raw";
import earlyTheme from "../../public/early-theme.js?raw";
import { THEME_KEY, themeFromStorage } from "./theme";

afterEach(() => {
  localStorage.clear();
  delete document.documentElement.dataset.theme;
});

describe("the theme before the first paint", () => {
  it("is set by a plain script in the head, ahead of everything the page loads", () => {
    const page = new DOMParser().parseFromString(indexHtml, "text/html");
    const first = page.head.querySelector("script, link[rel=stylesheet]")!;
    expect(first.getAttribute("src")).toBe("/early-theme.js");
    // A module, deferred or async script would run after the first paint.
    expect(["type", "defer", "async"].filter((name) => first.hasAttribute(name))).toEqual([]);
  });

  it.each([null, "light", "dark", "Light", "sepia"])("stored %s gives the page's own choice", (stored) => {
    if (stored !== null) localStorage.setItem(THEME_KEY, stored);
    new Function(earlyTheme)();
    expect(document.documentElement.dataset.theme).toBe(themeFromStorage(stored));
  });
});
