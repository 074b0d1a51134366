// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "../testing/library";
import userEvent from "@testing-library/user-event";
import { useState, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { afterEach, describe, expect, test } from "vitest";
import { ConfirmationDialog } from "./ConfirmationDialog";
import { useConfirmation, type AskConfirmation } from "./confirmation";
import { DialogFrame } from "./DialogFrame";

afterEach(cleanup);

function Dialog(props: { name: string; body: ReactNode; closeDisabled?: boolean; onClose: () => void }) {
  return (
    <DialogFrame
      title={props.name}
      onClose={props.onClose}
      closeDisabled={props.closeDisabled}
      primaryLabel={`${props.name} go`}
      onPrimary={() => {}}
    >
      {props.body}
    </DialogFrame>
  );
}

// An opener button, its dialog, and a second dialog that the first can open above itself.
function Page({ body, closeDisabled }: { body: ReactNode; closeDisabled?: boolean }) {
  const [open, setOpen] = useState(false);
  const [second, setSecond] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Open
      </button>
      {open && (
        <Dialog
          name="first"
          closeDisabled={closeDisabled}
          onClose={() => setOpen(false)}
          body={
            <>
              {body}
              <button type="button" onClick={() => setSecond(true)}>
                Open second
              </button>
            </>
          }
        />
      )}
      {second && <Dialog name="second" body={<input aria-label="second field" />} onClose={() => setSecond(false)} />}
    </>
  );
}

async function openPage(body: ReactNode, closeDisabled?: boolean) {
  const u = userEvent.setup();
  render(<Page body={body} closeDisabled={closeDisabled} />);
  await u.click(screen.getByRole("button", { name: "Open" }));
  return u;
}

describe("dialog keyboard", () => {
  test.each([
    ["its first field", <><button type="button">Pick</button><input aria-label="name" /></>, "name"],
    ["its primary button when it has no field", <button type="button">Pick</button>, "first go"],
    ["its primary button when its fields are disabled", <input aria-label="name" disabled />, "first go"],
  ])("takes the focus on opening: %s", async (_, body, focused) => {
    await openPage(body);
    expect(document.activeElement).toBe(screen.getByRole(focused === "name" ? "textbox" : "button", { name: focused }));
  });

  test("Tab and Shift+Tab go round inside the card, also from outside it", async () => {
    const u = await openPage(<input aria-label="name" />);
    const close = screen.getByRole("button", { name: "Close" });
    const primary = screen.getByRole("button", { name: "first go" });
    await u.tab({ shift: true });
    expect(document.activeElement).toBe(close);
    await u.tab({ shift: true });
    expect(document.activeElement).toBe(primary);
    await u.tab();
    expect(document.activeElement).toBe(close);
    // Shift+Tab known only by its code, as the web view may send it.
    fireEvent.keyDown(close, { key: "Unidentified", code: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(primary);
    await u.tab();
    // Focus lost to the page (a click on the backdrop) comes back into the card.
    act(() => (document.activeElement as HTMLElement).blur());
    await u.tab();
    expect(document.activeElement).toBe(close);
  });

  test("Escape closes as the ✕ does and the focus goes back to the opener; not while ✕ is disabled", async () => {
    let u = await openPage(<input aria-label="name" />);
    await u.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Open" }));
    cleanup();

    u = await openPage(<input aria-label="name" />, true);
    await u.keyboard("{Escape}");
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  test("with two dialogs open only the upper one answers, then the lower one has the focus back", async () => {
    const u = await openPage(<input aria-label="name" />);
    const opener = screen.getByRole("button", { name: "Open second" });
    await u.click(opener);
    expect(document.activeElement).toBe(screen.getByLabelText("second field"));
    await u.tab();
    await u.tab();
    await u.tab();
    await u.tab();
    expect(screen.getAllByRole("dialog")[1].contains(document.activeElement)).toBe(true);
    await u.keyboard("{Escape}");
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    expect(document.activeElement).toBe(opener);
  });
});

describe("confirmation keyboard", () => {
  let ask: AskConfirmation;
  function Host() {
    const { confirmation, askConfirmation } = useConfirmation();
    ask = askConfirmation;
    return <ConfirmationDialog state={confirmation} />;
  }

  test.each([
    [true, "{Enter}", "Cancel", false],
    [true, "{Escape}", "Cancel", false],
    [false, "{Escape}", "Remove", false],
    [false, "{Enter}", "Remove", true],
  ] as const)("destructive %s, %s: the focus starts on %s and the answer is %s", async (isDestructive, key, focused, answer) => {
    const u = userEvent.setup();
    render(<Host />);
    let answered: Promise<boolean> = Promise.resolve(false);
    act(() => {
      answered = ask({ title: "Remove?", confirmText: "Remove", isDestructive });
    });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: focused }));
    await u.keyboard(key);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(await answered).toBe(answer);
  });
});

// Opened in one synchronous render: its layout effects have run, its effects after paint wait for
// the next frame (the next task, in these tests), and the key comes before that frame.
describe("keys pressed in the frame a dialog appears", () => {
  const press = (key: string, shiftKey = false) =>
    (document.activeElement ?? document.body).dispatchEvent(
      new KeyboardEvent("keydown", { key, code: key, shiftKey, bubbles: true, cancelable: true }),
    );

  test("Escape closes a dialog", async () => {
    render(<Page body={<input aria-label="name" />} />);
    flushSync(() => screen.getByRole("button", { name: "Open" }).click());
    expect(screen.getByRole("dialog")).toBeTruthy();
    press("Escape");
    await act(async () => {});
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  test("Escape answers a confirmation, Shift+Tab goes round its card", async () => {
    let ask: AskConfirmation = async () => false;
    function Host() {
      const { confirmation, askConfirmation } = useConfirmation();
      ask = askConfirmation;
      return <ConfirmationDialog state={confirmation} />;
    }
    render(<Host />);
    const answers: boolean[] = [];
    flushSync(() => void ask({ title: "Remove?", confirmText: "Remove" }).then((answer) => answers.push(answer)));
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cancel" }));
    press("Tab", true);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Remove" }));
    press("Escape");
    await act(async () => {});
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(answers).toEqual([false]);
  });
});

