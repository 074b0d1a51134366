// A small W3C WebDriver client over fetch, enough to drive the real window through
// WebKitWebDriver. No dependencies.
import { spawn } from "node:child_process";
import { createServer } from "node:net";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error ?? status}: ${value?.message ?? JSON.stringify(value)}`);
    this.error = value?.error;
  }
}

// A request's own deadline stands only for a hang: load slows an answer (a window's start took over
// a minute at load 113 on 15 cores), a hung driver never answers. Bounds that a test checks, such
// as a page that must answer within a time, are the test's own.
export const HANG_MS = 300_000;

async function request(base, method, path, body, timeoutMs = HANG_MS) {
  const response = await fetch(base + path, {
    method,
    signal: AbortSignal.timeout(timeoutMs),
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  const value = text ? JSON.parse(text).value : null;
  if (!response.ok) throw new WebDriverError(response.status, value);
  return value;
}

// Starts WebKitWebDriver with the given environment (the app inherits it) and waits until it
// answers.
export async function startDriver(env) {
  const port = await freePort();
  const child = spawn("WebKitWebDriver", [`--port=${port}`], {
    env,
    stdio: ["ignore", "inherit", "inherit"],
  });
  const base = `http://127.0.0.1:${port}`;
  let ended = null;
  const exited = new Promise((resolve) => {
    child.once("error", (error) => resolve((ended ??= error.message)));
    child.once("exit", (code, signal) => resolve((ended ??= `ended with ${signal ?? code}`)));
  });
  // Until it answers or ends: how long it takes to listen depends on the machine's load.
  const deadline = Date.now() + HANG_MS;
  for (;;) {
    try {
      await request(base, "GET", "/status");
      break;
    } catch (error) {
      if (ended !== null || Date.now() > deadline) {
        child.kill("SIGKILL");
        throw new Error(`WebKitWebDriver did not start: ${ended ?? error.message}`);
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
  return {
    base,
    // The session once the app has started and connected, or a failure once the driver ended.
    async newSession(capabilities, timeoutMs) {
      const body = { capabilities: { alwaysMatch: capabilities } };
      const died = exited.then((why) => {
        throw new Error(`WebKitWebDriver ${why} before the session started`);
      });
      const value = await Promise.race([request(base, "POST", "/session", body, timeoutMs), died]);
      return new Session(base, value.sessionId);
    },
    async stop() {
      if (ended !== null) return;
      child.kill("SIGTERM");
      let timer;
      const hung = new Promise((resolve) => {
        timer = setTimeout(() => resolve("hung"), HANG_MS);
      });
      if ((await Promise.race([exited, hung])) === "hung") {
        child.kill("SIGKILL");
        await exited;
      }
      clearTimeout(timer);
    },
  };
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.path = `/session/${id}`;
  }

  call(method, path, body) {
    return request(this.base, method, this.path + path, body);
  }

  // Runs `body` as an async function in the page: `args` are its arguments; its return value
  // (or thrown error, as the rejection) comes back.
  async run(body, ...args) {
    const script = `
      const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      (async (...args) => { ${body} })(...args).then(
        (value) => done({ ok: true, value }),
        (error) => done({ ok: false, error: typeof error === "string" ? error : String(error) }));`;
    return this.call("POST", "/execute/async", { script, args });
  }

  url() {
    return this.call("GET", "/url");
  }
  navigate(url) {
    return this.call("POST", "/url", { url });
  }
  title() {
    return this.call("GET", "/title");
  }
  windowRect() {
    return this.call("GET", "/window/rect");
  }
  setWindowRect(rect) {
    return this.call("POST", "/window/rect", rect);
  }
  async find(css) {
    const value = await this.call("POST", "/element", { using: "css selector", value: css });
    return value[ELEMENT];
  }
  click(element) {
    return this.call("POST", `/element/${element}/click`, {});
  }
  async switchToFrame(element) {
    return this.call("POST", "/frame", { id: element === null ? null : { [ELEMENT]: element } });
  }
  async screenshot() {
    return Buffer.from(await this.call("GET", "/screenshot"), "base64");
  }
  closeWindow() {
    return this.call("DELETE", "/window");
  }
  async end() {
    try {
      await request(this.base, "DELETE", this.path);
    } catch {
      // The session is gone with its window.
    }
  }
}
