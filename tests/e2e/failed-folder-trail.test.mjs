// A folder whose listing fails (the Drive answers 500) in the real window: the rows of the
// folder shown stay, and so do the trail, "Upload Here" and "New Folder", which name and act on
// that folder, not the one that failed to open; once the Drive answers again the folder opens.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { waitFor } from "./support/app.mjs";
import { KEY, press } from "./support/keys.mjs";
import { evaluate, openTab, resizeTo } from "./support/page.mjs";
import { launchSignedIn } from "./support/signed-in.mjs";
import { ui } from "./support/ui.mjs";

const ANSWER_MS = 20_000;

let signedIn;
let session;
before(async () => {
  signedIn = await launchSignedIn({
    token: "ya29.e2e-failed-folder-token",
    user: { email: "trail@example.test", name: "Trail" },
    fakeArgs: ["--photos", "30"],
  });
  session = signedIn.app.session;
});
after(async () => {
  await signedIn?.stop();
});

const run = (body, ...args) => evaluate(session, body, ...args);
const trail = () => run(`return document.querySelector('nav[aria-label="Breadcrumbs"]').innerText.replace(/\\s*\\/\\s*/g, " / ").trim();`);
const rowNames = () => run(`return [...document.querySelectorAll(".explorer-row .explorer-name-col")].map((e) => e.innerText.trim());`);

test("a folder that fails to open leaves the trail, Upload Here and New Folder on the folder whose rows are shown", async () => {
  const page = ui(session);
  await resizeTo(session, 1050, 700);
  await openTab(session, "explorer");
  await waitFor("My Drive's rows", async () => (await rowNames()).includes("Photos"), ANSWER_MS);

  await signedIn.fake.photos("down");
  await page.clickButton("Photos", ANSWER_MS);
  await page.waitForText("the failed listing's banner", "Backend Error", "body", ANSWER_MS);
  await waitFor("My Drive's rows again", async () => (await rowNames()).includes("Photos"), ANSWER_MS);
  assert.equal(await trail(), "My Drive");
  // The banner goes after its time; what the window names then is what it shows.
  await waitFor("the banner to go", async () => !(await page.text("body")).includes("Backend Error"), ANSWER_MS);
  assert.equal(await trail(), "My Drive");
  assert.equal(await page.enabled(await page.css('button[title="Up one folder"]')), false, "Up one folder from My Drive");

  await page.click(await page.css('button[title="Upload into currently viewed folder"]'));
  await page.waitForText("the upload dialog", "Upload", ".modal-card");
  assert.equal(await run(`return document.querySelector("#upload-mode").value;`), "root");
  await press(session, [KEY.escape]);
  await page.gone(".modal-card");

  await page.click(await page.css("button.btn-primary:has(> .btn-label-full)"));
  await page.waitForText("the new folder dialog", "Will be created in: My Drive", ".modal-card");
  await page.type(await page.css("#new-folder-name"), "Made Here");
  await page.clickButton("Create Folder");
  await page.gone(".modal-card");
  await waitFor("the new folder among My Drive's rows", async () => (await rowNames()).includes("Made Here"), ANSWER_MS);
  assert.equal(await trail(), "My Drive");

  // The Drive answers again: the folder opens, and the trail follows it.
  await signedIn.fake.photos("up");
  await page.clickButton("Photos", ANSWER_MS);
  await waitFor("the rows of Photos", async () => (await rowNames()).some((name) => name.startsWith("IMG_")), ANSWER_MS);
  assert.equal(await trail(), "My Drive / Photos");
});
