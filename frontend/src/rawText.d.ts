// Files the tests read as text through the bundler's "?raw" suffix.
declare module "*?raw" {
  const text: string;
  export default text;
}

// Font files the bundle carries as data: URLs (the "?inline" suffix).
declare module "*.woff2?inline" {
  const dataUrl: string;
  export default dataUrl;
}
