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
