// What an idle window costs: the real window with 1,240 paused downloads on the Downloads tab
// (1,200 in a package, 40 on their own), nothing changing, beside a bare web view of the same size
// showing a few lines of text (bench/window/bare_web_view.cpp --stay). The cost is the CPU time of
// the whole process tree (the app or the reference, and WebKit's web and network processes under
// it: utime + stime of each, with what its ended children left), over a window of WINDOW_MS once the
// page has settled, as a percentage of one core. Windows of the app's size and of 3800 x 2100.
import { launchApp, makeHome, sleep, waitFor } from "../../tests/e2e/support/app.mjs";
import { startFakeGoogle } from "../../tests/e2e/support/fake-google.mjs";
import { NO_SESSION_BUS, TICKS_PER_SECOND, median, seed, startBareWebView, ticksSince, treeTicks } from "./bench_support.mjs";

const TASKS = 1240;
const LOOSE_TASKS = 40;
// After the first frame: the fonts, the compiled code and the rows' first layout. Over the first
// five seconds the web process works at half a core, over the next five at a few percent.
const SETTLE_MS = 10_000;
const WINDOW_MS = 20_000;
const ROUNDS = 5;
const SIZES = [[1050, 700], [3800, 2100]];

// Percent of one core that the tree of `root` used over the window, and the processes it held.
async function idleCost(root) {
  const before = treeTicks(root);
  const start = performance.now();
  await sleep(WINDOW_MS);
  const { ticks, after } = ticksSince(root, before);
  const seconds = (performance.now() - start) / 1000;
  const names = [...after.values()].map((entry) => entry.name).sort();
  return { percent: (100 * ticks) / TICKS_PER_SECOND / seconds, names };
}

async function appIdle(fake, [width, height]) {
  const home = makeHome();
  seed(home, TASKS, LOOSE_TASKS);
  const app = await launchApp(home, { env: { ...fake.env, ...NO_SESSION_BUS } });
  try {
    const { session } = app;
    await waitFor("the first snapshot", async () =>
      (await session.run('return performance.getEntriesByName("vantoria:first-drawn").length > 0;')).value, 30_000);
    if (width !== 1050 || height !== 700) {
      await session.setWindowRect({ width, height });
      await waitFor(`a view ${width} pixels wide`, async () =>
        (await session.run("return window.innerWidth;")).value === width, 30_000);
    }
    const shown = (await session.run(`
      const tab = document.querySelector(".nav-item.active");
      const badge = tab.querySelector(".nav-badge");
      return \`the \${tab.textContent.replace(badge?.textContent ?? "", "")} tab, a badge of \${badge?.textContent}, \` +
        \`\${document.querySelectorAll(".task-card, .folder-package-card").length} cards\`;`)).value;
    await sleep(SETTLE_MS);
    return { ...(await idleCost(app.pid())), shown };
  } finally {
    await app.stop();
    home.remove();
  }
}

async function bareIdle([width, height]) {
  const home = makeHome();
  const bare = startBareWebView(home, {}, ["--stay", String(width), String(height)], 120_000);
  try {
    if ((await bare.report) === null) throw new Error(`the bare web view ended early: ${bare.output()}`);
    await sleep(SETTLE_MS);
    return await idleCost(bare.child.pid);
  } finally {
    bare.child.kill("SIGTERM");
    await bare.ended;
    home.remove();
  }
}

const pct = (value) => `${value.toFixed(2)} %`;
const fake = await startFakeGoogle(["--drive-tree", "demo"]);
try {
  for (const size of SIZES) {
    const app = [];
    const bare = [];
    for (let round = 0; round < ROUNDS; round++) {
      app.push(await appIdle(fake, size));
      bare.push(await bareIdle(size));
    }
    const label = `${size[0]} x ${size[1]}`;
    console.log(`idle at ${label}: the app shows ${app[0].shown}; its processes: ${app[0].names.join(", ")}; ` +
      `the bare web view's: ${bare[0].names.join(", ")}`);
    const appCost = median(app.map((r) => r.percent));
    const bareCost = median(bare.map((r) => r.percent));
    console.log(
      `idle at ${label}, ${TASKS} paused tasks, CPU over ${WINDOW_MS / 1000} s as % of one core (median of ${ROUNDS}): ` +
        `app ${pct(appCost)} (${app.map((r) => pct(r.percent)).join(", ")}), ` +
        `bare web view ${pct(bareCost)} (${bare.map((r) => pct(r.percent)).join(", ")}); ` +
        `app ${(appCost / bareCost).toFixed(2)}x the bare web view (${pct(appCost - bareCost)} more); ` +
        `${(appCost / 3).toFixed(2)} of the 3 % bound`,
    );
  }
} finally {
  await fake.stop();
}
