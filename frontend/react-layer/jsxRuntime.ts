// React's JSX runtime, both the production and the development one: Preact's, with control values
// handled as React handles them.
import "./textValues";

export * from "preact/compat/jsx-runtime";
