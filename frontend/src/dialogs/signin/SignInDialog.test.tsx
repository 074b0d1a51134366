// @vitest-environment jsdom
import { act, cleanup, render, screen } from "../../testing/library";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { RootView } from "../../frame/RootView";
import { fakeTimerUser, fill } from "../../testing/userSteps";
import { deferred, FakeBridge } from "../../testing/fakeBridge";
import { INVALID_EMAIL, MISSING_COOKIES } from "./useSignIn";

let bridge: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  bridge = new FakeBridge().install();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const user = fakeTimerUser;

async function openDialog(u: ReturnType<typeof user>) {
  render(<RootView />);
  await u.click(await screen.findByRole("button", { name: "Sign In with Google" }));
  return screen.getByRole("dialog", { name: "Connect Google Account" });
}

describe("cookie sign-in", () => {
  test("checks the fields, sends them trimmed, and keeps the e-mail but not the cookies", async () => {
    const u = user();
    bridge.answer("login_with_cookies", () => ({ email: "dana@example.test", name: "Dana" }));
    await openDialog(u);
    await u.click(screen.getByRole("tab", { name: "Cookie Login" }));
    const connect = screen.getByRole("button", { name: "Connect with Cookies" });

    await u.click(connect);
    expect(screen.getByRole("alert")).toHaveProperty("textContent", INVALID_EMAIL);
    fill(screen.getByLabelText(/Google Account Email/), "  Dana@Example.TEST ");
    expect(screen.queryByRole("alert")).toBeNull();
    await u.click(connect);
    expect(screen.getByRole("alert").textContent).toBe(MISSING_COOKIES);
    expect(bridge.callsOf("login_with_cookies")).toHaveLength(0);

    fill(screen.getByLabelText(/Session Cookies/), "  SID=abcdefgh12345678  ");
    await u.click(connect);
    expect(bridge.callsOf("login_with_cookies")).toEqual([
      { email: "dana@example.test", cookies: "SID=abcdefgh12345678" },
    ]);
    expect(await screen.findByText("Successfully connected via cookies as dana@example.test")).toBeTruthy();
    expect(screen.queryByRole("dialog", { name: "Connect Google Account" })).toBeNull();

    // Signed out and reopened: the cookie tab, the e-mail as typed, the cookie field empty.
    bridge.answer("logout_google", () => null);
    await u.click(screen.getByTitle("Disconnect"));
    await u.click(await screen.findByRole("button", { name: "Sign In with Google" }));
    expect(screen.getByRole("tab", { name: "Cookie Login", selected: true })).toBeTruthy();
    expect(screen.getByLabelText(/Google Account Email/)).toHaveProperty("value", "  Dana@Example.TEST ");
    expect(screen.getByLabelText(/Session Cookies/)).toHaveProperty("value", "");
  });

  test("a refusal is shown in the dialog with the cookie values masked, and no toast", async () => {
    const u = user();
    const refusal = deferred();
    bridge.answer("login_with_cookies", () => refusal.promise);
    await openDialog(u);
    await u.click(screen.getByRole("tab", { name: "Cookie Login" }));
    fill(screen.getByLabelText(/Google Account Email/), "dana@example.test");
    fill(screen.getByLabelText(/Session Cookies/), "SID=secretSIDvalue99");
    await u.click(screen.getByRole("button", { name: "Connect with Cookies" }));

    // Busy: the fields and every way out are disabled while the cookies are checked.
    expect(screen.getByRole("button", { name: "Verifying with Google..." })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Cancel" })).toHaveProperty("disabled", true);
    expect(screen.getByLabelText(/Session Cookies/)).toHaveProperty("disabled", true);
    await u.keyboard("{Escape}");
    expect(screen.getByRole("dialog", { name: "Connect Google Account" })).toBeTruthy();

    await act(async () => refusal.reject("Cookie SID=secretSIDvalue99 was rejected"));
    expect(screen.getByRole("alert").textContent).toBe("Cookie [cookie value hidden] was rejected");
    // Only the field the user typed into still holds the cookies.
    const shown = [...document.body.querySelectorAll("*:not(textarea)")]
      .filter((element) => element.children.length === 0)
      .map((element) => element.textContent)
      .join(" ");
    expect(shown).not.toContain("secretSIDvalue99");
    expect(document.querySelector(".app-toast-card")).toBeNull();
  });
});

describe("browser sign-in", () => {
  test.each([
    ["a success signs the window in", true],
    ["a failure is dropped", false],
  ])("can be left by closing the dialog; a late answer: %s", async (_, succeeds) => {
    const u = user();
    const login = deferred();
    bridge.answer("start_google_login", () => login.promise);
    await openDialog(u);
    await u.click(screen.getByRole("button", { name: "Sign In with Google (Browser)" }));
    expect(screen.getByRole("button", { name: "Opening Web Browser..." })).toHaveProperty("disabled", true);

    await u.keyboard("{Escape}");
    expect(screen.queryByRole("dialog", { name: "Connect Google Account" })).toBeNull();
    // The sign-in entry points are usable again at once.
    expect(screen.getByRole("button", { name: "Sign In with Google" })).toHaveProperty("disabled", false);

    await act(async () =>
      succeeds ? login.resolve({ email: "late@example.test" }) : login.reject("timed out"),
    );
    expect(screen.queryByText("Login error: timed out")).toBeNull();
    if (!succeeds) {
      expect(screen.getByRole("button", { name: "Sign In with Google" })).toBeTruthy();
      return;
    }
    // The user card, the toast and the Settings banner, as for a sign-in with the dialog open.
    expect(screen.getByText("late@example.test", { selector: ".user-status-card *" })).toBeTruthy();
    expect(screen.getByText("Signed in as late@example.test")).toBeTruthy();
    await u.click(screen.getByRole("button", { name: /Settings/ }));
    expect(screen.getByText("Connected to Google Drive as late@example.test")).toBeTruthy();
    expect(screen.queryByRole("dialog", { name: "Connect Google Account" })).toBeNull();
  });

  test("a failure is a toast and leaves the dialog open without an error line", async () => {
    const u = user();
    bridge.answer("start_google_login", () => Promise.reject("consent denied"));
    await openDialog(u);
    await u.click(screen.getByRole("button", { name: "Sign In with Google (Browser)" }));
    expect(await screen.findByText("Login error: consent denied")).toBeTruthy();
    expect(screen.getByRole("dialog", { name: "Connect Google Account" })).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
