import { defineConfig } from "vitest/config";

export default defineConfig({
  oxc: { jsx: { runtime: "automatic" } },
  test: {
    environment: "jsdom",
    // Style sheets stay empty in tests, but for the ones a test reads as text.
    css: { include: [/\.css\?raw$/] },
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // A guard against a hung test, not a speed check: no test asserts on time, and on a busy
    // machine a file's first render alone can take longer than the default five seconds.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
