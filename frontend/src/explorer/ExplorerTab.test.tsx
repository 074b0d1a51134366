// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "../testing/library";
import { fakeTimerUser } from "../testing/userSteps";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { RootView } from "../frame/RootView";
import { deferred, FakeBridge, type Deferred } from "../testing/fakeBridge";

let bridge: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  bridge = new FakeBridge().install();
  bridge.answer("get_current_user", () => ({ email: "me@example.test", name: "Me" }));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const folder = (id: string, name: string) => ({ id, name, is_folder: true, size: null });
const file = (id: string, name: string, extra = {}) => ({ id, name, is_folder: false, size: 10, ...extra });

async function openExplorer() {
  const u = fakeTimerUser();
  render(<RootView />);
  await screen.findByText("me@example.test");
  await u.click(screen.getByRole("button", { name: /Drive Explorer/ }));
  return u;
}

test("a late listing for an earlier folder never replaces the later one", async () => {
  const listings = new Map<string, Deferred<unknown>>();
  bridge.answer("list_drive_explorer", (args) => {
    const answer = deferred();
    listings.set(String(args?.folderId), answer);
    return answer.promise;
  });
  const u = await openExplorer();
  await act(async () =>
    listings.get("root")?.resolve({ current_folder_id: "root", items: [folder("A", "Alpha"), folder("B", "Beta")] }),
  );
  await u.click(screen.getByText("Alpha"));
  // The loading card replaced the rows; go up and open Beta before Alpha answers.
  await u.click(screen.getByTitle("Up one folder"));
  await act(async () =>
    listings.get("root")?.resolve({ current_folder_id: "root", items: [folder("B", "Beta")] }),
  );
  await u.click(screen.getByText("Beta"));
  await act(async () => listings.get("B")?.resolve({ current_folder_id: "B", items: [file("b1", "in-beta.txt")] }));
  await act(async () => listings.get("A")?.resolve({ current_folder_id: "A", items: [file("a1", "in-alpha.txt")] }));
  expect(screen.getByText("in-beta.txt")).toBeTruthy();
  expect(screen.queryByText("in-alpha.txt")).toBeNull();
  expect(screen.getByRole("navigation", { name: "Breadcrumbs" }).textContent).toBe("My Drive/Beta");
});

test("a failed listing keeps the rows and shows the friendly banner for 4.5 s, with Log In Again", async () => {
  let fail = false;
  bridge.answer("list_drive_explorer", () =>
    fail ? Promise.reject("Drive API error: 401 invalid_grant") : { current_folder_id: "root", items: [file("x", "x.txt")] },
  );
  const u = await openExplorer();
  expect(await screen.findByText("x.txt")).toBeTruthy();
  fail = true;
  vi.spyOn(console, "error").mockImplementation(() => {});
  await u.click(screen.getByRole("button", { name: "Refresh" }));
  expect(await screen.findByText("Your Google session has expired. Please log in again.")).toBeTruthy();
  expect(screen.getByText("x.txt")).toBeTruthy();
  expect(screen.getByRole("button", { name: "Log In Again" })).toBeTruthy();
  await act(async () => vi.advanceTimersByTime(4600));
  expect(screen.queryByText(/session has expired/)).toBeNull();
});

test("rows: sizes, a web link only when https, and queueing a folder", async () => {
  bridge.answer("list_drive_explorer", () => ({
    current_folder_id: "root",
    items: [
      { ...folder("F", "Photos"), web_view_link: "http://drive.example/F" },
      file("p", "Photo.JPG", { mime_type: "", size: null, web_view_link: "https://drive.google.com/file/d/p/view" }),
    ],
  }));
  bridge.answer("download_folder_from_explorer", () => [{}, {}, {}]);
  const u = await openExplorer();
  const photos = (await screen.findByText("Photos")).closest("tr") as HTMLElement;
  const photo = screen.getByText("Photo.JPG").closest("tr") as HTMLElement;
  expect(within(photos).getByText("Folder")).toBeTruthy();
  expect(within(photo).getByText("—", { selector: "td:nth-child(2)" })).toBeTruthy();
  expect(within(photos).queryByTitle("Open in Google Drive Web")).toBeNull();
  expect(within(photo).getByTitle("Open in Google Drive Web").getAttribute("rel")).toContain("noreferrer");
  await u.click(within(photos).getByTitle("Download entire folder package"));
  expect(bridge.callsOf("download_folder_from_explorer")).toEqual([{ folderId: "F", folderName: "Photos" }]);
  expect(await screen.findByText('✓ Added folder "Photos" (3 files) to Downloads Queue!')).toBeTruthy();
});

