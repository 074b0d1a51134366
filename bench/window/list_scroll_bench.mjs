// What scrolling the real window's two long lists costs, beside a bare web view scrolling a plain
// table: the Drive Explorer's list of a folder of 10,000 items (every page of it appended, reached
// as a user reaches it) and an open package of 10,000 files on the Downloads tab, in one window at
// 1050 x 700; before them the references, bench/window/bare_web_view.cpp --list, a window of the
// same size holding a table of 10,000 rows in a scrolling box, started and driven through WebDriver
// as the app is: once with the engine's own overlay scrollbars, as a bare web view has them, and
// once with scrollbars drawn from the page's style, as the app draws its own. Each list is
// scrolled as users scroll it: by keys (PageDown, End and Home with the focus on a row's button),
// by the wheel in steps of 400 px, and by jumps to places far apart, as the scrollbar makes them.
//
// A step costs what the web engine paints after it, and on a machine without a GPU an overlay
// scrollbar costs most of that after the list has stopped moving: it fades in over a second, and
// out over the next three from two seconds later, each frame composited by the CPU. So each step
// is counted until the whole process tree (the window's process and WebKit's web and network
// processes) rests: until it has spent at most REST_MARGIN_PERCENT of one core more than its own
// idle figure over the last REST_WINDOW_MS. The idle figure is the tree's CPU over IDLE_MS before the list's first step, once it has settled. A
// step's cost is its CPU until rest less what the idle figure makes of the time counted, since the
// app idles higher than the bare view. A step that does not rest within REST_DEADLINE_MS ends the
// list's figures and is reported, as does a step the page does not answer within STEP_BOUND_MS.
// For each step: how long until the list stood still (three frames at one place), the tree's CPU
// by then, the time the page spent handling its scroll events, how long until the tree rested,
// and its CPU until then. The ratio app / bare web view of the cost is printed for each kind of
// step against each reference; the app's lists should cost no more than the bare view's table.
// Usage (BUILD is a build with tests on): bench/window/run.sh BUILD with VANTORIA_BENCH_PARTS=scroll.
import { randomUUID } from "node:crypto";
import { join } from "node:path";
import { launchApp, makeHome, waitFor, within } from "../../tests/e2e/support/app.mjs";
import { resizeTo } from "../../tests/e2e/support/page.mjs";
import { launchSignedIn } from "../../tests/e2e/support/signed-in.mjs";
import { NO_SESSION_BUS, TICKS_PER_SECOND, ticksSince, treeTicks, untilRest } from "./bench_support.mjs";

const COUNT = 10_000;
const KEYS = { end: "\uE010", home: "\uE011", pageDown: "\uE00F" };
const KEY_STEPS = [KEYS.pageDown, KEYS.end, KEYS.home, KEYS.pageDown];
const WHEEL_STEPS = 4;
const WHEEL_PX = 400;
const JUMPS = 4;
const STEP_BOUND_MS = 30_000;
// Longer than the quiet gap between a step's two bursts (up to 2 s on a busy machine).
const REST_WINDOW_MS = 3_000;
const REST_MARGIN_PERCENT = 5;
const REST_DEADLINE_MS = 60_000;
const IDLE_MS = 5_000;
// Before the idle figure: the fonts, the rows' first layout and, in the explorer, its last pages.
const SETTLE_DEADLINE_MS = 120_000;
const TABLE_BOUND_MS = 120_000;

class Froze extends Error {}

