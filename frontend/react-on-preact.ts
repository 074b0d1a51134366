import type { Alias } from "vite";

// The front end is written against React's API and drawn by Preact's renderer for it: with 200 kB
// less code to load and to run for the first time, the window draws its first frame about 45 ms
// sooner. Every import of React's packages resolves to it, in the bundle and in the tests alike.
// The JSX runtime, which makes every element of the app's own, comes through react-layer/, which
// gives the renderer React's handling of control values before any element is made.
const jsxRuntime = decodeURIComponent(new URL("./react-layer/jsxRuntime.ts", import.meta.url).pathname);

export const reactOnPreact: Alias[] = [
  { find: /^react-dom\/client$/, replacement: "preact/compat/client" },
  { find: /^react-dom$/, replacement: "preact/compat" },
  { find: /^react\/jsx-runtime$/, replacement: jsxRuntime },
  { find: /^react\/jsx-dev-runtime$/, replacement: jsxRuntime },
  { find: /^react$/, replacement: "preact/compat" },
];
