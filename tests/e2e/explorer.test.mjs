// The link dialog and the Drive Explorer in the real window against the fake Drive, as a user
// drives them. Signed out: paste a public folder link, watch the scan, queue it and find its files
// on disk; a link that needs sign-in explains why. Then signed in through the browser: open a
// folder, go back by the breadcrumb, search, create a folder, trash it after the confirmation,
// queue a file and a folder for download and find them on disk; upload when the commands exist.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { invoke, launchApp, makeHome, waitFor } from "./support/app.mjs";
import { startFakeGoogle, testProgram } from "./support/fake-google.mjs";
import { resizeTo } from "./support/page.mjs";
import { ui } from "./support/ui.mjs";

const client = { client_id: "5552-explorer.apps.example.test", client_secret: "EXPLORER-SECRET-4Rt" };
const claims = { sub: "104857600777", email: "finn@example.test", name: "Finn Example" };

let fake;
let tree;
let where;
let app;
before(async () => {
  fake = await startFakeGoogle([
    ...["--drive-tree", "demo"],
    ...["--client-id", client.client_id, "--client-secret", client.client_secret],
    ...["--id-token", JSON.stringify(claims)],
  ]);
  tree = await fake.tree();
  where = makeHome();
  app = await launchApp(where, {
    env: {
      ...fake.env,
      DBUS_SESSION_BUS_ADDRESS: "",
      BROWSER: testProgram("fake_browser"),
      VANTORIA_FAKE_BROWSER_LOG: join(where.root, "fake-browser.log"),
    },
  });
});
after(async () => {
  await app?.stop();
  await fake?.stop();
  where?.remove();
});

async function call(command, args) {
  const answer = await invoke(app.session, command, args);
  assert.equal(answer.ok, true, `${command}: ${answer.error}`);
  return answer.value;
}

const row = (name) => `//tr[contains(@class,'explorer-row')][.//*[normalize-space(.)=${JSON.stringify(name)}]]`;

function sha256(file) {
  return createHash("sha256").update(readFileSync(file)).digest("hex");
}

async function completedDownloads(count, timeoutMs = 30_000) {
  return waitFor(
    `${count} completed downloads`,
    async () => {
      const snapshot = await call("get_transfer_snapshot", { revision: 0 });
      const downloads = snapshot?.downloads ?? [];
      const failed = downloads.find((task) => task.status === "failed");
      assert.equal(failed, undefined, `a download failed: ${JSON.stringify(failed)}`);
      const done = downloads.filter((task) => task.status === "completed");
      return done.length >= count ? done : null;
    },
    timeoutMs,
  );
}

async function rowButton(page, name, title) {
  return waitFor(`${title} of ${name}`, async () => {
    const found = await app.session.call("POST", "/elements", {
      using: "xpath",
      value: `${row(name)}//button[@title=${JSON.stringify(title)}]`,
    });
    return found.length > 0 ? Object.values(found[0])[0] : null;
  });
}

// The drawn size of the first element matching a CSS selector, in whole pixels.
async function drawnSize(selector) {
  const answer = await app.session.run(
    "const box = document.querySelector(args[0]).getBoundingClientRect(); return [box.width, box.height].map(Math.round);",
    selector,
  );
  assert.equal(answer.ok, true, answer.error);
  return answer.value;
}

async function rowNames(page) {
  const answer = await app.session.run(
    "return [...document.querySelectorAll('.explorer-row .explorer-name-col')].map((el) => el.innerText.trim());",
  );
  return answer.value;
}