const bounded = (what, promise) =>
  within(STEP_BOUND_MS, promise, () => new Froze(`no answer in ${STEP_BOUND_MS} ms after ${what}`));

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
const STILL = `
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

// Scrolls the list of one window (`session`, whose process is `root`) and measures each step.
function driver(session, root) {
  const run = async (script, ...args) => {
    const answer = await bounded("a script", session.run(script, ...args));
    if (!answer.ok) throw new Error(answer.error);
    return answer.value;
  };
  const actions = async (source) => {
    await session.call("POST", "/actions", { actions: [source] });
    await session.call("DELETE", "/actions");
  };
  const pressKey = (key) => actions({ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: key }, { type: "keyUp", value: key }] });
  const turnWheel = async (selector, deltaY) => {
    const at = await run(`
      const box = document.querySelector(args[0]).getBoundingClientRect();
      return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + Math.min(box.height, window.innerHeight - box.top) / 2) };`, selector);
    await actions({ type: "wheel", id: "wheel", actions: [{ type: "scroll", x: at.x, y: at.y, deltaX: 0, deltaY, duration: 0 }] });
  };

  class NeverRested extends Error {}

  // The tree's idle cost, as a percentage of one core, once it has settled.
  const idlePercent = async () => {
    const settled = await untilRest(root, treeTicks(root), performance.now(), {
      windowMs: REST_WINDOW_MS, boundPercent: REST_MARGIN_PERCENT, deadlineMs: SETTLE_DEADLINE_MS,
    });
    if (!settled.rested) throw new NeverRested(`the window never settled: ${settled.lastPercent.toFixed(1)} % of a core after ${SETTLE_DEADLINE_MS} ms`);
    const before = treeTicks(root);
    const started = performance.now();
    await new Promise((resolve) => setTimeout(resolve, IDLE_MS));
    const { ticks } = ticksSince(root, before);
    return (100 * ticks) / TICKS_PER_SECOND / ((performance.now() - started) / 1000);
  };

  // One step: what `act` does, until the list stands still and until the tree rests.
  const step = async (selector, what, act, idle) => {
    const before = treeTicks(root);
    const started = performance.now();
    await bounded(what, act());
    const still = await run(STILL, selector);
    const stillMs = performance.now() - started;
    const stillCpuMs = (1000 * ticksSince(root, before).ticks) / TICKS_PER_SECOND;
    const rest = await untilRest(root, before, started, {
      windowMs: REST_WINDOW_MS, boundPercent: idle + REST_MARGIN_PERCENT, deadlineMs: REST_DEADLINE_MS,
    });
    if (!rest.rested) {
      throw new NeverRested(`${what} never rested: ${rest.lastPercent.toFixed(1)} % of a core over the last ` +
        `${REST_WINDOW_MS} ms after ${REST_DEADLINE_MS} ms, ${rest.cpuMs.toFixed(0)} ms of CPU by then`);
    }
    // What the window would have spent anyway over the time counted is not the step's.
    return {
      stillMs, stillCpuMs, handled: still.handled.reduce((sum, value) => sum + value, 0),
      restMs: rest.busyMs, cpuMs: rest.cpuMs, costMs: rest.cpuMs - (idle / 100) * rest.spanMs,
    };
  };

  // The steps of each kind through the list scrolled by `selector`, whose rows' buttons `rowButton`
  // matches; { kinds: { kind: steps }, idle, froze } where `froze` tells what ended the figures early.
  const measure = async (selector, rowButton) => {
    const kinds = { keys: [], wheel: [], jumps: [] };
    let idle = null;
    try {
      await run(WATCH, selector);
      await run("document.querySelector(args[0]).scrollTop = 0;", selector);
      await run(STILL, selector);
      idle = await idlePercent();
      for (const [i, key] of KEY_STEPS.entries()) {
        // Keys scroll from the focused element; one of the rows in view, as after a Tab.
        if (i === 0) await run(`document.querySelector(args[0]).focus();`, rowButton);
        kinds.keys.push(await step(selector, `key ${i + 1}`, () => pressKey(key), idle));
      }
      await run("document.querySelector(args[0]).scrollTop = 0;", selector);
      await run(STILL, selector);
      for (let i = 0; i < WHEEL_STEPS; i++) kinds.wheel.push(await step(selector, `wheel step ${i + 1}`, () => turnWheel(selector, WHEEL_PX), idle));
      const span = await run("const s = document.querySelector(args[0]); return s.scrollHeight - s.clientHeight;", selector);
      // The same places, as fractions of the list's height, for every list: a fixed walk.
      for (let i = 0; i < JUMPS; i++) {
        const top = Math.round((((i * 7919) % JUMPS) / JUMPS) * span);
        kinds.jumps.push(await step(selector, `jump ${i + 1}`, () => run("document.querySelector(args[0]).scrollTop = args[1];", selector, top), idle));
      }
      return { kinds, idle, froze: null };
    } catch (error) {
      if (!(error instanceof Froze) && !(error instanceof NeverRested)) throw error;
      const done = Object.entries(kinds).map(([kind, steps]) => `${steps.length} ${kind} steps`).join(", ");
      return { kinds, idle, froze: `${error.message} (after ${done})` };
    }
  };
  return { run, measure };
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
}
const mean = (values) => values.reduce((sum, v) => sum + v, 0) / values.length;
const ms = (value) => (value === undefined ? "-" : `${value.toFixed(0)} ms`);
const figures = (steps, key) => `median ${ms(percentile(steps.map((s) => s[key]), 0.5))}, worst ${ms(Math.max(...steps.map((s) => s[key])))}`;

async function measureApp() {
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
  try {
    const { run, measure } = driver(signedIn.app.session, signedIn.app.pid());
    await resizeTo(signedIn.app.session, 1050, 700);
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
      explorer = { kinds: { keys: [], wheel: [], jumps: [] }, idle: null, froze: `${error.message} (while its pages were appended)` };
    }
    return { pack, explorer };
  } finally {
    await signedIn.stop();
  }
}

async function measureBare(extraArgs) {
  const home = makeHome();
  const bare = await launchApp(home, {
    args: ["--automation", "--list", String(COUNT), ...extraArgs],
    env: { VANTORIA_BIN: process.env.VANTORIA_BARE_WEB_VIEW, ...NO_SESSION_BUS },
  });
  try {
    const { run, measure } = driver(bare.session, bare.pid());
    // A script waits for the page's load: a table of 10,000 rows takes 20-30 s to lay out on a busy machine.
    const rows = await within(TABLE_BOUND_MS, bare.session.run("return document.querySelectorAll('.list tbody tr').length;"),
      () => new Error(`the bare web view's table was not laid out within ${TABLE_BOUND_MS} ms`));
    if (rows.value !== COUNT) throw new Error(`the bare web view shows ${rows.value} rows, not ${COUNT}`);
    await resizeTo(bare.session, 1050, 700);
    return await measure(".list", ".list tbody button");
  } finally {
    await bare.stop();
    home.remove();
  }
}

