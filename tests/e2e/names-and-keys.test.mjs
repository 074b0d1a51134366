// Names and keys in the real window against the fake Drive, signed in from the state file: a name
// that holds direction controls reads on every card, row and crumb as its local copy is named;
// a folder's name opens by Enter and a crumb by Space; a confirmation answers Escape from the
// moment it is in the page, however quickly the key follows the click that opened it.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { call, waitFor } from "./support/app.mjs";
import { KEY, press } from "./support/keys.mjs";
import { openTab, screenshot } from "./support/page.mjs";
import { launchSignedIn } from "./support/signed-in.mjs";
import { transfers, waitForTasks } from "./support/transfers.mjs";
import { ui } from "./support/ui.mjs";

const TOKEN = "ya29.e2e-names-token";
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/;
// "invoice" U+202E "fdp.exe" reads "invoiceexe.pdf" where the override is drawn; the folder's
// isolate and override turn its end around too.
const FILE = "invoice\u202Efdp.exe";
const FILE_SHOWN = "invoice_fdp.exe";
const FOLDER = "taxes\u2067\u202Ecod.scr\u2069";
const FOLDER_SHOWN = "taxes__cod.scr_";
// A paused download the state file brings, for the confirmation of its removal.
const KEPT = "c6f0c2de-56a4-4a51-9f7e-7b2c3d1e0a11";

let signedIn;
let where;
let app;
let page;
before(async () => {
  signedIn = await launchSignedIn({
    token: TOKEN,
    user: { email: "names@example.test", name: "Names" },
    state: (home) => ({
      downloads: [{
        id: KEPT, file_id: "missing", name: "kept.bin", total_bytes: 1_048_576, downloaded_bytes: 0, speed: 0,
        status: "paused", destination_path: join(home.root, "kept.bin"), error_message: null,
        created_at: "2026-12-01T10:00:00+00:00",
      }],
    }),
  });
  ({ where, app } = signedIn);
  page = ui(app.session);
});
after(async () => {
  await signedIn?.stop();
});

// Every text the page draws and every tooltip or label it reads out, with a direction control.
async function controlsOnScreen() {
  const answer = await app.session.run(`
    const found = [];
    const controls = new RegExp(args[0]);
    for (const element of document.body.querySelectorAll("*")) {
      for (const node of element.childNodes)
        if (node.nodeType === Node.TEXT_NODE && controls.test(node.textContent)) found.push(element.className);
      for (const name of ["title", "aria-label"])
        if (controls.test(element.getAttribute(name) ?? "")) found.push(element.className + "[" + name + "]");
    }
    return found;`, CONTROLS.source);
  assert.equal(answer.ok, true, answer.error);
  return answer.value;
}

// The texts and tooltips of the elements matching a selector.
async function drawn(selector) {
  const answer = await app.session.run(
    "return [...document.querySelectorAll(args[0])].map((e) => [e.innerText.trim(), e.title]);",
    selector,
  );
  return answer.value;
}

const explorerNames = async () =>
  (await drawn(".explorer-row .explorer-name-col > span")).map(([text]) => text);

async function rowButton(name, title) {
  return waitFor(`${title} of ${name}`, async () => {
    const found = await app.session.call("POST", "/elements", {
      using: "xpath",
      value: `//tr[contains(@class,'explorer-row')][.//*[normalize-space(.)=${JSON.stringify(name)}]]//button[@title=${JSON.stringify(title)}]`,
    });
    return found.length > 0 ? found[0][ELEMENT] : null;
  });
}

// Focuses the element matching `selector` that reads `text`, presses `key` on it, and waits until
// the explorer lists a row named `row`.
async function pressOn(selector, text, key, row) {
  const answer = await app.session.run(
    `const e = [...document.querySelectorAll(args[0])].find((e) => e.innerText.trim() === args[1]);
     e?.focus();
     return document.activeElement === e;`,
    selector,
    text,
  );
  assert.equal(answer.value, true, `the focus on ${selector} "${text}"`);
  await press(app.session, [key]);
  await waitFor(`the row ${row} after ${JSON.stringify(key)} on ${text}`, async () => (await explorerNames()).includes(row));
}

const trail = async () => (await page.text(".explorer-breadcrumbs")).trim().split(/\s*\/\s*/);

test("Enter on a focused folder name opens it, Space on a focused crumb goes back", async () => {
  await openTab(app.session, "explorer");
  await waitFor("the root rows", async () => (await explorerNames()).includes("Field Notes"));
  await pressOn(".explorer-folder-link", "Field Notes", KEY.enter, "read me.txt");
  assert.deepEqual(await trail(), ["My Drive", "Field Notes"]);
  await pressOn(".explorer-folder-link", "data", " ", "samples.csv");
  assert.deepEqual(await trail(), ["My Drive", "Field Notes", "data"]);
  await pressOn(".breadcrumb-item", "Field Notes", KEY.enter, "read me.txt");
  assert.deepEqual(await trail(), ["My Drive", "Field Notes"]);
  await pressOn(".breadcrumb-item", "My Drive", " ", "Archive");
  assert.deepEqual(await trail(), ["My Drive"]);
});

