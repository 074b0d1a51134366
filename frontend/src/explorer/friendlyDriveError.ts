// The short text the explorer's banner shows for a failed listing.

const SESSION_MARKS = [
  "401",
  "UNAUTHENTICATED",
  "invalid authentication credentials",
  "Invalid Credentials",
  "authError",
  "token expired",
  "invalid_grant",
];
const PERMISSION_MARKS = ["403", "PERMISSION_DENIED", "insufficientPermissions"];
const RATE_MARKS = ["429", "rateLimitExceeded", "userRateLimitExceeded"];
const NOT_FOUND_MARKS = ["404", "notFound"];

export const SESSION_EXPIRED_TEXT = "Your Google session has expired. Please log in again.";

function asText(error: unknown): string {
  if (typeof error === "string") return error;
  const message = (error as { message?: unknown }).message;
  if (message !== undefined && message !== null && message !== "") return String(message);
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

// The last "message": "..." value after the first "{" that some "}" follows.
function bodyMessage(text: string): string | null {
  const brace = text.indexOf("{");
  if (brace < 0) return null;
  const body = text.slice(brace);
  let found: string | null = null;
  for (const match of body.matchAll(/"message"\s*:\s*"([^"]+)"/g)) {
    if (body.indexOf("}", match.index + match[0].length) >= 0) found = match[1];
  }
  return found;
}

export function friendlyDriveError(error: unknown): string {
  if (error === undefined || error === null || error === "") return "An unexpected error occurred.";
  const text = asText(error);
  const lower = text.toLowerCase();
  const has = (marks: string[]) => marks.some((mark) => text.includes(mark));
  if (has(SESSION_MARKS) || lower.includes("session has expired") || lower.includes("session expired"))
    return SESSION_EXPIRED_TEXT;
  if (has(PERMISSION_MARKS))
    return "Google Drive permission denied. Please reconnect your Google account.";
  if (has(RATE_MARKS)) return "Google Drive rate limit reached. Auto-retrying shortly...";
  if (has(NOT_FOUND_MARKS)) return "Requested Google Drive file or folder was not found.";
  const message = bodyMessage(text);
  if (message !== null) return message;
  return text
    .replace(/^drive api error:\s*/i, "")
    .replace(/^google drive error:\s*/i, "")
    .replace(/^error:\s*/i, "")
    .trim();
}

export function offersLogInAgain(banner: string): boolean {
  return banner.toLowerCase().includes("log in again");
}
