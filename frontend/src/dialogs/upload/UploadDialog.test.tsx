// @vitest-environment jsdom
import { act, cleanup, render, screen } from "../../testing/library";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { RootView } from "../../frame/RootView";
import { fakeTimerUser, fill } from "../../testing/userSteps";
import { deferred, FakeBridge, type Deferred } from "../../testing/fakeBridge";

let bridge: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  bridge = new FakeBridge().install();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const fillPath = (text: string) => fill(screen.getByPlaceholderText(/paste absolute path/), text);

async function openUpload() {
  const u = fakeTimerUser();
  render(<RootView />);
  await u.click(screen.getByRole("button", { name: /^Uploads/ }));
  await u.click((await screen.findAllByRole("button", { name: /^New Upload/ }))[0]);
  return u;
}

test("signed out: the warning, no Refresh, Start Upload disabled, no folder list", async () => {
  await openUpload();
  fillPath("/data");
  expect(screen.getByText("You must connect your Google Drive account first before uploading.")).toBeTruthy();
  expect(screen.queryByRole("button", { name: "Refresh" })).toBeNull();
  expect(screen.getByRole("button", { name: "Start Upload" })).toHaveProperty("disabled", true);
  expect(bridge.callsOf("list_drive_folders")).toHaveLength(0);
});

test("an older path's late answer never replaces the newer path's summary", async () => {
  const answers = new Map<string, Deferred<unknown>>();
  bridge.answer("inspect_local_upload_path", (args) => {
    const answer = deferred();
    answers.set(String(args?.path), answer);
    return answer.promise;
  });
  const u = await openUpload();
  const field = screen.getByPlaceholderText(/paste absolute path/);
  await u.type(field, "/a");
  expect(screen.getByText("Inspecting selected path...")).toBeTruthy();
  await act(async () =>
    answers.get("/a")?.resolve({ is_folder: true, name: "a", total_files: 3, total_bytes: 2048 }),
  );
  expect(screen.getByText("3 files inside • Total 2 KB")).toBeTruthy();
  await act(async () =>
    answers.get("/")?.resolve({ is_folder: true, name: "root", total_files: 99, total_bytes: 1 }),
  );
  expect(screen.queryByText(/99 files inside/)).toBeNull();
  expect(screen.getByText("Folder: a").title).toBe("Folder: a");
});

test("signed in: folders load, the existing mode sends the first folder; a refusal is shown as is", async () => {
  bridge.answer("get_current_user", () => ({ email: "me@example.test", name: "Me" }));
  bridge.answer("inspect_local_upload_path", () => Promise.reject("missing"));
  bridge.answer("list_drive_folders", () => [
    { id: "D1", name: "Docs" },
    { id: "D2", name: "Photos" },
  ]);
  bridge.answer("create_upload_tasks", () => Promise.reject("The selected folder contains no files to upload"));
  const u = await openUpload();
  const mode = await screen.findByLabelText("Upload Destination in Google Drive");
  expect(await screen.findByRole("option", { name: "Select Existing Drive Folder (2 found)" })).toBeTruthy();
  await u.selectOptions(mode, "existing");
  expect(screen.getByLabelText("Choose Target Folder:")).toHaveProperty("value", "D1");
  fillPath("  /data  ");
  await u.click(screen.getByRole("button", { name: "Start Upload" }));
  expect(bridge.callsOf("create_upload_tasks")).toEqual([
    { path: "/data", targetMode: "existing", targetFolderId: "D1" },
  ]);
  expect(await screen.findByText("The selected folder contains no files to upload")).toBeTruthy();
  // Changing the path clears it.
  fillPath("  /data  x");
  expect(screen.queryByText("The selected folder contains no files to upload")).toBeNull();
});

test("the ✕ is the button named Close, and closes the dialog", async () => {
  const u = await openUpload();
  const close = screen.getByRole("button", { name: "Close" });
  expect(close.textContent).toBe("✕");
  await u.click(close);
  expect(screen.queryByPlaceholderText(/paste absolute path/)).toBeNull();
});
