// A Drive folder whose rows are not all of one height, in the real window: every fourth of its 600
// pictures has a name of 150-600 characters that wraps over several lines. The list draws only
// the rows in its view and counts the others as plain rows, so the tall rows it draws at the end
// make the list longer than it was counted. End, and a drag of the scrollbar to its bottom, must
// still reach the last row in one go, at the default width and at the narrowest.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { waitFor, within } from "./support/app.mjs";
import { press } from "./support/keys.mjs";
import { openTab, resizeTo } from "./support/page.mjs";
import { launchSignedIn } from "./support/signed-in.mjs";
import { ui } from "./support/ui.mjs";

const PHOTOS = 600;
const LAST = "IMG_00600_";
const KEYS = { end: "\uE010" };
// A page that answers takes well under a second even on a loaded machine.
const ANSWER_MS = 20_000;

let signedIn;
let session;
before(async () => {
  signedIn = await launchSignedIn({
    token: "ya29.e2e-tall-rows-token",
    user: { email: "tall@example.test", name: "Tall" },
    fakeArgs: ["--photos", String(PHOTOS), "--long-photo-names"],
  });
  session = signedIn.app.session;
  await resizeTo(session, 1050, 700);
  await openTab(session, "explorer");
  await ui(session).clickButton("Photos", ANSWER_MS);
  // Every page, as a user gets them: the list's end brought into view until none is left.
  await waitFor("every page of Photos", async () => (await session.run(`
    const scroller = document.querySelector(".explorer-table-container");
    if (!scroller?.querySelector(".explorer-row")) return false;
    if (!document.querySelector(".explorer-more")) return true;
    scroller.scrollTop = scroller.scrollHeight;
    return false;`)).value, 4 * ANSWER_MS);
});
after(async () => {
  await signedIn?.stop();
});

// Where the list stands after a frame: its scroll, how far it can go, and its last drawn row.
async function where() {
  const answer = await session.run(`
    await new Promise(requestAnimationFrame);
    const scroller = document.querySelector(".explorer-table-container");
    const rows = scroller.querySelectorAll(".explorer-row");
    const last = rows[rows.length - 1];
    const view = scroller.getBoundingClientRect();
    const box = last.getBoundingClientRect();
    return {
      top: scroller.scrollTop, end: scroller.scrollHeight - scroller.clientHeight,
      last: last.querySelector(".explorer-name-col").textContent.trim().slice(0, 10),
      lastBottom: box.bottom, viewBottom: view.bottom, tallest: Math.max(...[...rows].map((row) => row.offsetHeight)),
    };`);
  assert.equal(answer.ok, true, answer.error);
  return answer.value;
}

// Until the list has come to rest: the same place and length twice in a row.
async function rest(what) {
  let before = null;
  let at;
  await waitFor(`the list to rest after ${what}`, async () => {
    at = await where();
    const still = before !== null && JSON.stringify(before) === JSON.stringify(at);
    before = at;
    return still;
  }, ANSWER_MS);
  return at;
}

async function toTop() {
  await session.run(`document.querySelector(".explorer-table-container").scrollTop = 0;`);
  await rest("a scroll to the top");
}

const byEnd = async () => {
  const focused = await session.run(`
    const button = document.querySelector(".explorer-row button");
    button.focus();
    return document.activeElement === button;`);
  assert.equal(focused.value, true);
  await press(session, [KEYS.end]);
};

// The thumb, at the scrollbar's top along the list's right edge, pulled below the list's bottom.
const byDrag = async () => {
  const bar = (await session.run(`
    const scroller = document.querySelector(".explorer-table-container");
    const box = scroller.getBoundingClientRect();
    const width = Math.max(6, scroller.offsetWidth - scroller.clientWidth);
    return { x: Math.round(box.right - width / 2), top: Math.round(box.top + 8), bottom: Math.min(window.innerHeight - 1, Math.round(box.bottom + 20)) };`)).value;
  await within(ANSWER_MS, session.call("POST", "/actions", {
    actions: [{
      type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
      actions: [
        { type: "pointerMove", x: bar.x, y: bar.top, duration: 0 },
        { type: "pointerDown", button: 0 },
        { type: "pointerMove", x: bar.x, y: Math.round((bar.top + bar.bottom) / 2), duration: 100 },
        { type: "pointerMove", x: bar.x, y: bar.bottom, duration: 100 },
        { type: "pointerUp", button: 0 },
      ],
    }],
  }), () => new Error("the drag of the scrollbar got no answer"));
  await session.call("DELETE", "/actions");
};

for (const [width, means, act] of [
  [1050, "End", byEnd],
  [1050, "a drag of the scrollbar to its bottom", byDrag],
  [760, "End", byEnd],
  [760, "a drag of the scrollbar to its bottom", byDrag],
]) {
  test(`at ${width} pixels ${means} reaches the last row in one go`, async () => {
    await resizeTo(session, width, 700);
    await toTop();
    await act();
    const at = await rest(means);
    assert.ok(at.tallest > 100, `the long names wrap over several lines: ${JSON.stringify(at)}`);
    assert.equal(at.last, LAST, `the last row is drawn: ${JSON.stringify(at)}`);
    assert.ok(at.top >= at.end - 1 && at.lastBottom <= at.viewBottom + 0.5, `the view is at the list's end: ${JSON.stringify(at)}`);
  });
}
