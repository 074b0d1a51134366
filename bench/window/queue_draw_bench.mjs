// Times run from a snapshot's answer in the page to its updated elements (the page's
// "vantoria:first-answer" and "vantoria:first-drawn" marks for the first snapshot, its
// "vantoria:snapshot-drawn" measures for the later ones; WebKit rounds them to whole milliseconds).
// How long the real window takes to draw a queue of 1,000 and of 10,000 tasks in one package:
// the first snapshot, and the following snapshots in which only a few tasks change (three tasks
// started against the fake Drive, which go queued, downloading and failed), with the package
// collapsed and then open; and opening the package, from the click to the second frame after it.
// The 1,000-task run is the reference for the 10,000-task one; one frame (16 ms) is the bound for
// a small change, 100 ms for opening. The window's start is timed beside that of a bare web view
// (bench/window/bare_web_view.cpp), which is what WebKit and GTK take on the machine by themselves,
// with ten tasks queued and, without the shader cache, with 10,000.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { invoke, launchApp, makeHome, sleep, waitFor } from "../../tests/e2e/support/app.mjs";
import { startFakeGoogle } from "../../tests/e2e/support/fake-google.mjs";
import { NO_SESSION_BUS, median, seed, startBareWebView } from "./bench_support.mjs";

const CHANGED_PER_ROUND = 3;
const ROUNDS = 8;
// Starts are timed a few times each, app and reference in turn, and their medians compared.
const START_RUNS = 5;
// Openings of the package after its first, closed in between.
const REOPENINGS = 7;
// Fresh windows whose first opening is timed besides.
const FIRST_OPENINGS = 3;
// VANTORIA_BENCH_PARTS=queue times the queue alone, without the starts; =start the starts alone.
const TIME_STARTS = process.env.VANTORIA_BENCH_PARTS !== "queue";
const TIME_QUEUE = process.env.VANTORIA_BENCH_PARTS !== "start";
// No variables: the launcher turns Mesa's shader cache off.
const NO_CACHE = {};

const entries = (session, name) =>
  session.run("return performance.getEntriesByName(args[0]).map((e) => e.duration);", name)
    .then((r) => r.value);

// Opens the package and waits for the second frame after the click. Two frames without a click
// come first: what the machine takes to draw any frame at the moment. The page draws the rows in a
// microtask after the click's handler, so they are counted once one has run. The first opening
// also runs code and compiles what the page had not drawn before; the openings after it show the
// cost that every opening pays.
async function openPackage(session) {
  const opened = await session.run(`
    const twoFrames = () => new Promise((frame) => requestAnimationFrame(() => requestAnimationFrame(frame)));
    let start = performance.now();
    await twoFrames();
    const idle = performance.now() - start;
    start = performance.now();
    document.querySelector('.folder-package-card [title="Expand files"]').click();
    await Promise.resolve();
    const rows = performance.now() - start;
    if (!document.querySelector(".nested-file-row")) throw "no row after the click";
    await twoFrames();
    return { idle, rows, frames: performance.now() - start };`);
  if (!opened.ok) throw new Error(opened.error);
  await sleep(400);
  return opened.value;
}

// A package's first opening in each of a few fresh windows, so that one slow opening does not
// make the figure.
async function measureFirstOpenings(fake, count) {
  const openings = [];
  for (let run = 0; run < FIRST_OPENINGS; run++) {
    const home = makeHome();
    seed(home, count);
    const app = await launchApp(home, { env: { ...fake.env, ...NO_SESSION_BUS } });
    try {
      await waitFor("the first snapshot", async () => (await entries(app.session, "vantoria:first-drawn")).length > 0, 30_000);
      await sleep(400);
      openings.push(await openPackage(app.session));
    } finally {
      await app.stop();
      home.remove();
    }
  }
  return openings;
}

// `gl` adds the shader cache's variables to the environment.
async function measure(fake, count, gl = {}) {
  const home = makeHome();
  const tasks = seed(home, count);
  const app = await launchApp(home, { env: { ...fake.env, ...NO_SESSION_BUS, ...gl } });
  try {
    const { session } = app;
    await waitFor("the first snapshot", async () => (await entries(session, "vantoria:first-drawn")).length > 0, 30_000);
    const firstDrawn = (await session.run(`
      const at = (name) => performance.getEntriesByName(name)[0].startTime;
      return at("vantoria:first-drawn") - at("vantoria:first-answer");`)).value;
    // The page times the later snapshots only when asked.
    await session.run('sessionStorage.setItem("vantoria:measure-draws", "1");');
    let started = 0;
    const changeRounds = async () => {
      const already = (await entries(session, "vantoria:snapshot-drawn")).length;
      for (let round = 0; round < ROUNDS; round++) {
        const before = (await entries(session, "vantoria:snapshot-drawn")).length;
        for (let i = 0; i < CHANGED_PER_ROUND; i++) {
          const answer = await invoke(session, "start_download_task", { taskId: tasks[started++].id });
          if (!answer.ok) throw new Error(answer.error);
        }
        await waitFor("the change to be drawn", async () =>
          (await entries(session, "vantoria:snapshot-drawn")).length > before, 10_000);
        await sleep(400);
      }
      return (await entries(session, "vantoria:snapshot-drawn")).slice(already);
    };
    const drawn = await changeRounds();
    const open = () => openPackage(session);
    const opened = await open();
    const reopened = [];
    for (let run = 0; run < REOPENINGS; run++) {
      await session.run(`document.querySelector('.folder-package-card [title="Collapse files"]').click();`);
      await sleep(400);
      reopened.push(await open());
    }
    await sleep(400);
    const drawnOpen = await changeRounds();
    return { count, firstDrawn, drawn, opened, reopened, drawnOpen };
  } finally {
    await app.stop();
    home.remove();
  }
}

