// Where the keyboard's focus goes in a long Drive listing, in the real window: after End and
// PageDown, after each further page "Load more items" brings, and with each Tab from the
// list. Wherever it goes, the user must see it: the list itself (which then shows that it holds
// the focus), or an element drawn wholly in the list's view, below its sticky column header. And
// where the focus goes for a page, the view stays: a page comes below it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { afterEach, test } from "node:test";
import { waitFor } from "./support/app.mjs";
import { KEY, press } from "./support/keys.mjs";
import { openTab, resizeTo } from "./support/page.mjs";
import { launchSignedIn } from "./support/signed-in.mjs";
import { ui } from "./support/ui.mjs";

const KEYS = { ...KEY, end: "\uE010", pageDown: "\uE00F" };
// A page that answers takes well under a second even on a loaded machine.
const ANSWER_MS = 20_000;

let signedIn;
let session;
afterEach(async () => {
  await signedIn?.stop();
  signedIn = null;
});

async function openExplorer(photos) {
  signedIn = await launchSignedIn({
    token: "ya29.e2e-paging-token",
    user: { email: "paging@example.test", name: "Paging" },
    fakeArgs: ["--photos", String(photos)],
  });
  session = signedIn.app.session;
  await resizeTo(session, 1050, 700);
  await openTab(session, "explorer");
  return ui(session);
}

const firstPageShown = () =>
  waitFor("the first page", async () => (await shown()) === "100 items shown", ANSWER_MS);

async function shown() {
  return (await session.run(`return document.querySelector(".explorer-more span")?.textContent ?? null;`)).value;
}

// Where the focus is, after a frame: `seen` tells whether the user sees it.
async function focus() {
  const answer = await session.run(`
    await new Promise(requestAnimationFrame);
    const scroller = document.querySelector(".explorer-table-container");
    const list = scroller.querySelector("tbody");
    const e = document.activeElement;
    const view = scroller.getBoundingClientRect();
    const head = scroller.querySelector("thead th").getBoundingClientRect();
    const box = e.getBoundingClientRect();
    const ring = getComputedStyle(scroller.closest(".explorer-card"), "::after");
    const at = {
      what: e === list ? "the list" : e.tagName.toLowerCase() + (e.title ? " " + e.title : "") + ": " +
        (e.closest("tr")?.querySelector(".explorer-name-col")?.textContent.trim() ?? e.textContent.trim()),
      top: box.top, bottom: box.bottom, headBottom: head.bottom, viewBottom: view.bottom,
      scroll: scroller.scrollTop, ring: [list.matches(":focus-visible"), ring.content, ring.borderTopStyle, ring.borderTopWidth], more: document.querySelector(".explorer-more button")?.textContent ?? null,
    };
    at.seen = e === list
      ? ring.content !== "none" && ring.borderTopStyle !== "none" && parseFloat(ring.borderTopWidth) > 0
      : scroller.contains(e) && box.height > 0 && box.top >= head.bottom - 0.5 && box.bottom <= view.bottom + 0.5;
    return at;`);
  assert.equal(answer.ok, true, answer.error);
  return answer.value;
}

// Once the list has rested, if need be: the engine may scroll an element Tab reached into view a
// frame or two later.
async function assertSeen(after) {
  let at = await focus();
  if (!at.seen) {
    await rest(after);
    at = await focus();
  }
  assert.ok(at.seen, `after ${after} the focus is where the user cannot see it: ${JSON.stringify(at)}`);
  return at;
}

// Until the list has come to rest: the same scroll, rows and focus twice in a row.
async function rest(after) {
  let before = null;
  await waitFor(`the list to rest after ${after}`, async () => {
    const at = { ...(await focus()), shown: await shown() };
    const still = before !== null && JSON.stringify(before) === JSON.stringify(at);
    before = at;
    return still;
  }, ANSWER_MS);
}

// By keyboard, as a user gets there (the page shows the focus of a control reached so): Tab from
// the list at its top goes to the first row's button.
async function focusFirstRowButton() {
  await session.run(`document.querySelector(".explorer-table tbody").focus();`);
  await press(session, [KEYS.tab]);
  const at = await focus();
  assert.ok(at.what.startsWith("button Download with high-speed engine: IMG_"), `Tab from the list's top reached ${JSON.stringify(at)}`);
}

