// Where the keyboard's focus goes in the real window when the control that has it goes busy or
// leaves the page: Inspect in the link dialog, a folder opened from the explorer's list, and the
// cookie sign-in that replaces the button which opened its dialog. Left to the engine it falls to
// the page's body, where Enter and Space do nothing and Tab starts again from the top; it must
// rest on something drawn and in view, in the dialog while one is open, and never on an action
// the user did not choose (one more Enter after signing in must not sign out).
import assert from "node:assert/strict";
import { afterEach, test } from "node:test";
import { launchApp, makeHome, sleep, waitFor } from "./support/app.mjs";
import { startFakeGoogle } from "./support/fake-google.mjs";
import { focused, KEY, press, settled } from "./support/keys.mjs";
import { openTab, resizeTo } from "./support/page.mjs";
import { launchSignedIn } from "./support/signed-in.mjs";
import { ui } from "./support/ui.mjs";

const SPACE = "\uE00D";
const ANSWER_MS = 20_000;

let cleanups = [];
afterEach(async () => {
  for (const cleanup of cleanups.reverse()) await cleanup();
  cleanups = [];
});

async function signedOut(fakeArgs) {
  const fake = await startFakeGoogle(fakeArgs);
  cleanups.push(() => fake.stop());
  const where = makeHome();
  cleanups.push(() => where.remove());
  const app = await launchApp(where, { env: { ...fake.env, DBUS_SESSION_BUS_ADDRESS: "" } });
  cleanups.push(() => app.stop());
  await resizeTo(app.session, 1050, 700);
  return { fake, app, session: app.session };
}

// The focused element as the user sees it: what it is, whether it lies in `scope`, and whether it
// is drawn, in the window's view and enabled (a disabled control that keeps the focus takes no
// key, and Tab from it starts again from the top).
const DESCRIBE = `
  const describe = (scope) => {
    const e = document.activeElement;
    const box = e.getBoundingClientRect();
    return {
      what: e === document.body ? "body" : e.tagName.toLowerCase() + "." + [...e.classList].join(".") + ": " +
        (e.getAttribute("aria-label") || e.title || e.textContent.trim().slice(0, 40)),
      inside: scope ? !!document.querySelector(scope)?.contains(e) : true,
      shown: e !== document.body && !e.matches(":disabled") && box.width > 0 && box.height > 0 && getComputedStyle(e).visibility !== "hidden" &&
        box.bottom > 0 && box.right > 0 && box.top < innerHeight && box.left < innerWidth,
    };
  };`;

async function focus(session, scope = null) {
  const answer = await session.run(`${DESCRIBE} await new Promise(requestAnimationFrame); return describe(args[0]);`, scope);
  assert.equal(answer.ok, true, answer.error);
  return answer.value;
}

// Records where the focus is after every drawing while `phase` (a selector) is on the page, and
// every 20 ms between, from now until the returned function is called: a check from the test's
// side could miss a phase that lasts a fraction of a second. (The window draws a frame only when
// something asks for one, so frames would not do.) The app's own observers saw each drawing first.
async function watchFocus(session, phase, scope = null) {
  await session.run(
    `${DESCRIBE}
    const sample = () => {
      if (document.querySelector(args[0])) watch.samples.push(describe(args[1]));
    };
    const watch = { samples: [], timer: setInterval(sample, 20), drawings: new MutationObserver(sample) };
    watch.drawings.observe(document.body, { subtree: true, childList: true, attributes: true });
    window.__focusWatch = watch;`,
    phase,
    scope,
  );
  return async () => {
    const answer = await session.run(`
      const watch = window.__focusWatch;
      clearInterval(watch.timer);
      watch.drawings.disconnect();
      return watch.samples;`);
    return answer.value;
  };
}

function assertAllShown(samples, where) {
  assert.ok(samples.length > 0, `no look was taken ${where}`);
  const astray = samples.filter((sample) => !sample.inside || !sample.shown);
  assert.deepEqual(astray.slice(0, 3), [], `${astray.length} of ${samples.length} looks ${where}`);
}

test("Inspect by keyboard: the focus stays in the dialog while the folder is scanned, and acts there once the preview is shown", async () => {
  const { fake, session } = await signedOut(["--drive-tree", "demo"]);
  const page = ui(session);
  const folder = (await fake.tree()).folders.find((f) => f.name === "Field Notes");
  await session.run("document.querySelector('button[data-action=\"new\"]').focus();");
  await press(session, [KEY.enter]);
  await page.waitForText("the link dialog", "Add Google Drive Download");
  await page.type(await page.css("#add-download-link"), folder.link);
  await press(session, [KEY.tab, KEY.tab]);
  assert.match(await focused(session), /^button:Inspect$/);

  const scanned = await watchFocus(session, ".inspect-scanning-card", ".modal-card");
  await press(session, [KEY.enter]);
  await page.css(".inspect-preview-card", ANSWER_MS);
  assertAllShown(await scanned(), "of the scan had the focus outside the dialog, out of view or on a disabled control");

  const after = await focus(session, ".modal-card");
  assert.ok(after.inside && after.shown, `after the preview the focus is on ${after.what}`);
  // Space acts on the control that holds the focus: Inspect again, which scans anew.
  assert.match(after.what, /^button\..*: Inspect$/);
  await session.run(`
    window.__scanAgain = false;
    new MutationObserver(() => { window.__scanAgain ||= !!document.querySelector(".inspect-scanning-card"); })
      .observe(document.body, { childList: true, subtree: true });`);
  await press(session, [SPACE]);
  await waitFor("a second scan", async () => (await session.run("return window.__scanAgain;")).value, ANSWER_MS);
});

