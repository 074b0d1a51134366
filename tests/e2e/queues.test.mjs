// Both transfer queues, the Settings tab and the theme in the real window, by clicking: a seeded
// queue drawn as cards, the queue controls against the fake Drive, a trickled download on the
// speed dashboard, layouts at three widths with screenshots, and what a restart keeps.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, test } from "node:test";
import { invoke, launchApp, makeHome, waitFor } from "./support/app.mjs";
import { startFakeGoogle } from "./support/fake-google.mjs";
import {
  click,
  confirm,
  element,
  openTab,
  resizeTo,
  screenshot,
  sidewaysOverflow,
  text,
  texts,
  waitForText,
} from "./support/page.mjs";

const where = makeHome();
const fakes = [];
const apps = [];
after(async () => {
  for (const app of apps) await app.stop();
  for (const fake of fakes) await fake.stop();
  where.remove();
});

const created = "2026-12-01T10:00:00+00:00";
const ids = {
  holidayDone: randomUUID(),
  holidayWaiting: randomUUID(),
  report: randomUUID(),
  done: randomUUID(),
  broken: randomUUID(),
  workPaused: randomUUID(),
  workDone: randomUUID(),
  loose: randomUUID(),
};
const holiday = randomUUID();
const work = randomUUID();

function download(id, name, fields) {
  return {
    id, file_id: `missing-${id}`, name, folder_name: null, package_id: null, total_bytes: 4096,
    downloaded_bytes: 0, speed: 0, status: "paused", destination_path: join(where.root, "dl", name),
    error_message: null, created_at: created, ...fields,
  };
}

function upload(id, name, fields) {
  return {
    id, name, file_path: join(where.root, "src", name), total_bytes: 2048, uploaded_bytes: 0,
    speed: 0, status: "paused", session_url: null, account_email: null, folder_id: null,
    folder_name: null, package_id: null, error_message: null, created_at: created, ...fields,
  };
}

function seedState() {
  const state = {
    downloads: [
      download(ids.holidayDone, "beach.jpg", { folder_name: "Holiday", package_id: holiday, status: "completed", downloaded_bytes: 4096 }),
      download(ids.holidayWaiting, "dunes.jpg", { folder_name: "Holiday", package_id: holiday }),
      download(ids.report, "report.pdf", { downloaded_bytes: 1024 }),
      download(ids.done, "done.txt", { status: "completed", downloaded_bytes: 4096 }),
      download(ids.broken, "broken.bin", { status: "failed", error_message: "Network down" }),
    ],
    uploads: [
      upload(ids.workPaused, "plan.doc", { folder_name: "Work", package_id: work }),
      upload(ids.workDone, "notes.doc", { folder_name: "Work", package_id: work, status: "completed", uploaded_bytes: 2048 }),
      // A long name must end in an ellipsis, not push the page sideways.
      upload(ids.loose, `photo-${"very-long-name-".repeat(12)}.png`, {}),
    ],
    max_concurrent_downloads: 4,
    max_concurrent_uploads: 4,
  };
  mkdirSync(dirname(where.stateFile), { recursive: true });
  writeFileSync(where.stateFile, JSON.stringify(state));
}

async function start() {
  const fake = await startFakeGoogle(["--drive-tree", "demo"]);
  fakes.push(fake);
  const app = await launchApp(where, { env: { ...fake.env, DBUS_SESSION_BUS_ADDRESS: "" } });
  apps.push(app);
  return { fake, app, session: app.session, tree: await fake.tree() };
}

async function call(session, command, args) {
  const answer = await invoke(session, command, args);
  assert.equal(answer.ok, true, `${command} ${JSON.stringify(args)}: ${answer.error}`);
  return answer.value;
}

async function hasCommand(session, command) {
  const answer = await invoke(session, command);
  return answer.ok || !/not found/.test(answer.error);
}

async function tasks(session, kind) {
  return (await call(session, "get_transfer_snapshot", { revision: 0 }))[kind];
}

