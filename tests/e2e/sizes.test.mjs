// Texts at the window's own sizes (1050 x 700 at the start, 840 x 560, and the smallest the window
// allows, 760 x 520), measured in the real window: the user card's name and e-mail keep a readable
// width, the sidebar's counts fit their badges (10,000 downloads and 100,000 uploads are queued),
// button labels fit their buttons, and every text the window cuts holds its whole text in its
// tooltip. Screenshots of the signed-in frame in both themes.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { launchApp, makeHome, waitFor } from "./support/app.mjs";
import { startFakeGoogle } from "./support/fake-google.mjs";
import { settled } from "./support/keys.mjs";
import { openTab, resizeTo } from "./support/page.mjs";
import { ui } from "./support/ui.mjs";

// The layout changes at 980, 900 and 840 pixels: each band is measured at its narrowest too.
const SIZES = [
  [1050, 700],
  [981, 700],
  [901, 600],
  [841, 560],
  [840, 560],
  [760, 520],
];
const SHOTS = new Set([1050, 840]);
const SID = "g.a000sizesSIDvalue4Tq9Wm2";
// The cookie sign-in names the user after the e-mail's local part: a long name and e-mail.
const EMAIL = "alexandra.montgomery-wellington@example.test";
// Narrower than this a name or e-mail is no longer readable; shorter texts are shown whole.
const READABLE_PX = 60;
const DOWNLOADS = 10_000;
const UPLOADS = 100_000;
const PACKAGE = "Lecture recordings of the spring term, all weeks";

// Paused tasks in the state file: nothing runs, and both badges count to five and six digits.
function seed(home) {
  const created = "2026-12-01T10:00:00+00:00";
  const downloadPackage = randomUUID();
  const downloads = Array.from({ length: DOWNLOADS }, (_, i) => ({
    id: randomUUID(), file_id: `sizes-missing-${i}`, name: `week-${i}.mp4`, folder_name: PACKAGE,
    package_id: downloadPackage, total_bytes: 1_048_576, downloaded_bytes: 0, speed: 0, status: "paused",
    destination_path: join(home.root, "dl", PACKAGE, `week-${i}.mp4`), error_message: null, created_at: created,
  }));
  const uploadPackage = randomUUID();
  const uploads = Array.from({ length: UPLOADS }, (_, i) => ({
    id: randomUUID(), name: `scan-${i}.png`, file_path: join(home.root, "scans", `scan-${i}.png`),
    total_bytes: 1024, uploaded_bytes: 0, speed: 0, status: "paused", session_url: null,
    account_email: EMAIL, folder_id: "root", folder_name: "Scans", package_id: uploadPackage,
    error_message: null, created_at: created,
  }));
  mkdirSync(dirname(home.stateFile), { recursive: true });
  writeFileSync(home.stateFile, JSON.stringify({ downloads, uploads }));
}

let fake;
let where;
let app;
let page;
before(async () => {
  fake = await startFakeGoogle(["--sid", SID]);
  where = makeHome();
  seed(where);
  app = await launchApp(where, { env: { ...fake.env, DBUS_SESSION_BUS_ADDRESS: "" } });
  page = ui(app.session);
  await waitFor(
    "both badges to count the seeded tasks",
    async () => {
      const badges = await app.session.run("return [...document.querySelectorAll('.nav-badge')].map((b) => b.textContent);");
      return JSON.stringify(badges.value) === JSON.stringify([String(DOWNLOADS), String(UPLOADS)]);
    },
    60_000,
  );
});
after(async () => {
  await app?.stop();
  await fake?.stop();
  where?.remove();
});

async function measure(script) {
  const answer = await app.session.run(script);
  assert.equal(answer.ok, true, answer.error);
  return answer.value;
}

