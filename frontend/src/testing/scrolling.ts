// A scroll as the page sends it: outside the renderer's act, so nothing but the list's own
// handling draws.
export function sendScroll(scroller: Element) {
  const scope = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
  const act = scope.IS_REACT_ACT_ENVIRONMENT;
  scope.IS_REACT_ACT_ENVIRONMENT = false;
  try {
    scroller.dispatchEvent(new Event("scroll"));
  } finally {
    scope.IS_REACT_ACT_ENVIRONMENT = act;
  }
}