async function waitForTask(session, kind, id, check, what, timeoutMs = 15_000) {
  return waitFor(what, async () => {
    const found = (await tasks(session, kind)).find((t) => t.id === id);
    return check(found) ? found ?? true : null;
  }, timeoutMs);
}

const toastTexts = (session) => texts(session, ".toast-message");

async function waitForToast(session, expected) {
  return waitFor(`the toast ${expected}`, async () =>
    (await toastTexts(session)).find((t) => (expected instanceof RegExp ? expected.test(t) : t === expected)));
}

async function layoutsAndScreenshots(session, theme) {
  for (const width of [1050, 900, 840]) {
    await resizeTo(session, width);
    for (const tab of ["downloads", "uploads", "settings"]) {
      await openTab(session, tab);
      assert.equal(await sidewaysOverflow(session), 0, `${tab} at ${width} px (${theme}) scrolls sideways`);
      if (width !== 900) console.log(`screenshot: ${await screenshot(session, `${tab}-${theme}-${width}.png`)}`);
    }
  }
  await resizeTo(session, 1050);
  await openTab(session, "downloads");
}

let uploadsBuilt = false;

test("a seeded queue, its controls, the dashboard, Settings and the layouts", async () => {
  seedState();
  const { session, tree } = await start();
  uploadsBuilt = await hasCommand(session, "get_upload_tasks");

  await waitForText(session, '.nav-item[data-tab="downloads"] .nav-badge', "5");
  assert.equal(await text(session, '.nav-item[data-tab="uploads"] .nav-badge'), "3");
  await waitFor("the download cards", async () => (await texts(session, ".folder-title")).length === 4);
  assert.deepEqual(await texts(session, ".filter-pill"), ["All (5)", "In Progress (2)", "✓ Completed (2)"]);
  assert.deepEqual(await texts(session, ".folder-title"), ["Holiday", "report.pdf", "done.txt", "broken.bin"]);
  assert.equal(await text(session, `[data-package-id="${holiday}"] .folder-meta`), "Paused · 1 of 2 files (50%)");
  assert.equal(await text(session, `[data-task-id="${ids.broken}"] .folder-meta`), "Network down");

  await openTab(session, "uploads");
  assert.deepEqual(await texts(session, ".filter-pill"), ["All (3)", "In Progress (2)", "✓ Completed (1)"]);
  assert.deepEqual(await texts(session, ".folder-title"), ["Work", `photo-${"very-long-name-".repeat(12)}.png`]);
  if (uploadsBuilt) {
    // Signed out, the back end refuses to resume an upload; the tab says so with its prefix.
    await click(session, `[data-task-id="${ids.loose}"] .folder-actions .btn-primary`);
    await waitForToast(session, /^Failed to start upload: ./);
    await click(session, '[data-action="pause-all"]');
    await waitForTask(session, "uploads", ids.loose, (t) => t.status === "paused", "the upload to stay paused");
  }

  await openTab(session, "downloads");
  // Remove one task, after its confirmation.
  await click(session, `[data-task-id="${ids.done}"] [title="Cancel and remove download"]`);
  await waitForText(session, ".confirm-title-box h4", "Remove Download");
  await confirm(session);
  await waitForToast(session, "Download removed");
  await waitFor("the removed card to go", async () => !(await texts(session, ".folder-title")).includes("done.txt"));
  // Clear completed: the package's finished file goes, its waiting file stays.
  await click(session, '[data-action="clear-completed"]');
  await waitForToast(session, "Completed downloads cleared");
  await waitForText(session, `[data-package-id="${holiday}"] .folder-meta`, "Paused · 0 of 1 files (0%)");
  // Resume a task: it leaves the paused state (its file is not on the Drive, so it then fails).
  await click(session, `[data-task-id="${ids.report}"] .folder-actions .btn-primary`);
  await waitForTask(session, "downloads", ids.report, (t) => t.status !== "paused", "the task to resume");

  // A trickled folder download: the dashboard goes live, the package pauses and resumes.
  const archive = tree.folders.find((f) => f.name === "Archive");
  const info = await call(session, "inspect_drive_link", { link: archive.link });
  const target = join(where.root, "downloads");
  mkdirSync(target, { recursive: true });
  const [big] = await call(session, "add_folder_download_tasks", {
    folderName: info.local_name, baseDestDir: target, items: info.folder_items,
  });
  const card = `[data-package-id="${big.package_id}"]`;
  await waitForText(session, `${card} .status-chip`, " Downloading", 15_000);
  await waitForText(session, ".download-mode .graph-status-text", "LIVE ACTIVITY", 15_000);
  const live = await waitForText(session, ".download-mode .speed-value-huge", (v) => v && v !== "0 KB/s");
  console.log(`dashboard while trickling: ${live}`);
  await click(session, `${card} [title="Pause entire folder"]`);
  await waitForTask(session, "downloads", big.id, (t) => t.status === "paused", "the package to pause");
  await waitForText(session, `${card} .status-chip`, " Paused");
  await click(session, `${card} [title="Resume entire folder"]`);
  await waitForTask(session, "downloads", big.id, (t) => t.status === "completed", "the package to finish", 30_000);
  await waitForText(session, `${card} .status-chip`, " Synced");
  await waitForText(session, ".download-mode .graph-status-text", "STANDBY");

  // Limits chosen in Settings reach the back end.
  await openTab(session, "settings");
  await click(session, '.settings-select-group:nth-child(1) option[value="12"]');
  await click(session, '.settings-select-group:nth-child(2) option[value="8"]');
  await waitFor("the download limit", async () => (await call(session, "get_max_concurrent_downloads")) === 12);
  if (uploadsBuilt) {
    await waitFor("the upload limit", async () => (await call(session, "get_max_concurrent_uploads")) === 8);
  }

  await layoutsAndScreenshots(session, "dark");
  await click(session, ".theme-quick-btn");
  await waitFor("the light theme", async () =>
    (await session.run("return document.documentElement.dataset.theme;")).value === "light");
  await layoutsAndScreenshots(session, "light");
});

