// What outlives a restart of the window, and what the window refuses without --automation.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { launchApp, makeHome, waitFor } from "./support/app.mjs";

const homes = [];
after(() => homes.forEach((home) => home.remove()));

test("the page's local storage survives a restart", async () => {
  const home = makeHome();
  homes.push(home);
  const first = await launchApp(home);
  // The page stores its theme once it has applied it; write only after that.
  await waitFor("the page's theme", async () =>
    (await first.session.run("return document.documentElement.dataset.theme ?? null;")).value);
  await first.session.run("localStorage.setItem('vantoria_theme', 'light');");
  await first.session.closeWindow().catch(() => {});
  await first.stop();

  const second = await launchApp(home);
  try {
    const stored = await second.session.run("return localStorage.getItem('vantoria_theme');");
    assert.equal(stored.value, "light");
  } finally {
    await second.stop();
  }
});

test("without --automation the window cannot be driven", async () => {
  const home = makeHome();
  homes.push(home);
  // The driver waits in vain for the app to accept a session; ten seconds is plenty for one start.
  await assert.rejects(launchApp(home, { args: [], sessionTimeoutMs: 10_000 }));
});
