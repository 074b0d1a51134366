// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "../testing/library";
import { fakeTimerUser } from "../testing/userSteps";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { RootView } from "../frame/RootView";
import { deferred, FakeBridge, type Deferred } from "../testing/fakeBridge";
import { sendScroll } from "../testing/scrolling";

let bridge: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  bridge = new FakeBridge().install();
  bridge.answer("get_current_user", () => ({ email: "me@example.test", name: "Me" }));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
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

test("a folder that fails to open leaves the trail and the folder's actions on the folder whose rows are shown", async () => {
  bridge.answer("list_drive_explorer", (args) =>
    args?.folderId === "A"
      ? Promise.reject("Drive API error (500): Backend Error")
      : { current_folder_id: "root", items: [folder("A", "Alpha"), file("x", "x.txt")] },
  );
  bridge.answer("create_drive_explorer_folder", () => null);
  vi.spyOn(console, "error").mockImplementation(() => {});
  const u = await openExplorer();
  await u.click(await screen.findByText("Alpha"));
  expect(await screen.findByText("x.txt")).toBeTruthy();
  expect(screen.getByRole("navigation", { name: "Breadcrumbs" }).textContent).toBe("My Drive");
  expect((screen.getByTitle("Up one folder") as HTMLButtonElement).disabled).toBe(true);

  await u.click(screen.getByTitle("Upload into currently viewed folder"));
  const upload = screen.getByRole("dialog");
  expect(within(upload).getAllByRole("combobox")[0]).toHaveProperty("value", "root");
  await u.click(within(upload).getByRole("button", { name: "Cancel" }));

  await u.click(screen.getAllByRole("button", { name: /New Folder/ })[0]);
  expect(screen.getByText("My Drive", { selector: "strong" })).toBeTruthy();
  fireEvent.change(screen.getByLabelText("Folder Name"), { target: { value: "Backups" } });
  await u.click(screen.getByRole("button", { name: "Create Folder" }));
  expect(bridge.callsOf("create_drive_explorer_folder")).toEqual([{ parentId: null, folderName: "Backups" }]);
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
    // The trashed row leaves the rows shown; listing again would start over from the first page.
    relists: false,
    start: async () => {
      fireEvent.click(screen.getByTitle("Move to Drive Trash"));
      fireEvent.click(await screen.findByRole("button", { name: "Move to Trash" }));
    },
  },
  {
    action: "a folder creation",
    command: "create_drive_explorer_folder",
    relists: true,
    start: async () => {
      fireEvent.click(screen.getAllByRole("button", { name: /New Folder/ })[0]);
      fireEvent.change(await screen.findByLabelText("Folder Name"), { target: { value: "Later" } });
      fireEvent.click(screen.getByRole("button", { name: "Create Folder" }));
      fireEvent.click(within(screen.getByRole("dialog")).getByText("✕"));
    },
  },
])("a late answer to $action changes only the folder shown when it arrives", async ({ command, relists, start }) => {
  const answer = deferred();
  bridge.answer(command, () => answer.promise);
  await openAlpha();
  await start();
  await waitFor(() => expect(bridge.callsOf(command)).toHaveLength(1));
  fireEvent.click(screen.getByTitle("Up one folder"));
  expect(await screen.findByText("Alpha")).toBeTruthy();
  const listed = bridge.callsOf("list_drive_explorer").length;
  await act(async () => answer.resolve(null));
  if (relists) await waitFor(() => expect(bridge.callsOf("list_drive_explorer")).toHaveLength(listed + 1));
  expect(bridge.callsOf("list_drive_explorer").at(-1)?.folderId).toBe("root");
  expect(bridge.callsOf("list_drive_explorer")).toHaveLength(listed + (relists ? 1 : 0));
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

// jsdom lays nothing out: here the table's scroller fills the window, its header cells take no room,
// every row is ROW_PX high (and so is all it holds), and the list's top edge lies where the test
// scrolled it to.
const ROW_PX = 40;
let listTop = 0;
function layOutRows() {
  listTop = 0;
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    if (this.matches(".explorer-table-container")) return { top: 0, bottom: window.innerHeight, height: window.innerHeight } as DOMRect;
    if (this.matches("th")) return { top: 0, bottom: 0, height: 0 } as DOMRect;
    const row = this.closest("tr[data-list-item]");
    let top = this.matches("tbody") || row ? listTop : 0;
    for (let above = row?.previousElementSibling; above; above = above.previousElementSibling)
      top += above.matches(".explorer-spacer") ? parseFloat((above.firstElementChild as HTMLElement).style.height) : ROW_PX;
    return { top, bottom: top + ROW_PX, height: ROW_PX } as DOMRect;
  });
}

