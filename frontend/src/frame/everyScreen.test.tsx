// Every screen and dialog of the window, each brought up as a user would, with names that hold
// every direction control: what each one draws, and how its buttons answer the keyboard.
import { cleanup, fireEvent, screen, within } from "../testing/library";
import { fakeTimerUser, fill } from "../testing/userSteps";
import { describe, expect, it } from "vitest";
import { deferred } from "../testing/fakeBridge";
import { useFakePage } from "../testing/fakePage";
import { advance, renderRoot } from "../testing/renderRoot";

const page = useFakePage();

const CONTROLS = [
  ...["\u202A", "\u202B", "\u202C", "\u202D", "\u202E"],
  ...["\u2066", "\u2067", "\u2068", "\u2069"],
  ...["\u200E", "\u200F", "\u061C"],
];
// A name that would read as "invoiceexe.pdf" with the overrides left in.
const NAME = `invoice${CONTROLS.join("")}fdp.exe`;
const SHOWN = `invoice${"_".repeat(CONTROLS.length)}fdp.exe`;
const HOME = `/home/me/${NAME}`;

const DOWNLOADS = [
  { id: "d1", name: NAME, status: "completed", total_bytes: 10, downloaded_bytes: 10, destination_path: `${HOME}/${NAME}` },
  { id: "d2", name: NAME, status: "failed", total_bytes: 10, error_message: `Failed to write ${HOME}/${NAME}` },
  ...["d3", "d4"].map((id) => ({
    id, name: NAME, folder_name: NAME, package_id: "pd", status: "failed", total_bytes: 10,
    destination_path: `${HOME}/${NAME}/${NAME}`, error_message: `Failed to write ${HOME}/${NAME}/${NAME}`,
  })),
];
const UPLOADS = [
  { id: "u1", name: NAME, status: "paused", total_bytes: 10, file_path: `${HOME}/${NAME}` },
  ...["u2", "u3"].map((id) => ({
    id, name: NAME, folder_name: NAME, package_id: "pu", status: "completed", total_bytes: 10, uploaded_bytes: 10,
    file_path: `${HOME}/${NAME}/${NAME}`,
  })),
];
const FOLDER = { id: "F", name: NAME, is_folder: true };
const FILE = { id: "x", name: NAME, is_folder: false, size: 10, web_view_link: "https://drive.example.test/x" };
const LINKED_FOLDER = {
  is_folder: true,
  metadata: { id: "L", name: NAME },
  local_name: SHOWN,
  folder_items: [{ id: "i", relative_path: `${NAME}/${NAME}`, size: 10 }],
  total_folder_size: 10,
};

type User = ReturnType<typeof fakeTimerUser>;

async function openExplorer(u: User) {
  await u.click(screen.getByRole("button", { name: /Drive Explorer/ }));
  await advance();
}

async function insideFolder(u: User) {
  await openExplorer(u);
  await u.click(screen.getByText(SHOWN, { selector: ".explorer-folder-link" }));
  await advance();
}

async function openLinkDialog(u: User) {
  await u.click(screen.getAllByRole("button", { name: /^New Download/ })[0]);
  fill(screen.getByLabelText("Google Drive URL or Folder ID"), "https://drive.google.com/drive/folders/L");
  await u.click(screen.getByRole("button", { name: "Inspect" }));
  await advance(500);
}

async function openUploadDialog(u: User) {
  await u.click(screen.getByRole("button", { name: /^Uploads/ }));
  await u.click(screen.getAllByRole("button", { name: /^New Upload/ })[0]);
  fill(screen.getByPlaceholderText(/paste absolute path/), `${HOME}/${NAME}`);
  await advance();
}

// Each screen from a fresh window, signed in, with both queues filled.
const SCREENS: { screen: string; open: (u: User) => Promise<void> }[] = [
  {
    screen: "the downloads queue, its package open",
    open: async (u) => {
      await u.click(screen.getByTitle("Expand files"));
    },
  },
  {
    screen: "the uploads queue, its package open",
    open: async (u) => {
      await u.click(screen.getByRole("button", { name: /^Uploads/ }));
      await u.click(screen.getByTitle("Expand files"));
    },
  },
  {
    screen: "a package's removal: the confirmation",
    open: async (u) => {
      await u.click(screen.getByTitle("Cancel and remove entire folder"));
      await advance();
    },
  },
  {
    screen: "a package's removal: the toast",
    open: async (u) => {
      await u.click(screen.getByTitle("Cancel and remove entire folder"));
      await advance();
      await u.click(screen.getByRole("button", { name: "Remove Package" }));
      await advance();
    },
  },
  { screen: "the explorer", open: openExplorer },
  { screen: "the explorer inside a folder, its trail", open: insideFolder },
  {
    screen: "the explorer's banner",
    open: async (u) => {
      await openExplorer(u);
      await u.click(screen.getByTitle("Download with high-speed engine"));
      await advance();
    },
  },
  {
    screen: "the explorer's trash confirmation",
    open: async (u) => {
      await openExplorer(u);
      await u.click(screen.getAllByTitle("Move to Drive Trash")[0]);
      await advance();
    },
  },
  {
    screen: "the new folder dialog inside a folder",
    open: async (u) => {
      await insideFolder(u);
      await u.click(screen.getAllByRole("button", { name: /New Folder/ })[0]);
    },
  },
  {
    screen: "the link dialog's scan card",
    open: async (u) => {
      page.bridge.answer("inspect_drive_link", () => deferred().promise);
      await openLinkDialog(u);
      page.bridge.emit("inspect-progress", { files_found: 1, folders_scanned: 2, current_folder: `${NAME}/${NAME}` });
      await advance();
    },
  },
  { screen: "the link dialog's preview", open: openLinkDialog },
  {
    screen: "the link dialog's explanation",
    open: async (u) => {
      page.bridge.answer("inspect_drive_link", () => Promise.reject(`Could not read "${NAME}"`));
      await openLinkDialog(u);
    },
  },
  {
    screen: "the toast of a queued link",
    open: async (u) => {
      await openLinkDialog(u);
      await u.click(screen.getByRole("button", { name: /^Download Folder/ }));
      await advance();
    },
  },
  {
    screen: "the upload dialog",
    open: async (u) => {
      await openUploadDialog(u);
      fireEvent.change(screen.getByLabelText("Upload Destination in Google Drive"), { target: { value: "existing" } });
      await u.click(screen.getByRole("button", { name: "Start Upload" }));
      await advance();
    },
  },
  {
    screen: "the settings",
    open: async (u) => {
      await u.click(screen.getByRole("button", { name: /^Settings/ }));
    },
  },
];

