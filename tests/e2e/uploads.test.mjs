// Uploading through the real window against the fake Drive: a signed-in user (a state file
// written before the start) queues a local folder with create_upload_tasks, the Drive receives
// the folder tree and then every file's bytes, with progress events in the page; a big upload is
// paused, the window closed and opened again, and the upload resumes its session from the
// Drive's offset; the native pickers are answered, and cancelled, by typing into the GTK dialog.
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, afterEach, before, test } from "node:test";
import { call, launchForTest, makeHome, waitFor } from "./support/app.mjs";
import { startFakeGoogle } from "./support/fake-google.mjs";
import { dialogWindow, keys } from "./support/gtk-dialog.mjs";
import { transfers, waitForTasks } from "./support/transfers.mjs";

const TOKEN = "ya29.e2e-upload-token";
const EMAIL = "uploader@example.test";
// Each resumable chunk (8 MiB here) is answered this late: time enough to pause one half-way.
const CHUNK_ANSWER_MS = 600;

let fake;
before(async () => {
  fake = await startFakeGoogle([
    "--drive-tree",
    "demo",
    "--accept-bearer",
    TOKEN,
    "--slow-uploads",
    String(CHUNK_ANSWER_MS),
  ]);
});
after(() => fake?.stop());

let cleanups = [];
afterEach(async () => {
  for (const cleanup of cleanups.reverse()) await cleanup();
  cleanups = [];
});

// A home whose state file already holds an OAuth sign-in (plain values load as they are).
function signedInHome() {
  const where = makeHome();
  cleanups.push(() => where.remove());
  mkdirSync(dirname(where.stateFile), { recursive: true });
  writeFileSync(
    where.stateFile,
    JSON.stringify({
      tokens: { access_token: TOKEN, refresh_token: null, expires_in: 3599, token_type: "Bearer" },
      user: { id: "1", email: EMAIL, name: "Uploader", picture: null, auth_method: "oauth" },
    }),
  );
  return where;
}

function start(where) {
  return launchForTest(where, cleanups, { env: { ...fake.env, DBUS_SESSION_BUS_ADDRESS: "" } });
}

function put(file, text) {
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, text);
}

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

const waitForUploads = (what, snapshot, done, timeoutMs) =>
  waitForTasks(what, snapshot, "uploads", done, timeoutMs);

// Collects the page's "upload-progress" events from now on; the listener is in place before any
// upload starts, as the front end's would be.
async function listenForProgress(app) {
  const listening = await app.session.run(
    `window.__uploadProgress = [];
     await window.__VANTORIA__.listen("upload-progress", (e) => {
       window.__uploadProgress.push(e.payload);
     });
     return true;`,
  );
  assert.equal(listening.ok, true, listening.error);
  return async () => (await app.session.run("return window.__uploadProgress;")).value;
}

// The fake Drive's file at this path, which must be the only one there.
function driveFile(drive, path) {
  const found = drive.files.filter((f) => f.path === path);
  assert.equal(found.length, 1, `${path} once in ${drive.files.map((f) => f.path)}`);
  return found[0];
}