test("creating a folder inside a folder sends its id; a failure keeps the dialog open", async () => {
  bridge.answer("list_drive_explorer", (args) => ({
    current_folder_id: args?.folderId ?? "root",
    items: args?.folderId === "root" ? [folder("A", "Alpha")] : [],
  }));
  let refuse = true;
  bridge.answer("create_drive_explorer_folder", () => (refuse ? Promise.reject("quota") : null));
  const u = await openExplorer();
  await u.click(await screen.findByText("Alpha"));
  await u.click(await screen.findByRole("button", { name: "New Folder" }));
  expect(screen.getByText("Alpha", { selector: "strong" })).toBeTruthy();
  const name = screen.getByLabelText("Folder Name");
  // Filled in one step: key by key through the whole root view is slow on a busy machine.
  fireEvent.change(name, { target: { value: "  Backups " } });
  fireEvent.keyDown(name, { key: "Enter" });
  expect(await screen.findByText("Failed to create folder: quota")).toBeTruthy();
  expect(screen.getByLabelText("Folder Name")).toHaveProperty("value", "  Backups ");
  refuse = false;
  await u.click(screen.getByRole("button", { name: "Create Folder" }));
  expect(bridge.callsOf("create_drive_explorer_folder")).toEqual([
    { parentId: "A", folderName: "Backups" },
    { parentId: "A", folderName: "Backups" },
  ]);
  expect(await screen.findByText('✓ Created folder "Backups"')).toBeTruthy();
  expect(screen.queryByLabelText("Folder Name")).toBeNull();
});

// Alpha holds one file; the answer to the action under test is held until the user has gone back
// to My Drive.
async function openAlpha() {
  bridge.answer("list_drive_explorer", (args) => ({
    current_folder_id: args?.folderId,
    items: args?.folderId === "A" ? [file("x", "x.txt")] : [folder("A", "Alpha")],
  }));
  await openExplorer();
  fireEvent.click(await screen.findByText("Alpha"));
  await screen.findByText("x.txt");
}

const breadcrumbs = () => screen.getByRole("navigation", { name: "Breadcrumbs" });

test.each([
  {
    action: "Move to Drive Trash",
    command: "trash_drive_explorer_item",
    start: async () => {
      fireEvent.click(screen.getByTitle("Move to Drive Trash"));
      fireEvent.click(await screen.findByRole("button", { name: "Move to Trash" }));
    },
  },
  {
    action: "a folder creation",
    command: "create_drive_explorer_folder",
    start: async () => {
      fireEvent.click(screen.getAllByRole("button", { name: /New Folder/ })[0]);
      fireEvent.change(await screen.findByLabelText("Folder Name"), { target: { value: "Later" } });
      fireEvent.click(screen.getByRole("button", { name: "Create Folder" }));
      fireEvent.click(within(screen.getByRole("dialog")).getByText("✕"));
    },
  },
])("a late answer to $action reloads the folder shown when it arrives", async ({ command, start }) => {
  const answer = deferred();
  bridge.answer(command, () => answer.promise);
  await openAlpha();
  await start();
  await waitFor(() => expect(bridge.callsOf(command)).toHaveLength(1));
  fireEvent.click(screen.getByTitle("Up one folder"));
  expect(await screen.findByText("Alpha")).toBeTruthy();
  await act(async () => answer.resolve(null));
  await waitFor(() => expect(bridge.callsOf("list_drive_explorer").at(-1)?.folderId).toBe("root"));
  expect(await screen.findByText("Alpha")).toBeTruthy();
  expect(screen.queryByText("x.txt")).toBeNull();
  expect(breadcrumbs().textContent).toBe("My Drive");
  // The next folder is created where the user now is.
  bridge.answer("create_drive_explorer_folder", () => null);
  fireEvent.click(screen.getAllByRole("button", { name: /New Folder/ })[0]);
  fireEvent.change(await screen.findByLabelText("Folder Name"), { target: { value: "Here" } });
  fireEvent.click(screen.getByRole("button", { name: "Create Folder" }));
  await waitFor(() => expect(bridge.callsOf("create_drive_explorer_folder").at(-1)?.parentId).toBeNull());
});

test("signed out, the breadcrumbs are disabled with the rest of the toolbar", async () => {
  bridge.answer("logout_google", () => null);
  await openAlpha();
  const listings = bridge.callsOf("list_drive_explorer").length;
  fireEvent.click(screen.getByTitle("Disconnect"));
  expect(await screen.findByText("Google Drive Account Required")).toBeTruthy();
  const myDrive = within(breadcrumbs()).getByTitle("My Drive");
  fireEvent.click(myDrive);
  fireEvent.keyDown(myDrive, { key: "Enter" });
  expect(breadcrumbs().textContent).toBe("My Drive/Alpha");
  expect(bridge.callsOf("list_drive_explorer")).toHaveLength(listings);
  for (const crumb of within(breadcrumbs()).getAllByRole("button")) {
    expect(crumb.getAttribute("aria-disabled")).toBe("true");
    expect(crumb.tabIndex).toBe(-1);
  }
  expect(screen.getByTitle("Up one folder")).toHaveProperty("disabled", true);
});
