// The Drive Explorer in a window at its narrowest, 760 pixels, on a folder long enough for the
// list to draw only the rows in view: the columns a row shows fill the table, rows keep their
// height, a folder name too long for its column wraps inside it, the sidebar's counts stay beside
// their labels and the search field shows its whole placeholder.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { call, waitFor } from "./support/app.mjs";
import { openTab, resizeTo, screenshot, sidewaysOverflow } from "./support/page.mjs";
import { launchSignedIn } from "./support/signed-in.mjs";
import { ui } from "./support/ui.mjs";

const LONG_NAME = `Quarterly_${"archive".repeat(23)}_end`;
// Paused downloads of one package, from the state file: the sidebar counts five digits.
const DOWNLOADS = 10_000;

function downloads(home) {
  const package_id = randomUUID();
  return Array.from({ length: DOWNLOADS }, (_, i) => ({
    id: randomUUID(), file_id: `narrow-missing-${i}`, name: `clip-${i}.mp4`, folder_name: "Clips", package_id,
    total_bytes: 1_048_576, downloaded_bytes: 0, speed: 0, status: "paused",
    destination_path: join(home.root, "dl", "Clips", `clip-${i}.mp4`), error_message: null,
    created_at: "2026-12-01T10:00:00+00:00",
  }));
}

let signedIn;
let session;
before(async () => {
  signedIn = await launchSignedIn({
    token: "ya29.e2e-narrow-token",
    user: { email: "narrow@example.test", name: "Narrow" },
    fakeArgs: ["--photos", "300"],
    state: (home) => ({ downloads: downloads(home) }),
  });
  session = signedIn.app.session;
  const root = await call(signedIn.app, "list_drive_explorer", { folderId: null, searchQuery: null, pageToken: null });
  const photos = root.items.find((item) => item.name === "Photos");
  await call(signedIn.app, "create_drive_explorer_folder", { parentId: photos.id, folderName: LONG_NAME });
});
after(async () => {
  await signedIn?.stop();
});

// What the page lays out: the table and its header cells, the photo rows and the long folder's
// row, the Downloads item of the sidebar and the search field with the room its text has.
async function layout() {
  const answer = await session.run(`
    const box = (e) => e.getBoundingClientRect();
    const table = document.querySelector(".explorer-table");
    const scroller = document.querySelector(".explorer-table-container");
    const shown = [...table.querySelectorAll("thead th")].filter((th) => box(th).width > 0);
    const photoRows = [...table.querySelectorAll(".explorer-row")].filter((row) => row.textContent.includes("IMG_"));
    const folder = [...table.querySelectorAll(".explorer-row .explorer-folder-link")].find((e) => e.textContent.length > 150);
    const nav = document.querySelector('.nav-item[data-tab="downloads"]');
    const field = document.querySelector(".explorer-search-input");
    const style = getComputedStyle(field);
    const context = document.createElement("canvas").getContext("2d");
    context.font = style.font;
    return {
      table: box(table).width,
      headers: shown.map((th) => box(th).width),
      spacers: table.querySelectorAll(".explorer-spacer").length,
      rowHeights: [...new Set(photoRows.map((row) => Math.round(box(row).height)))],
      folder: folder && { right: box(folder).right, cell: box(folder.closest("td")).right, height: box(folder).height },
      sideways: scroller.scrollWidth - scroller.clientWidth,
      label: box(nav.querySelector("span:not(.nav-badge)")),
      badge: box(nav.querySelector(".nav-badge")),
      placeholder: context.measureText(field.placeholder).width,
      room: field.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight),
    };`);
  assert.equal(answer.ok, true, answer.error);
  return answer.value;
}

test("at 760 pixels the explorer's name column fills the table and a long folder name wraps inside it", async () => {
  const page = ui(session);
  await resizeTo(session, 760, 700);
  await waitFor("the Downloads badge to count the seeded tasks", async () =>
    (await session.run(`return document.querySelector('.nav-item[data-tab="downloads"] .nav-badge')?.textContent;`)).value ===
    String(DOWNLOADS), 60_000);
  await openTab(session, "explorer");
  await page.clickButton("Photos", 20_000);
  await waitFor("the first page of Photos", async () =>
    (await session.run(`return document.querySelector(".explorer-more span")?.textContent === "100 items shown";`)).value, 20_000);
  const shown = await layout();
  await screenshot(session, "narrow/explorer-760.png");

  assert.ok(shown.spacers > 0, "the rows below the view are not drawn");
  assert.ok(shown.folder, "the long folder's row is drawn");
  const faults = [];
  const check = (holds, fault) => holds || faults.push(fault);
  // The three columns a row shows, and nothing beside them.
  const filled = shown.headers.reduce((sum, width) => sum + width, 0);
  check(shown.headers.length === 3 && Math.abs(filled - shown.table) <= 1,
    `header cells ${shown.headers} in a table of ${shown.table}`);
  // A photo's name fits on one line: every photo row has the one-line height.
  check(shown.rowHeights.length === 1 && shown.rowHeights[0] <= 50, `photo rows of heights ${shown.rowHeights}`);
  check(shown.folder.right <= shown.folder.cell && shown.folder.height > 30,
    `the long name ends at ${shown.folder.right}, its cell at ${shown.folder.cell}, ${shown.folder.height} px high`);
  check(shown.sideways === 0, `the table scrolls ${shown.sideways} px sideways`);
  const overflow = await sidewaysOverflow(session);
  check(overflow === 0, `the page sticks out ${overflow} px to the right`);
  check(shown.badge.top < shown.label.bottom && shown.label.top < shown.badge.bottom,
    `the badge at ${shown.badge.top}-${shown.badge.bottom}, its label at ${shown.label.top}-${shown.label.bottom}`);
  check(shown.placeholder <= shown.room, `a placeholder ${shown.placeholder} px wide in ${shown.room} px`);
  assert.deepEqual(faults, []);

  await resizeTo(session, 1050, 700);
  await screenshot(session, "narrow/explorer-1050.png");
  const wide = await layout();
  assert.equal(wide.headers.length, 4, `header cells ${wide.headers}`);
  assert.ok(Math.abs(wide.headers.reduce((sum, width) => sum + width, 0) - wide.table) <= 1);
});
