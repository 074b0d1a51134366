// Long lists in the real window against the fake Drive, signed in from the state file: scrolling
// down the explorer's list of a folder of more items than one page of the Drive's listing reaches
// every item, in the Drive's order, as each next page is asked for at the list's end; a task, a
// package's file, a package and a Drive item removed by the keyboard hand the focus to the item
// after them.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { waitFor } from "./support/app.mjs";
import { KEY, press } from "./support/keys.mjs";
import { click, openTab } from "./support/page.mjs";
import { launchSignedIn } from "./support/signed-in.mjs";
import { ui } from "./support/ui.mjs";

const PHOTOS = 250;
const photo = (i) => `IMG_${String(i).padStart(5, "0")}.jpg`;
// The paused downloads the state file brings: a package of three files, then three tasks.
const TASKS = ["f1", "f2", "f3", "s1", "s2", "s3"];
const ids = Object.fromEntries(TASKS.map((name) => [name, randomUUID()]));
const PACKAGE = randomUUID();

let signedIn;
let app;
let page;
before(async () => {
  signedIn = await launchSignedIn({
    token: "ya29.e2e-lists-token",
    user: { email: "lists@example.test", name: "Lists" },
    fakeArgs: ["--photos", String(PHOTOS)],
    state: (home) => ({
      downloads: TASKS.map((name) => ({
        id: ids[name], file_id: `missing-${name}`, name: `${name}.bin`, total_bytes: 1_048_576, downloaded_bytes: 0,
        speed: 0, status: "paused", destination_path: join(home.root, "dl", `${name}.bin`), error_message: null,
        created_at: "2026-12-01T10:00:00+00:00",
        ...(name.startsWith("f") ? { folder_name: "Album", package_id: PACKAGE } : {}),
      })),
    }),
  });
  app = signedIn.app;
  page = ui(app.session);
});
after(async () => {
  await signedIn?.stop();
});

// The names of the rows drawn, in the page's order, and where the list's scroller stands (none
// while the folder loads).
async function view() {
  const answer = await app.session.run(`
    const scroller = document.querySelector(".explorer-table-container");
    if (!scroller) return { names: [], top: 0, bottom: 0, more: true };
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

// Focuses the first element that `find` (a function's body, given args) answers, as Tab would
// have, then removes its item by the keyboard: Enter, Tab from the confirmation's Cancel to its
// remove button, Enter; and waits for the element to leave the page.
async function removeByKeyboard(find, ...args) {
  const focused = await app.session.run(`const element = (() => { ${find} })(); element.focus(); return document.activeElement === element;`, ...args);
  assert.equal(focused.value, true, `nothing to focus: ${JSON.stringify(focused)}`);
  await press(app.session, [KEY.enter]);
  await waitFor("the confirmation", async () => (await app.session.run("return !!document.querySelector('.confirm-modal-card');")).value);
  await press(app.session, [KEY.tab, KEY.enter]);
  await waitFor("the item to go", async () =>
    (await app.session.run(`return !document.querySelector('.confirm-modal-card') && !(() => { ${find} })();`, ...args)).value,
    10_000);
}

// Waits until the focus is on what `find` answers, and tells where it is when it is not.
async function focusGoesTo(what, find, ...args) {
  let on = null;
  try {
    await waitFor(`the focus on ${what}`, async () => {
      const answer = await app.session.run(`
        const want = (() => { ${find} })();
        const e = document.activeElement;
        return { there: !!want && e === want, on: e === document.body ? "body" : e.outerHTML.slice(0, 120) };`, ...args);
      on = answer.value?.on;
      return answer.value?.there;
    }, 5_000);
  } catch (error) {
    throw new Error(`${error.message}; it is on ${on}`);
  }
}

const inCard = (attribute) => `return document.querySelector(\`[${attribute}="\${args[0]}"] [title="\${args[1]}"]\`);`;

test("a task, a package's file and a package removed by the keyboard hand the focus to their neighbour", async () => {
  await openTab(app.session, "downloads");
  const task = inCard("data-task-id");
  await removeByKeyboard(task, ids.s2, "Cancel and remove download");
  await focusGoesTo("the next task's remove button", task, ids.s3, "Cancel and remove download");

  await click(app.session, `[data-package-id="${PACKAGE}"] [title="Expand files"]`);
  await removeByKeyboard(task, ids.f2, "Cancel and remove file");
  await focusGoesTo("the next file's remove button", task, ids.f3, "Cancel and remove file");

  await removeByKeyboard(inCard("data-package-id"), PACKAGE, "Cancel and remove entire folder");
  await focusGoesTo("the first task's remove button", task, ids.s1, "Cancel and remove download");
});

test("a Drive item trashed by the keyboard hands the focus to the next row", async () => {
  await openTab(app.session, "explorer");
  const trashOf = `
    const row = [...document.querySelectorAll(".explorer-row")].find((r) => r.querySelector(".explorer-name-col").innerText.trim() === args[0]);
    return row?.querySelector('[title="Move to Drive Trash"]');`;
  // The tab lists its folder again on arrival: the rows from before may show until that listing
  // has begun, and leave with it.
  await waitFor("the Photos rows listed anew", async () =>
    (await app.session.run(`return document.querySelector(".explorer-more span")?.textContent === "100 items shown";`)).value &&
    (await app.session.run(trashOf, photo(5))).value !== null, 20_000);
  await removeByKeyboard(trashOf, photo(5));
  await focusGoesTo("the next row's trash button", trashOf, photo(6));
});
