// Files the tests read as text through the bundler's "?raw" suffix.
declare module "*?raw" {
  const text: string;
  export default text;
}

// The bundler's eager import of every file a pattern matches, as text.
interface ImportMeta {
  glob(
    pattern: string,
    options: { query: "?raw"; import: "default"; eager: true },
  ): Record<string, string>;
}

// Font files the bundle carries as data: URLs (the "?inline" suffix).
declare module "*.woff2?inline" {
  const dataUrl: string;
  export default dataUrl;
}
