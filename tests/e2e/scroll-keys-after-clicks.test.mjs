// The scroll keys after the mouse, in the real window with real pointer and key events: a click
// that hits no control (blank space, a table's header, a line of text) or a drag of a scrollbar's
// thumb leaves the focus to no home around the view, so the keys scroll the view under the
// pointer, in an open package of 10,000 files, in Settings, in a folder of 10,000 and in the link
// dialog's body.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { waitFor } from "./support/app.mjs";
import { KEY, press } from "./support/keys.mjs";
import { click, element, evaluate, openTab, resizeTo, settle } from "./support/page.mjs";
import { launchSignedIn } from "./support/signed-in.mjs";
import { ui } from "./support/ui.mjs";

const ANSWER_MS = 20_000;
const FILES = 10_000;
const K = { down: "\uE015", pageDown: "\uE00F", end: "\uE010", home: "\uE011", space: "\uE00D" };

function packageOf(where) {
  const packageId = randomUUID();
  return Array.from({ length: FILES }, (_, i) => ({
    id: randomUUID(), file_id: `missing-${i}`, name: `file-${String(i).padStart(5, "0")}.bin`,
    folder_name: "Many", package_id: packageId, total_bytes: 1_048_576, downloaded_bytes: 0,
    speed: 0, status: "paused", destination_path: join(where.root, "dl", "Many", `file-${i}.bin`),
    error_message: null, created_at: "2026-12-01T10:00:00+00:00",
  }));
}

let signedIn;
let session;
before(async () => {
  signedIn = await launchSignedIn({
    token: "ya29.e2e-scroll-keys-token",
    user: { email: "keys@example.test", name: "Keys" },
    fakeArgs: ["--photos", String(FILES)],
    state: (where) => ({ downloads: packageOf(where), uploads: [] }),
  });
  session = signedIn.app.session;
});
after(async () => {
  await signedIn?.stop();
});

const run = (body, ...args) => evaluate(session, body, ...args);

async function pointer(actions) {
  await session.call("POST", "/actions", { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }] });
  await session.call("DELETE", "/actions");
}

const to = ({ x, y }) => ({ type: "pointerMove", duration: 0, origin: "viewport", x: Math.round(x), y: Math.round(y) });

async function clickAt(point) {
  await pointer([to(point), { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }]);
}

// Where the view `css` stands once it has stood still for two frames, or null while it moves.
const resting = (css) =>
  run(`
    const view = document.querySelector(args[0]);
    const frame = () => new Promise(requestAnimationFrame);
    const top = view.scrollTop;
    await frame();
    await frame();
    return view.scrollTop === top ? { top, end: view.scrollHeight - view.clientHeight } : null;`, css);

// A key that scrolls down moves the view, or leaves it at its end where it stood (a short dialog's
// body ends after two lines); End reaches the end as it stood when pressed (a listing may grow).
const atEnd = (view) => view.top >= view.end - 1;
const moves = {
  down: (was, now) => now.top > was.top || (atEnd(was) && now.top === was.top),
  end: (was, now) => now.top >= was.end - 1,
  home: (_, now) => now.top === 0,
};
const STEPS = { Down: [K.down, moves.down], PageDown: [K.pageDown, moves.down], Space: [K.space, moves.down],
  End: [K.end, moves.end], Home: [K.home, moves.home] };

// Presses each key in turn; each must move the view `css` as the key does, and no home around it
// may take the focus (the focus stays where the mouse left it: on the page, or on a row).
async function keysScroll(css, where, keys) {
  let was = await waitFor(`${css} to rest`, () => resting(css), ANSWER_MS);
  const seen = [was.top];
  for (const name of keys) {
    const [key, moved] = STEPS[name];
    await press(session, [key]);
    was = await waitFor(`${name} ${where} to scroll ${css} (went ${seen.join(", ")})`, async () => {
      const now = await resting(css);
      return now && moved(was, now) ? now : null;
    }, ANSWER_MS);
    seen.push(was.top);
  }
  const home = await run(`return document.activeElement.closest("[data-focus-home]")?.className ?? null;`);
  assert.equal(home, null, `the focus went to a home ${where}`);
}

// The middle of a view's vertical scrollbar thumb, where it stands now.
const thumbOf = (css) =>
  run(`
    const view = document.querySelector(args[0]);
    const box = view.getBoundingClientRect();
    const bar = view.offsetWidth - view.clientWidth;
    const thumb = Math.max(32, view.clientHeight * view.clientHeight / view.scrollHeight);
    const share = view.scrollTop / (view.scrollHeight - view.clientHeight);
    return { bar, x: box.right - bar / 2, y: box.top + (view.clientHeight - thumb) * share + thumb / 2 };`, css);

