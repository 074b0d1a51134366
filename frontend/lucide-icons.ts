import type { Plugin } from "vite";

const factory = decodeURIComponent(new URL("./src/shared/lucideIcon.ts", import.meta.url).pathname);

// The icon package's icons are built by the page's own factory (src/shared/lucideIcon.ts): each
// icon module of the package hands its data to `createLucideIcon`, which this swaps.
export function leanLucideIcons(): Plugin {
  return {
    name: "lean-lucide-icons",
    enforce: "pre",
    resolveId(source, importer) {
      if (importer?.includes("/lucide-react/") && source.endsWith("/createLucideIcon.mjs")) return factory;
      return null;
    },
  };
}
