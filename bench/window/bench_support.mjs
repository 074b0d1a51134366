// What the window benchmarks share: a seeded queue, medians, the CPU time of a process tree, and
// the bare web view that serves as their reference (bench/window/bare_web_view.cpp).
import { execFileSync, spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

// The windows and the reference run without a session bus, as the tests' windows do. With the
// variable unset, GLib would launch a bus, and the accessibility bus after it, for the reference
// alone: some 50 ms of its start that the window does not spend.
export const NO_SESSION_BUS = { DBUS_SESSION_BUS_ADDRESS: "" };

// `count` paused downloads in one package, of which the last `loose` stand alone.
export function seed(home, count, loose = 0) {
  const packageId = randomUUID();
  const downloads = Array.from({ length: count }, (_, i) => ({
    id: randomUUID(), file_id: `bench-missing-${i}`, name: `file-${String(i).padStart(5, "0")}.bin`,
    folder_name: i < count - loose ? "Bench" : null, package_id: i < count - loose ? packageId : null,
    total_bytes: 1_048_576, downloaded_bytes: 4096 * (i % 200),
    speed: 0, status: "paused", destination_path: join(home.root, "dl", "Bench", `file-${i}.bin`),
    error_message: null, created_at: "2026-12-01T10:00:00+00:00",
  }));
  mkdirSync(dirname(home.stateFile), { recursive: true });
  writeFileSync(home.stateFile, JSON.stringify({ downloads, uploads: [] }));
  return downloads;
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Starts the bare web view in `home` with `args`; `report` is the line it prints at its first
// paint (null if it ended without one), `ended` its exit code. It is killed if it runs past `deadlineMs`.
export function startBareWebView(home, gl, args = [], deadlineMs = 30_000) {
  const child = spawn(process.env.VANTORIA_BARE_WEB_VIEW, args, {
    env: { ...process.env, ...home.folders, GDK_BACKEND: "x11", NO_AT_BRIDGE: "1", MESA_SHADER_CACHE_DISABLE: "true", ...NO_SESSION_BUS, ...gl },
    stdio: ["ignore", "pipe", "inherit"],
  });
  let output = "";
  let reported;
  const report = new Promise((resolve) => (reported = resolve));
  child.stdout.on("data", (chunk) => {
    output += chunk;
    if (output.includes("\n")) reported(output.split("\n")[0]);
  });
  const deadline = setTimeout(() => child.kill("SIGKILL"), deadlineMs);
  const ended = new Promise((resolve) => child.on("exit", (code) => {
    clearTimeout(deadline);
    reported(null);
    resolve(code);
  }));
  return { child, report, ended, output: () => output };
}

export const TICKS_PER_SECOND = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));

// pid -> { parent, name, ticks } for every process this user can read.
function processes() {
  const all = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, "utf8");
    } catch {
      continue;  // gone
    }
    // The command name stands in parentheses and may hold blanks: the fields follow the last one.
    const close = stat.lastIndexOf(")");
    const fields = stat.slice(close + 2).split(" ");
    const [utime, stime, cutime, cstime] = fields.slice(11, 15).map(Number);
    all.set(Number(name), {
      parent: Number(fields[1]),
      name: stat.slice(stat.indexOf("(") + 1, close),
      ticks: utime + stime + cutime + cstime,
    });
  }
  return all;
}

// The CPU ticks of `root` and every process below it.
export function treeTicks(root) {
  const all = processes();
  const tree = new Map();
  const open = [root];
  while (open.length > 0) {
    const pid = open.pop();
    const entry = all.get(pid);
    if (!entry) continue;
    tree.set(pid, entry);
    for (const [child, other] of all) if (other.parent === pid) open.push(child);
  }
  return tree;
}

// The CPU ticks that the tree of `root` spent since `before` (an answer of treeTicks), and the tree now.
export function ticksSince(root, before) {
  const after = treeTicks(root);
  let ticks = 0;
  for (const [pid, entry] of after) ticks += entry.ticks - (before.get(pid)?.ticks ?? 0);
  return { ticks, after };
}

// Waits until the tree of `root` rests: until it has spent at most `boundPercent` of one core over
// the last `windowMs`, read every `sampleMs`. Answers the CPU milliseconds it spent since `before`
// (an answer of treeTicks) until then, how long after `startedMs` (performance.now()) its last
// busy window ended and the time counted in all, and whether it rested before `deadlineMs` had
// passed since `startedMs`.
export async function untilRest(root, before, startedMs, { windowMs, boundPercent, deadlineMs, sampleMs = 100 }) {
  const boundTicks = (boundPercent / 100) * TICKS_PER_SECOND * (windowMs / 1000);
  const samples = [];
  for (;;) {
    const at = performance.now();
    const { ticks } = ticksSince(root, before);
    samples.push({ at, ticks });
    // The oldest sample that still spans the window, against the newest.
    while (samples.length > 1 && samples[1].at <= at - windowMs) samples.shift();
    const first = samples[0];
    const cpuMs = (1000 * ticks) / TICKS_PER_SECOND;
    if (at - first.at >= windowMs && ticks - first.ticks <= boundTicks)
      return { cpuMs, busyMs: first.at - startedMs, spanMs: at - startedMs, rested: true };
    if (at - startedMs > deadlineMs) {
      const lastPercent = (100 * (ticks - first.ticks)) / TICKS_PER_SECOND / ((at - first.at) / 1000);
      return { cpuMs, busyMs: at - startedMs, spanMs: at - startedMs, rested: false, lastPercent };
    }
    await new Promise((resolve) => setTimeout(resolve, sampleMs));
  }
}
