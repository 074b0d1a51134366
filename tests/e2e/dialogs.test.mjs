// The window's dialogs driven as a user drives them, against the fake Google servers: the sign-in
// dialog with pasted cookies (a refused set first) and the browser consent with the stand-in
// browser, the user card and sign-out; the upload dialog answered through the native folder
// picker. Screenshots of each screen in both themes go to the artifacts folder.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterEach, test } from "node:test";
import { invoke, launchApp, makeHome, waitFor } from "./support/app.mjs";
import { startFakeGoogle, testProgram } from "./support/fake-google.mjs";
import { typePath } from "./support/gtk-dialog.mjs";
import { replaceText, settled } from "./support/keys.mjs";
import { ui } from "./support/ui.mjs";

let cleanups = [];
// Every cleanup runs even when one before it fails; the first failure is reported.
afterEach(async () => {
  let failure = null;
  for (const cleanup of cleanups.reverse()) {
    try {
      await cleanup();
    } catch (error) {
      failure ??= error;
    }
  }
  cleanups = [];
  if (failure) throw failure;
});

async function fakeGoogle(args) {
  const fake = await startFakeGoogle(args);
  cleanups.push(() => fake.stop());
  return fake;
}

function home() {
  const made = makeHome();
  cleanups.push(() => made.remove());
  return made;
}

async function start(where, env) {
  const app = await launchApp(where, { env: { ...env, DBUS_SESSION_BUS_ADDRESS: "" } });
  cleanups.push(() => app.stop());
  return app;
}

async function call(app, command, args) {
  const answer = await invoke(app.session, command, args);
  assert.equal(answer.ok, true, `${command}: ${answer.error}`);
  return answer.value;
}

const SID = "g.a000dialogSIDvalue8Rk2Tm5Wq";
const COOKIE_HEADER = [
  `SID=${SID}`,
  "HSID=AkDialogHsid4xQ",
  "SSID=ADialogSsid7kP",
  "APISID=dialogApisid-Zx3/Cv6",
  "SAPISID=dialogSapisid-Bn8/Mk2",
].join("; ");

test("cookie sign-in through the dialog, with a refused set first; the user card; sign-out", async () => {
  const fake = await fakeGoogle(["--sid", SID]);
  const app = await start(home(), fake.env);
  const page = ui(app.session);

  await page.clickButton("Sign In with Google");
  await page.waitForText("the sign-in dialog", "Connect Google Account");
  await page.screenshots("signin-browser-tab");
  await page.clickButton("Cookie Login");

  // No e-mail yet: the dialog says so and calls nothing.
  await page.clickButton("Connect with Cookies");
  await page.waitForText("the e-mail error", "Please enter a valid Google account email.");
  const email = await page.css("#signin-cookie-email");
  await page.type(email, "  Dana.Example@Example.TEST ");
  // Typing hid the error at once.
  assert.ok(!(await page.text()).includes("Please enter a valid Google account email."));

  // A cookie set the fake does not know: the back end's refusal is shown, the cookies are not.
  const cookies = await page.css("#signin-cookie-text");
  const refused = COOKIE_HEADER.replace(SID, "g.a000refusedSIDvalue3Hn6");
  await page.type(cookies, refused);
  await page.clickButton("Connect with Cookies");
  const error = await page.css(".signin-error-line", 15_000);
  const shown = await app.session.call("GET", `/element/${error}/text`);
  assert.ok(shown.length > 0);
  for (const value of ["g.a000refusedSIDvalue3Hn6", "dialogSapisid-Bn8/Mk2"])
    assert.ok(!shown.includes(value), `the error line shows a cookie value: ${shown}`);
  await page.screenshots("signin-cookie-error");

  await replaceText(app.session, cookies, COOKIE_HEADER);
  const sent = await app.session.run("return document.querySelector('#signin-cookie-text').value;");
  assert.equal(sent.value, COOKIE_HEADER);
  await page.clickButton("Connect with Cookies");
  await page.waitForText("the user card", "dana.example@example.test", ".user-status-card", 15_000);
  await page.gone(".connect-modal-card");
  await page.waitForText("the toast", "Successfully connected via cookies as dana.example@example.test");
  assert.ok(!(await page.text()).includes(SID), "a cookie value reached the page");
  // The dialog has left the page; the shot waits until it has left the screen too.
  await settled(app.session);
  await page.screenshots("signed-in-cookie");

  await page.click(await page.css('button[title="Disconnect"]'));
  await page.button("Sign In with Google");
  await page.waitForText("the sign-out toast", "Signed out of Google");

  // Reopened, the dialog is on the cookie tab with the e-mail kept and the cookie field empty.
  await page.clickButton("Sign In with Google");
  const kept = await app.session.run(
    "return [document.querySelector('#signin-cookie-email')?.value, document.querySelector('#signin-cookie-text')?.value];",
  );
  assert.deepEqual(kept.value, ["  Dana.Example@Example.TEST ", ""]);
});