const SID = "g.a000focusSIDvalue4Kx9Pw2";
const COOKIE_HEADER = [`SID=${SID}`, "HSID=AkFocusHsid3xQ", "SSID=AFocusSsid8kP", "APISID=focusApisid-Zx4/Cv7", "SAPISID=focusSapisid-Bn9/Mk3"].join("; ");

test("the cookie sign-in by keyboard leaves the focus on the window's content, not on Disconnect", async () => {
  const { session } = await signedOut(["--sid", SID]);
  const page = ui(session);
  await page.button("Sign In with Google");
  await session.run("[...document.querySelectorAll('.user-status-card button')][0].focus();");
  await press(session, [KEY.enter]);
  await page.waitForText("the sign-in dialog", "Connect Google Account");
  // The dialog starts on the browser sign-in; the Cookie Login tab stands just before it.
  await press(session, [KEY.tab], { shift: true });
  assert.equal(await focused(session), "button:Cookie Login");
  await press(session, [KEY.enter]);
  await press(session, [KEY.tab]);
  assert.equal(await focused(session), "#signin-cookie-email");
  await page.type(await page.css("#signin-cookie-email"), "dana@example.test");
  await press(session, [KEY.tab]);
  await page.type(await page.css("#signin-cookie-text"), COOKIE_HEADER);
  await press(session, [KEY.tab]);
  assert.equal(await focused(session), "button:Connect with Cookies");

  const verifying = await watchFocus(session, ".connect-modal-card", ".connect-modal-card");
  await press(session, [KEY.enter]);
  await page.waitForText("the user card", "dana@example.test", ".user-status-card", ANSWER_MS);
  await page.gone(".connect-modal-card");
  assertAllShown(await verifying(), "of the sign-in had the focus outside the dialog, out of view or on a disabled control");

  const after = await focus(session);
  assert.ok(after.shown, `after the sign-in the focus is on ${after.what}`);
  assert.doesNotMatch(after.what, /Disconnect/);
  await settled(session);
  await page.screenshots("focus-after-cookie-sign-in");
  // One more Enter signs nobody out.
  await press(session, [KEY.enter]);
  await sleep(1000);
  assert.ok((await page.text(".user-status-card")).includes("dana@example.test"), "Enter signed the user out");
});

test("Enter on a folder's name, and on Up one folder, in the explorer: the focus stays drawn and in view while the folder loads, and then goes to its listing", async () => {
  const signedIn = await launchSignedIn({ token: "ya29.e2e-focus-token", user: { email: "focus@example.test", name: "Focus" } });
  cleanups.push(() => signedIn.stop());
  const { session } = signedIn.app;
  await resizeTo(session, 1050, 700);
  await openTab(session, "explorer");
  const names = async () =>
    (await session.run("return [...document.querySelectorAll('.explorer-row .explorer-name-col')].map((e) => e.innerText.trim());")).value;
  await waitFor("the root rows", async () => (await names()).includes("Field Notes"), ANSWER_MS);
  const link = await session.run(`
    const link = [...document.querySelectorAll(".explorer-folder-link")].find((e) => e.textContent.trim() === "Field Notes");
    link.focus();
    return document.activeElement === link;`);
  assert.equal(link.value, true);

  const opening = await watchFocus(session, ".explorer-card");
  await press(session, [KEY.enter]);
  await waitFor("the rows of Field Notes", async () => (await names()).includes("read me.txt"), ANSWER_MS);
  const samples = await opening();
  assertAllShown(samples, "of the opening had the focus where the user cannot see it or no key reaches it");

  const after = await focus(session, ".explorer-card");
  assert.ok(after.inside && after.shown, `in the new listing the focus is on ${after.what}`);
  // Tab goes on into the rows of the folder now shown.
  await press(session, [KEY.tab]);
  const next = await focus(session, ".explorer-table tbody");
  assert.ok(next.inside && next.shown, `Tab went to ${next.what}`);

  // "Up one folder" goes back to My Drive, where it is disabled: the focus goes on to the listing.
  await session.run(`document.querySelector('button[title="Up one folder"]').focus();`);
  const goingUp = await watchFocus(session, ".explorer-card");
  await press(session, [KEY.enter]);
  await waitFor("the root rows again", async () => (await names()).includes("Field Notes"), ANSWER_MS);
  assertAllShown(await goingUp(), "of the way up had the focus where the user cannot see it or no key reaches it");
  const up = await focus(session, ".explorer-card");
  assert.ok(up.inside && up.shown, `back in My Drive the focus is on ${up.what}`);
});