// Drags the thumb of the view `css` 80 px down by the pointer; the view must follow it.
async function dragThumb(css) {
  const before = await waitFor(`${css} to rest`, () => resting(css), ANSWER_MS);
  const thumb = await thumbOf(css);
  assert.ok(thumb.bar > 0, `${css} draws no bar`);
  await pointer([to(thumb), { type: "pointerDown", button: 0 },
    { ...to({ x: thumb.x, y: thumb.y + 40 }), duration: 100 }, { ...to({ x: thumb.x, y: thumb.y + 80 }), duration: 100 },
    { type: "pointerUp", button: 0 }]);
  await waitFor(`the drag to scroll ${css}`, async () => {
    const now = await resting(css);
    return now && now.top > before.top;
  }, ANSWER_MS);
}

// Every home that may take the focus names itself and says what it is.
async function homesNamed(where) {
  const unnamed = await run(`
    return [...document.querySelectorAll("[data-focus-home]")]
      .filter((home) => !home.getAttribute("role") || !(home.getAttribute("aria-label") || home.getAttribute("aria-labelledby")))
      .map((home) => home.className);`);
  assert.deepEqual(unnamed, [], `unnamed homes ${where}`);
}

test("in an open package of 10,000 files, a click between the filters and the card, or a drag of the page's thumb, leaves the keys scrolling the page", async () => {
  await resizeTo(session, 1050, 700);
  await click(session, '.folder-package-card [title="Expand files"]');
  await element(session, ".nested-file-row");
  await settle(session);
  const gap = await run(`
    const pills = document.querySelector(".filter-pills-row").getBoundingClientRect();
    const card = document.querySelector(".folder-package-card").getBoundingClientRect();
    return { x: card.left + 40, y: (pills.bottom + card.top) / 2, height: card.top - pills.bottom };`);
  assert.ok(gap.height >= 4, `no strip between the filters and the card: ${JSON.stringify(gap)}`);
  await clickAt(gap);
  await keysScroll(".page-body", "after a click between the filters and the card", ["Down", "Down", "PageDown", "Space", "End", "Home"]);
  await homesNamed("on Downloads");

  await dragThumb(".page-body");
  await keysScroll(".page-body", "after a drag of the page's thumb", ["PageDown", "Down"]);
});

test("in Settings at 760 x 520, a click on blank space leaves the keys scrolling the page", async () => {
  await openTab(session, "settings");
  await resizeTo(session, 760, 520);
  await settle(session);
  const blank = await run(`
    const body = document.querySelector(".page-body").getBoundingClientRect();
    const first = document.querySelector(".settings-container").getBoundingClientRect();
    return { x: (body.left + first.left) / 2, y: body.top + body.height / 2, margin: first.left - body.left };`);
  assert.ok(blank.margin >= 4, `no blank margin beside the settings: ${JSON.stringify(blank)}`);
  await clickAt(blank);
  await keysScroll(".page-body", "in Settings after a click on blank space", ["Down", "PageDown", "End"]);
});

test("in a folder of 10,000, a click on the table's header or a drag of the list's thumb leaves the keys scrolling the list", async () => {
  await resizeTo(session, 1050, 700);
  await openTab(session, "explorer");
  await ui(session).clickButton("Photos", ANSWER_MS);
  await ui(session).waitForText("the first page", "100 items shown", "body", ANSWER_MS);
  await homesNamed("in the explorer");
  const header = await run(`
    const box = document.querySelector(".explorer-table thead th").getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };`);
  await clickAt(header);
  await keysScroll(".explorer-table-container", "after a click on the table's header", ["Down", "PageDown", "End"]);

  await run(`document.querySelector(".explorer-table-container").scrollTop = 0;`);
  await dragThumb(".explorer-table-container");
  await keysScroll(".explorer-table-container", "after a drag of the list's thumb", ["PageDown", "Down"]);
});

test("in the link dialog at 760 x 520, a click on a line of the preview leaves the keys scrolling its body, and Tab and Escape work", async () => {
  const tree = await signedIn.fake.tree();
  const folder = tree.folders.find((f) => f.name === "Field Notes");
  const page = ui(session);
  await openTab(session, "downloads");
  await resizeTo(session, 760, 520);
  await page.click(await page.css('button[data-action="new"]'));
  await page.waitForText("the link dialog", "Add Google Drive Download");
  await page.type(await page.css("#add-download-link"), folder.link);
  await page.clickButton("Inspect");
  await waitFor("the preview", async () => (await page.text(".inspect-preview-card")) !== null, ANSWER_MS);
  await settle(session);
  await homesNamed("with the link dialog open");
  const line = await run(`
    const text = [...document.querySelectorAll(".inspect-preview-card span")].find((s) => s.textContent === "Total Package Size");
    const box = text.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };`);
  await clickAt(line);
  await keysScroll(".modal-card .modal-body", "after a click on \"Total Package Size\"", ["Down", "Down", "PageDown", "End", "Home"]);

  // Tab from there goes into the dialog, and Escape closes it.
  await press(session, [KEY.tab]);
  assert.equal(await run(`return document.querySelector(".modal-card").contains(document.activeElement);`), true,
    "Tab after the click left the dialog");
  await press(session, [KEY.escape]);
  await page.gone(".modal-card");
});
