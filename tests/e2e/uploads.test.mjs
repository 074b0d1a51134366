// Uploading through the real window against the fake Drive: a signed-in user (a state file
// written before the start) queues a local folder with create_upload_tasks, and the Drive
// receives the folder tree; the native pickers are answered, and cancelled, by typing into the
// GTK dialog.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { promisify } from "node:util";
import { after, afterEach, before, test } from "node:test";
import { call, launchForTest, makeHome, waitFor } from "./support/app.mjs";
import { startFakeGoogle } from "./support/fake-google.mjs";
import { dialogWindow, keys } from "./support/gtk-dialog.mjs";

const run = promisify(execFile);
const TOKEN = "ya29.e2e-upload-token";
const EMAIL = "uploader@example.test";

let fake;
before(async () => {
  fake = await startFakeGoogle(["--drive-tree", "demo", "--accept-bearer", TOKEN]);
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
  // Once the upload worker is in the build, the place to wait for every task to be completed
  // and to compare the bytes the fake Drive received with the local files.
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
