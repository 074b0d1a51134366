import { defineConfig } from "vite";

// The bundle is packed into the executable and served from vantoria://localhost/, whose
// content-security policy allows only the app's own files: nothing may be inlined as a data: URL.
export default defineConfig({
  oxc: { jsx: { runtime: "automatic" } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    rollupOptions: {
      onwarn(warning, warn) {
        // lucide-react marks its modules "use client", which means nothing without a server.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
    },
  },
});
