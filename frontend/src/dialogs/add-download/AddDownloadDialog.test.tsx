// @vitest-environment jsdom
import { act, cleanup, render, screen } from "../../testing/library";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { RootView } from "../../frame/RootView";
import { fakeTimerUser, fill } from "../../testing/userSteps";
import { deferred, FakeBridge } from "../../testing/fakeBridge";

let bridge: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  bridge = new FakeBridge().install();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const FOLDER = {
  is_folder: true,
  metadata: { id: "F1", name: "Field Notes" },
  local_name: "Field Notes",
  folder_items: Array.from({ length: 7 }, (_, i) => ({
    id: `f${i}`,
    relative_path: `data/file-${i}.txt`,
    size: 1024,
  })),
  total_folder_size: 7168,
};

async function openDialog() {
  const u = fakeTimerUser();
  render(<RootView />);
  const openers = await screen.findAllByRole("button", { name: /^New Download/ });
  await u.click(openers[0]);
  return { u, opener: openers[0] };
}

async function openAndInspect(link: string) {
  const { u } = await openDialog();
  fill(screen.getByLabelText("Google Drive URL or Folder ID"), link);
  await u.click(screen.getByRole("button", { name: "Inspect" }));
  return u;
}

test("a folder: live scan figures, the result 450 ms after the answer, then one package", async () => {
  const answer = deferred();
  bridge.answer("inspect_drive_link", () => answer.promise);
  bridge.answer("add_folder_download_tasks", (args) => (args?.items as unknown[]).map(() => ({})));
  const u = await openAndInspect("  https://drive.google.com/drive/folders/F1  ");

  expect(bridge.callsOf("inspect_drive_link")).toEqual([{ link: "https://drive.google.com/drive/folders/F1" }]);
  expect(screen.getByRole("button", { name: "Inspecting..." })).toHaveProperty("disabled", true);
  await act(async () => {
    bridge.emit("inspect-progress", { files_found: 3, folders_scanned: 2, current_folder: "data", total_bytes: 3072 });
    vi.advanceTimersByTime(1250);
  });
  expect(document.querySelector('[data-stat="files"] .inspect-scan-stat-value')?.textContent).toBe("3");
  expect(document.querySelector(".inspect-scanning-subtitle")?.textContent).toBe("data");
  expect(document.querySelector('[data-stat="time"] .inspect-scan-stat-value')?.textContent).toMatch(/^1\.[23]s$/);

  await act(async () => answer.resolve(FOLDER));
  // Well inside the 450 ms, even on a loaded machine where real time moves the clock on too.
  await act(async () => vi.advanceTimersByTime(200));
  expect(document.querySelector(".inspect-preview-card")).toBeNull();
  await act(async () => vi.advanceTimersByTime(300));
  expect(screen.getByText("+2 more files in package")).toBeTruthy();
  expect(document.querySelectorAll(".inspect-file-item")).toHaveLength(5);
  expect(screen.getByLabelText("Save Folder Location")).toHaveProperty("value", "/home/me/Downloads/Field Notes");

  await u.click(screen.getByRole("button", { name: "Download Folder (7 files)" }));
  expect(bridge.callsOf("add_folder_download_tasks")).toEqual([
    { folderName: "Field Notes", baseDestDir: "/home/me/Downloads/Field Notes", items: FOLDER.folder_items },
  ]);
  expect(await screen.findByText('Added folder "Field Notes" (7 files) to download queue')).toBeTruthy();
});

test.each([
  ["UNAUTHORIZED_OR_EXPIRED_TOKEN", "Google Session Expired or Sign-In Required"],
  ["NOT_FOUND_OR_PRIVATE", "Restricted or Private Google Drive Link"],
  ["ACCESS_DENIED_OR_RATE_LIMITED", "Access Denied or Rate Limited"],
])("the failure %s shows the card %j, whose button opens the sign-in dialog", async (error, title) => {
  bridge.answer("inspect_drive_link", () => Promise.reject(error));
  const u = await openAndInspect("abc");
  expect(await screen.findByText(title)).toBeTruthy();
  await u.click(screen.getByRole("button", { name: "Sign in with Google" }));
  expect(screen.getByRole("dialog", { name: "Connect Google Account" })).toBeTruthy();
});

test("a file: shown at once; no destination, no start; a failed add changes nothing", async () => {
  bridge.answer("get_default_download_dir", () => "");
  bridge.answer("inspect_drive_link", () => ({
    is_folder: false,
    metadata: { id: "X", name: "Report.pdf", size: "0" },
    local_name: "Report.pdf",
  }));
  bridge.answer("add_download_task", () => Promise.reject("disk full"));
  const u = await openAndInspect("X");
  expect(await screen.findByText("0 B")).toBeTruthy();
  expect(screen.getByText("application/octet-stream")).toBeTruthy();
  const start = screen.getByRole("button", { name: "Start Download" });
  expect(start).toHaveProperty("disabled", true);
  fill(screen.getByLabelText("Save Destination Path"), "/tmp/Report.pdf");
  await u.click(start);
  expect(bridge.callsOf("add_download_task")).toEqual([
    { fileId: "X", name: "Report.pdf", destinationPath: "/tmp/Report.pdf", totalBytes: 0 },
  ]);
  expect(await screen.findByText("Failed to create download: disk full")).toBeTruthy();
  expect(screen.getByText("Report.pdf", { selector: ".inspect-preview-title" })).toBeTruthy();
});

test("by keyboard: the link field has the focus, Enter inspects, Escape closes as ✕ does", async () => {
  bridge.answer("inspect_drive_link", () => Promise.reject("NOT_FOUND_OR_PRIVATE"));
  const { u, opener } = await openDialog();
  const field = screen.getByLabelText("Google Drive URL or Folder ID");
  expect(document.activeElement).toBe(field);
  fill(field, "abc");
  await u.keyboard("{Enter}");
  expect(bridge.callsOf("inspect_drive_link")).toEqual([{ link: "abc" }]);
  expect(await screen.findByText("Restricted or Private Google Drive Link")).toBeTruthy();

  await u.keyboard("{Escape}");
  expect(screen.queryByRole("dialog", { name: "Add Google Drive Download" })).toBeNull();
  expect(document.activeElement).toBe(opener);
  // As with "✕", the explanation is gone when the dialog opens again; the link stays.
  await u.click(opener);
  expect(screen.queryByText("Restricted or Private Google Drive Link")).toBeNull();
  expect(screen.getByLabelText("Google Drive URL or Folder ID")).toHaveProperty("value", "abc");
});
