// How the real window scrolls its two long lists: the Drive Explorer's list of a folder of 10,000
// items (every page of it appended, reached as a user reaches it) against an open package of
// 10,000 files on the Downloads tab, which is the reference, in one window at 1050 x 700. Each list
// is scrolled as users scroll it: by keys (PageDown, End and Home with the focus on a row's
// button), by the wheel in steps of 400 px, and by jumps to places far apart, as the scrollbar
// makes them. For each step, from its start until the list rests (three frames at one place):
// the time it took, the time the page spent handling its scroll events (from each event to the
// rows drawn for the new place, layout included), and the CPU time of the app's whole process tree
// (the app and WebKit's web and network processes). A step the page does not answer within
// STEP_BOUND_MS ends the list's figures with the step it froze at.
// Usage (BUILD is a build with tests on): bench/window/run.sh BUILD with VANTORIA_BENCH_PARTS=scroll.
import { randomUUID } from "node:crypto";
import { join } from "node:path";
import { waitFor, within } from "../../tests/e2e/support/app.mjs";
import { resizeTo } from "../../tests/e2e/support/page.mjs";
import { launchSignedIn } from "../../tests/e2e/support/signed-in.mjs";
import { TICKS_PER_SECOND, ticksSince, treeTicks } from "./bench_support.mjs";

const COUNT = 10_000;
const KEYS = { end: "\uE010", home: "\uE011", pageDown: "\uE00F" };
// PageDown 15 times, End, Home; twice.
const KEY_STEPS = [...Array(15).fill(KEYS.pageDown), KEYS.end, KEYS.home, ...Array(15).fill(KEYS.pageDown), KEYS.end, KEYS.home];
const WHEEL_STEPS = 40;
const WHEEL_PX = 400;
const JUMPS = 40;
const STEP_BOUND_MS = 30_000;

const signedIn = await launchSignedIn({
  token: "ya29.bench-scroll-token",
  user: { email: "bench@example.test", name: "Bench" },
  fakeArgs: ["--photos", String(COUNT)],
  state: (home) => {
    const packageId = randomUUID();
    return {
      downloads: Array.from({ length: COUNT }, (_, i) => ({
        id: randomUUID(), file_id: `bench-missing-${i}`, name: `file-${String(i).padStart(5, "0")}.bin`,
        folder_name: "Bench", package_id: packageId, total_bytes: 1_048_576, downloaded_bytes: 4096 * (i % 200),
        speed: 0, status: "paused", destination_path: join(home.root, "dl", "Bench", `file-${i}.bin`),
        error_message: null, created_at: "2026-12-01T10:00:00+00:00",
      })),
    };
  },
});
const { session } = signedIn.app;
const root = signedIn.app.pid();

class Froze extends Error {}

const bounded = (what, promise) =>
  within(STEP_BOUND_MS, promise, () => new Froze(`no answer in ${STEP_BOUND_MS} ms after ${what}`));

async function run(script, ...args) {
  const answer = await bounded("a script", session.run(script, ...args));
  if (!answer.ok) throw new Error(answer.error);
  return answer.value;
}

// Times the page's handling of each scroll event of the scroller matched by args[0]: capture on
// the window runs before the list's own capture listener on the document; the scroller's own
// listener, in the target phase, after it.
const WATCH = `
  const scroller = document.querySelector(args[0]);
  window.__benchHandled = [];
  let began = null;
  window.addEventListener("scroll", () => { began = performance.now(); }, { capture: true });
  scroller.addEventListener("scroll", () => {
    if (began !== null) window.__benchHandled.push(performance.now() - began);
    began = null;
  });`;

// Waits until the scroller has stood still for three frames; answers the handling times since.
const REST = `
  const scroller = document.querySelector(args[0]);
  const frame = () => new Promise(requestAnimationFrame);
  const deadline = performance.now() + 10_000;
  let top = scroller.scrollTop;
  for (let still = 0; still < 3 && performance.now() < deadline; ) {
    await frame();
    if (scroller.scrollTop === top) still++;
    else [still, top] = [0, scroller.scrollTop];
  }
  return { handled: window.__benchHandled.splice(0), top };`;

