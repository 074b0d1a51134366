// The queue cards' geometry in the real window, in both themes, at the default size (1050 x 700),
// at 840 and at the smallest width the window allows (760), and on both sides of each width at
// which the layout changes: every card's name keeps a readable width (or is whole), no part of a card's head
// lies on another or outside the card, and at the default size a running card's status line is
// whole, for a single file and for a package (the trickled file of the fake Drive runs each).
// Screenshots of both tabs at the three sizes, in both themes.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, test } from "node:test";
import { call, launchApp, makeHome, waitFor } from "./support/app.mjs";
import { startFakeGoogle } from "./support/fake-google.mjs";
import { openTab, resizeTo, screenshot, settle, waitForText } from "./support/page.mjs";

const WIDTHS = [1050, 981, 951, 950, 901, 841, 840, 760];
const SHOTS = new Set([1050, 840, 760]);
const HEIGHT = { 1050: 700, 840: 560, 760: 520 };
// Narrower than this a name is no longer readable; a shorter name is shown whole.
const READABLE_PX = 60;
// The longest status lines a running card shows: a single file's, and a package's.
const LONGEST_TASK_LINE = "Downloading · 1023.99 MB of 1023.99 GB · 1023.99 KB/s · 999h 59m left";
const LONGEST_PACKAGE_LINE = "Downloading · 99999 of 100000 files · 1023.99 MB/s";

const where = makeHome();
const fakes = [];
let app;
after(async () => {
  await app?.stop();
  for (const fake of fakes) await fake.stop();
  where.remove();
});

const created = "2026-12-01T10:00:00+00:00";
const lectures = randomUUID();
const holiday = randomUUID();
const scans = randomUUID();

function download(name, fields) {
  return {
    id: randomUUID(), file_id: `missing-${name}`, name, folder_name: null, package_id: null,
    total_bytes: 314_572_800, downloaded_bytes: 8_830_000, speed: 0, status: "paused",
    destination_path: join(where.root, "dl", name), error_message: null, created_at: created, ...fields,
  };
}

function upload(name, fields) {
  return {
    id: randomUUID(), name, file_path: join(where.root, "src", name), total_bytes: 52_428_800,
    uploaded_bytes: 1_048_576, speed: 0, status: "paused", session_url: null, account_email: null,
    folder_id: null, folder_name: null, package_id: null, error_message: null, created_at: created, ...fields,
  };
}

// Every state a card draws, with names longer than any card holds at the narrow widths.
function seedState() {
  const inLectures = { folder_name: "Lecture recordings of the spring term, all weeks", package_id: lectures };
  const inHoliday = { folder_name: "Coastal holiday photographs, both cameras", package_id: holiday };
  const inScans = { folder_name: "Household scans from the archive boxes", package_id: scans };
  const state = {
    downloads: [
      download("week-01.mp4", { ...inLectures, status: "completed", downloaded_bytes: 314_572_800 }),
      download("week-02.mp4", inLectures),
      download("beach-001.jpg", { ...inHoliday, status: "completed", total_bytes: 4096, downloaded_bytes: 4096 }),
      download("Board meeting minutes and appendices, final version.pdf", { status: "queued" }),
      download("Budget for the second half of the year, with notes.xlsx", {}),
      download("Camera raw footage, day three, second unit.mov", { status: "failed", error_message: "Network down" }),
      download("Certificates of the staff training, all departments.zip", {
        status: "completed", downloaded_bytes: 314_572_800,
      }),
    ],
    uploads: [
      upload("scan-0001.png", inScans),
      upload("scan-0002.png", { ...inScans, status: "completed", uploaded_bytes: 52_428_800 }),
      upload("Handbook for new members of the cooperative.pdf", {}),
      upload("Unsigned copy of the lease agreement, second draft.docx", {
        status: "failed", error_message: "Upload failed: the Drive answered 403",
      }),
      upload("Updated price list for the autumn market.pdf", { status: "completed", uploaded_bytes: 52_428_800 }),
    ],
    max_concurrent_downloads: 4,
    max_concurrent_uploads: 4,
  };
  mkdirSync(dirname(where.stateFile), { recursive: true });
  writeFileSync(where.stateFile, JSON.stringify(state));
}