test("a public folder link: the scan card counts, the package is queued and lands on disk", async () => {
  const page = ui(app.session);
  const folder = tree.folders.find((f) => f.name === "Field Notes");
  const downloadDir = join(where.folders.HOME, "link-downloads");
  mkdirSync(downloadDir, { recursive: true });

  await page.click(await page.css('button[data-action="new"]'));
  await page.waitForText("the link dialog", "Add Google Drive Download");
  await page.type(await page.css("#add-download-link"), `  ${folder.link}  `);
  await page.clickButton("Inspect");

  // The scan card stays at least 450 ms after a folder's answer; read its file count meanwhile.
  let counted = 0;
  await waitFor(
    "the preview",
    async () => {
      const stat = await page.text('.inspect-scan-stat-card[data-stat="files"] .inspect-scan-stat-value');
      if (stat !== null) counted = Math.max(counted, Number(stat.replace(/\D/g, "")));
      return (await page.text(".inspect-preview-card")) !== null;
    },
    20_000,
  );
  assert.ok(counted > 0 && counted <= folder.files.length, `the scan card counted ${counted}`);
  await page.waitForText("the chip", `Folder (${folder.files.length} files)`, ".inspect-preview-card");
  await page.screenshots("add-download-preview");

  // The destination is the chosen folder; the package lands in a folder named after it.
  const destination = await page.css("#add-download-destination");
  await page.clear(destination);
  await page.type(destination, join(downloadDir, "Field Notes"));
  await page.clickButton(`Download Folder (${folder.files.length} files)`);
  await page.gone(".modal-card");
  await page.waitForText("the toast", `Added folder "Field Notes" (${folder.files.length} files) to download queue`);

  const done = await completedDownloads(folder.files.length);
  for (const file of folder.files) {
    const task = done.find((t) => t.file_id === file.id);
    assert.ok(task, `no completed task for ${file.relative_path}`);
    assert.equal(task.destination_path, join(downloadDir, "Field Notes", file.relative_path));
    assert.equal(sha256(task.destination_path), file.sha256, file.relative_path);
  }
  // The Downloads tab shows the package as one card, found by its title, in its completed form.
  const card = await waitFor(
    "the completed package card",
    async () => {
      const shown = await app.session.run(
        `const cards = [...document.querySelectorAll(".folder-package-card")].filter(
           (card) => card.querySelector(".folder-title")?.innerText.trim() === args[0]);
         return cards.map((card) => ({
           completed: card.classList.contains("is-completed"),
           meta: card.querySelector(".folder-meta")?.innerText ?? "",
           chip: card.querySelector(".status-chip")?.innerText ?? "",
         }));`,
        "Field Notes",
      );
      assert.ok(shown.value.length <= 1, `more than one card: ${JSON.stringify(shown.value)}`);
      return shown.value[0]?.completed ? shown.value[0] : null;
    },
    15_000,
  );
  assert.match(card.meta, new RegExp(`^Saved to local disk · ${folder.files.length} files \\(`));
  assert.match(card.chip, /Synced/);
  await page.screenshots("downloads-after-folder");
});

test("a link that needs sign-in explains why and offers the sign-in dialog", async () => {
  // Signed out, a private file's link is answered with a sign-in page: that page is not the file,
  // so the back end refuses the link and the dialog can explain why.
  const answer = await invoke(app.session, "inspect_drive_link", { link: tree.private_file.link });
  assert.equal(answer.ok, false, `a private file was inspected signed out: ${JSON.stringify(answer.value)}`);
  const page = ui(app.session);
  await page.click(await page.css('button[data-action="new"]'));
  await page.type(await page.css("#add-download-link"), tree.private_file.link);
  await page.clickButton("Inspect");
  const card = await page.css(".inspect-warning-card", 20_000);
  const title = await app.session.call("GET", `/element/${card}/text`);
  assert.match(title, /Google Session Expired or Sign-In Required|Restricted or Private Google Drive Link/);
  await page.screenshots("add-download-sign-in-card");
  await page.clickButton("Sign in with Google");
  await page.waitForText("the sign-in dialog", "Connect Google Account");
  await page.screenshots("add-download-sign-in-dialog");
  // The sign-in dialog lies over the link dialog, whose own Cancel comes first in the page.
  await page.click(await page.css('.connect-modal-card button[aria-label="Close"]'));
  await page.gone(".connect-modal-card");
  await page.click(await page.css('.modal-card button[aria-label="Close"]'));
  await page.gone(".modal-card");
});