// Where a label, an icon or a badge reaches past the inside of its button (its box less its
// padding), or a count past its badge's: one line per offence.
const notFitting = () =>
  measure(`
    const inside = (e) => {
      const r = e.getBoundingClientRect();
      const s = getComputedStyle(e);
      return { left: r.left + parseFloat(s.borderLeftWidth) + parseFloat(s.paddingLeft),
               right: r.right - parseFloat(s.borderRightWidth) - parseFloat(s.paddingRight) };
    };
    const contentOf = (e) => {
      const range = document.createRange();
      range.selectNodeContents(e);
      return range.getBoundingClientRect();
    };
    const name = (e) => e.className + " " + JSON.stringify(e.textContent.trim());
    const found = [];
    const check = (what, box, within) => {
      if (box.width === 0) return;
      const out = Math.max(within.left - box.left, box.right - within.right);
      if (out > 0.5) found.push(what + " by " + out.toFixed(1) + " px");
    };
    for (const button of document.querySelectorAll("button, .nav-badge")) {
      if (button.getClientRects().length === 0) continue;
      check(name(button), contentOf(button), inside(button));
    }
    for (const badge of document.querySelectorAll(".nav-badge")) {
      check("the item of " + name(badge), badge.getBoundingClientRect(), inside(badge.closest(".nav-item")));
    }
    return found;`);

// Every text cut with an ellipsis in view, with its tooltip: the tooltip must hold the whole text.
const cutWithoutWholeTooltip = () =>
  measure(`
    const found = [];
    for (const e of document.querySelectorAll(".app-container *")) {
      if (e.getClientRects().length === 0 || getComputedStyle(e).textOverflow !== "ellipsis") continue;
      if (e.scrollWidth <= e.clientWidth) continue;
      const text = (e instanceof HTMLInputElement ? e.value : e.textContent).trim();
      if (!(e.title ?? "").includes(text)) found.push(e.className + " " + JSON.stringify(text) + " tooltip " + JSON.stringify(e.title));
    }
    return found;`);

// Each tab at the window's present size, back on Downloads at the end.
async function checkEveryTab(at) {
  for (const tab of ["downloads", "uploads", "explorer", "settings"]) {
    await openTab(app.session, tab);
    await settled(app.session);
    assert.deepEqual(await notFitting(), [], `${tab} ${at}`);
    assert.deepEqual(await cutWithoutWholeTooltip(), [], `${tab} ${at}`);
  }
  await openTab(app.session, "downloads");
}

const userCard = () =>
  measure(`
    const of = (e) => ({ text: e.textContent, width: e.clientWidth, whole: e.scrollWidth, title: e.title });
    return { name: of(document.querySelector(".user-name > span:first-child")),
             email: of(document.querySelector(".user-email")) };`);

test("signed out: the badges hold their counts, the sign-in labels fit their buttons", async () => {
  await page.button("Sign In with Google");
  for (const [width, height] of SIZES) {
    await resizeTo(app.session, width, height);
    await checkEveryTab(`at ${width} x ${height}`);
    if (width === 840) {
      await settled(app.session);
      await page.screenshots(`sizes-signed-out-${width}x${height}`);
    }
  }
});

test("signed in: the user card's name and e-mail stay readable, cut texts carry tooltips", async () => {
  await resizeTo(app.session, 1050, 700);
  await page.clickButton("Sign In with Google");
  await page.clickButton("Cookie Login");
  await page.type(await page.css("#signin-cookie-email"), EMAIL);
  await page.type(await page.css("#signin-cookie-text"), `SID=${SID}; SAPISID=sizesSapisid-Rt6Yu2`);
  await page.clickButton("Connect with Cookies");
  await page.css(".user-email", 15_000);
  await page.gone(".modal-overlay");

  for (const [width, height] of SIZES) {
    await resizeTo(app.session, width, height);
    await settled(app.session);
    const at = `at ${width} x ${height}`;
    const card = await userCard();
    for (const [what, text] of Object.entries(card)) {
      assert.ok(text.width >= Math.min(text.whole, READABLE_PX), `${what} ${at}: ${JSON.stringify(text)}`);
      if (text.whole > text.width) assert.equal(text.title, text.text, `${what} ${at}: cut without its tooltip`);
    }
    await checkEveryTab(at);
    if (SHOTS.has(width)) {
      await settled(app.session);
      await page.screenshots(`sizes-user-card-${width}x${height}`);
    }
  }
});