// The window's start, from the process's start (the launcher's clock, in epoch milliseconds) to
// the page's navigation, its first paint and its first applied snapshot (a queue of `count` tasks,
// ten unless told). `gl` adds the shader cache's variables to the environment.
async function measureStart(fake, gl, count = 10) {
  const home = makeHome();
  seed(home, count);
  const app = await launchApp(home, { env: { ...fake.env, ...NO_SESSION_BUS, ...gl } });
  try {
    const { session } = app;
    // WebKit lists paint entries by type only, and adds the first one after the frame is shown,
    // which may be after the first snapshot's elements are in the page.
    await waitFor("the first snapshot and the first paint", async () =>
      (await session.run(`return performance.getEntriesByName("vantoria:first-drawn").length > 0 &&
        performance.getEntriesByType("paint").some((e) => e.name === "first-contentful-paint");`)).value, 30_000);
    const page = (await session.run(`
      const at = (name) => performance.getEntriesByName(name)[0].startTime;
      const [navigation] = performance.getEntriesByType("navigation");
      return {
        origin: performance.timeOrigin,
        contentLoaded: navigation.domContentLoadedEventEnd,
        firstPaint: performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint").startTime,
        firstAnswer: at("vantoria:first-answer"),
        firstDrawn: at("vantoria:first-drawn"),
      };`)).value;
    const fromStart = (pageMs) => page.origin + pageMs - app.startedMs();
    return {
      navigation: fromStart(0),
      contentLoaded: fromStart(page.contentLoaded),
      firstPaint: fromStart(page.firstPaint),
      firstAnswer: fromStart(page.firstAnswer),
      firstDrawn: fromStart(page.firstDrawn),
    };
  } finally {
    await app.stop();
    home.remove();
  }
}

// The same from a bare web view of the window's size showing a few lines of text: what WebKit and
// GTK take on this machine before any page of the app's own runs.
async function measureBareStart(gl) {
  const home = makeHome();
  try {
    const started = Date.now();
    const bare = startBareWebView(home, gl);
    const code = await bare.ended;
    if (code !== 0) throw new Error(`the bare web view ended with ${code}: ${bare.output()}`);
    const report = JSON.parse(bare.output());
    return { navigation: report.navigation - started, firstPaint: report.firstPaint - started };
  } finally {
    home.remove();
  }
}

