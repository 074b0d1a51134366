import { fireEvent, screen, within } from "../testing/library";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadTask, UploadTask } from "../shared/types";
import { useFakePage } from "../testing/fakePage";
import { advance, renderRoot } from "../testing/renderRoot";

const downloads: DownloadTask[] = [
  { id: "d1", name: "a.jpg", folder_name: "Photos", package_id: "p1", status: "downloading", total_bytes: 100, downloaded_bytes: 50, speed: 10, destination_path: "/dl/Photos/a.jpg" },
  { id: "d2", name: "b.jpg", folder_name: "Photos", package_id: "p1", status: "completed", total_bytes: 100, downloaded_bytes: 100, destination_path: "/dl/Photos/b.jpg" },
  { id: "d3", name: "c.txt", folder_name: "Notes", package_id: "p2", status: "paused", total_bytes: 10, downloaded_bytes: 0 },
  { id: "d4", name: "movie.mkv", status: "downloading", total_bytes: 1000, downloaded_bytes: 10, speed: 5 },
  { id: "d5", name: "broken.bin", status: "failed", error_message: "Network down" },
  { id: "d6", name: "done.txt", status: "completed", total_bytes: 3, downloaded_bytes: 3, destination_path: "/dl/done.txt" },
];

const uploads: UploadTask[] = [
  { id: "u1", name: "x.doc", folder_name: "Work", package_id: "w1", status: "uploading", total_bytes: 10, uploaded_bytes: 2, speed: 1, file_path: "/src/Work/x.doc" },
  { id: "u2", name: "y.doc", status: "paused", file_path: "/src/y.doc" },
  { id: "u3", name: "z.doc", status: "completed", file_path: "/src/z.doc" },
];

const card = (selector: string) => document.querySelector(selector) as HTMLElement;
const byTitle = (selector: string, title: string) => within(card(selector)).getByTitle(title);
const byText = (selector: string, text: string) =>
  within(card(selector)).getByText(text, { selector: "button", exact: false });

interface Case {
  name: string;
  tab?: "uploads";
  target: () => HTMLElement;
  command: string;
  args?: Record<string, unknown>;
  confirm?: { title: string; button: string };
  success?: string;
  errorPrefix: string;
}

const CASES: Case[] = [
  { name: "Pause All", target: () => screen.getByTitle("Pause all active downloads"), command: "pause_all_downloads", errorPrefix: "Error pausing all downloads: " },
  { name: "Resume All", target: () => screen.getByTitle("Resume all queued downloads"), command: "resume_all_downloads", errorPrefix: "Error resuming downloads: " },
  { name: "pause a package", target: () => byTitle('[data-package-id="p1"]', "Pause entire folder"), command: "pause_folder", args: { packageId: "p1" }, errorPrefix: "Error pausing package: " },
  { name: "resume a package", target: () => byTitle('[data-package-id="p2"]', "Resume entire folder"), command: "resume_folder", args: { packageId: "p2" }, errorPrefix: "Error resuming package: " },
  { name: "pause a task", target: () => byText('[data-task-id="d4"]', "Pause"), command: "pause_download_task", args: { taskId: "d4" }, errorPrefix: "Failed to pause download: " },
  { name: "resume a failed task", target: () => byText('[data-task-id="d5"]', "Resume"), command: "start_download_task", args: { taskId: "d5" }, errorPrefix: "Failed to start download: " },
  { name: "remove a task", target: () => byTitle('[data-task-id="d6"]', "Cancel and remove download"), command: "remove_download_task", args: { taskId: "d6" }, confirm: { title: "Remove Download", button: "Remove" }, success: "Download removed", errorPrefix: "Error removing download: " },
  { name: "remove a package", target: () => byTitle('[data-package-id="p1"]', "Cancel and remove entire folder"), command: "remove_download_folder", args: { packageId: "p1" }, confirm: { title: "Remove Download Package", button: "Remove Package" }, success: 'Package "Photos" removed', errorPrefix: "Error removing download folder: " },
  { name: "Clear Completed", target: () => screen.getByTitle("Remove all completed downloads"), command: "clear_completed_downloads", success: "Completed downloads cleared", errorPrefix: "Error clearing completed downloads: " },
  { name: "Cancel All", target: () => screen.getByTitle("Cancel and remove all downloads"), command: "clear_all_downloads", confirm: { title: "Clear All Downloads", button: "Clear All" }, success: "All downloads cleared", errorPrefix: "Error clearing all downloads: " },
  { name: "upload Pause All", tab: "uploads", target: () => screen.getByTitle("Pause all uploads"), command: "pause_all_uploads", errorPrefix: "Error pausing uploads: " },
  { name: "upload package pause", tab: "uploads", target: () => byTitle('[data-package-id="w1"]', "Pause entire folder"), command: "pause_upload_folder", args: { packageId: "w1" }, errorPrefix: "Error pausing upload folder: " },
  { name: "upload resume", tab: "uploads", target: () => byText('[data-task-id="u2"]', "Resume"), command: "start_upload_task", args: { taskId: "u2" }, errorPrefix: "Failed to start upload: " },
  { name: "upload package remove", tab: "uploads", target: () => byTitle('[data-package-id="w1"]', "Cancel and remove upload folder"), command: "remove_upload_folder", args: { packageId: "w1" }, confirm: { title: "Remove Upload Package", button: "Remove Package" }, success: 'Upload package "Work" removed', errorPrefix: "Error removing upload folder: " },
  { name: "upload Resume All", tab: "uploads", target: () => screen.getByTitle("Resume all queued uploads"), command: "resume_all_uploads", errorPrefix: "Error resuming uploads: " },
  { name: "upload remove", tab: "uploads", target: () => byTitle('[data-task-id="u2"]', "Cancel and remove upload"), command: "remove_upload_task", args: { taskId: "u2" }, confirm: { title: "Remove Upload", button: "Remove" }, success: "Upload task removed", errorPrefix: "Error removing upload: " },
  { name: "upload Clear Completed", tab: "uploads", target: () => screen.getByTitle("Clear all completed uploads from queue"), command: "clear_completed_uploads", success: "Completed uploads cleared", errorPrefix: "Error clearing completed uploads: " },
  { name: "upload Cancel All", tab: "uploads", target: () => screen.getByTitle("Cancel and remove all uploads"), command: "clear_all_uploads", confirm: { title: "Clear All Uploads", button: "Clear All" }, success: "All uploads cleared", errorPrefix: "Error clearing all uploads: " },
];

