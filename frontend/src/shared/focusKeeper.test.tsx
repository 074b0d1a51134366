// @vitest-environment jsdom
// Where the focus goes when its control goes busy, is replaced or leaves the page, on a small page
// shaped like the window's: a main content and a card that are homes, a list that takes the
// focus, and a dialog.
import { act, cleanup, fireEvent, render, screen } from "../testing/library";
import { useLayoutEffect, useRef, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DialogFrame } from "./DialogFrame";
import { startFocusKeeper } from "./focusKeeper";

afterEach(cleanup);

interface View {
  // The card's control: busy (disabled), hidden by its style, or gone with the rest of the card.
  control?: "idle" | "busy" | "hidden" | "gone";
  label?: string;
  // The rows drawn in the card; none while they load.
  rows?: string[] | null;
  // A crumb of a trail before the card.
  crumb?: boolean;
}

function Page({ control = "idle", label = "Inspect", rows = null, crumb = true }: View) {
  const page = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => startFocusKeeper(page.current!), []);
  return (
    <div ref={page}>
      <button type="button">Sidebar</button>
      <div role="region" aria-label="Main" data-focus-home data-testid="main">
        <button type="button">Before</button>
        {crumb && (
          <span role="button" tabIndex={0}>
            Photos crumb
          </span>
        )}
        <div role="region" aria-label="Card" data-focus-home="list" data-testid="card">
          {control !== "gone" && (
            <button type="button" disabled={control === "busy"} style={control === "hidden" ? { display: "none" } : {}}>
              {label}
            </button>
          )}
          <button type="button">After</button>
          {rows === null ? (
            <span>Loading...</span>
          ) : (
            <ul data-list="rows" tabIndex={-1} data-testid="list">
              {rows.map((row) => (
                <li key={row} data-list-item={row}>
                  <span role="button" tabIndex={0}>
                    {row}
                  </span>
                </li>
              ))}
            </ul>
          )}
          <div style={{ overflowY: "auto" }} data-testid="view" />
        </div>
      </div>
    </div>
  );
}

// Draws the page anew and lets the keeper see the drawing.
async function show(view: View, rerender: (ui: preact.ComponentChild) => void) {
  await act(async () => rerender(<Page {...view} />));
}

const focused = () => document.activeElement;

