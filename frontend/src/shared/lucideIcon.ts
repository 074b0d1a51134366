// The page's icon factory, in place of the icon package's own (see lucide-icons.ts). It draws the
// same markup with a fraction of the work: the package's own builds each icon's attributes anew on
// every draw, through two wrapper components, and about fifteen icons are in the first frame.
import { createElement, type ReactNode, type SVGProps } from "react";

export interface IconData {
  name: string;
  size?: number;
  node: [tag: string, attributes: Record<string, string>][];
  aliases?: string[];
}

export interface IconProps extends SVGProps<SVGSVGElement> {
  size?: number | string;
  color?: string;
  strokeWidth?: number | string;
  children?: ReactNode;
}

// The package hides an icon from assistive technology unless it is given a name or a role.
function isNamed(props: Record<string, unknown>) {
  for (const prop in props) {
    if ((prop.startsWith("aria-") || prop === "role" || prop === "title") && props[prop] != null) return true;
  }
  return false;
}

export default function createLucideIcon(data: IconData) {
  const names = [data.name, ...(data.aliases ?? [])].map((name) => `lucide-${name}`);
  const iconClass = ["lucide", ...names].join(" ");
  const viewBox = `0 0 ${data.size ?? 24} ${data.size ?? 24}`;
  return function Icon({ size = 24, color, strokeWidth = 2, className, children: extra, ...rest }: IconProps) {
    return createElement(
      "svg",
      {
        xmlns: "http://www.w3.org/2000/svg",
        width: size,
        height: size,
        viewBox,
        fill: "none",
        stroke: color || "currentColor",
        strokeWidth,
        strokeLinecap: "round",
        strokeLinejoin: "round",
        className: className ? `${iconClass} ${className}` : iconClass,
        ...(isNamed(rest) ? {} : { "aria-hidden": "true" }),
        ...rest,
      },
      ...data.node.map(([tag, attributes]) => createElement(tag, attributes)),
      extra,
    );
  };
}