async function pressKey(key) {
  await session.call("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: key }, { type: "keyUp", value: key }] }] });
  await session.call("DELETE", "/actions");
}

async function turnWheel(selector, deltaY) {
  const at = await run(`
    const box = document.querySelector(args[0]).getBoundingClientRect();
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + Math.min(box.height, window.innerHeight - box.top) / 2) };`, selector);
  await session.call("POST", "/actions", { actions: [{ type: "wheel", id: "wheel", actions: [{ type: "scroll", x: at.x, y: at.y, deltaX: 0, deltaY, duration: 0 }] }] });
  await session.call("DELETE", "/actions");
}

// One step: what `act` does, until the list rests.
async function step(selector, what, act) {
  const before = treeTicks(root);
  const started = performance.now();
  await bounded(what, act());
  const rest = await run(REST, selector);
  const ms = performance.now() - started;
  const { ticks } = ticksSince(root, before);
  return { ms, handled: rest.handled.reduce((sum, value) => sum + value, 0), cpuMs: (1000 * ticks) / TICKS_PER_SECOND };
}

// The steps of each kind through the list scrolled by `selector`, whose rows' buttons `rowButton`
// matches; { kind: steps, froze } where `froze` tells the step the page stopped answering at.
async function measure(selector, rowButton) {
  const kinds = { keys: [], wheel: [], jumps: [] };
  try {
    await run(WATCH, selector);
    await run("document.querySelector(args[0]).scrollTop = 0;", selector);
    await run(REST, selector);
    for (const [i, key] of KEY_STEPS.entries()) {
      // Keys scroll from the focused element; one of the rows in view, as after a Tab.
      if (i === 0) await run(`document.querySelector(args[0]).focus();`, rowButton);
      kinds.keys.push(await step(selector, `key ${i + 1}`, () => pressKey(key)));
    }
    await run("document.querySelector(args[0]).scrollTop = 0;", selector);
    await run(REST, selector);
    for (let i = 0; i < WHEEL_STEPS; i++) kinds.wheel.push(await step(selector, `wheel step ${i + 1}`, () => turnWheel(selector, WHEEL_PX)));
    const span = await run("const s = document.querySelector(args[0]); return s.scrollHeight - s.clientHeight;", selector);
    // The same places for both lists: a fixed walk over the list's height.
    for (let i = 0; i < JUMPS; i++) {
      const top = Math.round((((i * 7919) % JUMPS) / JUMPS) * span);
      kinds.jumps.push(await step(selector, `jump ${i + 1}`, () => run("document.querySelector(args[0]).scrollTop = args[1];", selector, top)));
    }
    return { kinds, froze: null };
  } catch (error) {
    if (!(error instanceof Froze)) throw error;
    const done = Object.entries(kinds).map(([kind, steps]) => `${steps.length} ${kind} steps`).join(", ");
    return { kinds, froze: `${error.message} (after ${done})` };
  }
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
}
const ms = (value) => (value === undefined ? "-" : `${value.toFixed(1)} ms`);
const figures = (steps, key) => `median ${ms(percentile(steps.map((s) => s[key]), 0.5))}, worst ${ms(Math.max(...steps.map((s) => s[key])))}`;

try {
  await resizeTo(session, 1050, 700);
  // The package, open, on the Downloads tab.
  await waitFor("the package", async () => run("return !!document.querySelector('.folder-package-card');"), 30_000);
  await run(`document.querySelector('.folder-package-card [title="Expand files"]').click();`);
  await waitFor("the file rows", async () => run("return !!document.querySelector('.nested-file-row');"), 30_000);
  const pack = await measure(".page-body", ".nested-file-row button");

  // The folder, every page of it, in the explorer. The page body keeps the scroll the package
  // left it at when the explorer's shorter page replaces it: back to its top first.
  await run("document.querySelector('.page-body').scrollTop = 0;");
  await run(`document.querySelector('.nav-item[data-tab="explorer"]').click();`);
  const folder = `return [...document.querySelectorAll(".explorer-folder-link")].find((e) => e.textContent.trim() === "Photos");`;
  await waitFor("the Photos folder", async () => run(`return !!(() => { ${folder} })();`), 30_000);
  await run(`(() => { ${folder} })().click();`);
  const pagedAt = Date.now();
  let explorer;
  try {
    await waitFor("every page of Photos", async () =>
      run(`
        const scroller = document.querySelector(".explorer-table-container");
        if (!scroller) return false;
        if (!document.querySelector(".explorer-more")) return true;
        scroller.scrollTop = scroller.scrollHeight;
        return false;`), 300_000);
    console.log(`explorer: ${COUNT} items reached page by page in ${ms(Date.now() - pagedAt)}`);
    explorer = await measure(".explorer-table-container", ".explorer-row button");
  } catch (error) {
    if (!(error instanceof Froze)) throw error;
    explorer = { kinds: { keys: [], wheel: [], jumps: [] }, froze: `${error.message} (while its pages were appended)` };
  }

  const lists = [[`package of ${COUNT} files, open`, pack], [`explorer folder of ${COUNT} items`, explorer]];
  for (const [label, r] of lists) {
    for (const [kind, steps] of Object.entries(r.kinds)) {
      if (steps.length === 0) continue;
      console.log(
        `${label}: ${steps.length} ${kind} steps: step ${figures(steps, "ms")}; scroll handled per step ${figures(steps, "handled")}; ` +
          `CPU per step ${figures(steps, "cpuMs")} (mean ${ms(steps.reduce((sum, s) => sum + s.cpuMs, 0) / steps.length)})`,
      );
    }
    if (r.froze) console.log(`${label}: FROZE: ${r.froze}`);
  }
  for (const kind of Object.keys(pack.kinds)) {
    const [a, b] = [pack.kinds[kind], explorer.kinds[kind]];
    if (a.length === 0 || b.length === 0) continue;
    const ratio = (key, pick) => (pick(b.map((s) => s[key])) / Math.max(pick(a.map((s) => s[key])), 1e-9)).toFixed(2);
    const med = (values) => percentile(values, 0.5);
    const mean = (values) => values.reduce((sum, v) => sum + v, 0) / values.length;
    console.log(
      `explorer vs package, ${kind}: step median ${ratio("ms", med)}x, worst ${ratio("ms", (v) => Math.max(...v))}x; ` +
        `scroll handled median ${ratio("handled", med)}x; CPU per step mean ${ratio("cpuMs", mean)}x, worst ${ratio("cpuMs", (v) => Math.max(...v))}x`,
    );
  }
} finally {
  await signedIn.stop();
}