// Scrolls the table so that its row `last` (counted from 1) is the lowest in the window.
function scrollToRow(last: number) {
  listTop = window.innerHeight - last * ROW_PX;
  sendScroll(document.querySelector(".explorer-table-container")!);
}

const photoName = (i: number) => `IMG_${String(i).padStart(5, "0")}.jpg`;
const photos = (from: number, count: number) =>
  Array.from({ length: count }, (_, i) => file(`p${from + i}`, photoName(from + i)));
const drawnNames = () => [...document.querySelectorAll(".explorer-row .explorer-name-col")].map((cell) => cell.textContent);
const moreControl = () => screen.queryByRole("button", { name: "Load more items" });

test("every page of a folder is reached in the Drive's order, at the list's end and by its control", async () => {
  layOutRows();
  bridge.answer("list_drive_explorer", (args) => {
    const pages: Record<string, [number, number, string | null]> = { first: [0, 100, "t2"], t2: [100, 100, "t3"], t3: [200, 50, null] };
    const [from, count, next] = pages[String(args?.pageToken ?? "first")];
    return { current_folder_id: "root", items: photos(from, count), next_page_token: next };
  });
  const u = await openExplorer();
  await screen.findByText(photoName(0));
  const listings = () => bridge.callsOf("list_drive_explorer");
  expect(listings()).toHaveLength(1);
  expect(screen.getByText("100 items shown")).toBeTruthy();

  scrollToRow(100);
  await waitFor(() => expect(listings()).toHaveLength(2));
  expect(listings()[1]).toEqual({ folderId: "root", searchQuery: null, pageToken: "t2" });
  expect(await screen.findByText("200 items shown")).toBeTruthy();
  // The second page follows the first, row by row.
  scrollToRow(110);
  const all = photos(0, 200).map((item) => item.name);
  const drawn = drawnNames();
  expect(drawn).toContain(photoName(99));
  expect(drawn).toContain(photoName(100));
  expect(drawn).toEqual(all.slice(all.indexOf(drawn[0]!), all.indexOf(drawn[0]!) + drawn.length));
  expect(listings()).toHaveLength(2);

  await u.click(moreControl()!);
  await waitFor(() => expect(listings()).toHaveLength(3));
  expect(listings()[2]).toEqual({ folderId: "root", searchQuery: null, pageToken: "t3" });
  await waitFor(() => expect(moreControl()).toBeNull());
  scrollToRow(250);
  expect(drawnNames().at(-1)).toBe(photoName(249));
  expect(listings()).toHaveLength(3);
});

// Every row of the listing, drawn at once in a window tall enough for them all.
function drawEveryRow() {
  vi.stubGlobal("innerHeight", (document.querySelectorAll("[data-list-item]").length + 1000) * ROW_PX);
  listTop = 0;
  sendScroll(document.querySelector(".explorer-table-container")!);
  return drawnNames();
}

