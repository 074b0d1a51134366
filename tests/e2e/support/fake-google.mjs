// Runs the fake Google servers (BUILD/tests/fake_google) for a test: `env` holds the endpoint
// variables to start the app with, `status()` asks what the fakes issued and received, `tree()`
// what the fake Drive holds (started with ["--drive-tree", "demo"]), `drive()` every folder and
// file in it with the folder requests it received, `uploads()` its log of upload requests,
// `photos("down")` and `photos("up")` turn the folder of ["--photos", N] failing and back, and
// `stop()` ends the
// process. Its standard input is a pipe from this process, so it ends with the
// test run even when a test dies before stopping it.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { HANG_MS } from "./webdriver.mjs";

export function testProgram(name) {
  const folder = process.env.VANTORIA_TEST_PROGRAMS;
  const file = folder ? join(folder, name) : null;
  if (!file || !existsSync(file)) {
    throw new Error(`test program ${name} not found (VANTORIA_TEST_PROGRAMS=${folder})`);
  }
  return file;
}

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

export async function startFakeGoogle(args = []) {
  const child = spawn(testProgram("fake_google"), args, { stdio: ["pipe", "pipe", "inherit"] });
  // Nor does it hold this process open: one a failed clean-up left running would keep the file's
  // process waiting on it, and it on the pipe, until node's time-out ends the file. Each wait on
  // its answers has a timer of its own that keeps the process alive meanwhile.
  child.unref();
  child.stdin.unref();
  child.stdout.unref();
  const exited = new Promise((resolve) => {
    child.once("exit", (code, signal) => resolve({ code, signal }));
  });
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const nextLine = async (what) => {
    // Its answer comes when it is next given a core: the deadline stands only for a hang.
    const line = await withTimeout(lines.next(), HANG_MS, what);
    if (line.done) throw new Error(`fake_google ended before ${what}`);
    return JSON.parse(line.value);
  };

  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.stdin.end();
      try {
        await withTimeout(exited, 5_000, "fake_google to end");
      } catch {
        child.kill("SIGKILL");
        // A timer of its own keeps this process alive until the end comes.
        await withTimeout(exited, HANG_MS, "fake_google to end after SIGKILL");
      }
    }
    return exited;
  };

  let env;
  try {
    env = await nextLine("the endpoint variables");
  } catch (error) {
    await stop();
    throw error;
  }
  const ask = async (question) => {
    child.stdin.write(`${question}\n`);
    return nextLine(`the ${question} answer`);
  };
  return {
    env,
    status: () => ask("status"),
    tree: () => ask("tree"),
    drive: () => ask("drive"),
    uploads: () => ask("uploads"),
    photos: (state) => ask(`photos-${state}`),
    stop,
  };
}
