// Wherever the keyboard puts the focus, the window draws it, read from its pixels: the limit
// pickers of the top bar and of Settings, the link preview's file list (which Tab reaches and the
// keys then scroll) and the row that "Load more items" hands the focus to, on all four sides.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { call, waitFor } from "./support/app.mjs";
import { KEY, press } from "./support/keys.mjs";
import { evaluate, openTab, resizeTo, settle } from "./support/page.mjs";
import { grab, hex } from "./support/pixels.mjs";
import { launchSignedIn } from "./support/signed-in.mjs";
import { ui } from "./support/ui.mjs";

const KEYS = { ...KEY, end: "\uE010", pageDown: "\uE00F", down: "\uE015" };
const ANSWER_MS = 20_000;

let signedIn;
let session;
let photosId;
before(async () => {
  signedIn = await launchSignedIn({
    token: "ya29.e2e-rings-token",
    user: { email: "rings@example.test", name: "Rings" },
    fakeArgs: ["--photos", "150"],
  });
  session = signedIn.app.session;
  const root = await call(signedIn.app, "list_drive_explorer", { folderId: null, searchQuery: null, pageToken: null });
  photosId = root.items.find((item) => item.name === "Photos").id;
  await resizeTo(session, 1050, 700);
});
after(async () => {
  await signedIn?.stop();
});

const run = (body, ...args) => evaluate(session, body, ...args);

// What holds the focus: its class and text, whether it shows as keyboard focus, and its box.
const active = () =>
  run(`
    const e = document.activeElement;
    const box = e.getBoundingClientRect();
    return { what: e.className + ": " + e.textContent.trim().slice(0, 40), visible: e.matches(":focus-visible"),
      left: box.left, right: box.right, top: box.top, bottom: box.bottom };`);

// Focuses the element the selector names from script, then presses the keys, as a user who was
// there would.
async function keysFrom(selector, keys, options) {
  await run(`document.querySelector(args[0]).focus();`, selector);
  await press(session, keys, options);
  return active();
}

// The colours at the middle of each side of a ring drawn `at` pixels outside the box (a negative
// `at` is inside it), where the ring is 2 pixels wide: the pixels the user sees.
async function ringColours(box, at) {
  await settle(session);
  const shot = await grab(session);
  const middle = { x: (box.left + box.right) / 2, y: (box.top + box.bottom) / 2 };
  // The ring's middle line, 1 pixel from either edge of it.
  const centre = at + 1;
  return {
    left: hex(shot.at(box.left - centre, middle.y)),
    right: hex(shot.at(box.right + centre, middle.y)),
    top: hex(shot.at(middle.x, box.top - centre)),
    bottom: hex(shot.at(middle.x, box.bottom + centre)),
  };
}

const focusColour = async () =>
  (await run(`return getComputedStyle(document.documentElement).getPropertyValue("--border-focus").trim();`)).toUpperCase();

async function assertRing(what, box, at) {
  const focus = await focusColour();
  const colours = await ringColours(box, at);
  assert.deepEqual(colours, { left: focus, right: focus, top: focus, bottom: focus }, `the ring around ${what}`);
}

test("each limit picker shows the keyboard's focus, in both themes", async () => {
  await openTab(session, "downloads");
  for (const theme of ["dark", "light"]) {
    await run(`document.documentElement.dataset.theme = args[0];`, theme);
    // In the top bar the list draws no box of its own: its picker, with the icon and label, does.
    await openTab(session, "downloads");
    const picker = await keysFrom('button[data-action="pause-all"]', [KEYS.tab], { shift: true });
    assert.ok(picker.what.startsWith("concurrency-select") && picker.visible, `Shift+Tab reached ${picker.what}`);
    const box = await run(`return document.querySelector(".concurrency-picker").getBoundingClientRect().toJSON();`);
    await assertRing(`the top bar's picker (${theme})`, box, 2);

    await openTab(session, "settings");
    const browse = 'button[title="Browse for folder"]';
    const downloads = await keysFrom(browse, [KEYS.tab]);
    assert.ok(downloads.what.includes("settings-select") && downloads.visible, `Tab reached ${downloads.what}`);
    await assertRing(`the Downloads list (${theme})`, downloads, 2);
    const uploads = await keysFrom(browse, [KEYS.tab, KEYS.tab]);
    assert.ok(uploads.what.includes("settings-select") && uploads.left > downloads.left, `Tab reached ${uploads.what}`);
    await assertRing(`the Uploads list (${theme})`, uploads, 2);
  }
  await run(`document.documentElement.dataset.theme = "dark";`);
  await openTab(session, "downloads");
});