const page = useFakePage();

beforeEach(() => {
  page.bridge.setSnapshot({ downloads, uploads });
});

async function openTab(tab?: "uploads") {
  await renderRoot();
  if (tab) fireEvent.click(screen.getByText("Uploads", { selector: ".nav-item span" }));
  await advance(0);
}

async function confirmIfAsked(c: Case) {
  if (!c.confirm) return;
  const dialog = screen.getByRole("alertdialog");
  expect(within(dialog).getByText(c.confirm.title)).toBeTruthy();
  expect(page.bridge.callsOf(c.command)).toHaveLength(0);
  fireEvent.click(within(dialog).getByText(c.confirm.button));
  await advance(0);
}

describe("queue actions", () => {
  it.each(CASES)("$name calls its command and reports success", async (c) => {
    page.bridge.answer(c.command, () => null);
    await openTab(c.tab);
    fireEvent.click(c.target());
    await advance(0);
    await confirmIfAsked(c);
    expect(page.bridge.callsOf(c.command)).toEqual([c.args]);
    const toasts = [...document.querySelectorAll(".app-toast-card")].map((t) => t.textContent);
    expect(toasts).toEqual(c.success ? [`${c.success}✕`] : []);
    if (c.success) expect(card(".app-toast-card").className).toContain("toast-info");
  });

  it.each(CASES)("$name shows its error prefix and the back end's text", async (c) => {
    page.bridge.answer(c.command, () => {
      throw "Drive said no";
    });
    await openTab(c.tab);
    fireEvent.click(c.target());
    await advance(0);
    await confirmIfAsked(c);
    const toast = card(".app-toast-card");
    expect(toast.className).toContain("toast-error");
    expect(within(toast).getByText(`${c.errorPrefix}Drive said no`)).toBeTruthy();
  });

  it.each(CASES.filter((c) => c.confirm))("declining $name sends nothing", async (c) => {
    page.bridge.answer(c.command, () => null);
    await openTab(c.tab);
    fireEvent.click(c.target());
    await advance(0);
    fireEvent.click(within(screen.getByRole("alertdialog")).getByText("Cancel"));
    await advance(0);
    expect(page.bridge.callsOf(c.command)).toHaveLength(0);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(document.querySelector(".app-toast-card")).toBeNull();
  });

  it("a click on the confirmation's backdrop declines; a click inside the card does not", async () => {
    page.bridge.answer("remove_download_task", () => null);
    await openTab();
    fireEvent.click(byTitle('[data-task-id="d6"]', "Cancel and remove download"));
    await advance(0);
    fireEvent.click(card(".confirm-modal-body"));
    expect(screen.getByRole("alertdialog")).toBeTruthy();
    fireEvent.click(card(".confirm-modal-overlay"));
    await advance(0);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(page.bridge.callsOf("remove_download_task")).toHaveLength(0);
  });

  it("opens a completed task's file and a completed package's folder", async () => {
    page.bridge.answer("open_local_path", () => null);
    page.bridge.setSnapshot({
      downloads: [
        ...downloads,
        { id: "d7", name: "z", folder_name: "Done", package_id: "p3", status: "completed", destination_path: "/dl/Done/sub/z" },
      ],
      uploads,
    });
    await openTab();
    fireEvent.click(byTitle('[data-task-id="d6"]', "Open file in Explorer"));
    fireEvent.click(byTitle('[data-package-id="p3"]', "Open folder in File Explorer"));
    await advance(0);
    expect(page.bridge.callsOf("open_local_path")).toEqual([
      { path: "/dl/done.txt" },
      { path: "/dl/Done/sub" },
    ]);
  });

  it("choosing a limit shows it at once and sends it as count", async () => {
    page.bridge.answer("set_max_concurrent_downloads", () => {
      throw "refused";
    });
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    await openTab();
    const picker = card(".concurrency-picker select") as HTMLSelectElement;
    fireEvent.change(picker, { target: { value: "16" } });
    await advance(0);
    expect(page.bridge.callsOf("set_max_concurrent_downloads")).toEqual([
      { count: 16 },
    ]);
    expect(picker.value).toBe("16");
    expect(card(".speed-meta-row").textContent).toContain("2 / 16 slots active");
    expect(document.querySelector(".app-toast-card")).toBeNull();
    expect(errors).toHaveBeenCalled();
  });
});