test("a local folder is queued as one package after its Drive folders exist", async () => {
  const where = signedInHome();
  const local = join(where.root, "Field Trip");
  put(join(local, "summary.txt"), "summary\n");
  put(join(local, "day 1", "notes.md"), "# day one\n");
  put(join(local, "day 1", "Dana's photos", "a.jpg"), "jpeg-a");
  put(join(local, "day 1", "Dana's photos", "b.jpg"), "jpeg-bb");
  mkdirSync(join(local, "empty", "inner"), { recursive: true });
  symlinkSync(join(where.root, "elsewhere"), join(local, "link"));
  const app = await start(where);
  const progressEvents = await listenForProgress(app);

  const inspected = await call(app, "inspect_local_upload_path", { path: local });
  assert.deepEqual(inspected, {
    is_folder: true,
    name: "Field Trip",
    total_files: 4,
    total_bytes: 31,
  });

  const before = await fake.drive();
  const tasks = await call(app, "create_upload_tasks", {
    path: local,
    targetMode: "default_vantoria",
  });
  assert.equal(tasks.length, 4);

  // The tree in Drive: the default folder, the uploaded folder, and only folders that hold files.
  const after = await fake.drive();
  const paths = after.folders.map((f) => f.path);
  const expected = [
    "Vantoria",
    "Vantoria/Field Trip",
    "Vantoria/Field Trip/day 1",
    "Vantoria/Field Trip/day 1/Dana's photos",
  ];
  for (const path of expected) {
    assert.equal(paths.filter((p) => p === path).length, 1, `${path} once in ${paths}`);
  }
  assert.ok(!paths.some((p) => p.includes("empty") || p.includes("link")), `${paths}`);
  assert.equal(after.creations - before.creations, 4);
  assert.equal(after.searches - before.searches, 4);

  const folderAt = (path) => after.folders.find((f) => f.path === path).id;
  const byName = Object.fromEntries(tasks.map((t) => [t.name, t]));
  assert.equal(byName["summary.txt"].folder_id, folderAt("Vantoria/Field Trip"));
  assert.equal(byName["notes.md"].folder_id, folderAt("Vantoria/Field Trip/day 1"));
  for (const name of ["a.jpg", "b.jpg"]) {
    assert.equal(byName[name].folder_id, folderAt("Vantoria/Field Trip/day 1/Dana's photos"));
    assert.equal(byName[name].file_path, join(local, "day 1", "Dana's photos", name));
  }
  for (const task of tasks) {
    assert.equal(task.folder_name, "Field Trip");
    assert.equal(task.package_id, tasks[0].package_id);
    assert.equal(task.account_email, EMAIL);
  }

  // The snapshot shows the package; the tasks are queued or already on their way.
  const snapshot = await call(app, "get_transfer_snapshot", { revision: 0 });
  assert.deepEqual(snapshot.uploads.map((t) => t.id).sort(), tasks.map((t) => t.id).sort());
  for (const task of snapshot.uploads) {
    assert.ok(["queued", "uploading", "completed"].includes(task.status), JSON.stringify(task));
  }

  const done = await waitForUploads(
    "every upload to complete",
    transfers(app),
    (uploads) => uploads.length === tasks.length && uploads.every((t) => t.status === "completed"),
    30_000,
  );
  const drive = await fake.drive();
  for (const task of done) {
    const relative = task.file_path.slice(local.length + 1);
    const bytes = readFileSync(task.file_path);
    assert.equal(task.uploaded_bytes, bytes.length, relative);
    const stored = driveFile(drive, `Vantoria/Field Trip/${relative}`);
    assert.equal(stored.parent, task.folder_id, relative);
    assert.equal(stored.sha256, sha256(bytes), relative);
  }

  const events = await progressEvents();
  assert.ok(events.length > 0, "no upload-progress event reached the page");
  const ids = new Set(tasks.map((t) => t.id));
  for (const event of events) {
    assert.ok(ids.has(event.task_id), JSON.stringify(event));
    assert.equal(event.task_type, "upload");
  }
});

