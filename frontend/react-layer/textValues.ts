// React writes a form control's value as text and compares it with the element's text value;
// Preact passes a number through, and a number never equals that text, so the renderer wrote the
// value again on every render (a select's every option with it) and the page was painted anew. Here
// the number becomes its text before the renderer sees it. Installed after Preact's own element
// hook, so it reads the props that hook leaves.
import "preact/compat";
import { options, type VNode } from "preact";

const TEXT_VALUED = new Set(["input", "select", "option", "textarea"]);

const before = options.vnode;
options.vnode = (vnode: VNode) => {
  before?.(vnode);
  const props = vnode.props as { value?: unknown };
  if (typeof vnode.type === "string" && TEXT_VALUED.has(vnode.type) && typeof props.value === "number")
    props.value = String(props.value);
};
