// A long Drive folder scrolled in the real window by every means a user has: End and Home with
// the focus on a row's button, PageDown and PageUp, a drag of the scrollbar, the wheel in long
// quick steps, and the wheel in a search. After each step the page must still answer a script and
// draw a frame within a bound, with rows in the list's view, while the explorer appends the
// Drive's further pages of 100.
import assert from "node:assert/strict";
import { afterEach, beforeEach, test } from "node:test";
import { sleep, waitFor, within } from "./support/app.mjs";
import { press } from "./support/keys.mjs";
import { openTab, resizeTo } from "./support/page.mjs";
import { launchSignedIn } from "./support/signed-in.mjs";
import { ui } from "./support/ui.mjs";

const PHOTOS = 1250;
const KEYS = { end: "\uE010", home: "\uE011", pageUp: "\uE00E", pageDown: "\uE00F", enter: "\uE007" };
// A page that answers takes well under a second even on a loaded machine; a frozen one never
// answers. The bound only has to tell the two apart.
const ANSWER_MS = 20_000;

// Each test has a window of its own, so that one that froze leaves the others theirs.
let signedIn;
let session;
let page;
beforeEach(async () => {
  signedIn = await launchSignedIn({
    token: "ya29.e2e-scroll-token",
    user: { email: "scroll@example.test", name: "Scroll" },
    fakeArgs: ["--photos", String(PHOTOS)],
  });
  session = signedIn.app.session;
  page = ui(session);
  await resizeTo(session, 1050, 700);
  await openTab(session, "explorer");
  await page.clickButton("Photos", 20_000);
  await waitFor("the first page of Photos", async () =>
    (await session.run(`return document.querySelector(".explorer-more span")?.textContent === "100 items shown";`)).value, 20_000);
  await answers("opening Photos");
});
afterEach(async () => {
  await signedIn?.stop();
  signedIn = null;
});

const withinBound = (after, promise) =>
  within(ANSWER_MS, promise, () => new Error(`the window froze after ${after}: no answer in ${ANSWER_MS} ms`));

// Where the list stands, read after a frame: its scroll, how many rows lie in its view and how
// many it holds. Fails when the page does not answer within the bound.
async function answers(after) {
  const answer = await withinBound(after, session.run(`
    await new Promise(requestAnimationFrame);
    const scroller = document.querySelector(".explorer-table-container");
    const view = scroller.getBoundingClientRect();
    const inView = [...scroller.querySelectorAll(".explorer-row")].filter((row) => {
      const box = row.getBoundingClientRect();
      return box.bottom > view.top && box.top < view.bottom;
    }).length;
    const shown = document.querySelector(".explorer-more span")?.textContent ?? null;
    return { top: scroller.scrollTop, bottom: scroller.scrollHeight - scroller.clientHeight, inView, shown };`));
  assert.equal(answer.ok, true, answer.error);
  assert.ok(answer.value.inView > 0, `no row in view after ${after}: ${JSON.stringify(answer.value)}`);
  return answer.value;
}

async function focusRowButton() {
  const focused = await session.run(`
    const button = document.querySelector(".explorer-row button");
    button.focus();
    return document.activeElement === button;`);
  assert.equal(focused.value, true);
}

// A wheel turn over the middle of the list, as the pointer gives it.
async function wheel(deltaY) {
  const at = await session.run(`
    const box = document.querySelector(".explorer-table-container").getBoundingClientRect();
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };`);
  await withinBound("a wheel step", session.call("POST", "/actions", {
    actions: [{ type: "wheel", id: "wheel", actions: [{ type: "scroll", x: at.value.x, y: at.value.y, deltaX: 0, deltaY, duration: 0 }] }],
  }));
  await withinBound("a wheel step", session.call("DELETE", "/actions"));
}

// Waits, within the bound, until the list's scroll satisfies `check`; answers where it stands.
async function scrolledTo(what, check) {
  let last;
  await waitFor(what, async () => check((last = await answers(what))), ANSWER_MS).catch((error) => {
    throw last === undefined ? error : new Error(`${error.message}: ${JSON.stringify(last)}`);
  });
  return last;
}