test("browse, search, create, trash and queue downloads from the explorer", async () => {
  const page = ui(app.session);
  const earlier = await call("get_transfer_snapshot", { revision: 0 });
  const queuedBefore = (earlier?.downloads ?? []).map((t) => t.id);
  assert.equal(await call("save_auth_config", { config: client }), null);
  await page.clickButton("Drive Explorer");
  await page.waitForText("the signed-out panel", "Google Drive Account Required");
  await page.screenshots("explorer-signed-out");
  // The sign-in button of a narrow sidebar keeps its icon beside a label that barely fits.
  for (const width of [900, 840]) {
    await resizeTo(app.session, width);
    assert.deepEqual(await drawnSize(".user-status-card .btn svg"), [15, 15], `the sign-in icon at ${width} px`);
  }
  await page.screenshots("explorer-signed-out-840");
  await resizeTo(app.session, 1050);

  await page.clickButton("Sign In with Google", 5_000).catch(() => {});
  await page.clickButton("Sign In with Google (Browser)");
  // In the demo Drive the account is the one its about answer names.
  await page.waitForText("the user card", "user@example.com", ".user-status-card", 20_000);

  // The first listing is My Drive, with only its crumb and the up button disabled.
  await waitFor("the root rows", async () => (await rowNames(page)).includes("Field Notes"));
  assert.ok((await rowNames(page)).includes("Archive"));
  assert.equal((await page.text(".explorer-breadcrumbs")).trim(), "My Drive");
  assert.equal(await page.enabled(await page.css('button[title="Up one folder"]')), false);
  await page.screenshots("explorer-root");

  // Into Field Notes and then data; back to Field Notes by its crumb.
  await page.clickButton("Field Notes");
  await waitFor("Field Notes rows", async () => (await rowNames(page)).includes("read me.txt"));
  await page.click(await page.button("data"));
  await waitFor("data rows", async () => (await rowNames(page)).includes("samples.csv"));
  assert.match(await page.text(".explorer-breadcrumbs"), /My Drive\s*\/\s*Field Notes\s*\/\s*data/);
  await page.screenshots("explorer-folder");
  await page.clickButton("Field Notes");
  await waitFor("back in Field Notes", async () => (await rowNames(page)).includes("read me.txt"));

  // Search by name across the Drive, then clear it.
  const search = await page.css(".explorer-search-input");
  await page.type(search, "samples\uE007");
  await waitFor("the search result", async () => {
    const names = await rowNames(page);
    return names.length === 1 && names[0] === "samples.csv";
  });
  await page.screenshots("explorer-search");
  await page.click(await page.css(".explorer-search-clear"));
  await waitFor("the folder again", async () => (await rowNames(page)).includes("read me.txt"));

  // A new folder through its dialog, then into the trash after the confirmation.
  await page.click(
    await page.css("button.btn-primary:has(> .btn-label-full)").catch(() => page.button("New Folder")),
  );
  await page.waitForText("the folder dialog", "Create New Folder");
  assert.match(await page.text(".new-folder-where"), /Field Notes/);
  await page.type(await page.css("#new-folder-name"), "Season 3");
  await page.screenshots("explorer-new-folder");
  await page.clickButton("Create Folder");
  await page.waitForText("the banner", '✓ Created folder "Season 3"', ".explorer-toast");
  await waitFor("the new row", async () => (await rowNames(page)).includes("Season 3"));

  await page.click(await rowButton(page, "Season 3", "Move to Drive Trash"));
  await page.waitForText("the confirmation", 'Are you sure you want to move "Season 3" to Google Drive trash?');
  await page.screenshots("explorer-trash-confirmation");
  await page.click(await page.css(".confirm-modal-footer .btn-danger"));
  await page.waitForText("the banner", '✓ Moved "Season 3" to Google Drive Trash', ".explorer-toast");
  await waitFor("the row to go", async () => !(await rowNames(page)).includes("Season 3"));

  // A name that wraps over several lines leaves its type icon at its size.
  const longName = Array.from({ length: 12 }, (_, i) => `chapter-${i + 1}`).join(" ");
  const fieldNotes = tree.folders.find((f) => f.name === "Field Notes");
  await call("create_drive_explorer_folder", { parentId: fieldNotes.id, folderName: longName });
  await resizeTo(app.session, 840);
  await page.clickButton("Refresh");
  await waitFor("the long row", async () => (await rowNames(page)).includes(longName));
  const drawn = await app.session.run(`
    const cell = [...document.querySelectorAll(".explorer-name-col")].find((c) => c.innerText.trim() === args[0]);
    const size = (e) => [e.getBoundingClientRect().width, e.getBoundingClientRect().height].map(Math.round);
    return { icon: size(cell.querySelector("svg")), name: size(cell.querySelector(".explorer-folder-link")) };`,
    longName,
  );
  assert.ok(drawn.value.name[1] > 40, `the long name wraps (${drawn.value.name[1]} px high)`);
  assert.deepEqual(drawn.value.icon, [18, 18]);
  await page.screenshots("explorer-long-name-840");
  await resizeTo(app.session, 1050);
  await page.click(await rowButton(page, longName, "Move to Drive Trash"));
  await page.click(await page.css(".confirm-modal-footer .btn-danger"));
  await waitFor("the long row to go", async () => !(await rowNames(page)).includes(longName));

  // Queue a file and a folder; both land on disk with the Drive's bytes.
  await page.click(await rowButton(page, "read me.txt", "Download with high-speed engine"));
  await page.waitForText("the banner", '✓ Added "read me.txt" to Downloads Queue!', ".explorer-toast");
  await page.click(await rowButton(page, "data", "Download entire folder package"));
  await page.waitForText("the banner", '✓ Added folder "data" (2 files) to Downloads Queue!', ".explorer-toast", 20_000);
  await page.screenshots("explorer-queued");

  const files = tree.folders.find((f) => f.name === "Field Notes").files;
  const wanted = files.filter((f) => f.name === "read me.txt" || f.relative_path.startsWith("data/"));
  const done = await completedDownloads(queuedBefore.length + wanted.length);
  const queuedHere = done.filter((t) => !queuedBefore.includes(t.id));
  for (const file of wanted) {
    const task = queuedHere.find((t) => t.file_id === file.id);
    assert.ok(task, `no task for ${file.relative_path}`);
    const bytes = readFileSync(task.destination_path);
    assert.equal(createHash("sha256").update(bytes).digest("hex"), file.sha256, file.relative_path);
  }
});