async function show(open: (u: User) => Promise<void>) {
  const bridge = page.bridge;
  bridge.answer("get_current_user", () => ({ email: "me@example.test", name: "Me" }));
  bridge.answer("get_default_download_dir", () => HOME);
  bridge.answer("list_drive_explorer", (args) => ({
    current_folder_id: args?.folderId ?? "root",
    items: args?.folderId === "F" ? [FILE] : [FOLDER, FILE],
  }));
  bridge.answer("download_file_from_explorer", () => ({}));
  bridge.answer("remove_download_folder", () => null);
  bridge.answer("inspect_drive_link", () => LINKED_FOLDER);
  bridge.answer("add_folder_download_tasks", () => [{}]);
  bridge.answer("inspect_local_upload_path", () => ({ is_folder: true, name: NAME, total_files: 1, total_bytes: 10 }));
  bridge.answer("list_drive_folders", () => [{ id: "D", name: NAME }]);
  bridge.answer("create_upload_tasks", () => Promise.reject(`Cannot read ${HOME}/${NAME}`));
  bridge.setSnapshot({ downloads: DOWNLOADS, uploads: UPLOADS });
  await renderRoot();
  const u = fakeTimerUser();
  await open(u);
  return u;
}

// Where the page shows text: every element's own text and the attributes read out or shown.
const SHOWN_ATTRIBUTES = ["title", "aria-label", "aria-description", "alt", "placeholder"];

function drawnTexts(): { where: string; text: string }[] {
  const drawn = [];
  for (const element of document.body.querySelectorAll("*")) {
    const where = `${element.tagName.toLowerCase()}.${[...element.classList].join(".")}`;
    for (const node of element.childNodes)
      if (node.nodeType === Node.TEXT_NODE) drawn.push({ where, text: node.textContent ?? "" });
    for (const name of SHOWN_ATTRIBUTES) {
      const value = element.getAttribute(name);
      if (value !== null) drawn.push({ where: `${where}[${name}]`, text: value });
    }
  }
  return drawn;
}

describe("every screen", () => {
  it.each(SCREENS)("$screen draws every name without its direction controls", async ({ open }) => {
    await show(open);
    const drawn = drawnTexts();
    expect(drawn.filter(({ text }) => text.includes(SHOWN)).length).toBeGreaterThan(0);
    const controlled = drawn.filter(({ text }) => CONTROLS.some((control) => text.includes(control)));
    expect(controlled.map(({ where }) => where)).toEqual([]);
  });

  // Each key on each button of each screen, from a fresh window: a press may leave the screen.
  it.each(SCREENS)("$screen: every role=button answers Enter and Space as its click", async ({ open }) => {
    await show(open);
    const count = document.querySelectorAll("[role='button']:not([aria-disabled='true'])").length;
    for (let index = 0; index < count; index++) {
      for (const key of ["{Enter}", " "]) {
        cleanup();
        const u = await show(open);
        const button = document.querySelectorAll<HTMLElement>("[role='button']:not([aria-disabled='true'])")[index];
        let clicks = 0;
        button.addEventListener("click", () => clicks++);
        button.focus();
        expect(document.activeElement).toBe(button);
        await u.keyboard(key);
        expect({ button: button.textContent, key, clicks }).toEqual({ button: button.textContent, key, clicks: 1 });
      }
    }
  });
});

describe("the explorer's buttons by key", () => {
  it("Enter on a folder's name opens it, Space on a crumb goes back to it", async () => {
    const u = await show(openExplorer);
    const trail = () => screen.getByRole("navigation", { name: "Breadcrumbs" });
    screen.getByText(SHOWN, { selector: ".explorer-folder-link" }).focus();
    await u.keyboard("{Enter}");
    await advance();
    expect(page.bridge.callsOf("list_drive_explorer").at(-1)).toMatchObject({ folderId: "F" });
    expect(trail().textContent).toBe(`My Drive/${SHOWN}`);
    within(trail()).getByTitle("My Drive").focus();
    await u.keyboard(" ");
    await advance();
    expect(page.bridge.callsOf("list_drive_explorer").at(-1)).toMatchObject({ folderId: "root" });
    expect(trail().textContent).toBe("My Drive");
  });
});