// A fresh fake Drive for each start: its big file trickles on its first download only.
async function start() {
  await app?.stop();
  const fake = await startFakeGoogle(["--drive-tree", "demo"]);
  fakes.push(fake);
  app = await launchApp(where, { env: { ...fake.env, DBUS_SESSION_BUS_ADDRESS: "" } });
  return { fake, tree: await fake.tree() };
}

async function measure(script, ...args) {
  const answer = await app.session.run(script, ...args);
  assert.equal(answer.ok, true, answer.error);
  return answer.value;
}

// Every card of the tab and every file row of its open packages: the name's width and whole width,
// the status line's, and each pair of parts of a card's head or a row that overlap, or a part
// that leaves its card. `lines` replaces, for the measure only, the status line of the cards with
// these selectors (Preact's own text is put back at once).
const cardsOfTab = (lines = {}) =>
  measure(
    `
    const box = (e) => e.getBoundingClientRect();
    const name = (e) => e.className.split(" ")[0] + (e.textContent.trim() ? " " + JSON.stringify(e.textContent.trim()) : "");
    const parts = (header) => [
      header.querySelector(".transfer-badge-icon"), header.querySelector(".folder-title"),
      header.querySelector(".folder-meta"), header.querySelector(".transfer-progress-inline"),
      header.querySelector(".status-chip"), ...header.querySelectorAll(".folder-actions > *"),
    ].filter((e) => e && e.getClientRects().length > 0);
    const clash = (a, b) => {
      const [p, q] = [box(a), box(b)];
      return Math.min(p.right, q.right) - Math.max(p.left, q.left) > 0.5 &&
             Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top) > 0.5;
    };
    const measured = (card) => {
      const header = card.querySelector(".folder-header");
      const title = header.querySelector(".folder-title");
      const meta = header.querySelector(".folder-meta");
      const edge = box(header);
      const found = [];
      const all = parts(header);
      all.forEach((a, i) => {
        const r = box(a);
        if (r.left < edge.left - 0.5 || r.right > edge.right + 0.5 || r.top < edge.top - 0.5 || r.bottom > edge.bottom + 0.5)
          found.push(name(a) + " leaves the card");
        for (const b of all.slice(i + 1)) if (clash(a, b)) found.push(name(a) + " lies on " + name(b));
      });
      return {
        card: title.textContent,
        running: card.querySelector(".chip-downloading, .chip-uploading") !== null,
        failed: card.querySelector(".chip-failed") !== null,
        name: { width: title.clientWidth, whole: title.scrollWidth },
        status: { text: meta.textContent, width: meta.clientWidth, whole: meta.scrollWidth },
        overlaps: found,
      };
    };
    // An open package's file rows: each name, and the parts of each row.
    const row = (e) => {
      const title = e.querySelector(".nested-file-name");
      const all = [...e.children].filter((c) => c.getClientRects().length > 0);
      const found = [];
      all.forEach((a, i) => {
        for (const b of all.slice(i + 1)) if (clash(a, b)) found.push(name(a) + " lies on " + name(b));
      });
      return { card: "row " + title.textContent, name: { width: title.clientWidth, whole: title.scrollWidth }, overlaps: found };
    };
    const cards = [...document.querySelectorAll(".folder-package-card")].map(measured);
    cards.push(...[...document.querySelectorAll(".nested-file-row")].map(row));
    for (const [selector, line] of Object.entries(args[0])) {
      const meta = document.querySelector(selector + " .folder-meta");
      const kept = [...meta.childNodes];
      meta.textContent = line;
      cards.push({ ...measured(meta.closest(".folder-package-card")), card: selector + " with its longest line" });
      meta.replaceChildren(...kept);
    }
    return cards;`,
    lines,
  );

function checkCards(cards, at, { wholeStatus = false } = {}) {
  assert.ok(cards.length > 0, `no card ${at}`);
  for (const card of cards) {
    const what = `${card.card} ${at}: ${JSON.stringify(card)}`;
    assert.ok(card.name.width >= Math.min(card.name.whole, READABLE_PX), `name unreadable: ${what}`);
    assert.deepEqual(card.overlaps, [], what);
    if (wholeStatus && card.status && !card.failed) assert.ok(card.status.whole <= card.status.width, `status line cut: ${what}`);
  }
}

