import { fireEvent, render, screen } from "../testing/library";
import { options } from "preact";
import { describe, expect, it, vi } from "vitest";
import earlyStart from "../../public/early-start.js?raw";
import { firstFrameValues } from "../root/firstFrame";
import { askFirstSnapshotEarly } from "../root/snapshotPoll";
import { askStartupValuesEarly } from "../root/startupLoad";
import { DRAW_TIMES_KEY } from "../root/useRootState";
import { useFakePage } from "../testing/fakePage";
import { advance, renderRoot } from "../testing/renderRoot";
import { RootView } from "./RootView";

const page = useFakePage();

const badge = (tab: string) =>
  document.querySelector(`.nav-item[data-tab="${tab}"] .nav-badge`)?.textContent;
const task = (id: string, status = "queued") => ({ id, name: id, status });

describe("snapshot poll", () => {
  it("asks with revision 0 first, then every 300 ms with the last revision", async () => {
    page.bridge.setSnapshot({ downloads: [task("a")], uploads: [task("u"), task("v")] });
    await renderRoot();
    expect(page.bridge.callsOf("get_transfer_snapshot")[0]).toEqual({ revision: 0 });
    expect(badge("downloads")).toBe("1");
    expect(badge("uploads")).toBe("2");
    await advance(300);
    expect(page.bridge.callsOf("get_transfer_snapshot")[1]).toEqual({ revision: 2 });
    page.bridge.setSnapshot({ downloads: [task("a"), task("b", "completed")], uploads: [] });
    await advance(300);
    expect(badge("downloads")).toBe("2");
    expect(badge("uploads")).toBe("0");
  });

  it("skips a tick while a poll is unanswered: two polls never overlap", async () => {
    let answer: (value: unknown) => void = () => {};
    page.bridge.answer("get_transfer_snapshot", () => new Promise((resolve) => (answer = resolve)));
    await renderRoot();
    await advance(1000);
    expect(page.bridge.callsOf("get_transfer_snapshot")).toHaveLength(1);
    answer({ revision: 3, downloads: [task("late")], uploads: [] });
    await advance(300);
    expect(page.bridge.callsOf("get_transfer_snapshot")).toHaveLength(2);
    expect(badge("downloads")).toBe("1");
  });

  it("never lets an older snapshot replace a newer one", async () => {
    const answers = [
      { revision: 9, downloads: [task("new1"), task("new2")], uploads: [] },
      { revision: 4, downloads: [], uploads: [] },
      null,
    ];
    page.bridge.answer("get_transfer_snapshot", () => answers.shift() ?? null);
    await renderRoot();
    await advance(600);
    expect(badge("downloads")).toBe("2");
    expect(page.bridge.callsOf("get_transfer_snapshot").at(-1)).toEqual({ revision: 9 });
  });

  it.each([
    [false, 0],
    [true, 3],
  ])("with draw times asked: %s, three later snapshots leave %i measures", async (asked, measures) => {
    if (asked) sessionStorage.setItem(DRAW_TIMES_KEY, "1");
    const measure = vi.spyOn(performance, "measure");
    const mark = vi.spyOn(performance, "mark");
    page.bridge.setSnapshot({ downloads: [task("a")], uploads: [] });
    await renderRoot();
    for (const id of ["b", "c", "d"]) {
      page.bridge.setSnapshot({ downloads: [task(id)], uploads: [] });
      await advance(300);
    }
    expect(badge("downloads")).toBe("1");
    const named = (spy: typeof mark | typeof measure, name: string) => spy.mock.calls.filter(([n]) => n === name);
    expect(named(measure, "vantoria:snapshot-drawn")).toHaveLength(measures);
    expect(named(mark, "vantoria:first-drawn")).toHaveLength(1);
  });

  it("keeps lists and revision when a poll fails, and asks again", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    page.bridge.setSnapshot({ downloads: [task("a")], uploads: [] });
    await renderRoot();
    page.bridge.answer("get_transfer_snapshot", () => {
      throw "busy";
    });
    await advance(300);
    expect(badge("downloads")).toBe("1");
    expect(errors).toHaveBeenCalledWith("Could not read transfer state:", "busy");
    await advance(300);
    expect(page.bridge.callsOf("get_transfer_snapshot").at(-1)).toEqual({ revision: 2 });
  });
});

