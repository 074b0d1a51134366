// Starts the real application through WebKitWebDriver in a home of its own, and gives the tests
// the session, the folders and what the launcher recorded.
import assert from "node:assert/strict";
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { HANG_MS, startDriver } from "./webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));

export const binary = process.env.VANTORIA_BIN;
export const artifacts = process.env.E2E_ARTIFACTS ?? tmpdir();

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export async function waitFor(what, check, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// `promise`, or the rejection `failure()` makes once `ms` have passed: a bound on a page that may
// have stopped answering, where WebDriver's own time-outs are a minute.
export async function within(ms, promise, failure) {
  let timer;
  const bound = new Promise((_, reject) => {
    timer = setTimeout(() => reject(failure()), ms);
  });
  try {
    return await Promise.race([promise, bound]);
  } finally {
    clearTimeout(timer);
  }
}

// The web view's helper processes can outlive the window by a moment and still write their
// caches, so a removal may meet a folder that just filled again: it starts over until the
// tree is gone, within a deadline.
function removeTree(root, deadlineMs = 10_000) {
  const deadline = Date.now() + deadlineMs;
  for (;;) {
    try {
      rmSync(root, { recursive: true, force: true });
      return;
    } catch (error) {
      if (error.code !== "ENOTEMPTY" || Date.now() > deadline) throw error;
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 100);
    }
  }
}

// Sends SIGKILL to every process started with this run folder; answers those it found alive
// ("pid state name"), none when all have ended.
function killRemaining(runDir) {
  const marker = Buffer.from(`\0E2E_RUN_DIR=${runDir}\0`);
  const left = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let environ;
    try {
      environ = Buffer.concat([Buffer.from([0]), readFileSync(`/proc/${name}/environ`)]);
    } catch {
      continue;  // gone, or not ours to read
    }
    if (!environ.includes(marker)) continue;
    let state = "";
    try {
      state = /^State:\s+(\S)/m.exec(readFileSync(`/proc/${name}/status`, "utf8"))?.[1] ?? "";
    } catch {
      continue;
    }
    if (state === "Z") continue;  // ended; its parent has yet to collect it
    let command = "";
    try {
      command = readFileSync(`/proc/${name}/comm`, "utf8").trim();
    } catch {
      // Gone meanwhile.
    }
    left.push(`${name} ${state} ${command}`);
    try {
      process.kill(Number(name), "SIGKILL");
    } catch {
      // Already gone.
    }
  }
  return left;
}

// A temporary home with its own XDG folders; reuse one to start the app again "after a restart".
export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), "vantoria-e2e-"));
  const folders = {
    HOME: join(root, "home"),
    XDG_DATA_HOME: join(root, "data"),
    XDG_CONFIG_HOME: join(root, "config"),
    XDG_CACHE_HOME: join(root, "cache"),
    XDG_STATE_HOME: join(root, "state"),
    XDG_RUNTIME_DIR: join(root, "runtime"),
  };
  for (const folder of Object.values(folders)) mkdirSync(folder, { recursive: true });
  chmodSync(folders.XDG_RUNTIME_DIR, 0o700);
  return {
    root,
    folders,
    stateFile: join(folders.XDG_DATA_HOME, "FerryDock", "state.json"),
    browserLog: join(root, "browser.log"),
    remove: () => removeTree(root),
  };
}

// `env` adds to (or replaces) what the app is started with: endpoint variables, BROWSER.
export async function launchApp(
  home,
  { args = ["--automation"], sessionTimeoutMs, env: extra } = {},
) {
  if (!binary || !existsSync(binary)) throw new Error(`VANTORIA_BIN not found: ${binary}`);
  const runDir = mkdtempSync(join(home.root, "run-"));
  const env = {
    ...process.env,
    ...home.folders,
    VANTORIA_BIN: binary,
    E2E_RUN_DIR: runDir,
    E2E_BROWSER_LOG: home.browserLog,
    BROWSER: join(here, "fake-browser.sh"),
    GDK_BACKEND: "x11",
    NO_AT_BRIDGE: "1",
    // Nothing of a test run is worth compiling twice; without the shader cache the web view's
    // helpers have nothing left to write after the window closes.
    MESA_SHADER_CACHE_DISABLE: "true",
    ...extra,
  };
  const driver = await startDriver(env);
  const read = (name) => {
    const file = join(runDir, name);
    return existsSync(file) ? readFileSync(file, "utf8").trim() : null;
  };
  const app = {
    driver,
    session: null,
    startedMs: () => Number(read("started_ms")),
    exitCode: () => (read("exit_code") === null ? null : Number(read("exit_code"))),
    pid: () => (read("pid") === null ? null : Number(read("pid"))),
    async stop() {
      await app.session?.end();
      await driver.stop();
      const pid = app.pid();
      if (pid && app.exitCode() === null) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // Already gone.
        }
      }
      // The app's helper processes (WebKit's) inherit E2E_RUN_DIR and may outlive it for a
      // while, writing into the home: end them too, so the home can be removed. A killed process
      // always ends, but on a busy machine only when it is next given a core.
      let left = [];
      await waitFor(
        "the app's processes to end",
        () => (left = killRemaining(runDir)).length === 0,
        HANG_MS,
      ).catch((error) => {
        throw new Error(`${error.message}: ${left.join(", ")}`);
      });
    },
  };
  try {
    app.session = await driver.newSession({
      "webkitgtk:browserOptions": { binary: join(here, "launch.sh"), args },
    }, sessionTimeoutMs);
  } catch (error) {
    await app.stop();
    throw error;
  }
  return app;
}

// Calls a command through the page's bridge: { ok, value } or { ok: false, error }.
export function invoke(session, command, args) {
  return session.run(
    "return await window.__VANTORIA__.invoke(args[0], args[1]);",
    command,
    args ?? {},
  );
}

// launchApp for a test that ends what it started: the app is stopped once, by `cleanups` (run
// after the test) or earlier by the test itself.
export async function launchForTest(home, cleanups, options) {
  const app = await launchApp(home, options);
  const stop = app.stop;
  let stopped;
  app.stop = () => (stopped ??= stop());
  cleanups.push(app.stop);
  return app;
}

// invoke that fails the test when the command fails, and answers its value.
export async function call(app, command, args) {
  const answer = await invoke(app.session, command, args);
  assert.equal(answer.ok, true, `${command} ${JSON.stringify(args)}: ${answer.error}`);
  return answer.value;
}