const ms = (value) => `${value.toFixed(2)} ms`;
const fake = await startFakeGoogle(["--drive-tree", "demo"]);
try {
  // A machine whose GL is software compiles its shaders on the CPU: once, on the first start, when
  // Mesa's shader cache is on (its default), and on every start when it is off (the test runs).
  const cacheFolder = mkdtempSync(join(tmpdir(), "vantoria-shader-cache-"));
  try {
    const warm = { MESA_SHADER_CACHE_DISABLE: "false", MESA_SHADER_CACHE_DIR: cacheFolder };
    if (TIME_STARTS) {
      await measureStart(fake, warm);
      await measureBareStart(warm);
    }
    for (const [label, gl] of TIME_STARTS ? [["no shader cache", NO_CACHE], ["shader cache filled", warm]] : []) {
      const starts = [];
      const bare = [];
      // Without the cache, a start with a long queue besides: the state file it reads is 3.7 MB.
      const long = [];
      for (let run = 0; run < START_RUNS; run++) {
        starts.push(await measureStart(fake, gl));
        bare.push(await measureBareStart(gl));
        if (gl === NO_CACHE) long.push(await measureStart(fake, gl, 10_000));
      }
      const mid = (list, key) => median(list.map((entry) => entry[key]));
      const start = Object.fromEntries(Object.keys(starts[0]).map((key) => [key, mid(starts, key)]));
      const reference = { navigation: mid(bare, "navigation"), firstPaint: mid(bare, "firstPaint") };
      console.log(
        `${label}: from the process's start (median of ${START_RUNS}): navigation ${ms(start.navigation)}, ` +
          `DOMContentLoaded ${ms(start.contentLoaded)}, first paint ${ms(start.firstPaint)}, ` +
          `first snapshot answered ${ms(start.firstAnswer)}, first snapshot applied ${ms(start.firstDrawn)}`,
      );
      console.log(
        `${label}: bare web view, from its process's start: navigation ${ms(reference.navigation)}, ` +
          `first paint ${ms(reference.firstPaint)}`,
      );
      console.log(
        `${label}: first paint, app vs bare web view: ${(start.firstPaint / reference.firstPaint).toFixed(2)}x ` +
          `(${ms(start.firstPaint - reference.firstPaint)} more); navigation: ` +
          `${(start.navigation / reference.navigation).toFixed(2)}x`,
      );
      if (long.length > 0) {
        const longStart = { navigation: mid(long, "navigation"), firstPaint: mid(long, "firstPaint") };
        console.log(
          `${label}: with 10,000 tasks queued (median of ${START_RUNS}): navigation ${ms(longStart.navigation)}, ` +
            `first paint ${ms(longStart.firstPaint)}: ${(longStart.firstPaint / start.firstPaint).toFixed(2)}x ` +
            `the start with 10 tasks, ${(longStart.firstPaint / reference.firstPaint).toFixed(2)}x the bare web view`,
        );
      }
    }
    const results = [];
    for (const count of TIME_QUEUE ? [1000, 10_000] : []) {
      const r = await measure(fake, count);
      results.push(r);
      console.log(
        `${count} tasks in one package (collapsed): first snapshot ${ms(r.firstDrawn)}; ` +
          `${r.drawn.length} snapshots with a few changed tasks: median ${ms(median(r.drawn))}, ` +
          `max ${ms(Math.max(...r.drawn))}`,
      );
      const again = (key) => median(r.reopened.map((o) => o[key]));
      console.log(
        `${count} tasks in one package (open): first opening to the second frame ${ms(r.opened.frames)} ` +
          `(rows in the page after ${ms(r.opened.rows)}; two frames with no change ${ms(r.opened.idle)}); ` +
          `${r.reopened.length} openings after it: median ${ms(again("frames"))} (rows after ${ms(again("rows"))}; ` +
          `two frames with no change ${ms(again("idle"))}); ` +
          `${r.drawnOpen.length} snapshots with a few changed tasks: median ${ms(median(r.drawnOpen))}, ` +
          `max ${ms(Math.max(...r.drawnOpen))}`,
      );
    }
    if (TIME_QUEUE) {
      const [small, large] = results;
      const growth = median(large.drawn) / median(small.drawn);
      console.log(`small change, 10,000 vs 1,000 tasks: ${growth.toFixed(2)}x (linear would be 10x)`);
      console.log(`small change at 10,000 tasks: ${(median(large.drawn) / 16).toFixed(2)} of one 16 ms frame`);
      console.log(`first snapshot, 10,000 vs 1,000 tasks: ${(large.firstDrawn / small.firstDrawn).toFixed(2)}x`);
      const reopening = (r) => median(r.reopened.map((o) => o.frames));
      for (const r of results) {
        console.log(
          `opening the package at ${r.count} tasks: first ${(r.opened.frames / 100).toFixed(2)}, later (median) ` +
            `${(reopening(r) / 100).toFixed(2)} of the 100 ms bound`,
        );
      }
      for (const count of [1000, 10_000]) {
        const openings = await measureFirstOpenings(fake, count);
        const each = openings.map((o) => `${ms(o.frames)}: rows after ${ms(o.rows)}, two idle frames ${ms(o.idle)}`);
        console.log(
          `opening the package at ${count} tasks, first opening in ${FIRST_OPENINGS} fresh windows: median ` +
            `${(median(openings.map((o) => o.frames)) / 100).toFixed(2)} of the 100 ms bound (${each.join("; ")})`,
        );
      }
      console.log(
        `opening the package, 10,000 vs 1,000 tasks: first ${(large.opened.frames / small.opened.frames).toFixed(2)}x, ` +
          `later (median) ${(reopening(large) / reopening(small)).toFixed(2)}x`,
      );
      console.log(`small change at 10,000 tasks, open: ${(median(large.drawnOpen) / 16).toFixed(2)} of one 16 ms frame`);
      // The first opening compiles what the page had not drawn before; with Mesa's cache on, as it is
      // for users, that happens once on a machine. A run that fills the cache, then the one timed.
      await measure(fake, 1000, warm);
      const cached = await measure(fake, 1000, warm);
      console.log(
        `shader cache filled: opening the package at 1000 tasks: first ${(cached.opened.frames / 100).toFixed(2)}, ` +
          `later (median) ${(reopening(cached) / 100).toFixed(2)} of the 100 ms bound`,
      );
    }
  } finally {
    rmSync(cacheFolder, { recursive: true, force: true });
  }
} finally {
  await fake.stop();
}
