import type { TransferSnapshot } from "../shared/types";
import type { StartupValues } from "./startupLoad";

// What the first frame shows of the back end's answers: each one that arrived in time, else null
// (the view then applies it when it comes, as on any later mount).
export interface FirstFrameValues {
  startup: StartupValues | null;
  snapshot: TransferSnapshot | null;
}

// Drawing the frame first and its lists and user card a moment later would show a signed-out card
// and an empty queue for that moment, so the first frame waits for them, but not for long.
export const FIRST_FRAME_WAIT_MS = 300;

// Settles when both answers are in (a failure counts as in: it shows as nothing) or at the limit,
// whichever comes first; never rejects. Answers that are already in settle it within the same
// turn of the page's event loop, before the page gets a chance to draw a frame.
export function firstFrameValues(
  startup: Promise<StartupValues>,
  snapshot: Promise<TransferSnapshot | null>,
  limitMs = FIRST_FRAME_WAIT_MS,
): Promise<FirstFrameValues> {
  const values: FirstFrameValues = { startup: null, snapshot: null };
  const both = Promise.all([
    startup.then((value) => (values.startup = value), () => {}),
    snapshot.then((value) => (values.snapshot = value), () => {}),
  ]);
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, limitMs);
  });
  // A copy: an answer that arrives after the limit must not change what was drawn.
  return Promise.race([both, limit]).then(() => {
    clearTimeout(timer);
    return { ...values };
  });
}