// The same once the list has come to rest there: two answers in a row at one place.
async function restsAt(what, check) {
  let before = null;
  return scrolledTo(what, (at) => {
    const still = before !== null && before.top === at.top && before.bottom === at.bottom;
    before = at;
    return still && check(at);
  });
}

// The first page's rows, 100 of some 47 px, lie above this scroll.
const PAST_FIRST_PAGE = 3500;

test("End twice and Home with the focus on a row's button, twice over", async () => {
  await focusRowButton();
  for (let round = 1; round <= 2; round++) {
    await press(session, [KEYS.end]);
    const first = await scrolledTo(`the first End of round ${round}`, (at) => at.top > PAST_FIRST_PAGE && at.bottom > at.top + 1);
    await press(session, [KEYS.end]);
    await restsAt(`the second End of round ${round}`, (at) => at.top > first.top);
    await press(session, [KEYS.home]);
    await restsAt(`Home in round ${round}`, (at) => at.top === 0);
  }
});

test("PageDown three times, then PageUp, twice over", async () => {
  await focusRowButton();
  let top = 0;
  for (let round = 1; round <= 2; round++) {
    for (let i = 1; i <= 3; i++) {
      await press(session, [KEYS.pageDown]);
      top = (await restsAt(`PageDown ${i} of round ${round}`, (at) => at.top > top)).top;
    }
    await press(session, [KEYS.pageUp]);
    top = (await restsAt(`PageUp in round ${round}`, (at) => at.top < top)).top;
  }
});

test("a drag of the scrollbar to the bottom", async () => {
  // The scrollbar lies along the list's right edge, over it where scrollbars overlay the page;
  // its thumb is at its top.
  const bar = await session.run(`
    const scroller = document.querySelector(".explorer-table-container");
    const box = scroller.getBoundingClientRect();
    const width = Math.max(6, scroller.offsetWidth - scroller.clientWidth);
    return { x: Math.round(box.right - width / 2), top: Math.round(box.top + 8), bottom: Math.min(window.innerHeight - 1, Math.round(box.bottom + 20)) };`);
  const { x, top, bottom } = bar.value;
  await withinBound("the drag of the scrollbar", session.call("POST", "/actions", {
    actions: [{
      type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
      actions: [
        { type: "pointerMove", x, y: top, duration: 0 },
        { type: "pointerDown", button: 0 },
        { type: "pointerMove", x, y: Math.round((top + bottom) / 2), duration: 100 },
        { type: "pointerMove", x, y: bottom, duration: 100 },
        { type: "pointerUp", button: 0 },
      ],
    }],
  }));
  await withinBound("the drag of the scrollbar", session.call("DELETE", "/actions"));
  await scrolledTo("the drag of the scrollbar", (at) => at.top > PAST_FIRST_PAGE);
});

test("the wheel in steps of 1,500 px every 0.2 s", async () => {
  let at;
  for (let step = 1; step <= 30; step++) {
    const started = Date.now();
    await wheel(1500);
    at = await answers(`wheel step ${step}`);
    await sleep(Math.max(0, 200 - (Date.now() - started)));
  }
  assert.ok(at.top > PAST_FIRST_PAGE && at.shown !== "100 items shown", `the wheel stayed in the first page: ${JSON.stringify(at)}`);
});

test("a wheel step in a search of some 400 hits", async () => {
  const search = await page.css(".explorer-search-input");
  await page.clear(search);
  // Every photo whose number holds a 2: 360 of them, in four pages.
  await page.type(search, `2${KEYS.enter}`);
  await waitFor("the search's first page", async () =>
    (await session.run(`return document.querySelector(".explorer-row .explorer-name-col")?.textContent.trim() === "IMG_00002.jpg" &&
      document.querySelector(".explorer-more span")?.textContent === "100 items shown";`)).value, 20_000);
  await answers("the search");
  await wheel(300);
  await scrolledTo("a 300 px wheel step", (at) => at.top > 0);
  for (let step = 1; step <= 10; step++) {
    await wheel(1500);
    await answers(`wheel step ${step} in the search`);
  }
});
