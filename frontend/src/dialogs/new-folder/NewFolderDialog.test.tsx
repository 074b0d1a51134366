// @vitest-environment jsdom
import { act, cleanup, render, screen } from "../../testing/library";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { RootView } from "../../frame/RootView";
import { deferred, FakeBridge } from "../../testing/fakeBridge";
import { fakeTimerUser, fill } from "../../testing/userSteps";

let bridge: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  bridge = new FakeBridge().install();
  bridge.answer("get_current_user", () => ({ email: "me@example.test", name: "Me" }));
  bridge.answer("list_drive_explorer", () => ({ current_folder_id: "root", items: [] }));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

test("Enter while the folder is being created creates no second folder", async () => {
  const created = deferred();
  bridge.answer("create_drive_explorer_folder", () => created.promise);
  const u = fakeTimerUser();
  render(<RootView />);
  await screen.findByText("me@example.test");
  await u.click(screen.getByRole("button", { name: /Drive Explorer/ }));
  await u.click(await screen.findByRole("button", { name: "New Folder" }));
  const name = screen.getByLabelText("Folder Name");
  expect(document.activeElement).toBe(name);
  fill(name, "Backups");
  await u.keyboard("{Enter}");
  expect(screen.getByRole("button", { name: "Creating..." })).toHaveProperty("disabled", true);
  await u.keyboard("{Enter}{Enter}");
  expect(bridge.callsOf("create_drive_explorer_folder")).toEqual([{ parentId: null, folderName: "Backups" }]);

  await act(async () => created.resolve(null));
  expect(screen.queryByLabelText("Folder Name")).toBeNull();
  expect(bridge.callsOf("create_drive_explorer_folder")).toHaveLength(1);
});

test("the ✕ is the button named Close, and closes the dialog", async () => {
  const u = fakeTimerUser();
  render(<RootView />);
  await screen.findByText("me@example.test");
  await u.click(screen.getByRole("button", { name: /Drive Explorer/ }));
  await u.click(await screen.findByRole("button", { name: "New Folder" }));
  const close = screen.getByRole("button", { name: "Close" });
  expect(close.textContent).toBe("✕");
  await u.click(close);
  expect(screen.queryByLabelText("Folder Name")).toBeNull();
});
