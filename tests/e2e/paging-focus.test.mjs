// The keyboard's focus goes where the view goes, in the real window at 1050 × 700: PageDown and
// PageUp on a row's button move the view by a page and the focus to the same button of the row now
// at that place, and a key that moves the view from a control of the list's card outside its rows
// takes the focus into the view. Wherever the focus goes it is drawn, wholly in view, and the next
// Enter acts on the row the user sees.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { join } from "node:path";
import { afterEach, test } from "node:test";
import { call, waitFor } from "./support/app.mjs";
import { KEY, press } from "./support/keys.mjs";
import { click, element, openTab, resizeTo } from "./support/page.mjs";
import { launchSignedIn } from "./support/signed-in.mjs";
import { ui } from "./support/ui.mjs";

const KEYS = { ...KEY, end: "\uE010", home: "\uE011", pageUp: "\uE00E", pageDown: "\uE00F" };
// A page that answers takes well under a second even on a loaded machine.
const ANSWER_MS = 20_000;

let signedIn;
afterEach(async () => {
  await signedIn?.stop();
  signedIn = null;
});

async function launch(what, options) {
  signedIn = await launchSignedIn({
    token: `ya29.e2e-${what}-token`,
    user: { email: `${what}@example.test`, name: "Paging" },
    ...options,
  });
  const { session } = signedIn.app;
  await resizeTo(session, 1050, 700);
  return session;
}

// Where the focus is, after a frame, in the list's scroller `scroller` (below the sticky column
// header, if any): what it is, the name of its row, whether it is drawn with its focus showing
// and wholly in view, and which rows lie wholly in view.
async function focus(session, scroller) {
  const answer = await session.run(`
    await new Promise(requestAnimationFrame);
    const scroller = document.querySelector(args[0]);
    const view = scroller.getBoundingClientRect();
    const top = Math.max(view.top, scroller.querySelector("thead th")?.getBoundingClientRect().bottom ?? view.top);
    const inView = (e) => { const b = e.getBoundingClientRect(); return b.height > 0 && b.top >= top - 0.5 && b.bottom <= view.bottom + 0.5; };
    const nameOf = (row) => row?.querySelector(".explorer-name-col, .nested-file-name")?.textContent.trim() ?? null;
    const e = document.activeElement;
    const row = e.closest("[data-list-item]:is(tr, .nested-file-row)");
    const list = scroller.querySelector("[data-list=explorer], [data-list=files]");
    const style = getComputedStyle(e);
    return {
      what: e === list ? "the list" : e === document.body ? "the body" : e.tagName.toLowerCase() + (e.title ? " " + e.title : ": " + e.textContent.trim()),
      row: nameOf(row),
      rowTop: row?.getBoundingClientRect().top ?? null,
      rowHeight: row?.getBoundingClientRect().height ?? null,
      inList: list.contains(e),
      shows: e.matches(":focus-visible") && (e === list || style.outlineStyle !== "none"),
      inView: e.isConnected && (e === list || inView(e)),
      rowsInView: [...scroller.querySelectorAll(".explorer-row, .nested-file-row")].filter(inView).map(nameOf),
      scroll: scroller.scrollTop,
    };`, scroller);
  assert.equal(answer.ok, true, answer.error);
  return answer.value;
}

// Until the view and the focus have come to rest: the same twice in a row.
async function rest(session, scroller, after) {
  let before = null;
  let at;
  await waitFor(`the view to rest after ${after}`, async () => {
    at = await focus(session, scroller);
    const still = before !== null && JSON.stringify(before) === JSON.stringify(at);
    before = at;
    return still;
  }, ANSWER_MS);
  return at;
}

// PageDown twice, then PageUp, from the focused row's button `title`: each moves the view, and the
// focus to the same button of a row at the same place in it, drawn and wholly in view. Answers
// where the focus rests last.
async function pageAndFollow(session, scroller, title) {
  let at = await rest(session, scroller, "the first focus");
  for (const [name, key] of [["PageDown", KEYS.pageDown], ["PageDown again", KEYS.pageDown], ["PageUp", KEYS.pageUp]]) {
    const before = at;
    await press(session, [key]);
    at = await rest(session, scroller, name);
    const where = `after ${name} from ${JSON.stringify(before)}: ${JSON.stringify(at)}`;
    assert.equal(at.what, `button ${title}`, `the focus stays on the same button ${where}`);
    assert.ok(at.shows && at.inView, `the focus is drawn and wholly in view ${where}`);
    assert.ok(key === KEYS.pageDown ? at.scroll > before.scroll : at.scroll < before.scroll, `the view moved ${where}`);
    const number = (spot) => Number(/\d+/.exec(spot.row)[0]);
    assert.ok(key === KEYS.pageDown ? number(at) > number(before) : number(at) < number(before), `the focus went with the view ${where}`);
    // The same place in the view, give or take a row: the view moves by a page of pixels, not of rows.
    assert.ok(Math.abs(at.rowTop - before.rowTop) <= before.rowHeight, `the row is at the same place in the view ${where}`);
  }
  return at;
}

// The explorer on a folder "Photos" of `photos` pictures, its first page shown.
async function openPhotos(what, photos) {
  const session = await launch(what, { fakeArgs: ["--photos", String(photos)] });
  const page = ui(session);
  await openTab(session, "explorer");
  await page.clickButton("Photos", ANSWER_MS);
  await page.waitForText("the first page", "100 items shown", "body", ANSWER_MS);
  return { session, page };
}

