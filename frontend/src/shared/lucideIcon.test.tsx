import { Icon as PackageIcon } from "lucide-react";
import { afterEach, expect, test } from "vitest";
import { cleanup, render } from "../testing/library";
import createLucideIcon, { type IconData, type IconProps } from "./lucideIcon";

afterEach(cleanup);

const DATA: IconData = {
  name: "alarm-clock-check",
  size: 24,
  node: [
    ["circle", { cx: "12", cy: "13", r: "8", key: "a" }],
    ["path", { d: "m9 13 2 2 4-4", key: "b" }],
  ],
  aliases: ["alarm-check"],
};

// Attributes in order of name, children as they are: what a reader of the page can tell apart.
function markup(element: Element): string {
  const attributes = [...element.attributes].map((a) => `${a.name}="${a.value}"`).sort();
  const children = [...element.children].map(markup).join("");
  return `<${element.localName} ${attributes.join(" ")}>${children}${element.children.length ? "" : element.textContent}</${element.localName}>`;
}

function drawn(ui: Parameters<typeof render>[0]) {
  const { container } = render(ui);
  const svg = container.querySelector("svg");
  if (!svg) throw new Error("no icon drawn");
  const text = markup(svg);
  cleanup();
  return text;
}

const Icon = createLucideIcon(DATA);

test.each<[string, IconProps]>([
  ["no props", {}],
  ["a size and a class", { size: 16, className: "spin muted" }],
  ["a colour and a stroke width", { color: "#f00", strokeWidth: 3 }],
  ["a name for assistive technology", { "aria-label": "Alarm", style: { marginRight: 4 } }],
  ["a role and data", { role: "img", "data-kind": "x" } as IconProps],
])("the page's icons draw what the package's own would, with %s", (_, props) => {
  expect(drawn(<Icon {...props} />)).toBe(drawn(<PackageIcon icon={DATA} {...props} />));
});