async function inTheme(theme) {
  await measure("document.documentElement.dataset.theme = args[0];", theme);
  await settle(app.session);
}

test("every card keeps a readable name and its parts apart at every width, in both themes", async () => {
  seedState();
  await start();
  await waitForText(app.session, '.nav-item[data-tab="downloads"] .nav-badge', "7", 30_000);
  // The packages open, on both tabs.
  for (const tab of ["uploads", "downloads"]) {
    await openTab(app.session, tab);
    await measure('for (const button of document.querySelectorAll(\'[title="Expand files"]\')) button.click();');
  }
  for (const width of WIDTHS) {
    await resizeTo(app.session, width, HEIGHT[width] ?? 600);
    for (const tab of ["downloads", "uploads"]) {
      await openTab(app.session, tab);
      for (const theme of ["dark", "light"]) {
        await inTheme(theme);
        const at = `at ${width} px on ${tab} (${theme})`;
        checkCards(await cardsOfTab(), at, { wholeStatus: width === 1050 });
        if (SHOTS.has(width)) console.log(`screenshot: ${await screenshot(app.session, `cards-${tab}-${theme}-${width}.png`)}`);
      }
    }
  }
  await openTab(app.session, "downloads");
});

// The card of a running transfer at the default size, at the narrowest width that keeps its
// cluster beside the name, and at the window's smallest, while the trickled file downloads; the
// measures and the screenshots need a few seconds of its twenty.
async function checkRunning(label, card, longest) {
  await waitForText(app.session, `${card} .status-chip`, " Downloading", 15_000);
  await waitFor("a speed on the running card", async () =>
    /[1-9][\d.]* (B|KB|MB)\/s/.test((await measure(`return document.querySelector(args[0] + " .folder-meta").textContent;`, card))));
  for (const width of [1050, 951, 760]) {
    await resizeTo(app.session, width, HEIGHT[width] ?? 600);
    for (const theme of ["dark", "light"]) {
      const at = `at ${width} px while running (${theme})`;
      await measure("document.documentElement.dataset.theme = args[0];", theme);
      const cards = await cardsOfTab(width === 1050 ? { [card]: longest } : {});
      assert.ok(cards.some((c) => c.running), `no running card ${at}: ${JSON.stringify(cards)}`);
      checkCards(cards, at, { wholeStatus: width === 1050 });
    }
  }
  for (const width of [1050, 760]) {
    await resizeTo(app.session, width, HEIGHT[width]);
    for (const theme of ["dark", "light"]) {
      await measure(`document.documentElement.dataset.theme = args[0];
        document.querySelector(args[1]).scrollIntoView({ block: "center" });`, theme, card);
      console.log(`screenshot: ${await screenshot(app.session, `cards-running-${label}-${theme}-${width}.png`)}`);
    }
  }
}

test("a running package's status line is whole at the default size", async () => {
  const { tree } = await start();
  await resizeTo(app.session, 1050, 700);
  const archive = tree.folders.find((f) => f.name === "Archive");
  const info = await call(app, "inspect_drive_link", { link: archive.link });
  const target = join(where.root, "package");
  mkdirSync(target, { recursive: true });
  const [first] = await call(app, "add_folder_download_tasks", {
    folderName: info.local_name, baseDestDir: target, items: info.folder_items,
  });
  await checkRunning("package", `[data-package-id="${first.package_id}"]`, LONGEST_PACKAGE_LINE);
});

test("a running single file's status line is whole at the default size", async () => {
  const { tree } = await start();
  await resizeTo(app.session, 1050, 700);
  const file = tree.folders.find((f) => f.name === "Archive").files[0];
  mkdirSync(join(where.root, "single"), { recursive: true });
  const task = await call(app, "add_download_task", {
    fileId: file.id, name: file.name, destinationPath: join(where.root, "single", file.name), totalBytes: file.size,
  });
  await checkRunning("file", `[data-task-id="${task.id}"]`, LONGEST_TASK_LINE);
});