test("after a restart: the theme and the limits are kept; a task pauses and resumes", async () => {
  await apps.at(-1).session.closeWindow().catch(() => {});
  await apps.at(-1).stop();
  await fakes.at(-1).stop();
  const { session, tree } = await start();

  await element(session, ".app-container");
  assert.equal((await session.run("return document.documentElement.dataset.theme;")).value, "light");
  assert.equal((await session.run("return localStorage.getItem('vantoria_theme');")).value, "light");
  assert.equal(await call(session, "get_max_concurrent_downloads"), 12);
  if (uploadsBuilt) {
    // The start-up load applies the limits only when all four of its values arrive.
    await waitFor("the stored limit in the picker", async () =>
      (await session.run("return document.querySelector('.concurrency-select').value;")).value === "12");
  }

  // The second fake trickles its big file again: a standalone task to pause and resume.
  const file = tree.folders.find((f) => f.name === "Archive").files[0];
  mkdirSync(join(where.root, "single"), { recursive: true });
  const task = await call(session, "add_download_task", {
    fileId: file.id, name: file.name, destinationPath: join(where.root, "single", file.name),
    totalBytes: file.size,
  });
  const card = `[data-task-id="${task.id}"]`;
  await waitForText(session, `${card} .status-chip`, " Downloading", 15_000);
  await click(session, `${card} .folder-actions .btn-secondary`);
  await waitForTask(session, "downloads", task.id, (t) => t.status === "paused", "the task to pause");
  await waitForText(session, `${card} .status-chip`, " Paused");
  await click(session, `${card} .folder-actions .btn-primary`);
  await waitForTask(session, "downloads", task.id, (t) => t.status === "completed", "the task to finish", 30_000);
  await waitForText(session, `${card} .status-chip`, " Synced");
});
