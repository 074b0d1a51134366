// Dialogs at the window's own sizes and under the keyboard, in one window against the fake
// Google servers: the link dialog is opened, gone round with Tab and closed with Escape; the
// cookie sign-in with an error line fits a 1050 x 700 and an 840 x 560 window (its title, "✕"
// and Cancel in view, its body scrolling), with screenshots in both themes.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launchApp, makeHome, waitFor } from "./support/app.mjs";
import { startFakeGoogle } from "./support/fake-google.mjs";
import { focused, KEY, press, settled } from "./support/keys.mjs";
import { ui } from "./support/ui.mjs";

let fake;
let where;
let app;
before(async () => {
  fake = await startFakeGoogle(["--sid", "g.a000windowSIDvalue5Lm8Qr"]);
  where = makeHome();
  app = await launchApp(where, { env: { ...fake.env, DBUS_SESSION_BUS_ADDRESS: "" } });
});
after(async () => {
  await app?.stop();
  await fake?.stop();
  where?.remove();
});

async function resize(session, width, height) {
  await session.setWindowRect({ width, height });
  await waitFor(`a view of ${width} x ${height}`, async () => {
    const view = (await session.run("return [window.innerWidth, window.innerHeight];")).value;
    return view[0] === width && view[1] === height;
  });
}

// Where the card, its header and footer lie in the view, and how far its body can scroll.
async function cardLayout(session) {
  const answer = await session.run(`
    const card = document.querySelector(".connect-modal-card");
    const box = (element) => {
      const r = element.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom };
    };
    const body = card.querySelector(".modal-body");
    const before = body.scrollTop;
    body.scrollTop = 0;
    body.scrollTop = body.scrollHeight;
    const scrolled = body.scrollTop;
    body.scrollTop = before;
    return { view: window.innerHeight, card: box(card), header: box(card.querySelector(".modal-header")),
             footer: box(card.querySelector(".modal-footer")), overflow: body.scrollHeight - body.clientHeight, scrolled };`);
  assert.equal(answer.ok, true, answer.error);
  return answer.value;
}

test("the link dialog by keyboard: focus on the link field, Tab round, Enter inspects, Escape closes", async () => {
  const { session } = app;
  const page = ui(session);
  await page.css('button[data-action="new"]');
  const opener = "document.querySelector('button[data-action=\"new\"]')";
  await session.run(`${opener}.focus();`);
  await press(session, [KEY.enter]);
  await page.waitForText("the link dialog", "Add Google Drive Download");
  assert.equal(await focused(session), "#add-download-link");

  // Tab goes once round every control of the card and comes back to the field; Shift+Tab too.
  const count = (
    await session.run(
      "return [...document.querySelectorAll('.modal-card button, .modal-card input')].filter((e) => !e.disabled).length;",
    )
  ).value;
  const seen = [];
  for (let i = 0; i < count; ++i) {
    await press(session, [KEY.tab]);
    seen.push(await focused(session));
  }
  assert.equal(seen.at(-1), "#add-download-link", `Tab went ${seen.join(" → ")}`);
  assert.equal(new Set(seen).size, count, `Tab went ${seen.join(" → ")}`);
  const inside = await session.run("return document.querySelector('.modal-card').contains(document.activeElement);");
  assert.equal(inside.value, true);
  await press(session, Array(count).fill(KEY.tab), { shift: true });
  assert.equal(await focused(session), "#add-download-link");

  // Enter in the field inspects the link: the fake Drive knows no such file, and the dialog says so.
  await page.type(await page.css("#add-download-link"), "https://drive.google.com/file/d/1AbCdEfGhIjKlMnOp/view");
  await press(session, [KEY.enter]);
  await page.css(".inspect-warning-card", 15_000);

  await press(session, [KEY.escape]);
  await page.gone(".modal-card");
  const back = await session.run(`return document.activeElement === ${opener};`);
  assert.equal(back.value, true, `the focus is on ${await focused(session)}`);
});

test("the cookie sign-in with an error line fits the window; its body scrolls", async () => {
  const page = ui(app.session);

  await page.clickButton("Sign In with Google");
  await page.clickButton("Cookie Login");
  await page.type(await page.css("#signin-cookie-email"), "dana@example.test");
  await page.type(await page.css("#signin-cookie-text"), "SID=g.a000refusedSIDvalue7Kp; HSID=AkRefusedHsid4xQ; SSID=ARefusedSsid7kP");
  await page.clickButton("Connect with Cookies");
  await page.css(".signin-error-line", 15_000);

  for (const [width, height] of [
    [1050, 700],
    [840, 560],
  ]) {
    await resize(app.session, width, height);
    const layout = await cardLayout(app.session);
    const where = `${width} x ${height}: ${JSON.stringify(layout)}`;
    assert.ok(layout.card.top >= 0 && layout.card.bottom <= layout.view, `card outside the view at ${where}`);
    assert.ok(layout.header.top >= 0 && layout.footer.bottom <= layout.view, `header or footer cut at ${where}`);
    // The body holds the rest and scrolls to its end.
    assert.equal(layout.scrolled, layout.overflow, `the body does not scroll at ${where}`);
    if (height === 560) assert.ok(layout.overflow > 0, `nothing to scroll at ${where}`);
    await settled(app.session);
    await page.screenshots(`signin-cookie-error-${width}x${height}`);
  }
});
