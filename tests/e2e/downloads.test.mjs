// Downloading a public Drive folder through the real window, signed out, against the fake Drive:
// inspect the link (with its progress events in the page), queue what it found, and find the
// files on disk with the source's bytes; then pause a big download, close the window, start the
// app again and resume from the partial file.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, afterEach, before, test } from "node:test";
import { invoke, launchApp, makeHome, sleep, waitFor } from "./support/app.mjs";
import { startFakeGoogle } from "./support/fake-google.mjs";

let fake;
let tree;
before(async () => {
  fake = await startFakeGoogle(["--drive-tree", "demo"]);
  tree = await fake.tree();
});
after(() => fake?.stop());

let cleanups = [];
afterEach(async () => {
  for (const cleanup of cleanups.reverse()) await cleanup();
  cleanups = [];
});

function home() {
  const made = makeHome();
  cleanups.push(() => made.remove());
  return made;
}

async function start(where) {
  const app = await launchApp(where, { env: { ...fake.env, DBUS_SESSION_BUS_ADDRESS: "" } });
  const stop = app.stop;
  let stopped;
  app.stop = () => (stopped ??= stop());
  cleanups.push(app.stop);
  return app;
}

async function call(app, command, args) {
  const answer = await invoke(app.session, command, args);
  assert.equal(answer.ok, true, `${command} ${JSON.stringify(args)}: ${answer.error}`);
  return answer.value;
}

// Follows get_transfer_snapshot as the front end does: null means "unchanged since `revision`".
function transfers(app) {
  let last = null;
  return async () => {
    const snapshot = await call(app, "get_transfer_snapshot", { revision: last?.revision ?? 0 });
    if (snapshot) last = snapshot;
    return last;
  };
}

async function waitForDownloads(what, snapshot, done, timeoutMs) {
  return waitFor(
    what,
    async () => {
      const downloads = (await snapshot())?.downloads ?? [];
      const failed = downloads.find((t) => t.status === "failed");
      assert.equal(failed, undefined, `a download failed: ${JSON.stringify(failed)}`);
      return downloads.length > 0 && done(downloads) ? downloads : null;
    },
    timeoutMs,
  );
}

function sha256(file) {
  return createHash("sha256").update(readFileSync(file)).digest("hex");
}

// A file listed and then removed before it is looked at (a partial file the app lets go while a
// test waits for that) is not there.
function filesUnder(folder) {
  return readdirSync(folder, { recursive: true })
    .filter((name) => statSync(join(folder, name), { throwIfNoEntry: false })?.isFile())
    .sort();
}

function folderNamed(name) {
  const folder = tree.folders.find((f) => f.name === name);
  assert.ok(folder, `the fake Drive has no public folder ${name}`);
  return folder;
}

const byPath = (a, b) => a.relative_path.localeCompare(b.relative_path);

test("a public folder is inspected in the page, queued and downloaded with its bytes", async () => {
  const folder = folderNamed("Field Notes");
  const where = home();
  const app = await start(where);

  // The listener is in the page before the command starts, as the front end's would be.
  const inspected = await app.session.run(
    `const events = [];
     const unlisten = await window.__VANTORIA__.listen("inspect-progress", (e) => {
       events.push(e.payload);
     });
     try {
       const info = await window.__VANTORIA__.invoke("inspect_drive_link", { link: args[0] });
       return { info, events };
     } finally {
       unlisten();
     }`,
    folder.link,
  );
  assert.equal(inspected.ok, true, `inspect_drive_link: ${inspected.error}`);
  const { info, events } = inspected.value;
  const totalSize = folder.files.reduce((sum, f) => sum + f.size, 0);
  assert.equal(info.is_folder, true);
  assert.equal(info.metadata.id, folder.id);
  assert.equal(info.metadata.name, folder.name);
  assert.equal(info.local_name, folder.name);
  assert.equal(info.total_folder_size, totalSize);
  const listed = folder.files.map(({ id, name, mime_type, size, relative_path }) => ({
    id,
    name,
    mime_type,
    size,
    relative_path,
  }));
  assert.deepEqual([...info.folder_items].sort(byPath), listed.sort(byPath));

  // The crawl reports as it goes (the exact sequence is the C++ tests' business): counts that only
  // grow, up to the whole tree.
  const shown = JSON.stringify(events);
  assert.ok(events.length >= 1, "the page received no inspect-progress event");
  for (let i = 1; i < events.length; ++i) {
    for (const count of ["files_found", "folders_scanned", "total_bytes"]) {
      assert.ok(events[i][count] >= events[i - 1][count], `${count} went back: ${shown}`);
    }
  }
  assert.ok(events.at(-1).files_found <= folder.files.length, shown);
  assert.ok(events.at(-1).total_bytes <= totalSize, shown);
  assert.equal(events.at(-1).folders_scanned, 3, shown);
  assert.ok(events.some((e) => e.current_folder === "Scanning folder 'data/images'..."), shown);

  // As the front end does: the package lands in a folder of its local name inside the chosen one.
  const target = join(where.root, "downloads", info.local_name);
  mkdirSync(target, { recursive: true });
  const tasks = await call(app, "add_folder_download_tasks", {
    folderName: info.local_name,
    baseDestDir: target,
    items: info.folder_items,
  });
  assert.equal(tasks.length, folder.files.length);
  assert.equal(new Set(tasks.map((t) => t.package_id)).size, 1);

  const snapshot = transfers(app);
  const done = await waitForDownloads(
    "every download to complete",
    snapshot,
    (downloads) =>
      downloads.length === tasks.length && downloads.every((t) => t.status === "completed"),
    30_000,
  );
  for (const file of folder.files) {
    const task = done.find((t) => t.file_id === file.id);
    assert.equal(task.destination_path, join(target, file.relative_path));
    assert.equal(task.downloaded_bytes, file.size, file.relative_path);
    assert.equal(sha256(task.destination_path), file.sha256, file.relative_path);
  }
  // Nothing else is left behind: no partial files (each goes once "completed" is saved), no strays.
  const expected = folder.files.map((f) => f.relative_path).sort();
  await waitFor(
    "the partial files to be released",
    () => JSON.stringify(filesUnder(target)) === JSON.stringify(expected),
    5_000,
  );
});