test("Tab reaches the link preview's file list, which then scrolls by keys and shows its focus", async () => {
  const page = ui(session);
  await openTab(session, "downloads");
  await page.click(await page.css('button[data-action="new"]'));
  const link = await page.css("#add-download-link");
  await page.clear(link);
  await page.type(link, `https://drive.google.com/drive/folders/${photosId}`);
  await page.clickButton("Inspect");
  await page.waitForText("the preview", "Folder (150 files)", ".inspect-preview-card", ANSWER_MS);
  try {
    const list = await keysFrom("#add-download-link", [KEYS.tab, KEYS.tab, KEYS.tab]);
    assert.ok(list.what.startsWith("inspect-file-list") && list.visible, `three Tabs from the link reached ${list.what}`);
    const named = await run(`const e = document.activeElement; return [e.getAttribute("role"), e.getAttribute("aria-label")];`);
    assert.equal(named[0], "region");
    assert.ok(named[1], "the list has a name");
    await assertRing("the preview's file list", list, -2);

    const scrolled = () => run(`const e = document.querySelector(".inspect-file-list");
      return { top: e.scrollTop, end: e.scrollHeight - e.clientHeight };`);
    const atStart = await scrolled();
    assert.ok(atStart.end > 0 && atStart.top === 0, `the list ${JSON.stringify(atStart)} does not scroll`);
    await press(session, [KEYS.down]);
    await waitFor("Down to scroll the list", async () => (await scrolled()).top > 0);
    await press(session, [KEYS.end]);
    await waitFor("End to reach the list's end", async () => {
      const now = await scrolled();
      return Math.abs(now.top - now.end) <= 1;
    });
    assert.ok((await active()).what.startsWith("inspect-file-list"), "the keys left the focus on the list");
  } finally {
    await press(session, [KEYS.escape]);
    await page.gone(".inspect-preview-card");
  }
});

test("the row \"Load more items\" hands the focus to shows its ring on all four sides", async () => {
  const page = ui(session);
  await resizeTo(session, 1050, 700);
  await openTab(session, "explorer");
  await page.clickButton("Photos", ANSWER_MS);
  await waitFor("the first page", async () =>
    (await run(`return document.querySelector(".explorer-more span")?.textContent ?? null;`)) === "100 items shown", ANSWER_MS);
  // The page fails as the list's end comes into view, so the control stays for Enter.
  await signedIn.fake.photos("down");
  await run(`const s = document.querySelector(".explorer-table-container"); s.scrollTop = s.scrollHeight;`);
  await page.waitForText("the failed page's banner", "Backend Error", "body", ANSWER_MS);
  await signedIn.fake.photos("up");
  // Tab from the last row drawn reaches the control, as a user gets there.
  await run(`[...[...document.querySelectorAll(".explorer-row")].at(-1).querySelectorAll("button")].at(-1).focus();`);
  await press(session, [KEYS.tab]);
  const control = await active();
  assert.ok(control.what.endsWith("Load more items") && control.visible, `Tab from the last row reached ${control.what}`);
  await press(session, [KEYS.enter]);
  const row = await waitFor("the focus on the page's first row", async () => {
    const at = await active();
    return at.what.startsWith("explorer-row: IMG_00101.jpg") ? at : null;
  }, ANSWER_MS);
  assert.ok(row.visible, "the row shows as keyboard focus");
  await assertRing("the page's first row", await active(), -2);
});