// Asked about one small file of the test's own: the answer must not depend on what the machine
// holds, nor take longer the more it holds.
async function uploadsAvailable(app) {
  const probe = join(where.root, "upload-probe.txt");
  writeFileSync(probe, "probe\n");
  const answer = await invoke(app.session, "inspect_local_upload_path", { path: probe });
  return !(answer.ok === false && /not found/i.test(answer.error ?? "") && /command/i.test(answer.error ?? ""));
}

test("Upload Here aims the upload dialog at the viewed folder", async (t) => {
  if (!(await uploadsAvailable(app))) {
    t.skip("the upload commands are not in this build (inspect_local_upload_path not found)");
    return;
  }
  const page = ui(app.session);
  await page.click(await page.css('button[title="Upload into currently viewed folder"]'));
  await page.waitForText("the upload dialog", "Upload to Google Drive");
  const mode = await app.session.run("return document.querySelector('#upload-mode').value;");
  assert.equal(mode.value, "custom");
  await page.screenshots("explorer-upload-here");
  await page.clickButton("Cancel");
});


test("uploading a typed local folder into a new Drive folder", async (t) => {
  if (!(await uploadsAvailable(app))) {
    t.skip("the upload commands are not in this build (inspect_local_upload_path not found)");
    return;
  }
  const source = join(where.root, "Trip Photos");
  mkdirSync(join(source, "day 1"), { recursive: true });
  writeFileSync(join(source, "day 1", "a.txt"), "first\n");
  writeFileSync(join(source, "b.txt"), "second\n");
  const page = ui(app.session);
  await page.click(await page.css("nav .nav-item:nth-child(2)"));
  await page.click(await page.css('button[data-action="new"]'));
  await page.type(await page.css("#upload-path"), source);
  await page.waitForText("the summary", "2 files inside", ".upload-preview-card");
  await page.click(await page.css('#upload-mode option[value="root"]'));
  // The destination list is drawn in the theme's colours, its open entries too.
  const looks = await app.session.run(`
    const before = document.documentElement.dataset.theme;
    const looks = {};
    for (const theme of ["dark", "light"]) {
      document.documentElement.dataset.theme = theme;
      const list = document.querySelector("#upload-mode");
      const entry = getComputedStyle(list.options[0]);
      looks[theme] = [getComputedStyle(list).colorScheme, entry.color, entry.backgroundColor];
    }
    document.documentElement.dataset.theme = before;
    return looks;`);
  assert.deepEqual(looks.value, {
    dark: ["dark", "rgb(255, 255, 255)", "rgb(20, 35, 77)"],
    light: ["light", "rgb(10, 23, 57)", "rgb(255, 255, 255)"],
  });
  await page.screenshots("upload-dialog");
  await page.clickButton("Start Upload");

  // The local tree is recreated in My Drive before any file is queued.
  const drive = await waitFor("the uploaded folder in Drive", async () => {
    const now = await fake.drive();
    return now.folders.some((f) => f.path === "Trip Photos/day 1") ? now : null;
  });
  const paths = drive.folders.map((f) => f.path);
  assert.equal(paths.filter((p) => p === "Trip Photos").length, 1, `${paths}`);
  const uploads = await waitFor("the two upload tasks", async () => {
    const answer = await invoke(app.session, "get_upload_tasks");
    return answer.ok && answer.value.length === 2 ? answer.value : null;
  });
  assert.deepEqual(uploads.map((task) => task.name).sort(), ["a.txt", "b.txt"]);
  assert.equal(new Set(uploads.map((task) => task.package_id)).size, 1);
});
