// Testing Library for the page's renderer (see react-on-preact.ts), with React's flavour kept
// where the tests rely on it: `render` takes the elements the components are typed with, and an
// asynchronous `act` lets the promise chains that its callback set going settle before the
// renderer draws.
import {
  act as rendererAct,
  render as rendererRender,
  type RenderOptions,
} from "@testing-library/preact";
import type { ComponentChild } from "preact";
import type { ReactElement } from "react";

export * from "@testing-library/preact";

// An answer reaches the page's state in a chain of a few promise steps (the bridge, the command's
// wrapper, the component's own `then`). The renderer draws once, when act's callback has settled.
const CHAIN_STEPS = 10;

async function settleChains() {
  for (let step = 0; step < CHAIN_STEPS; step++) await Promise.resolve();
}

export function act(callback: () => void): Promise<void>;
export function act(callback: () => Promise<unknown>): Promise<void>;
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
