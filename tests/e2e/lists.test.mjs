// Long lists in the real window against the fake Drive, signed in from the state file: scrolling
// down the explorer's list of a folder of more items than one page of the Drive's listing reaches
// every item, in the Drive's order, as each next page is asked for at the list's end.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { waitFor } from "./support/app.mjs";
import { openTab } from "./support/page.mjs";
import { launchSignedIn } from "./support/signed-in.mjs";
import { ui } from "./support/ui.mjs";

const PHOTOS = 250;
const photo = (i) => `IMG_${String(i).padStart(5, "0")}.jpg`;

let signedIn;
let app;
let page;
before(async () => {
  signedIn = await launchSignedIn({
    token: "ya29.e2e-lists-token",
    user: { email: "lists@example.test", name: "Lists" },
    fakeArgs: ["--photos", String(PHOTOS)],
  });
  app = signedIn.app;
  page = ui(app.session);
});
after(async () => {
  await signedIn?.stop();
});

// The names of the rows drawn, in the page's order, and where the list's scroller stands.
async function view() {
  const answer = await app.session.run(`
    const scroller = document.querySelector(".explorer-table-container");
    return {
      names: [...document.querySelectorAll(".explorer-row .explorer-name-col")].map((cell) => cell.innerText.trim()),
      top: scroller.scrollTop,
      bottom: scroller.scrollHeight - scroller.clientHeight,
      more: !!document.querySelector(".explorer-more"),
    };`);
  assert.equal(answer.ok, true, answer.error);
  return answer.value;
}

test(`a folder of ${PHOTOS} items is reached to its last by scrolling, in the Drive's order`, async () => {
  await openTab(app.session, "explorer");
  await page.clickButton("Photos", 20_000);
  await waitFor("the first rows of Photos", async () => (await view()).names.includes(photo(1)), 20_000);

  // Down the list by most of its height at a time, as a wheel does, noting each row drawn.
  const seen = [];
  const deadline = Date.now() + 120_000;
  for (;;) {
    const now = await view();
    for (const name of now.names) if (!seen.includes(name)) seen.push(name);
    if (seen.includes(photo(PHOTOS)) && !now.more) break;
    assert.ok(Date.now() < deadline, `stuck after ${seen.length} rows: ${JSON.stringify(now)}`);
    await app.session.run(`
      const scroller = document.querySelector(".explorer-table-container");
      scroller.scrollTop += scroller.clientHeight * 0.8;
      await new Promise(requestAnimationFrame);`);
  }
  assert.deepEqual(seen, Array.from({ length: PHOTOS }, (_, i) => photo(i + 1)));
  // At the bottom, the last row ends the list, and only the rows near the window are drawn.
  await app.session.run(`
    const scroller = document.querySelector(".explorer-table-container");
    scroller.scrollTop = scroller.scrollHeight;
    await new Promise(requestAnimationFrame);`);
  const last = await view();
  assert.ok(last.top > 0 && last.top >= last.bottom - 1, `not at the bottom: ${JSON.stringify(last)}`);
  assert.equal(last.names.at(-1), photo(PHOTOS));
  assert.ok(last.names.length < 60, `${last.names.length} rows drawn at once`);
});