test("browser sign-in through the dialog with the stand-in browser", async () => {
  const client = { client_id: "5551-dialogs.apps.example.test", client_secret: "DIALOGS-SECRET-7Hq" };
  const claims = { sub: "104857600999", email: "erin@example.test", name: "Erin Example" };
  const fake = await fakeGoogle([
    ...["--client-id", client.client_id, "--client-secret", client.client_secret],
    ...["--id-token", JSON.stringify(claims)],
  ]);
  const where = home();
  const app = await start(where, {
    ...fake.env,
    BROWSER: testProgram("fake_browser"),
    VANTORIA_FAKE_BROWSER_LOG: join(where.root, "fake-browser.log"),
  });
  const page = ui(app.session);
  assert.equal(await call(app, "save_auth_config", { config: client }), null);

  await page.clickButton("Sign In with Google");
  await page.clickButton("Sign In with Google (Browser)");
  await page.waitForText("the user card", "erin@example.test", ".user-status-card", 20_000);
  await page.gone(".connect-modal-card");
  await page.waitForText("the toast", "Signed in as erin@example.test");
  await settled(app.session);
  await page.screenshots("signed-in-browser");
});

function put(file, text) {
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, text);
}

test("the upload dialog through the native folder picker into My Drive", async () => {
  const token = "ya29.dialogs-upload-token";
  const email = "gale@example.test";
  const fake = await fakeGoogle(["--drive-tree", "demo", "--accept-bearer", token]);
  const where = home();
  // Signed in before the start: the state file holds an OAuth sign-in.
  put(
    where.stateFile,
    JSON.stringify({
      tokens: { access_token: token, refresh_token: null, expires_in: 3599, token_type: "Bearer" },
      user: { id: "7", email, name: "Gale", picture: null, auth_method: "oauth" },
    }),
  );
  // Without recent files the picker opens on a folder, where the typed path is what counts.
  put(join(where.folders.XDG_CONFIG_HOME, "gtk-3.0", "settings.ini"), "[Settings]\ngtk-recent-files-enabled=false\n");
  const source = join(where.root, "Harbour Survey");
  put(join(source, "soundings.csv"), "depth,1\n");
  put(join(source, "north pier", "photo 1.jpg"), "jpeg-one");
  put(join(source, "north pier", "logs", "tide.txt"), "high water\n");
  const app = await start(where, fake.env);
  const page = ui(app.session);

  await page.click(await page.css("nav .nav-item:nth-child(2)"));
  await page.waitForText("the Uploads tab", "New Upload");
  await page.click(await page.css('button[data-action="new"]'));
  await page.waitForText("the upload dialog", "Upload to Google Drive");
  await page.clickButton("Choose Folder");
  await typePath("Select Folder to Upload", source);
  await page.waitForText("the summary", "3 files inside", ".upload-preview-card", 15_000);
  assert.equal((await app.session.run("return document.querySelector('#upload-path').value;")).value, source);
  await page.click(await page.css('#upload-mode option[value="root"]'));
  await page.screenshots("upload-dialog-picked-folder");
  await page.clickButton("Start Upload");
  await page.gone(".modal-card", 15_000);

  // The local tree is recreated in My Drive, each folder once.
  const drive = await waitFor(
    "the uploaded tree in Drive",
    async () => {
      const now = await fake.drive();
      return now.folders.some((f) => f.path === "Harbour Survey/north pier/logs") ? now : null;
    },
    15_000,
  );
  const paths = drive.folders.map((f) => f.path).filter((p) => p.startsWith("Harbour Survey"));
  assert.deepEqual(paths.sort(), ["Harbour Survey", "Harbour Survey/north pier", "Harbour Survey/north pier/logs"]);
  const folderAt = (path) => drive.folders.find((f) => f.path === path).id;

  // One package of three tasks, each aimed at the Drive folder that mirrors its local one.
  const tasks = await waitFor(
    "the three upload tasks",
    async () => {
      const answer = await invoke(app.session, "get_upload_tasks");
      return answer.ok && answer.value.length === 3 ? answer.value : null;
    },
    15_000,
  );
  const byName = Object.fromEntries(tasks.map((task) => [task.name, task]));
  const expected = [
    ["soundings.csv", "Harbour Survey", ""],
    ["photo 1.jpg", "Harbour Survey/north pier", "north pier"],
    ["tide.txt", "Harbour Survey/north pier/logs", join("north pier", "logs")],
  ];
  for (const [name, folder, local] of expected) {
    assert.ok(byName[name], `no task for ${name}: ${JSON.stringify(tasks)}`);
    assert.equal(byName[name].folder_id, folderAt(folder), name);
    assert.equal(byName[name].file_path, join(source, local, name), name);
  }
  assert.equal(new Set(tasks.map((task) => task.package_id)).size, 1);
  await page.waitForText("the package card", "Harbour Survey", ".folder-package-card", 15_000);
  await page.screenshots("uploads-after-picked-folder");
});
