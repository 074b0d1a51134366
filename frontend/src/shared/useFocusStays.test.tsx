// The focus after a removal by the keyboard, in each list of the window: Enter on the item's
// remove button, Tab to the confirmation's remove button, Enter; the next snapshot (or the trash's
// answer) takes the item away.
import { fireEvent, screen, within } from "../testing/library";
import { describe, expect, it } from "vitest";
import type { DownloadTask } from "./types";
import type { DriveExplorerItem } from "../explorer/explorerItems";
import { useFakePage } from "../testing/fakePage";
import { advance, renderRoot } from "../testing/renderRoot";
import { fakeTimerUser } from "../testing/userSteps";

const page = useFakePage();

const task = (id: string, extra: Partial<DownloadTask> = {}): DownloadTask => ({
  id, name: `${id}.bin`, status: "paused", total_bytes: 10, downloaded_bytes: 0, ...extra,
});
const inPackage = (id: string, packageId: string) => task(id, { folder_name: `Folder ${packageId}`, package_id: packageId });
const QUEUE = [
  inPackage("f1", "P1"), inPackage("f2", "P1"), inPackage("f3", "P1"), inPackage("g1", "P2"),
  task("s1"), task("s2"), task("s3", { status: "completed", downloaded_bytes: 10 }),
];

const inCard = (id: string, title: string) =>
  within(document.querySelector<HTMLElement>(`[data-task-id="${id}"], [data-package-id="${id}"]`)!).getByTitle(title);
const taskRemove = (id: string) => () => inCard(id, "Cancel and remove download");
const packageRemove = (id: string) => () => inCard(id, "Cancel and remove entire folder");
const fileRemove = (id: string) => () => inCard(id, "Cancel and remove file");

// The back end takes the tasks away: the next poll shows the list without them.
function removeAnswers(list: DownloadTask[]) {
  let left = list;
  const drop = (gone: (t: DownloadTask) => boolean) => {
    left = left.filter((t) => !gone(t));
    page.bridge.setSnapshot({ downloads: left, uploads: [] });
    return null;
  };
  page.bridge.answer("remove_download_task", (args) => drop((t) => t.id === args?.taskId));
  page.bridge.answer("remove_download_folder", (args) => drop((t) => t.package_id === args?.packageId));
  page.bridge.setSnapshot({ downloads: list, uploads: [] });
}

async function removeByKeyboard(control: HTMLElement) {
  const user = fakeTimerUser();
  control.focus();
  await user.keyboard("{Enter}");
  await advance(0);
  expect(screen.getByRole("alertdialog")).toBeTruthy();
  // A destructive confirmation starts on Cancel.
  await user.keyboard("{Tab}{Enter}");
  await advance(0);
  expect(screen.queryByRole("alertdialog")).toBeNull();
  // The focus is back where it was, unless the item went at once.
  if (control.isConnected) expect(document.activeElement).toBe(control);
  await advance(400);
  expect(control.isConnected).toBe(false);
}

describe("the focus after a removal by the keyboard", () => {
  it.each([
    { gone: "a task", list: QUEUE, remove: taskRemove("s1"), then: taskRemove("s2") },
    { gone: "the last task", list: QUEUE, remove: taskRemove("s3"), then: taskRemove("s2") },
    { gone: "a package", list: QUEUE, remove: packageRemove("P1"), then: packageRemove("P2") },
    { gone: "the last package", list: QUEUE.slice(0, 4), remove: packageRemove("P2"), then: packageRemove("P1") },
    // Packages come first; the task card after the last one has another tooltip: its remove
    // button, all the same.
    { gone: "a package before a task", list: QUEUE, remove: packageRemove("P2"), then: taskRemove("s1") },
    { gone: "a package's file", list: QUEUE, open: "P1", remove: fileRemove("f2"), then: fileRemove("f3") },
    { gone: "a package's last file", list: QUEUE, open: "P1", remove: fileRemove("f3"), then: fileRemove("f2") },
    { gone: "a package's only file", list: QUEUE, open: "P2", remove: fileRemove("g1"), then: taskRemove("s1") },
    {
      gone: "the only task",
      list: [task("s1")],
      remove: taskRemove("s1"),
      then: () => screen.getByRole("button", { name: /Add Google Drive Link/ }),
    },
    {
      gone: "the only task the filter shows",
      list: QUEUE,
      filter: "✓ Completed (1)",
      remove: taskRemove("s3"),
      then: () => screen.getByRole("button", { name: "✓ Completed (0)" }),
    },
  ])("$gone: the focus goes to its neighbour, else the list's heading or main action", async (c) => {
    removeAnswers(c.list);
    await renderRoot();
    if (c.open) fireEvent.click(inCard(c.open, "Expand files"));
    if (c.filter) fireEvent.click(screen.getByRole("button", { name: c.filter }));
    await advance(0);
    await removeByKeyboard(c.remove());
    expect(document.activeElement).toBe(c.then());
  });

  const row = (id: string) => screen.getByText(`${id}.txt`).closest("tr")!;
  const trashOf = (id: string) => () => within(row(id)).getByTitle("Move to Drive Trash");
  const driveFile = (id: string): DriveExplorerItem => ({ id, name: `${id}.txt`, is_folder: false, size: 1 });

  it.each([
    { gone: "a Drive item", rows: ["a", "b", "c"], trash: "b", then: trashOf("c") },
    { gone: "the last Drive item", rows: ["a", "b", "c"], trash: "c", then: trashOf("b") },
    {
      gone: "a folder's only item",
      rows: ["a"],
      trash: "a",
      then: () => screen.getAllByRole("button", { name: "New Folder" }).find((b) => b.closest(".empty-state"))!,
    },
  ])("$gone trashed: the focus goes to its neighbour, else the empty folder's main action", async (c) => {
    page.bridge.answer("get_current_user", () => ({ email: "me@example.test", name: "Me" }));
    page.bridge.answer("list_drive_explorer", () => ({ current_folder_id: "root", items: c.rows.map(driveFile) }));
    page.bridge.answer("trash_drive_explorer_item", () => null);
    await renderRoot();
    fireEvent.click(screen.getByText("Drive Explorer", { selector: ".nav-item span" }));
    await advance(0);
    await removeByKeyboard(trashOf(c.trash)());
    expect(document.activeElement).toBe(c.then());
  });
});