describe("an idle window", () => {
  // Counts every component the renderer draws and every change to the page's elements.
  function watchDrawing() {
    const before = options.diffed;
    let drawn = 0;
    options.diffed = (vnode) => {
      if (typeof vnode.type === "function") drawn += 1;
      before?.(vnode);
    };
    const changes: MutationRecord[] = [];
    const observer = new MutationObserver((records) => changes.push(...records));
    observer.observe(document.body, { attributes: true, characterData: true, childList: true, subtree: true });
    return {
      stop() {
        options.diffed = before;
        changes.push(...observer.takeRecords());
        observer.disconnect();
        return { drawn, changes: changes.length };
      },
    };
  }

  it.each(["Downloads", "Uploads"])("draws nothing on the %s tab over seconds of samplers and polls", async (tab) => {
    const paused = (id: string) => ({ ...task(id, "paused"), folder_name: "P", package_id: "p", speed: 0 });
    page.bridge.setSnapshot({ downloads: [paused("a"), paused("b"), task("c", "failed")], uploads: [paused("u")] });
    await renderRoot();
    fireEvent.click(screen.getByText(tab, { selector: ".nav-item span" }));
    await advance(1500);
    const watch = watchDrawing();
    await advance(2000);
    expect(watch.stop()).toEqual({ drawn: 0, changes: 0 });
    expect(page.bridge.callsOf("get_transfer_snapshot").length).toBeGreaterThan(6);
  });
});

describe("start-up load", () => {
  it("applies the four values together", async () => {
    localStorage.setItem("vantoria_download_dir", "/stored");
    page.bridge.answer("get_current_user", () => ({ name: "ana", email: "ana@example.test", auth_method: "cookie" }));
    page.bridge.answer("get_max_concurrent_downloads", () => 3);
    await renderRoot();
    expect(page.bridge.callsOf("get_default_download_dir")).toHaveLength(0);
    expect(screen.getByText("ana@example.test")).toBeTruthy();
    expect(screen.getByText("Cookie")).toBeTruthy();
    // 3 is not offered by the picker; it is shown as it is and not changed.
    expect((document.querySelector(".concurrency-select") as HTMLSelectElement).value).toBe("3");
  });

  it("applies none of them when one fails", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.setItem("vantoria_download_dir", "/stored");
    page.bridge.answer("get_current_user", () => ({ name: "ana" }));
    page.bridge.answer("get_max_concurrent_downloads", () => 8);
    page.bridge.answer("get_max_concurrent_uploads", () => {
      throw "no such command";
    });
    await renderRoot();
    expect(screen.getByText("Sign In with Google")).toBeTruthy();
    expect((document.querySelector(".concurrency-select") as HTMLSelectElement).value).toBe("4");
    fireEvent.click(screen.getByText("Settings", { selector: ".nav-item span" }));
    expect((document.querySelector(".settings-path-input") as HTMLInputElement).value).toBe("");
    expect(errors).toHaveBeenCalledWith("Initialization error:", "no such command");
  });

  it("takes the answers the head asked for and asks nothing twice", async () => {
    page.bridge.answer("get_current_user", () => ({ name: "ana", email: "ana@example.test" }));
    page.bridge.setSnapshot({ downloads: [task("a"), task("b")], uploads: [] });
    new Function(earlyStart)();
    expect(page.bridge.calls).toHaveLength(5);
    try {
      askStartupValuesEarly();
      askFirstSnapshotEarly();
    } finally {
      Reflect.deleteProperty(window, "__vantoriaEarlyAnswers");
    }
    expect(page.bridge.calls.map((call) => call.command).sort()).toEqual([
      "get_current_user",
      "get_default_download_dir",
      "get_max_concurrent_downloads",
      "get_max_concurrent_uploads",
      "get_transfer_snapshot",
    ]);
    await renderRoot();
    expect(screen.getByText("ana@example.test")).toBeTruthy();
    expect(badge("downloads")).toBe("2");
    expect(page.bridge.calls).toHaveLength(5);
    await advance(300);
    expect(page.bridge.callsOf("get_transfer_snapshot")).toEqual([{ revision: 0 }, { revision: 2 }]);
    expect(page.bridge.callsOf("get_current_user")).toHaveLength(1);
  });

  it("draws the answers in the first frame, and polls on from the revision shown", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    page.bridge.answer("get_current_user", () => ({ name: "ana", email: "ana@example.test" }));
    page.bridge.setSnapshot({ downloads: [task("a"), task("b")], uploads: [task("u")] });
    const first = await firstFrameValues(askStartupValuesEarly(), askFirstSnapshotEarly());
    render(<RootView first={first} />);
    // No promise or timer has run since the render: this is the first frame.
    expect(screen.getByText("ana@example.test")).toBeTruthy();
    expect(badge("downloads")).toBe("2");
    expect(badge("uploads")).toBe("1");
    await advance(0);
    expect(page.bridge.callsOf("get_transfer_snapshot")).toEqual([{ revision: 0 }, { revision: 2 }]);
    expect(page.bridge.callsOf("get_current_user")).toHaveLength(1);
    expect(errors).not.toHaveBeenCalled();
  });

  it("reports a start-up failure after a first frame drawn without the values", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    page.bridge.answer("get_max_concurrent_uploads", () => {
      throw "no such command";
    });
    const first = await firstFrameValues(askStartupValuesEarly(), askFirstSnapshotEarly());
    expect(first.startup).toBeNull();
    render(<RootView first={first} />);
    await advance(0);
    expect(screen.getByText("Sign In with Google")).toBeTruthy();
    expect(errors).toHaveBeenCalledWith("Initialization error:", "no such command");
  });

  it("asks for the default folder when the stored one is empty", async () => {
    localStorage.setItem("vantoria_download_dir", "");
    await renderRoot();
    expect(page.bridge.callsOf("get_default_download_dir")).toHaveLength(1);
  });
});

