// Starts the real application through WebKitWebDriver in a home of its own, and gives the tests
// the session, the folders and what the launcher recorded.
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startDriver } from "./webdriver.mjs";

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
    // The web view's helper processes can outlive the app by a moment and still be writing.
    remove: () => rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 }),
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
    // No GPU shader cache in the temporary home: nothing is left writing there after a stop.
    MESA_SHADER_CACHE_DISABLE: "true",
    NO_AT_BRIDGE: "1",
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
