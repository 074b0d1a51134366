import { defineConfig } from "vitest/config";
import { leanLucideIcons } from "./lucide-icons.ts";
import { reactOnPreact } from "./react-on-preact.ts";

// Node would load lucide-react's CommonJS build, whose imports of React no alias reaches: the
// tests take its ES module build, through the aliases like the bundle.
const lucideModule = decodeURIComponent(
  new URL("./node_modules/lucide-react/dist/esm/lucide-react.mjs", import.meta.url).pathname,
);

export default defineConfig({
  plugins: [leanLucideIcons()],
  oxc: { jsx: { runtime: "automatic" } },
  resolve: { alias: [...reactOnPreact, { find: /^lucide-react$/, replacement: lucideModule }] },
  test: {
    environment: "jsdom",
    // Style sheets stay empty in tests, but for the ones a test reads as text.
    css: { include: [/\.css\?raw$/] },
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    server: { deps: { inline: [/lucide-react/] } },
    // A guard against a hung test, not a speed check: no test asserts on time, and on a busy
    // machine a file's first render alone can take longer than the default five seconds.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
