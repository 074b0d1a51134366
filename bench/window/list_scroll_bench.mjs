// How smoothly the real window scrolls its two long lists: the Drive Explorer's list of a folder of
// 10,000 items (reached page by page, as a user reaches it) against an open package of 10,000
// files on the Downloads tab, which is the reference, in one window. Each list is scrolled a step
// a frame, and by jumps to places far apart; for each step the time the page takes to handle the
// scroll (from the scroll event to the rows drawn for the new place, layout included) and the
// time from one frame to the next.
// Usage (BUILD is a build with tests on):
//   VANTORIA_BIN=BUILD/src/shell/vantoria VANTORIA_TEST_PROGRAMS=BUILD/tests \
//     xvfb-run --auto-servernum --server-args="-screen 0 1920x1080x24" node bench/window/list_scroll_bench.mjs
import { randomUUID } from "node:crypto";
import { join } from "node:path";
import { sleep, waitFor } from "../../tests/e2e/support/app.mjs";
import { launchSignedIn } from "../../tests/e2e/support/signed-in.mjs";

const COUNT = 10_000;
const STEPS = 240;
const STEP_PX = 120;
const JUMPS = 60;
const ROUNDS = 3;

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

async function run(script, ...args) {
  const answer = await session.run(script, ...args);
  if (!answer.ok) throw new Error(answer.error);
  return answer.value;
}

// Scrolls the element matched by args[0] a step a frame, then by jumps, timing each step.
const SCROLL = `
  const [selector, steps, stepPx, jumps] = args;
  const scroller = document.querySelector(selector);
  const frame = () => new Promise(requestAnimationFrame);
  const handled = { steps: [], jumps: [], settling: [] };
  const frames = { steps: [], jumps: [] };
  let kind = "settling";
  let began = null;
  // Capture on the window runs before the page's own capture listener on the document; the
  // scroller's own listener, in the target phase, after it.
  const start = () => { began = performance.now(); };
  const end = () => { if (began !== null) handled[kind].push(performance.now() - began); began = null; };
  window.addEventListener("scroll", start, { capture: true });
  scroller.addEventListener("scroll", end);
  try {
    scroller.scrollTop = 0;
    await frame();
    await frame();
    const step = async (top) => {
      const before = performance.now();
      scroller.scrollTop = top;
      await frame();
      frames[kind].push(performance.now() - before);
    };
    kind = "steps";
    for (let i = 1; i <= steps; i++) await step(i * stepPx);
    kind = "jumps";
    const span = scroller.scrollHeight - scroller.clientHeight;
    // The same places for both lists: a fixed walk over the list's height.
    for (let i = 0; i < jumps; i++) await step(Math.round(((i * 7919) % jumps) / jumps * span));
  } finally {
    window.removeEventListener("scroll", start, { capture: true });
    scroller.removeEventListener("scroll", end);
  }
  const drawn = scroller.querySelectorAll("[data-list-item]").length;
  return { handled: { steps: handled.steps, jumps: handled.jumps }, frames, drawn };`;

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
}

const ms = (value) => `${value.toFixed(2)} ms`;

async function measure(selector) {
  const all = { handled: { steps: [], jumps: [] }, frames: { steps: [], jumps: [] }, drawn: 0 };
  for (let round = 0; round < ROUNDS; round++) {
    const result = await run(SCROLL, selector, STEPS, STEP_PX, JUMPS);
    for (const kind of ["steps", "jumps"]) {
      all.handled[kind].push(...result.handled[kind]);
      all.frames[kind].push(...result.frames[kind]);
    }
    all.drawn = Math.max(all.drawn, result.drawn);
    await sleep(300);
  }
  return all;
}

try {
  // The package, open, on the Downloads tab.
  await waitFor("the package", async () => run("return !!document.querySelector('.folder-package-card');"), 30_000);
  await run(`document.querySelector('.folder-package-card [title="Expand files"]').click();`);
  await waitFor("the file rows", async () => run("return !!document.querySelector('.nested-file-row');"), 30_000);
  const pack = await measure(".page-body");

  // The folder, every page of it, in the explorer.
  await run(`document.querySelector('.nav-item[data-tab="explorer"]').click();`);
  const folder = `return [...document.querySelectorAll(".explorer-folder-link")].find((e) => e.textContent.trim() === "Photos");`;
  await waitFor("the Photos folder", async () => run(`return !!(() => { ${folder} })();`), 30_000);
  await run(`(() => { ${folder} })().click();`);
  const pagedAt = Date.now();
  await waitFor("every page of Photos", async () =>
    run(`
      const scroller = document.querySelector(".explorer-table-container");
      if (!scroller) return false;
      if (!document.querySelector(".explorer-more")) return true;
      scroller.scrollTop = scroller.scrollHeight;
      return false;`), 300_000);
  const pagedMs = Date.now() - pagedAt;
  const explorer = await measure(".explorer-table-container");

  const figures = (r, kind) =>
    `scroll handled median ${ms(percentile(r.handled[kind], 0.5))}, 95th ${ms(percentile(r.handled[kind], 0.95))}; ` +
    `frame to frame median ${ms(percentile(r.frames[kind], 0.5))}, 95th ${ms(percentile(r.frames[kind], 0.95))}`;
  for (const [label, r] of [[`package of ${COUNT} files, open`, pack], [`explorer folder of ${COUNT} items`, explorer]]) {
    console.log(`${label}: ${STEPS * ROUNDS} steps of ${STEP_PX} px: ${figures(r, "steps")}`);
    console.log(`${label}: ${JUMPS * ROUNDS} jumps: ${figures(r, "jumps")}; at most ${r.drawn} rows drawn`);
  }
  console.log(`explorer: ${COUNT} items reached page by page in ${ms(pagedMs)}`);
  for (const kind of ["steps", "jumps"]) {
    const ratio = (key, p) => (percentile(explorer[key][kind], p) / percentile(pack[key][kind], p)).toFixed(2);
    console.log(
      `explorer vs package, ${kind}: scroll handled median ${ratio("handled", 0.5)}x, 95th ${ratio("handled", 0.95)}x; ` +
        `frame to frame median ${ratio("frames", 0.5)}x, 95th ${ratio("frames", 0.95)}x`,
    );
  }
} finally {
  await signedIn.stop();
}