describe("the focus keeper", () => {
  it.each([
    { how: "disabled", control: "busy" as const },
    { how: "hidden", control: "hidden" as const },
  ])("a control $how while it has the focus: its card holds it, and gives it back when it returns", async (c) => {
    const { rerender } = render(<Page />);
    const control = screen.getByRole("button", { name: "Inspect" });
    control.focus();
    await show({ control: c.control, label: "Inspecting..." }, rerender);
    expect(focused()).toBe(screen.getByTestId("card"));
    await show({ control: "idle" }, rerender);
    expect(focused()).toBe(control);
  });

  it("Tab and Shift+Tab from the card that holds the focus go on from the busy control", async () => {
    const { rerender } = render(<Page />);
    const control = screen.getByRole("button", { name: "Inspect" });
    for (const [shiftKey, then] of [
      [false, "After"],
      [true, "Photos crumb"],
    ] as const) {
      control.focus();
      await show({ control: "busy" }, rerender);
      fireEvent.keyDown(focused()!, { key: "Tab", shiftKey });
      expect(focused()).toBe(screen.getByRole("button", { name: then }));
      await show({ control: "idle" }, rerender);
    }
  });

  it.each([
    { gone: "a row's control", control: "Photos", loading: { rows: null } },
    { gone: "a crumb before the list's card", control: "Photos crumb", loading: { rows: null, crumb: false } },
  ])("$gone that leaves as a folder loads: the card waits, then the list takes it", async (c) => {
    const { rerender } = render(<Page rows={["Photos", "Notes"]} />);
    screen.getByRole("button", { name: c.control }).focus();
    await show(c.loading, rerender);
    expect(focused()).toBe(screen.getByTestId("card"));
    await show({ ...c.loading, rows: ["Summer", "Winter"] }, rerender);
    expect(focused()).toBe(screen.getByTestId("list"));
  });

  it("a home takes the focus only while the keeper puts it there, so a click on it keeps none", async () => {
    const { rerender } = render(<Page />);
    const card = screen.getByRole("region", { name: "Card" });
    const main = screen.getByRole("region", { name: "Main" });
    expect([card.hasAttribute("tabindex"), main.hasAttribute("tabindex")]).toEqual([false, false]);
    screen.getByRole("button", { name: "Inspect" }).focus();
    await show({ control: "busy" }, rerender);
    expect(focused()).toBe(card);
    expect(card.tabIndex).toBe(-1);
    await show({ control: "idle" }, rerender);
    expect(focused()).toBe(screen.getByRole("button", { name: "Inspect" }));
    expect(card.hasAttribute("tabindex")).toBe(false);
  });

  it("the scroll keys on a home that holds the focus scroll the view inside it", async () => {
    const { rerender } = render(<Page />);
    const view = screen.getByTestId("view");
    Object.defineProperties(view, { scrollHeight: { value: 2000 }, clientHeight: { value: 400 } });
    const scrollBy = vi.fn();
    view.scrollBy = scrollBy as typeof view.scrollBy;
    screen.getByRole("button", { name: "Inspect" }).focus();
    await show({ control: "busy" }, rerender);
    const card = screen.getByTestId("card");
    expect(focused()).toBe(card);
    for (const [key, shiftKey, top] of [
      ["ArrowDown", false, 40],
      ["ArrowUp", false, -40],
      ["PageDown", false, 350],
      ["PageUp", false, -350],
      [" ", false, 350],
      [" ", true, -350],
      ["End", false, 2000],
      ["Home", false, -2000],
    ] as const) {
      scrollBy.mockClear();
      expect(fireEvent.keyDown(card, { key, shiftKey }), key).toBe(false);
      expect(scrollBy.mock.calls, `${key} shift ${shiftKey}`).toEqual([[{ top }]]);
    }
    // Keys that do not scroll, or with a modifier that makes them another command, go on as they are.
    scrollBy.mockClear();
    expect(fireEvent.keyDown(card, { key: "End", ctrlKey: true })).toBe(true);
    expect(fireEvent.keyDown(card, { key: "a" })).toBe(true);
    await show({ control: "idle" }, rerender);
    expect(fireEvent.keyDown(focused()!, { key: "PageDown" })).toBe(true);
    expect(scrollBy).not.toHaveBeenCalled();
  });

  it("lets go once the user moves the focus, or lets it fall on purpose", async () => {
    const { rerender } = render(<Page />);
    const control = screen.getByRole("button", { name: "Inspect" });
    control.focus();
    await show({ control: "busy" }, rerender);
    screen.getByRole("button", { name: "Before" }).focus();
    await show({ control: "idle" }, rerender);
    expect(focused()).toBe(screen.getByRole("button", { name: "Before" }));

    control.focus();
    await act(async () => control.blur());
    await show({ control: "idle", label: "Inspect again" }, rerender);
    expect(focused()).toBe(document.body);
  });
});

// An opener whose element the renderer makes into another control when its dialog succeeds, as
// the sign-in button becomes "Disconnect".
function SignInPage() {
  const page = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => startFocusKeeper(page.current!), []);
  const [open, setOpen] = useState(false);
  const [signedIn, setSignedIn] = useState(false);
  const [busy, setBusy] = useState(false);
  return (
    <div ref={page}>
      <div role="region" aria-label="Main" data-focus-home data-testid="main">
        <button type="button" onClick={() => setOpen(true)}>
          {signedIn ? "Disconnect" : "Sign in"}
        </button>
      </div>
      {open && (
        <DialogFrame title="Connect" onClose={() => setOpen(false)} primaryLabel="Connect" primaryDisabled={busy} onPrimary={() => setBusy(true)}>
          <input aria-label="E-mail" />
          <button
            type="button"
            onClick={() => {
              setOpen(false);
              setSignedIn(true);
            }}
          >
            Answer
          </button>
        </DialogFrame>
      )}
    </div>
  );
}

describe("the focus and the dialogs", () => {
  it("stays in the dialog while its button is busy, and goes back to no other control than its opener", async () => {
    render(<SignInPage />);
    await act(async () => screen.getByRole("button", { name: "Sign in" }).click());
    const card = screen.getByRole("dialog", { name: "Connect" });
    const connect = screen.getByRole("button", { name: "Connect" });
    connect.focus();
    await act(async () => connect.click());
    expect(focused()).toBe(card);

    await act(async () => screen.getByRole("button", { name: "Answer" }).click());
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("button", { name: "Disconnect" })).not.toBe(focused());
    expect(focused()).toBe(screen.getByRole("region", { name: "Main" }));
  });

  it("gives the focus back to an opener that is still the same control", async () => {
    render(<SignInPage />);
    const opener = screen.getByRole("button", { name: "Sign in" });
    opener.focus();
    await act(async () => opener.click());
    await act(async () => screen.getByRole("button", { name: "Cancel" }).click());
    expect(focused()).toBe(opener);
  });
});
