// The scrollbars the window draws, read from its pixels: a thumb that stands out from its track
// by WCAG's 3:1 for the parts of a control, in both themes, and more while the pointer is on it
// or holds it; and an explorer that fits the window at every size down to the smallest, so
// that only its list scrolls and no second bar is drawn beside the list's.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { waitFor } from "./support/app.mjs";
import { evaluate, openTab, resizeTo, screenshot, settle } from "./support/page.mjs";
import { contrast, grab, hex } from "./support/pixels.mjs";
import { launchSignedIn } from "./support/signed-in.mjs";
import { ui } from "./support/ui.mjs";

const ANSWER_MS = 20_000;

let signedIn;
let session;
before(async () => {
  signedIn = await launchSignedIn({
    token: "ya29.e2e-scrollbars-token",
    user: { email: "bars@example.test", name: "Bars" },
    fakeArgs: ["--photos", "300"],
  });
  session = signedIn.app.session;
  await resizeTo(session, 1050, 700);
  await openTab(session, "explorer");
  await ui(session).clickButton("Photos", ANSWER_MS);
  await waitFor("the first page of Photos", async () =>
    (await run(`return document.querySelector(".explorer-more span")?.textContent ?? null;`)) === "100 items shown", ANSWER_MS);
});
after(async () => {
  await signedIn?.stop();
});

const run = (body, ...args) => evaluate(session, body, ...args);

// Where the list's vertical bar is drawn, with the list at its top: the thumb's middle, and a
// point of the track beside the thumb (the bar is 10 px wide, its thumb 6 px inside it).
const bar = () =>
  run(`
    const list = document.querySelector(".explorer-table-container");
    list.scrollTop = 0;
    const box = list.getBoundingClientRect();
    const barWidth = list.offsetWidth - list.clientWidth;
    const thumb = Math.max(32, list.clientHeight * list.clientHeight / list.scrollHeight);
    return { barWidth, thumb: { x: box.right - barWidth / 2, y: box.top + thumb / 2 },
      track: { x: box.right - barWidth + 1, y: box.top + thumb / 2 } };`);

async function pointer(actions) {
  await session.call("POST", "/actions", { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }] });
}

async function thumbContrast(at) {
  await settle(session);
  const shot = await grab(session);
  const thumb = shot.at(at.thumb.x, at.thumb.y);
  const track = shot.at(at.track.x, at.track.y);
  return { ratio: contrast(thumb, track), thumb: hex(thumb), track: hex(track) };
}

test("the list's scrollbar thumb stands out from its track by 3:1 in both themes, and more under the pointer", async () => {
  for (const theme of ["dark", "light"]) {
    await run(`document.documentElement.dataset.theme = args[0];`, theme);
    const at = await bar();
    assert.equal(at.barWidth, 10, "the list draws its own bar");
    const resting = await thumbContrast(at);
    assert.ok(resting.ratio >= 3, `${theme}: the thumb ${JSON.stringify(resting)}`);

    const point = { type: "pointerMove", duration: 0, origin: "viewport", x: Math.floor(at.thumb.x), y: Math.floor(at.thumb.y) };
    await pointer([point]);
    const hovered = await thumbContrast(at);
    await pointer([{ type: "pointerDown", button: 0 }]);
    const held = await thumbContrast(at);
    await pointer([{ type: "pointerUp", button: 0 }, { ...point, x: 5, y: 5 }]);
    await session.call("DELETE", "/actions");
    for (const [state, shown] of [["hovered", hovered], ["held", held]]) {
      assert.ok(shown.ratio > resting.ratio + 0.5, `${theme}: the ${state} thumb ${JSON.stringify(shown)} against ${JSON.stringify(resting)}`);
    }
    assert.equal(await run(`return document.querySelector(".explorer-table-container").scrollTop;`), 0, "a press on the thumb moved the list");
  }
  await run(`document.documentElement.dataset.theme = "dark";`);
});

test("the explorer fits the window down to its smallest size: only its list scrolls", async () => {
  for (const [width, height] of [[760, 560], [760, 520], [1050, 700]]) {
    await resizeTo(session, width, height);
    await settle(session);
    const shown = await run(`
      const page = document.scrollingElement;
      const body = document.querySelector(".page-body");
      const card = document.querySelector(".explorer-card").getBoundingClientRect();
      const list = document.querySelector(".explorer-table-container");
      return { view: [innerWidth, innerHeight], page: page.scrollHeight - page.clientHeight,
        body: body.scrollHeight - body.clientHeight, cardBottom: card.bottom, bodyBottom: body.getBoundingClientRect().bottom,
        list: list.scrollHeight - list.clientHeight, listHeight: list.clientHeight };`);
    await screenshot(session, `scrollbars/explorer-${width}x${height}.png`);
    const what = `at ${width} x ${height}: ${JSON.stringify(shown)}`;
    assert.equal(shown.view[0], width, what);
    assert.equal(shown.page, 0, `the document scrolls ${what}`);
    assert.equal(shown.body, 0, `the page body scrolls ${what}`);
    assert.ok(shown.cardBottom <= shown.bodyBottom && shown.cardBottom <= shown.view[1], `the card is cut off ${what}`);
    assert.ok(shown.list > 0 && shown.listHeight >= 150, `the list ${what}`);
  }
});