// Presses "Load more items" until the listing has no further page.
async function loadToTheEnd(u: ReturnType<typeof fakeTimerUser>) {
  for (let pages = 0; screen.queryByText(/ items shown$/); pages++) {
    expect(pages).toBeLessThan(10);
    await u.click(await screen.findByRole("button", { name: "Load more items" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Loading more..." })).toBeNull());
  }
}

// A Drive whose page tokens count positions, as nothing promises they don't; a held answer is
// read from the folder as it is when it is let go. Trashing takes the item out of the folder.
function positionCountingDrive(count: number, pageSize: number) {
  const drive = photos(0, count);
  const pageAt = (from: number) => ({
    current_folder_id: "root",
    items: drive.slice(from, from + pageSize),
    next_page_token: from + pageSize < drive.length ? String(from + pageSize) : null,
  });
  const held: (() => void)[] = [];
  const control = { hold: false, held };
  bridge.answer("list_drive_explorer", (args) => {
    const from = Number(args?.pageToken ?? 0);
    return control.hold ? new Promise((resolve) => held.push(() => resolve(pageAt(from)))) : pageAt(from);
  });
  bridge.answer("trash_drive_explorer_item", (args) => {
    drive.splice(drive.findIndex((item) => item.id === args?.itemId), 1);
    return null;
  });
  return control;
}

async function trashRow(u: ReturnType<typeof fakeTimerUser>, name: string) {
  await u.click(within(screen.getByText(name).closest("tr")!).getByTitle("Move to Drive Trash"));
  await u.click(await screen.findByRole("button", { name: "Move to Trash" }));
  await waitFor(() => expect(screen.queryByText(name)).toBeNull());
}

const pageTokens = () => bridge.callsOf("list_drive_explorer").map((args) => args?.pageToken ?? null);

test.each([
  { when: "before its next page is asked for", duringPage: false, tokens: [null, null, "100", "200"] },
  { when: "while its next page is asked for", duringPage: true, tokens: [null, "100", null, "100", "200"] },
])("a row trashed $when leaves every other item of the folder reachable, once and in order", async ({ duringPage, tokens }) => {
  layOutRows();
  const drive = positionCountingDrive(300, 100);
  const u = await openExplorer();
  await screen.findByText(photoName(0));
  if (duringPage) {
    drive.hold = true;
    await u.click(moreControl()!);
    await waitFor(() => expect(drive.held).toHaveLength(1));
  }
  await trashRow(u, photoName(2));
  drive.hold = false;
  await act(async () => drive.held.shift()?.());
  await loadToTheEnd(u);

  const left = photos(0, 300).filter((item) => item.id !== "p2");
  expect(drawEveryRow()).toEqual(left.map((item) => item.name));
  expect(pageTokens()).toEqual(tokens);
});

// The page after a trash is read again from the last page shown: its token passes over at most
// one of its own rows per trash, never an item not shown.
test.each([
  { where: "the only page shown", pages: 1, row: 2, tokens: [null, "30"] },
  { where: "the first of three pages", pages: 3, row: 2, tokens: ["60", "90"] },
  { where: "a middle page", pages: 3, row: 40, tokens: ["60", "90"] },
  { where: "the last page", pages: 3, row: 65, tokens: ["60", "90"] },
])("a trash in $where costs the next page the listings $tokens", async ({ pages, row, tokens }) => {
  layOutRows();
  positionCountingDrive(120, 30);
  const u = await openExplorer();
  await screen.findByText(photoName(0));
  for (let page = 1; page < pages; page++) {
    await u.click(moreControl()!);
    expect(await screen.findByText(`${30 * (page + 1)} items shown`)).toBeTruthy();
  }
  // The row in view, the list's end not yet.
  scrollToRow(row + 1);
  await trashRow(u, photoName(row));
  const before = pageTokens().length;
  await u.click(moreControl()!);
  await waitFor(() => expect(screen.queryByRole("button", { name: "Loading more..." })).toBeNull());
  expect(pageTokens().slice(before)).toEqual(tokens);

  await loadToTheEnd(u);
  expect(drawEveryRow()).toEqual(photos(0, 120).filter((item) => item.id !== `p${row}`).map((item) => item.name));
});

test("with every row shown trashed after a failed page, the listing goes on with the items left, and the focus with it", async () => {
  layOutRows();
  const drive = photos(0, 5);
  let refuse = true;
  bridge.answer("list_drive_explorer", (args) => {
    const from = Number(args?.pageToken ?? 0);
    if (from > 0 && refuse) return Promise.reject("Drive API error: 500 backendError");
    const next = from + 2 < drive.length ? String(from + 2) : null;
    return { current_folder_id: "root", items: drive.slice(from, from + 2), next_page_token: next };
  });
  bridge.answer("trash_drive_explorer_item", (args) => {
    drive.splice(drive.findIndex((item) => item.id === args?.itemId), 1);
    return null;
  });
  vi.spyOn(console, "error").mockImplementation(() => {});
  const u = await openExplorer();
  // The second page failed as the list's end came into view; the end stays in view.
  expect(await screen.findByText("500 backendError")).toBeTruthy();
  expect(bridge.callsOf("list_drive_explorer")).toHaveLength(2);
  refuse = false;
  for (const shown of [0, 1]) {
    await u.click(within((await screen.findByText(photoName(shown))).closest("tr")!).getByTitle("Move to Drive Trash"));
    await u.click(await screen.findByRole("button", { name: "Move to Trash" }));
    await waitFor(() => expect(screen.queryByText(photoName(shown))).toBeNull());
  }
  // "Load more items" took the focus from the last row and kept it while the listing went on;
  // the page that came then hands it to its first row, which keeps it as the last page comes.
  await waitFor(() => expect(document.activeElement).toBe(screen.getByText(photoName(2)).closest("tr")));
  await screen.findByText(photoName(4));
  expect(document.activeElement).toBe(screen.getByText(photoName(2)).closest("tr"));
  expect(screen.queryByText("No Files Found")).toBeNull();
  expect(drawEveryRow()).toEqual([photoName(2), photoName(3), photoName(4)]);
});

test("a first page that comes empty with a token for more goes on to the next", async () => {
  bridge.answer("list_drive_explorer", (args) =>
    args?.pageToken
      ? { current_folder_id: "root", items: [file("x", "x.txt")] }
      : { current_folder_id: "root", items: [], next_page_token: "t2" },
  );
  await openExplorer();
  expect(await screen.findByText("x.txt")).toBeTruthy();
  expect(screen.queryByText("No Files Found")).toBeNull();
});

test("a folder of 10,000 items draws only the rows in the window", async () => {
  layOutRows();
  bridge.answer("list_drive_explorer", () => ({ current_folder_id: "root", items: photos(0, 10_000) }));
  await openExplorer();
  await screen.findByText(photoName(0));
  for (const last of [10_000, 4_321, 20]) {
    scrollToRow(last);
    expect(drawnNames()).toContain(photoName(last - 1));
    expect(drawnNames().length).toBeLessThan(60);
  }
});

test.each([
  { leave: "opening a folder", landsFirst: true, go: () => fireEvent.click(screen.getByText("Beta")) },
  {
    leave: "a search",
    landsFirst: false,
    go: () => {
      const field = screen.getByPlaceholderText("Search Drive files...");
      fireEvent.change(field, { target: { value: "beta" } });
      fireEvent.submit(field.closest("form")!);
    },
  },
])("a late further page of the listing left by $leave never mixes into the one shown", async ({ landsFirst, go }) => {
  const page2 = deferred();
  const next = deferred();
  bridge.answer("list_drive_explorer", (args) => {
    if (args?.pageToken === "t2") return page2.promise;
    if (args?.folderId === "B" || args?.searchQuery) return next.promise;
    return { current_folder_id: "root", items: [folder("B", "Beta"), ...photos(0, 5)], next_page_token: "t2" };
  });
  await openExplorer();
  // The whole first page is in the window: its end asks for the next one.
  await waitFor(() => expect(bridge.callsOf("list_drive_explorer")).toHaveLength(2));
  expect(bridge.callsOf("list_drive_explorer")[1]?.pageToken).toBe("t2");
  expect((await screen.findByRole("button", { name: "Loading more..." })).getAttribute("aria-disabled")).toBe("true");
  go();
  await waitFor(() => expect(bridge.callsOf("list_drive_explorer")).toHaveLength(3));
  const late = { current_folder_id: "root", items: [file("late", "late-page.txt")], next_page_token: "t3" };
  const current = { current_folder_id: "B", items: [file("b1", "in-beta.txt")], next_page_token: null };
  if (landsFirst) await act(async () => next.resolve(current));
  await act(async () => page2.resolve(late));
  if (!landsFirst) await act(async () => next.resolve(current));
  expect(await screen.findByText("in-beta.txt")).toBeTruthy();
  expect(screen.queryByText("late-page.txt")).toBeNull();
  expect(screen.queryByText(photoName(0))).toBeNull();
  expect(moreControl()).toBeNull();
});

test("a failed further page shows the friendly banner and keeps the rows; the control asks again", async () => {
  layOutRows();
  let refuse = true;
  bridge.answer("list_drive_explorer", (args) => {
    if (args?.pageToken !== "t2") return { current_folder_id: "root", items: photos(0, 100), next_page_token: "t2" };
    return refuse ? Promise.reject("Drive API error: 429 rateLimitExceeded") : { current_folder_id: "root", items: photos(100, 3) };
  });
  vi.spyOn(console, "error").mockImplementation(() => {});
  const u = await openExplorer();
  await screen.findByText(photoName(0));
  scrollToRow(100);
  expect(await screen.findByText("Google Drive rate limit reached. Auto-retrying shortly...")).toBeTruthy();
  expect(console.error).toHaveBeenCalledWith("Failed to list drive items:", "Drive API error: 429 rateLimitExceeded");
  expect(screen.getByText(photoName(99))).toBeTruthy();
  expect(screen.getByText("100 items shown")).toBeTruthy();
  // Still at the end: the failed page is not asked for again by itself.
  scrollToRow(100);
  await act(async () => vi.advanceTimersByTime(1000));
  expect(bridge.callsOf("list_drive_explorer")).toHaveLength(2);

  refuse = false;
  await u.click(moreControl()!);
  expect(await screen.findByText(photoName(102))).toBeTruthy();
  expect(bridge.callsOf("list_drive_explorer").at(-1)).toEqual({ folderId: "root", searchQuery: null, pageToken: "t2" });
  expect(moreControl()).toBeNull();
});

test("'Load more items' keeps the focus while its page loads and when it fails, then hands it to the first new row", async () => {
  layOutRows();
  const attempts: Deferred<unknown>[] = [];
  bridge.answer("list_drive_explorer", (args) => {
    if (args?.pageToken !== "t2") return { current_folder_id: "root", items: photos(0, 100), next_page_token: "t2" };
    attempts.push(deferred());
    return attempts.at(-1)!.promise;
  });
  vi.spyOn(console, "error").mockImplementation(() => {});
  const u = await openExplorer();
  await screen.findByText(photoName(0));
  // At the list's end, with the control in view below the last row, the page is asked for by
  // itself; the user then reaches the control.
  scrollToRow(101);
  await waitFor(() => expect(attempts).toHaveLength(1));
  const control = screen.getByRole("button", { name: "Loading more..." });
  act(() => control.focus());
  // A browser takes the focus from a control that becomes disabled.
  expect(control.matches(":disabled")).toBe(false);
  expect(control.getAttribute("aria-disabled")).toBe("true");
  await u.keyboard("{Enter}");
  expect(attempts).toHaveLength(1);

  await act(async () => attempts[0].reject("Drive API error: 500 backendError"));
  expect(await screen.findByRole("button", { name: "Load more items" })).toBe(control);
  expect(document.activeElement).toBe(control);
  await u.keyboard("{Enter}");
  expect(attempts).toHaveLength(2);
  expect(document.activeElement).toBe(control);
  expect(control.matches(":disabled")).toBe(false);

  // The last page takes the control away.
  await act(async () => attempts[1].resolve({ current_folder_id: "root", items: photos(100, 3), next_page_token: null }));
  await waitFor(() => expect(moreControl()).toBeNull());
  await waitFor(() => expect(document.activeElement).toBe(screen.getByText(photoName(100)).closest("tr")));
  // An Enter pressed again for the control that went queues nothing; Tab goes on into the row.
  await u.keyboard("{Enter}");
  expect(bridge.callsOf("download_file_from_explorer")).toHaveLength(0);
  await u.tab();
  expect(document.activeElement?.getAttribute("title")).toBe("Download with high-speed engine");
  expect(document.activeElement?.closest("tr")?.textContent).toContain(photoName(100));
});