test("a name with direction controls reads in the queues and the explorer as its local copy is named", async () => {
  const snapshot = transfers(app);
  const folder = await call(app, "create_drive_explorer_folder", { parentId: null, folderName: FOLDER });
  const local = join(where.root, "outbox", FILE);
  mkdirSync(dirname(local), { recursive: true });
  writeFileSync(local, "MZ not really a program\n");
  await call(app, "create_upload_tasks", { path: local, targetMode: "custom", targetFolderId: folder.id });
  await waitForTasks("the upload", snapshot, "uploads", (tasks) => tasks.every((t) => t.status === "completed"), 30_000);

  await openTab(app.session, "uploads");
  await waitFor("the upload card", async () => (await drawn(".folder-title")).length === 1);
  assert.deepEqual(await drawn(".folder-title"), [[FILE_SHOWN, FILE_SHOWN]]);
  assert.deepEqual(await controlsOnScreen(), []);
  await screenshot(app.session, "names-upload-card.png");

  await openTab(app.session, "explorer");
  await waitFor("the new folder's row", async () => (await explorerNames()).includes(FOLDER_SHOWN));
  assert.deepEqual(await controlsOnScreen(), []);
  await screenshot(app.session, "names-explorer.png");

  // Into the folder by its name and the keyboard; its crumb reads as its row did.
  await pressOn(".explorer-folder-link", FOLDER_SHOWN, KEY.enter, FILE_SHOWN);
  assert.deepEqual(await drawn(".breadcrumb-item.active"), [[FOLDER_SHOWN, FOLDER_SHOWN]]);
  assert.deepEqual(await controlsOnScreen(), []);
  await page.click(await rowButton(FILE_SHOWN, "Download with high-speed engine"));
  await page.waitForText("the banner", `✓ Added "${FILE_SHOWN}" to Downloads Queue!`, ".explorer-toast");
  assert.deepEqual(await controlsOnScreen(), []);
  await screenshot(app.session, "names-explorer-folder.png");
  await pressOn(".breadcrumb-item", "My Drive", " ", FOLDER_SHOWN);

  // The download keeps the Drive's name; its card, and the file it opens, read as the name shown.
  const downloads = await waitForTasks("the download", snapshot, "downloads",
    (tasks) => tasks.some((t) => t.name === FILE && t.status === "completed"), 30_000);
  const download = downloads.find((t) => t.name === FILE);
  assert.equal(download.destination_path, join(dirname(download.destination_path), FILE_SHOWN));
  assert.ok(existsSync(download.destination_path), download.destination_path);
  await openTab(app.session, "downloads");
  const card = `[data-task-id="${download.id}"] .folder-title`;
  await waitFor("the download card", async () => (await drawn(card)).length === 1);
  assert.deepEqual(await drawn(card), [[FILE_SHOWN, FILE_SHOWN]]);
  assert.deepEqual(await controlsOnScreen(), []);
  await screenshot(app.session, "names-download-card.png");
});

// A click and a key in one chain of actions: the key comes as soon as the page has taken the click,
// in the frame the confirmation appears in or the next.
async function clickThenEscape(element) {
  const idle = { type: "pause", duration: 0 };
  await app.session.call("POST", "/actions", {
    actions: [
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", duration: 0, origin: { [ELEMENT]: element }, x: 0, y: 0 },
          { type: "pointerDown", button: 0 },
          { type: "pointerUp", button: 0 },
          idle,
          idle,
        ],
      },
      {
        type: "key",
        id: "keyboard",
        actions: [idle, idle, idle, { type: "keyDown", value: KEY.escape }, { type: "keyUp", value: KEY.escape }],
      },
    ],
  });
  await app.session.call("DELETE", "/actions");
}

test("Escape pressed as the removal confirmation appears closes it, every time", async () => {
  await openTab(app.session, "downloads");
  const remove = await page.css(`[data-task-id="${KEPT}"] [title="Cancel and remove download"]`);
  for (let attempt = 1; attempt <= 20; attempt++) {
    await clickThenEscape(remove);
    await waitFor(`the confirmation to close (attempt ${attempt})`, async () =>
      (await app.session.run("return document.querySelector('.confirm-modal-card') === null;")).value, 5_000);
  }
  const { downloads } = await call(app, "get_transfer_snapshot", { revision: 0 });
  assert.ok(downloads.some((t) => t.id === KEPT), "the download is still queued");
  // The same click alone opens it: the chain did click the button.
  await page.click(remove);
  await page.waitForText("the confirmation", "Remove Download", ".confirm-modal-card");
  await press(app.session, [KEY.escape]);
  await page.gone(".confirm-modal-card");
});
