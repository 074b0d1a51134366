// The first start of the real window, driven through WebKitWebDriver: what the window, the page,
// the bridge and the state file show, and that closing the window ends the process with 0.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { artifacts, binary, invoke, launchApp, makeHome, waitFor } from "./support/app.mjs";
import { settle } from "./support/page.mjs";
import { findWindow, iconSizes, property, screenSize } from "./support/x11.mjs";

const TITLE = "Vantoria - Drive Download/Upload";

const barrierAddress = (name) => `https://example.com/barrier?after=${name}`;

// The view settles what a page asks of it in order, so once a _blank link clicked last has
// reached $BROWSER, every load and link asked for before it has been let through or refused.
// Returns the browser's log then.
async function viewHasDecided(session, home, name) {
  await session.run(`
    const link = document.createElement("a");
    link.id = "barrier-" + args[0];
    link.href = args[1];
    link.target = "_blank";
    link.textContent = link.id;
    link.style.display = "block";
    document.body.prepend(link);`, name, barrierAddress(name));
  await session.click(await session.find(`#barrier-${name}`));
  return waitFor(`the browser to be started for the ${name} barrier (from the app's page)`, () => {
    const log = existsSync(home.browserLog) ? readFileSync(home.browserLog, "utf8") : "";
    return log.includes(`${barrierAddress(name)}\n`) ? log : null;
  }, 30_000);
}