test("a paused download survives closing the window and resumes from its partial file", async () => {
  const folder = folderNamed("Archive");
  const [big] = folder.files;
  assert.equal(big.id, tree.trickled_file_id);
  const where = home();
  let app = await start(where);

  const info = await call(app, "inspect_drive_link", { link: folder.link });
  const target = join(where.root, "downloads", info.local_name);
  mkdirSync(target, { recursive: true });
  const [task] = await call(app, "add_folder_download_tasks", {
    folderName: info.local_name,
    baseDestDir: target,
    items: info.folder_items,
  });
  const destination = join(target, big.relative_path);
  assert.equal(task.destination_path, destination);
  const partial = join(dirname(destination), `.vantoria-${task.id}.part`);

  // The first download of the big file trickles: there is time to pause it half-way.
  let snapshot = transfers(app);
  const underWay = ([t]) => t.status === "downloading" && t.downloaded_bytes >= 256 * 1024;
  await waitForDownloads("the big file to be under way", snapshot, underWay, 15_000);
  assert.equal(await call(app, "pause_download_task", { taskId: task.id }), null);
  const isPaused = ([t]) => t.status === "paused";
  const [paused] = await waitForDownloads("the pause", snapshot, isPaused, 5_000);
  assert.ok(paused.downloaded_bytes < big.size, "the download ended before the pause");

  // The worker winds down and stops writing; the partial file then holds what was received.
  const stableSize = async () => {
    const before = existsSync(partial) ? statSync(partial).size : -1;
    await sleep(300);
    const now = existsSync(partial) ? statSync(partial).size : -1;
    return now > 0 && now === before;
  };
  await waitFor("the partial file to stop growing", stableSize, 5_000);

  await app.session.closeWindow().catch(() => {});
  await waitFor("the app process to exit", () => app.exitCode() !== null, 10_000);
  assert.equal(app.exitCode(), 0);
  await app.stop();
  const partialSize = statSync(partial).size;
  assert.ok(partialSize > 0 && partialSize < big.size, `partial file of ${partialSize} bytes`);
  assert.equal(existsSync(destination), false, "the destination appeared before the end");

  app = await start(where);
  snapshot = transfers(app);
  const [restored] = (await snapshot())?.downloads ?? [];
  assert.equal(restored?.id, task.id, "the task did not come back after the restart");
  assert.equal(restored.status, "paused");
  assert.ok(restored.downloaded_bytes <= partialSize);
  assert.equal(statSync(partial).size, partialSize, "the partial file changed over the restart");

  assert.equal(await call(app, "start_download_task", { taskId: task.id }), null);
  let lowest = Infinity;
  const isCompleted = ([t]) => {
    lowest = Math.min(lowest, t.downloaded_bytes);
    return t.status === "completed";
  };
  const [completed] = await waitForDownloads("the resume", snapshot, isCompleted, 30_000);
  assert.ok(lowest >= restored.downloaded_bytes, `progress went back to ${lowest} bytes`);
  assert.equal(completed.downloaded_bytes, big.size);
  assert.equal(sha256(destination), big.sha256);
  assert.equal(existsSync(partial), false, "the partial file outlived the download");

  // The resumed request asked for exactly the bytes the partial file did not hold.
  const requests = (await fake.status()).downloads.filter((r) => r.id === big.id);
  assert.deepEqual(
    requests.map((r) => r.range),
    [null, `bytes=${partialSize}-`],
    JSON.stringify(requests),
  );
  assert.deepEqual(filesUnder(target), [big.relative_path]);
});