describe("theme", () => {
  it.each([
    [null, "dark"],
    ["light", "light"],
    ["Light", "dark"],
    ["sepia", "dark"],
  ])("stored %s gives %s and is written back", async (stored, theme) => {
    if (stored !== null) localStorage.setItem("vantoria_theme", stored);
    await renderRoot();
    expect(document.documentElement.dataset.theme).toBe(theme);
    expect(localStorage.getItem("vantoria_theme")).toBe(theme);
  });

  it("switches from the top bar and the Settings pills alike", async () => {
    await renderRoot();
    fireEvent.click(screen.getByTitle("Switch to Light Mode"));
    expect(localStorage.getItem("vantoria_theme")).toBe("light");
    expect(document.documentElement.dataset.theme).toBe("light");
    fireEvent.click(screen.getByText("Settings", { selector: ".nav-item span" }));
    expect(document.querySelector(".theme-pill.active")?.textContent).toBe("Light");
    fireEvent.click(screen.getByText("Midnight Dark"));
    expect(localStorage.getItem("vantoria_theme")).toBe("dark");
    expect(screen.getByTitle("Switch to Light Mode")).toBeTruthy();
  });
});

describe("toasts, alert, sign-out and the user card", () => {
  it("each toast leaves 4500 ms after its own start; dismissing one leaves the other", async () => {
    await renderRoot();
    window.alert("first");
    await advance(1000);
    window.alert("second");
    window.alert("third");
    await advance(0);
    expect(document.querySelectorAll(".app-toast-card.toast-info")).toHaveLength(3);
    fireEvent.click(screen.getAllByTitle("Dismiss")[2]);
    await advance(3500);
    expect(screen.queryByText("first")).toBeNull();
    expect(screen.getByText("second")).toBeTruthy();
    await advance(1000);
    expect(document.querySelector(".app-toast-card")).toBeNull();
  });

  it("signs out at once and keeps the user on failure", async () => {
    page.bridge.answer("get_current_user", () => ({ name: "ana", email: "a@x" }));
    page.bridge.answer("logout_google", () => {
      throw "locked";
    });
    await renderRoot();
    fireEvent.click(screen.getByTitle("Disconnect"));
    await advance(0);
    expect(screen.getByText("Logout error: locked")).toBeTruthy();
    expect(screen.getByText("a@x")).toBeTruthy();
    page.bridge.answer("logout_google", () => null);
    fireEvent.click(screen.getByTitle("Disconnect"));
    await advance(0);
    expect(screen.getByText("Signed out of Google")).toBeTruthy();
    expect(screen.getByText("Sign In with Google")).toBeTruthy();
  });

  it.each([
    [{ name: "ana", email: "a@x", picture: "https://pics.example.test/ana.png" }, "img", ""],
    [{ name: "ana", email: "a@x", picture: "http://pics.example.test/ana.png" }, "initials", "A"],
    [{ name: "", email: "erin@x" }, "initials", "E"],
    [{}, "initials", "U"],
  ])("user %j shows %s %s", async (user, kind, initials) => {
    page.bridge.answer("get_current_user", () => user);
    await renderRoot();
    if (kind === "img") {
      const image = document.querySelector(".user-avatar") as HTMLImageElement;
      expect(image.src).toBe("https://pics.example.test/ana.png");
      fireEvent.error(image);
      expect(document.querySelector(".user-avatar")).toBeNull();
      expect(document.querySelector(".user-avatar-initials")?.textContent).toBe("A");
    } else {
      expect(document.querySelector(".user-avatar")).toBeNull();
      expect(document.querySelector(".user-avatar-initials")?.textContent).toBe(initials);
    }
  });

  it("cancels the context menu except in text fields", async () => {
    await renderRoot();
    const outside = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.querySelector(".brand")?.dispatchEvent(outside);
    expect(outside.defaultPrevented).toBe(true);
    fireEvent.click(screen.getByText("Settings", { selector: ".nav-item span" }));
    const inField = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.querySelector(".settings-path-input")?.dispatchEvent(inField);
    expect(inField.defaultPrevented).toBe(false);
  });
});
