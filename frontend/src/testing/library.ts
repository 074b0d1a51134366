// Testing Library for the page's renderer (see react-on-preact.ts), with React's flavour kept
// where the tests rely on it: `render` takes the elements the components are typed with, and an
// asynchronous `act` lets the promise chains that its callback set going settle before the
// renderer draws.
import {
  act as rendererAct,
  configure,
  render as rendererRender,
  type RenderOptions,
} from "@testing-library/preact";
import { options, type ComponentChild } from "preact";
import type { ReactElement } from "react";

export * from "@testing-library/preact";

// `findBy…` and `waitFor` give up after a second by default, which a busy machine's render can
// take. Their bound is far above that, so that only a fault reaches it, and below the test's own
// (vitest.config.ts), so that a fault is told by the wait that saw it.
configure({ asyncUtilTimeout: 45_000 });

// The renderer runs effects after the next frame: at a frame of the environment's or a 35 ms
// timeout, whichever comes first, and the timeout then cancels the frame through the window. A
// test file that ends while one is pending has its window torn down before the timeout fires, and
// the cancelling throws into the next file. A page in jsdom paints nothing: a task is its frame.
options.requestAnimationFrame = (flush) => setTimeout(flush);

// An answer reaches the page's state in a chain of a few promise steps (the bridge, the command's
// wrapper, the component's own `then`). The renderer draws once, when act's callback has settled.
const CHAIN_STEPS = 10;

async function settleChains() {
  for (let step = 0; step < CHAIN_STEPS; step++) await Promise.resolve();
}

export function act(callback: () => unknown): Promise<void> {
  return rendererAct(() => {
    const result = callback();
    if (result instanceof Promise) return result.then(settleChains);
    return undefined;
  });
}

export function render(ui: ReactElement, options?: Omit<RenderOptions, "queries">) {
  return rendererRender(ui as unknown as ComponentChild, options);
}