// Presses `key` (named `name`) on the control `control` of the list's card, outside its rows, and
// answers where the focus rests.
async function pressOn(session, scroller, control, key, name) {
  const focused = await session.run(`
    const control = document.querySelector(args[0]);
    control.focus();
    return document.activeElement === control;`, control);
  assert.equal(focused.value, true);
  await press(session, [key]);
  return rest(session, scroller, name);
}

// Tab from where the focus rests `at` after `name` reaches a control drawn in view, in the list,
// and the view stays where it is.
async function tabStaysInView(session, scroller, name, at) {
  await press(session, [KEYS.tab]);
  const next = await rest(session, scroller, `Tab after ${name}`);
  assert.ok(next.inList && next.inView && next.shows, `Tab after ${name} from ${JSON.stringify(at)} reached a row's control in view: ${JSON.stringify(next)}`);
  assert.equal(next.scroll, at.scroll, `Tab after ${name} moved the view: ${JSON.stringify(at)} to ${JSON.stringify(next)}`);
}

test("PageDown and PageUp on a row's button in a folder of 10,000 take the focus along, and Enter queues the row in view", async () => {
  const { session, page } = await openPhotos("paging-explorer", 10_000);
  // By keyboard, as a user gets there: Tab from the list at its top reaches the first row's button.
  await session.run(`document.querySelector(".explorer-table tbody").focus();`);
  await press(session, [KEYS.tab]);
  const at = await pageAndFollow(session, ".explorer-table-container", "Download with high-speed engine");
  assert.notEqual(at.row, "IMG_00001.jpg");

  await press(session, [KEYS.enter]);
  await page.waitForText("the banner for the file in view", `Added "${at.row}" to Downloads Queue!`, "body", ANSWER_MS);
});

const FILES = 10_000;

// The app with one package of 10,000 paused files on its Downloads tab, opened.
async function openPackage(what) {
  const packageId = randomUUID();
  const session = await launch(what, {
    state: (where) => ({
      downloads: Array.from({ length: FILES }, (_, i) => ({
        id: randomUUID(), file_id: `missing-${i}`, name: `file-${String(i).padStart(5, "0")}.bin`,
        folder_name: "Many", package_id: packageId, total_bytes: 1_048_576, downloaded_bytes: 0,
        speed: 0, status: "paused", destination_path: join(where.root, "dl", "Many", `file-${i}.bin`),
        error_message: null, created_at: "2026-12-01T10:00:00+00:00",
      })),
      uploads: [],
    }),
  });
  await openTab(session, "downloads");
  await click(session, '.folder-package-card [title="Expand files"]');
  await element(session, ".nested-file-row");
  return session;
}

test("PageDown and PageUp on a file's \"Resume file\" in an open package take the focus along, and Enter resumes the file in view", async () => {
  const session = await openPackage("paging-package");
  // A click on a row's name gives the list the focus, and Tab goes on to the first row's button.
  await click(session, ".nested-file-row .nested-file-name");
  await press(session, [KEYS.tab]);
  const at = await pageAndFollow(session, ".page-body", "Resume file");
  assert.notEqual(at.row, "file-00000.bin");

  await press(session, [KEYS.enter]);
  const resumed = await waitFor("a file to be resumed", async () => {
    const { downloads } = await call(signedIn.app, "get_transfer_snapshot", { revision: 0 });
    const moved = downloads.filter((task) => task.status !== "paused");
    return moved.length > 0 ? moved : null;
  }, ANSWER_MS);
  assert.deepEqual(resumed.map((task) => task.name), [at.row], "Enter resumed the file in view, and it alone");
});

test("End and Home on the package's own button take the focus into the view, and Tab from there leaves the view still", async () => {
  const session = await openPackage("end-package");
  for (const [name, key, shown] of [["End", KEYS.end, "file-09999.bin"], ["Home", KEYS.home, "file-00000.bin"]]) {
    const at = await pressOn(session, ".page-body", '.folder-package-card [title="Collapse files"]', key, name);
    assert.ok(at.rowsInView.includes(shown), `${name} shows ${shown}: ${JSON.stringify(at)}`);
    if (at.what !== "button Collapse files")
      assert.ok(at.inList && at.shows && at.inView, `after ${name} the focus is in the view: ${JSON.stringify(at)}`);
    await tabStaysInView(session, ".page-body", name, at);
  }
});

test("PageUp and Home on \"Load more items\" take the focus into the view, and Tab from there leaves the view still", async () => {
  const { session, page } = await openPhotos("more-keys", 1250);
  // Every further page fails, so the control stays below the last row.
  await signedIn.fake.photos("down");
  const scroller = ".explorer-table-container";
  for (const [name, key] of [["PageUp", KEYS.pageUp], ["Home", KEYS.home]]) {
    await session.run(`const s = document.querySelector(args[0]); s.scrollTop = s.scrollHeight;`, scroller);
    await page.waitForText("the failed page's banner", "Backend Error", "body", ANSWER_MS);
    await rest(session, scroller, `the way to the end before ${name}`);
    const at = await pressOn(session, scroller, ".explorer-more button", key, name);
    assert.ok(at.shows && at.inView, `after ${name} the focus is drawn in the view: ${JSON.stringify(at)}`);
    await tabStaysInView(session, scroller, name, at);
  }
});
