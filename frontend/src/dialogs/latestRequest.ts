// Numbered requests where only the newest may land: an answer that comes back after a later
// request was sent (a slow listing, an inspection of text the user has since changed) is dropped
// instead of overwriting the newer answer.
export interface LatestRequest {
  // Starts a request and returns its number.
  next: () => number;
  isLatest: (ticket: number) => boolean;
  // Makes every outstanding request stale.
  abandon: () => void;
}

export function createLatestRequest(): LatestRequest {
  let last = 0;
  return {
    next: () => ++last,
    isLatest: (ticket) => ticket === last,
    abandon: () => {
      last += 1;
    },
  };
}