test("paging a search of 600 hits by keyboard never leaves the focus where the user cannot see it", async () => {
  const page = await openExplorer(600);
  await page.clickButton("Photos", ANSWER_MS);
  await firstPageShown();
  const search = await page.css(".explorer-search-input");
  await page.clear(search);
  await page.type(search, `IMG_${KEYS.enter}`);
  await waitFor("the search's first page", async () =>
    (await session.run(`return document.querySelector(".explorer-row .explorer-name-col")?.textContent.trim() === "IMG_00001.jpg";`)).value &&
    (await shown()) === "100 items shown", ANSWER_MS);
  await focusFirstRowButton();

  // End, then Tab on to "Load more items" and Enter, page after page. The list's end in view asks
  // for the next page by itself, and the page that comes pushes the control down, out of reach
  // of a few Tabs: End then goes on.
  for (let round = 1; (await shown()) !== null; round++) {
    assert.ok(round <= 12, "more rounds than the search has pages");
    await press(session, [KEYS.end]);
    await rest(`End in round ${round}`);
    await assertSeen(`End in round ${round}`);
    for (let tabs = 1; tabs <= 24 && (await shown()) !== null; tabs++) {
      await press(session, [KEYS.tab]);
      const at = await assertSeen(`Tab ${tabs} of round ${round}`);
      if (!at.what.startsWith("button: Load")) continue;
      const before = await shown();
      await press(session, [KEYS.enter]);
      await waitFor(`the page of round ${round}`, async () => (await shown()) !== before, ANSWER_MS);
      await rest(`the page of round ${round}`);
      await assertSeen(`the page of round ${round}`);
      break;
    }
  }
  assert.equal(
    (await session.run(`return document.querySelectorAll(".explorer-table tbody tr.explorer-row").length > 0 &&
      document.querySelector(".explorer-more") === null;`)).value,
    true,
  );

  // What Tab reaches next is in view, and Enter on a row's Download queues the file the user sees.
  const DOWNLOAD = "button Download with high-speed engine: ";
  let next;
  for (let tabs = 1; !next?.what.startsWith(DOWNLOAD); tabs++) {
    assert.ok(tabs <= 4, `no Download button reached by Tab after the last page: ${next?.what}`);
    await press(session, [KEYS.tab]);
    next = await assertSeen(`Tab ${tabs} after the last page`);
  }
  await press(session, [KEYS.enter]);
  const name = next.what.replace(/^.*: /, "");
  await page.waitForText("the banner for the file in view", `Added "${name}" to Downloads Queue!`);
});

test("Tab after End or PageDown reaches a control wholly below the column header", async () => {
  const page = await openExplorer(1250);
  await page.clickButton("Photos", ANSWER_MS);
  await firstPageShown();
  // Each leaves the focused row's button off the page, and the list holds the focus.
  const steps = [
    ["End", [KEYS.end]],
    ["PageDown twice", [KEYS.pageDown, KEYS.pageDown]],
    ["PageDown three times", [KEYS.pageDown, KEYS.pageDown, KEYS.pageDown]],
  ];
  for (const [name, keys] of steps) {
    await session.run(`document.querySelector(".explorer-table-container").scrollTop = 0;`);
    await rest(`the way back to the top before ${name}`);
    await focusFirstRowButton();
    await press(session, keys);
    await rest(name);
    await assertSeen(name);
    await press(session, [KEYS.tab]);
    const at = await assertSeen(`Tab after ${name}`);
    assert.match(at.what, /^(button|a) /, `Tab after ${name} reached ${at.what}`);
  }
});

