// Clicking and reading the real page through WebDriver, by CSS selector, with deadlines.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { artifacts, waitFor } from "./app.mjs";

// The first element that matches, once it exists.
export function element(session, css, timeoutMs = 10_000) {
  return waitFor(`an element ${css}`, async () => {
    try {
      return await session.find(css);
    } catch {
      return null;
    }
  }, timeoutMs);
}

// The value of `body` run in the page, as `session.run` runs it; a script that throws fails the test.
export async function evaluate(session, body, ...args) {
  const answer = await session.run(body, ...args);
  if (!answer.ok) throw new Error(`the page's script failed: ${answer.error}`);
  return answer.value;
}

export async function click(session, css) {
  await session.click(await element(session, css));
}

export async function texts(session, css) {
  const found = await session.run(
    "return [...document.querySelectorAll(args[0])].map((e) => e.textContent);",
    css,
  );
  return found.value;
}

export async function text(session, css) {
  return (await texts(session, css))[0] ?? null;
}

export async function waitForText(session, css, expected, timeoutMs = 10_000) {
  return waitFor(
    `${css} to read ${JSON.stringify(expected)} (it read ${JSON.stringify(await text(session, css))})`,
    async () => {
      const value = await text(session, css);
      return (typeof expected === "function" ? expected(value) : value === expected) ? value : null;
    },
    timeoutMs,
  );
}

export async function openTab(session, tab) {
  await click(session, `.nav-item[data-tab="${tab}"]`);
  await waitFor(`the ${tab} tab`, async () => (await session.run(
    "return document.querySelector('.page-body')?.dataset.tab;",
  )).value === tab);
}

// Answers the confirmation dialog with its confirm button.
export async function confirm(session) {
  await click(session, ".confirm-modal-footer .btn:last-child");
  await waitFor("the confirmation to close", async () =>
    (await session.run("return !document.querySelector('.confirm-modal-card');")).value);
}

export async function resizeTo(session, width, height = 700) {
  await session.setWindowRect({ width, height });
  await waitFor(`a view ${width} pixels wide`, async () =>
    (await session.run("return window.innerWidth;")).value === width);
  await session.run("for (let i = 0; i < 2; ++i) await new Promise(requestAnimationFrame);");
}

// How far anything sticks out to the right of the page or of the page body (0 when nothing).
export async function sidewaysOverflow(session) {
  const found = await session.run(`
    const body = document.querySelector(".page-body");
    const limit = Math.min(window.innerWidth, body.getBoundingClientRect().right);
    let worst = Math.max(0, document.documentElement.scrollWidth - window.innerWidth,
                         body.scrollWidth - body.clientWidth);
    for (const e of document.querySelectorAll(".app-container *")) {
      const box = e.getBoundingClientRect();
      if (box.width > 0 && body.contains(e)) worst = Math.max(worst, box.right - limit);
    }
    return Math.round(worst);`);
  return found.value;
}

// Waits until the page stands still: every transition and animation that ends has ended (a
// theme switch fades colours for 0.2 s, dialogs and toasts slide in), then two frames are painted.
// Spinners and shimmers run for ever and are left running. On a machine busy with other builds
// the page may paint no frame for seconds, so the deadline is far above the 0.2 s it usually takes
// (and below WebDriver's 30 s limit for a script).
export async function settle(session, timeoutMs = 20_000) {
  const answer = await session.run(`
    const deadline = performance.now() + args[0];
    const moving = () => document.getAnimations().filter((animation) =>
      animation.playState === "running" && animation.effect?.getComputedTiming().endTime !== Infinity);
    const named = (animation) => {
      const what = animation.transitionProperty ?? animation.animationName ?? "animation";
      const target = animation.effect?.target;
      return target ? \`\${what} of \${target.tagName.toLowerCase()}.\${target.classList}\` : what;
    };
    for (let left = moving(); left.length > 0; left = moving()) {
      const wait = deadline - performance.now();
      if (wait <= 0) throw \`still moving: \${left.map(named).join(", ")}\`;
      await Promise.race([
        Promise.allSettled(left.map((animation) => animation.finished)),
        new Promise((resolve) => setTimeout(resolve, wait)),
      ]);
    }
    for (let i = 0; i < 2; ++i) await new Promise(requestAnimationFrame);`, timeoutMs);
  if (!answer.ok) throw new Error(`the page did not settle: ${answer.error}`);
}

export async function screenshot(session, name) {
  await settle(session);
  const file = join(artifacts, name);
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, await session.screenshot());
  return file;
}
