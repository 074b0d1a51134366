// An open package of 10,000 files in the real window, by keyboard after a click on a row: End,
// Home and PageDown scroll the page every time, however often the rows in view are redrawn, and a
// jump shows rows in its first frame.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, test } from "node:test";
import { launchForTest, makeHome, waitFor } from "./support/app.mjs";
import { press } from "./support/keys.mjs";
import { click, element } from "./support/page.mjs";

const home = makeHome();
const cleanups = [];
after(async () => {
  for (const cleanup of cleanups.reverse()) await cleanup();
  home.remove();
});

const COUNT = 10_000;
const KEY = { end: "\uE010", home: "\uE011", pageDown: "\uE00F" };

function seed() {
  const packageId = randomUUID();
  const downloads = Array.from({ length: COUNT }, (_, i) => ({
    id: randomUUID(), file_id: `missing-${i}`, name: `file-${String(i).padStart(5, "0")}.bin`,
    folder_name: "Many", package_id: packageId, total_bytes: 1_048_576, downloaded_bytes: 0,
    speed: 0, status: "paused", destination_path: join(home.root, "dl", "Many", `file-${i}.bin`),
    error_message: null, created_at: "2026-12-01T10:00:00+00:00",
  }));
  mkdirSync(dirname(home.stateFile), { recursive: true });
  writeFileSync(home.stateFile, JSON.stringify({ downloads, uploads: [] }));
}

// Where the page body stands, which rows lie in its view, and what holds the focus.
async function view(session) {
  const answer = await session.run(`
    const body = document.querySelector(".page-body");
    const box = body.getBoundingClientRect();
    const names = [...document.querySelectorAll(".nested-file-row")]
      .filter((row) => { const r = row.getBoundingClientRect(); return r.bottom > box.top && r.top < box.bottom; })
      .map((row) => row.querySelector(".nested-file-name").textContent);
    const focus = document.activeElement;
    return {
      top: body.scrollTop,
      bottom: body.scrollHeight - body.clientHeight,
      names,
      focus: focus === document.body ? "body" : focus.className,
      inList: !!focus.closest(".nested-files-list"),
    };`);
  return answer.value;
}

async function pressAndWait(session, key, what, check) {
  await press(session, [key]);
  return waitFor(what, async () => {
    const now = await view(session);
    return check(now) ? now : null;
  });
}

test("End, Home and PageDown keep scrolling an open package of 10,000 files", async () => {
  seed();
  const app = await launchForTest(home, cleanups);
  const { session } = app;
  await click(session, '.folder-package-card [title="Expand files"]');
  await element(session, ".nested-file-row");
  await click(session, ".nested-file-row .nested-file-name");

  const atEnd = await pressAndWait(session, KEY.end, "End to reach the last file",
    (v) => v.top > 0 && v.top >= v.bottom - 1 && v.names.includes("file-09999.bin"));
  assert.equal(atEnd.inList, true, `the focus left the list: ${atEnd.focus}`);

  const atHome = await pressAndWait(session, KEY.home, "Home to reach the first file",
    (v) => v.top === 0 && v.names.includes("file-00000.bin"));
  assert.equal(atHome.inList, true, `the focus left the list: ${atHome.focus}`);

  let last = atHome;
  for (let page = 0; page < 3; page++) {
    const before = last;
    last = await pressAndWait(session, KEY.pageDown, `PageDown ${page + 1} to move the page down`,
      (v) => v.top > before.top && v.names.length > 0 && !v.names.includes(before.names[0]));
    assert.equal(last.inList, true, `the focus left the list: ${last.focus}`);
  }
  await pressAndWait(session, KEY.end, "End again to reach the last file",
    (v) => v.top >= v.bottom - 1 && v.names.includes("file-09999.bin"));

  // A jump as the scrollbar makes it: the first frame after it already holds the rows in view.
  const jumps = await session.run(`
    const body = document.querySelector(".page-body");
    const frame = () => new Promise(requestAnimationFrame);
    const empty = [];
    for (const share of [0.1, 0.5, 0.25, 0.9, 0.6, 0.02, 0.75]) {
      body.scrollTop = Math.round(share * (body.scrollHeight - body.clientHeight));
      await frame();
      const box = body.getBoundingClientRect();
      const shown = [...document.querySelectorAll(".nested-file-row")].some((row) => {
        const r = row.getBoundingClientRect();
        return r.bottom > box.top && r.top < box.bottom;
      });
      if (!shown) empty.push(share);
    }
    return empty;`);
  assert.deepEqual(jumps.value, [], "jumps whose first frame showed no row");
});