test("Enter on \"Load more items\" page after page hands the focus to each page's first row, in view", async () => {
  const page = await openExplorer(350);
  await page.clickButton("Photos", ANSWER_MS);
  await firstPageShown();
  await focusFirstRowButton();
  for (let next = 101; next <= 301; next += 100) {
    // A page that failed as the list's end came into view leaves the control there to be pressed.
    await signedIn.fake.photos("down");
    await press(session, [KEYS.end]);
    await page.waitForText("the failed page's banner", "Backend Error", "body", ANSWER_MS);
    await rest(`End before row ${next}`);
    await signedIn.fake.photos("up");
    for (let tabs = 1; (await focus()).what !== "button: Load more items"; tabs++) {
      assert.ok(tabs <= 40, `"Load more items" not reached by Tab before row ${next}`);
      await press(session, [KEYS.tab]);
      await assertSeen(`Tab ${tabs} before row ${next}`);
    }
    await press(session, [KEYS.enter]);
    await waitFor(`the page from row ${next}`, async () => (await shown()) !== `${next - 1} items shown`, ANSWER_MS);
    await rest(`the page from row ${next}`);
    const at = await assertSeen(`the page from row ${next}`);
    assert.equal(at.what, `tr: IMG_${String(next).padStart(5, "0")}.jpg`);
  }
  assert.equal(await shown(), null, "the last page came and took the control away");

  // Tab goes on into the row, and Enter queues the file the user sees.
  await press(session, [KEYS.tab]);
  const download = await assertSeen("Tab into the last page's first row");
  assert.equal(download.what, "button Download with high-speed engine: IMG_00301.jpg");
  await press(session, [KEYS.enter]);
  await page.waitForText("the banner for the file in view", 'Added "IMG_00301.jpg" to Downloads Queue!');
});

test("a click on \"Load more items\" never moves the view", async () => {
  const page = await openExplorer(400);
  await page.clickButton("Photos", ANSWER_MS);
  await firstPageShown();
  for (let shownBefore = 100; shownBefore < 400; shownBefore += 100) {
    // A page that failed as the list's end came into view leaves the control there; the banner
    // that tells it then goes, and the list is scrolled to its end again.
    await signedIn.fake.photos("down");
    await session.run(`const s = document.querySelector(".explorer-table-container"); s.scrollTop = s.scrollHeight;`);
    await page.waitForText("the failed page's banner", "Backend Error", "body", ANSWER_MS);
    await signedIn.fake.photos("up");
    await waitFor("the banner to go", async () =>
      !(await session.run(`return document.body.textContent.includes("Backend Error");`)).value, ANSWER_MS);
    await session.run(`const s = document.querySelector(".explorer-table-container"); s.scrollTop = s.scrollHeight;`);
    await rest(`the end of ${shownBefore} rows`);
    const control = await page.button("Load more items", ANSWER_MS);
    const before = (await focus()).scroll;
    await page.click(control);
    await waitFor(`the page after ${shownBefore} rows`, async () => (await shown()) !== `${shownBefore} items shown`, ANSWER_MS);
    await rest(`the page after ${shownBefore} rows`);
    const at = await focus();
    assert.equal(at.scroll, before, `the view moved when the page after ${shownBefore} rows came: ${JSON.stringify(at)}`);
  }
});

// The colour of the page's pixel at (x, y), as the window draws it: "#RRGGBB".
async function pixelAt(x, y) {
  const text = execFileSync("convert", ["png:-", "-crop", `1x1+${Math.round(x)}+${Math.round(y)}`, "-depth", "8", "txt:-"],
    { input: await session.screenshot(), encoding: "utf8" });
  return /#[0-9A-F]{6}/i.exec(text)[0].toUpperCase();
}

test("the list's focus ring shows along its top edge, over the sticky column header", async () => {
  const page = await openExplorer(300);
  await page.clickButton("Photos", ANSWER_MS);
  await firstPageShown();
  await focusFirstRowButton();
  await press(session, [KEYS.end]);
  await rest("End");
  const at = await focus();
  assert.equal(at.what, "the list");
  // The middle of the ring's top and bottom edges; the ring is drawn in the focus colour.
  const edges = (await session.run(`
    const box = document.querySelector(".explorer-table-container").getBoundingClientRect();
    const focus = getComputedStyle(document.documentElement).getPropertyValue("--border-focus").trim();
    return { x: box.left + box.width / 2, top: box.top + 1, bottom: box.bottom - 2, focus };`)).value;
  const focusColour = edges.focus.toUpperCase();
  assert.equal(await pixelAt(edges.x, edges.bottom), focusColour, "the ring's bottom edge");
  assert.equal(await pixelAt(edges.x, edges.top), focusColour, "the ring's top edge, where the column header is");
});
