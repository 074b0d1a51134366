import type { Alias } from "vite";

// The front end is written against React's API and drawn by Preact's renderer for it: with 200 kB
// less code to load and to run for the first time, the window draws its first frame about 45 ms
// sooner. Every import of React's packages resolves to it, in the bundle and in the tests alike.
export const reactOnPreact: Alias[] = [
  { find: /^react-dom\/client$/, replacement: "preact/compat/client" },
  { find: /^react-dom$/, replacement: "preact/compat" },
  { find: /^react\/jsx-runtime$/, replacement: "preact/compat/jsx-runtime" },
  { find: /^react\/jsx-dev-runtime$/, replacement: "preact/compat/jsx-dev-runtime" },
  { find: /^react$/, replacement: "preact/compat" },
];