function report(label, r) {
  if (r.idle !== null) console.log(`${label}: idle ${r.idle.toFixed(2)} % of a core; rest bound ${(r.idle + REST_MARGIN_PERCENT).toFixed(2)} % over ${REST_WINDOW_MS / 1000} s`);
  for (const [kind, steps] of Object.entries(r.kinds)) {
    if (steps.length === 0) continue;
    console.log(
      `${label}: ${steps.length} ${kind} steps: list still after ${figures(steps, "stillMs")}, CPU by then ${figures(steps, "stillCpuMs")}; ` +
        `scroll handled per step ${figures(steps, "handled")}; tree rests after ${figures(steps, "restMs")}; ` +
        `CPU until rest ${figures(steps, "cpuMs")}; above idle ${figures(steps, "costMs")} (mean ${ms(mean(steps.map((s) => s.costMs)))})`,
    );
  }
  if (r.froze) console.log(`${label}: ENDED EARLY: ${r.froze}`);
}

const began = performance.now();
const references = [
  ["bare web view", await measureBare([])],
  ["bare web view with drawn scrollbars", await measureBare(["--drawn-scrollbars"])],
];
for (const [name, r] of references) report(`${name}, table of ${COUNT} rows`, r);
const { pack, explorer } = await measureApp();
const lists = [[`package of ${COUNT} files, open`, pack], [`explorer folder of ${COUNT} items`, explorer]];
for (const [label, r] of lists) report(label, r);
const of = (steps, key) => steps.map((s) => s[key]);
for (const [label, r] of lists) {
  for (const [index, [name, reference]] of references.entries()) {
    for (const kind of Object.keys(r.kinds)) {
      const [a, b] = [r.kinds[kind], reference.kinds[kind]];
      if (a.length === 0 || b.length === 0) {
        console.log(`${label} / ${name}, ${kind}: not measured`);
        continue;
      }
      const ratio = (key, pick) => pick(of(a, key)) / Math.max(pick(of(b, key)), 1e-9);
      const cost = ratio("costMs", mean);
      // The check stands against the web view as the engine shows it; the drawn bars' figure
      // tells what the page itself costs beside a plain table.
      const verdict = index > 0 ? "" : `: ${cost <= 1 ? "holds (at or below the bare view)" : "DOES NOT HOLD (above the bare view)"}`;
      console.log(
        `${label} / ${name}, ${kind}: CPU above idle until rest mean ${cost.toFixed(2)}x, ` +
          `median ${ratio("costMs", (v) => percentile(v, 0.5)).toFixed(2)}x, worst ${ratio("costMs", (v) => Math.max(...v)).toFixed(2)}x; ` +
          `with idle, mean ${ratio("cpuMs", mean).toFixed(2)}x${verdict}`,
      );
    }
  }
}
console.log(`scroll part: ${((performance.now() - began) / 1000).toFixed(0)} s`);