test("a paused upload survives closing the window and resumes its session", async () => {
  const where = signedInHome();
  const file = join(where.root, "survey.bin");
  // Three chunks of 8 MiB, random so that a misplaced byte shows in the digest.
  const bytes = randomBytes(24 * 1024 * 1024);
  put(file, bytes);
  let app = await start(where);
  const progressEvents = await listenForProgress(app);

  const [task] = await call(app, "create_upload_tasks", {
    path: file,
    targetMode: "default_vantoria",
  });
  let snapshot = transfers(app);
  const underWay = ([t]) => t.status === "uploading" && t.uploaded_bytes > 0;
  await waitForUploads("the upload to be under way", snapshot, underWay, 15_000);
  assert.equal(await call(app, "pause_upload_task", { taskId: task.id }), null);
  const isPaused = ([t]) => t.status === "paused";
  const [paused] = await waitForUploads("the pause", snapshot, isPaused, 5_000);
  assert.ok(paused.uploaded_bytes < bytes.length, "the upload ended before the pause");
  assert.ok(paused.session_url, `no session kept: ${JSON.stringify(paused)}`);
  const events = await progressEvents();
  assert.ok(
    events.some((e) => e.task_id === task.id && e.transferred_bytes > 0),
    JSON.stringify(events),
  );

  await app.session.closeWindow().catch(() => {});
  await waitFor("the app process to exit", () => app.exitCode() !== null, 10_000);
  assert.equal(app.exitCode(), 0);
  await app.stop();

  app = await start(where);
  snapshot = transfers(app);
  const [restored] = (await snapshot())?.uploads ?? [];
  assert.equal(restored?.id, task.id, "the task did not come back after the restart");
  assert.equal(restored.status, "paused");
  assert.equal(restored.session_url, paused.session_url);

  const session = new URL(paused.session_url).searchParams.get("upload_id");
  const logged = (await fake.uploads()).length;
  assert.equal(await call(app, "start_upload_task", { taskId: task.id }), null);
  const [completed] = await waitForUploads(
    "the resumed upload to complete",
    snapshot,
    ([t]) => t.status === "completed",
    30_000,
  );
  assert.equal(completed.uploaded_bytes, bytes.length);
  const drive = await fake.drive();
  assert.equal(driveFile(drive, "Vantoria/survey.bin").sha256, sha256(bytes));

  // After the restart: one question to the same session for its offset, then only the bytes it
  // did not hold, in order, and no new session.
  const resumed = (await fake.uploads()).slice(logged);
  const [question, ...chunks] = resumed;
  assert.equal(question?.call, "status_query", JSON.stringify(resumed));
  assert.equal(question.session, session);
  const held = question.held_before;
  assert.ok(held > 0 && held < bytes.length, `the session held ${held} bytes`);
  let next = held;
  for (const chunk of chunks) {
    const seen = [chunk.call, chunk.session, chunk.first];
    assert.deepEqual(seen, ["chunk", session, next], JSON.stringify(resumed));
    next = chunk.last + 1;
  }
  assert.equal(next, bytes.length, JSON.stringify(resumed));
  const sent = chunks.reduce((sum, c) => sum + c.body_size, 0);
  assert.equal(sent, bytes.length - held);
});

// Starts the picker in the page without waiting; the answer is read from `window.__picked`.
async function startPicker(app, command) {
  await app.session.run(
    `window.__picked = undefined;
     window.__VANTORIA__.invoke(args[0]).then(
       (value) => { window.__picked = { ok: true, value }; },
       (error) => { window.__picked = { ok: false, error: String(error) }; });`,
    command,
  );
}

async function picked(app) {
  const answer = await waitFor(
    "the picker's answer",
    async () => (await app.session.run("return window.__picked ?? null;")).value,
    15_000,
  );
  assert.equal(answer.ok, true, answer.error);
  return answer.value;
}

test("the pickers answer a typed path, and null when cancelled", async () => {
  const where = signedInHome();
  // Without recent files each dialog opens on a folder, where the typed path is what counts.
  put(
    join(where.folders.XDG_CONFIG_HOME, "gtk-3.0", "settings.ini"),
    "[Settings]\ngtk-recent-files-enabled=false\n",
  );
  const file = join(where.root, "pick me.txt");
  put(file, "picked\n");
  const folder = join(where.root, "pick folder");
  mkdirSync(folder);
  const app = await start(where);

  const cases = [
    { command: "pick_local_file", title: "Select File to Upload", path: file },
    { command: "pick_local_folder", title: "Select Folder to Upload", path: folder },
  ];
  for (const { command, title, path } of cases) {
    await startPicker(app, command);
    const dialog = await dialogWindow(title);
    // Ctrl+L opens the location entry; Return accepts what it holds.
    await keys(dialog, "key", "ctrl+l");
    await keys(dialog, "type", "--delay", "20", path);
    await keys(dialog, "key", "Return");
    assert.equal(await picked(app), path, command);

    await startPicker(app, command);
    await keys(await dialogWindow(title), "key", "Escape");
    assert.equal(await picked(app), null, `${command} cancelled`);
  }
});