describe("first start", () => {
  let home;
  let app;
  let session;

  before(async () => {
    home = makeHome();
    app = await launchApp(home);
    session = app.session;
    const first = await invoke(session, "get_transfer_snapshot", { revision: 0 });
    assert.equal(first.ok, true, first.error);
    const viaDriver = Date.now() - app.startedMs();
    // The page's first snapshot poll marks when its answer arrived.
    const mark = await waitFor("the page's first answer", async () => {
      const found = await session.run(`
        const [mark] = performance.getEntriesByName("vantoria:first-answer");
        return mark ? performance.timeOrigin + mark.startTime : null;`);
      return found.value;
    });
    console.log(
      `start-up: the page's first command was answered ${Math.round(mark - app.startedMs())} ms ` +
        `after process start (through WebDriver, the first answer came after ${viaDriver} ms)`,
    );
  });

  after(async () => {
    await app?.stop();
    home?.remove();
  });

  test("the page renders, and a screenshot is kept", async () => {
    await waitFor("the frame", async () => {
      const badge = await session.run(
        "return document.querySelector('.nav-item[data-tab=downloads] .nav-badge')?.textContent ?? null;",
      );
      return badge.value === "0";
    });
    const image = await session.run(
      "const image = document.querySelector('.brand-icon-img'); await image.decode(); return image.naturalWidth;",
    );
    assert.equal(image.value, 512);
    const fonts = await session.run(
      "await document.fonts.ready; return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family);",
    );
    assert.ok(fonts.value.some((family) => family.includes("Inter")), `${fonts.value}`);
    // The X server's pixels of the window, as a person would see it, once the page stands still.
    await settle(session);
    mkdirSync(artifacts, { recursive: true });
    const file = join(artifacts, "window.png");
    execFileSync("import", ["-window", findWindow(TITLE).id, file]);
    console.log(`screenshot: ${file}`);
  });

  test("the window has its title, size, position and minimum size", async () => {
    const window = await waitFor("the main window", () => findWindow(TITLE));
    assert.equal(window.width, 1050);
    assert.equal(window.height, 700);
    const screen = screenSize();
    assert.equal(window.x, Math.floor((screen.width - 1050) / 2));
    assert.equal(window.y, Math.floor((screen.height - 700) / 2));
    assert.match(property(window.id, "WM_NORMAL_HINTS"), /minimum size: 760 by 520/);

    assert.deepEqual(await session.windowRect(), { x: window.x, y: window.y, width: 1050, height: 700 });
    await session.setWindowRect({ width: 400, height: 300 });
    const shrunk = await session.windowRect();
    assert.ok(shrunk.width >= 760 && shrunk.height >= 520, JSON.stringify(shrunk));
    await session.setWindowRect({ width: 1050, height: 700 });
    await waitFor("the window to grow back", async () => (await session.windowRect()).width === 1050);
  });

  test("the window carries the application icon", async () => {
    const window = findWindow(TITLE);
    const sizes = iconSizes(window.id);
    for (const size of [16, 32, 48, 128]) assert.ok(sizes.includes(size), `icon sizes ${sizes}`);
  });

  test("a first start writes no state file", async () => {
    assert.equal((await invoke(session, "get_auth_config")).ok, true);
    assert.equal(existsSync(home.stateFile), false);
  });

  test("every path that names no file gets the entry document", async () => {
    const served = await session.run(`
      const get = async (path) => {
        const response = await fetch(path);
        return { type: response.headers.get("content-type"),
                 csp: response.headers.get("content-security-policy"),
                 body: await response.text() };
      };
      const script = document.querySelector("script[type=module]").getAttribute("src");
      return { root: await get("/"), settings: await get("/settings"),
               nested: await get("/settings/deeper/"), script: await get(script),
               icon: await get("/vantoria-icon.png") };`);
    assert.equal(served.ok, true, served.error);
    const { root, settings, nested, script, icon } = served.value;
    assert.equal(root.type, "text/html");
    assert.match(root.body, /<div id="root"><\/div>/);
    assert.equal(settings.body, root.body);
    assert.equal(nested.body, root.body);
    assert.equal(script.type, "text/javascript");
    assert.equal(icon.type, "image/png");
    for (const file of [root, script, icon]) assert.match(file.csp ?? "", /script-src 'self'/);

    await session.navigate("vantoria://localhost/settings");
    assert.equal(await session.url(), "vantoria://localhost/settings");
    await waitFor("the bridge after navigating", async () => {
      return (await invoke(session, "get_transfer_snapshot", { revision: 0 })).ok;
    });
    assert.equal(
      (await session.run("return document.getElementById('root') !== null;")).value,
      true,
    );
  });

  // The first page's asks are answered from values worked out at start-up; a page loaded later
  // must ask the back end itself, or it would show what was true at start-up.
  test("a page loaded after the first shows what the back end holds now", async () => {
    const shown = () => session.run("return document.querySelector('.concurrency-select')?.value ?? null;");
    await waitFor("the first page's limit", async () => (await shown()).value === "4");
    assert.deepEqual(await invoke(session, "set_max_concurrent_downloads", { count: 7 }), { ok: true, value: 7 });
    await session.navigate("vantoria://localhost/");
    await waitFor("the reloaded page's limit", async () => (await shown()).value === "7");
    assert.deepEqual(await invoke(session, "set_max_concurrent_downloads", { count: 4 }), { ok: true, value: 4 });
  });

  test("unknown commands and bad arguments are refused with the bridge's errors", async () => {
    for (const name of ["nope", "Get_transfer_snapshot", "get_transfer_snapshot ", ""]) {
      assert.deepEqual(await invoke(session, name, {}), {
        ok: false,
        error: `command ${name} not found`,
      });
    }
    for (const revision of ["x", -1, 1.5]) {
      const answer = await invoke(session, "get_transfer_snapshot", { revision });
      assert.equal(answer.ok, false);
      assert.match(answer.error, /^invalid args `revision` for command `get_transfer_snapshot`: /);
    }
    assert.deepEqual(await invoke(session, "get_transfer_snapshot", {}), {
      ok: false,
      error: "command get_transfer_snapshot missing required key revision",
    });
  });

  test("the bridge is frozen", async () => {
    const frozen = await session.run(`
      const bridge = window.__VANTORIA__;
      try { bridge.invoke = null; } catch {}
      try { window.__VANTORIA__ = {}; } catch {}
      return Object.isFrozen(bridge) && window.__VANTORIA__ === bridge &&
             typeof bridge.invoke === "function" && typeof bridge.listen === "function" &&
             typeof (await bridge.listen("upload-progress", () => {})) === "function";`);
    assert.equal(frozen.value, true);
  });

  test("a command that changes the state writes the state file", async () => {
    const config = { client_id: "e2e-client.apps.example", client_secret: "e2e-secret" };
    assert.deepEqual(await invoke(session, "save_auth_config", { config }), {
      ok: true,
      value: null,
    });
    assert.equal(existsSync(home.stateFile), true);
    const saved = JSON.parse(readFileSync(home.stateFile, "utf8"));
    assert.equal(saved.config.client_id, config.client_id);
    const loaded = await invoke(session, "get_auth_config");
    assert.deepEqual(loaded.value, config);
  });

  test("a _blank https link reaches $BROWSER and the view stays", async () => {
    await session.run(`
      for (const [id, target, href] of args[0]) {
        const link = document.createElement("a");
        link.id = id;
        link.href = href;
        if (target) link.target = target;
        link.textContent = id;
        link.style.display = "block";
        document.body.prepend(link);
      }`, [
      ["outside", "_blank", "https://example.com/e2e?from=vantoria"],
      ["plain", "", "https://example.com/plain"],
      ["file", "_blank", "file:///etc/hostname"],
    ]);
    const before = await session.url();
    await session.click(await session.find("#outside"));
    const log = await waitFor("the browser to be started", () =>
      existsSync(home.browserLog) ? readFileSync(home.browserLog, "utf8") : null,
    );
    assert.equal(log, "https://example.com/e2e?from=vantoria\n");

    // A link without _blank and a file: link are left to the view, which refuses to leave.
    await session.click(await session.find("#plain"));
    await session.click(await session.find("#file"));
    const logged = await viewHasDecided(session, home, "links");
    assert.equal(await session.url(), before);
    assert.equal(logged, `${log}${barrierAddress("links")}\n`);
    assert.equal((await session.run("return !!document.getElementById('outside');")).value, true);
  });

  test("a page of another origin cannot call a command", async () => {
    const requests = [];
    const server = createServer((request, response) => {
      requests.push(request.url);
      response.end("<p>elsewhere</p>");
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const foreign = `http://127.0.0.1:${server.address().port}/`;
    try {
      const start = await session.url();
      // The view does not leave the app: not by script, not by WebDriver, not through a frame.
      await session.run("location.href = args[0];", foreign);
      // A refused load never completes; WebDriver would wait for it the whole page-load time.
      await session.call("POST", "/timeouts", { pageLoad: 2000 });
      await session.navigate(foreign).catch(() => {});
      await session.run(`
        const frame = document.createElement("iframe");
        frame.src = args[0];
        document.body.append(frame);`, foreign);
      await viewHasDecided(session, home, "foreign");
      assert.equal(await session.url(), start);
      assert.deepEqual(requests, []);

      // A frame of an opaque origin inside the app's page finds no way to the back end. (Its
      // document stays the initial empty one: the view loads nothing but the app's own files.)
      await session.run(`
        const frame = document.createElement("iframe");
        frame.id = "sandboxed";
        frame.setAttribute("sandbox", "allow-scripts");
        frame.srcdoc = "<p>sandboxed</p>";
        document.body.append(frame);`);
      await viewHasDecided(session, home, "sandbox");
      await session.switchToFrame(await session.find("#sandboxed"));
      const inFrame = await session.run(`
        let parentBridge;
        try { parentBridge = typeof window.parent.__VANTORIA__; } catch (error) { parentBridge = "blocked"; }
        return { origin: window.origin, bridge: typeof window.__VANTORIA__,
                 handler: typeof window.webkit?.messageHandlers?.vantoria, parentBridge };`);
      await session.switchToFrame(null);
      assert.deepEqual(inFrame.value, {
        origin: "null",
        bridge: "undefined",
        handler: "undefined",
        parentBridge: "blocked",
      });
    } finally {
      server.close();
    }
  });

  test("the page runs no inline script", async () => {
    const ran = await session.run(`
      const script = document.createElement("script");
      script.textContent = "window.__inlineRan = true;";
      document.head.append(script);
      // An inline script that the policy lets through runs as it is inserted.
      return window.__inlineRan === true;`);
    assert.equal(ran.value, false);
  });

  test("a second start on the same state folder says so and leaves the first one alone", async () => {
    const second = spawnSync(binary, [], {
      env: { ...process.env, ...home.folders, GDK_BACKEND: "x11", NO_AT_BRIDGE: "1" },
      encoding: "utf8",
      timeout: 20_000,
    });
    assert.equal(second.error, undefined);
    assert.equal(second.status, 0);
    assert.match(second.stderr, /Vantoria is already running for this user/);
    assert.equal((await invoke(session, "get_auth_config")).ok, true);
  });

  test("closing the window ends the process with exit code 0", async () => {
    await session.closeWindow().catch(() => {});
    const code = await waitFor("the process to end", () => app.exitCode() !== null, 10_000);
    assert.equal(code, true);
    assert.equal(app.exitCode(), 0);
  });
});
