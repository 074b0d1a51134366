import { defineConfig, type Plugin } from "vite";
import { leanLucideIcons } from "./lucide-icons.ts";
import { reactOnPreact } from "./react-on-preact.ts";

// The page draws nothing before its script has run: its first frame is the whole window (a frame
// drawn before it would be empty, and the next one would wait for that one to be shown).
function renderAfterEntryScript(): Plugin {
  return {
    name: "render-after-entry-script",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler: (html) => html.replace(/<script type="module"(?![^>]*blocking=)/, '<script type="module" blocking="render"'),
    },
  };
}

// The bundle is packed into the executable and served from vantoria://localhost/, whose
// content-security policy allows only the app's own files: nothing may be inlined as a data: URL
// that the page loads. (The first frame's faces are inlined with "?inline", but as bytes that the
// script decodes itself.)
export default defineConfig({
  plugins: [renderAfterEntryScript(), leanLucideIcons()],
  resolve: { alias: reactOnPreact },
  oxc: { jsx: { runtime: "automatic" } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    // The one chunk carries the first frame's seven faces (about 180 kB as base64) beside the code.
    chunkSizeWarningLimit: 700,
    rollupOptions: {
      onwarn(warning, warn) {
        // lucide-react marks its modules "use client", which means nothing without a server.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
    },
  },
});
