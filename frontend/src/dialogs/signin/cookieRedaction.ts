// The pasted cookies are a live session: a failure text that quotes any of their values (a back
// end echoing what it could not parse) has them masked before it is shown anywhere.

const MASK = "[cookie value hidden]";
// Shorter pieces (names like "SID", flags like "TRUE") say nothing about the session.
const SHORTEST_SECRET = 8;

function secretPieces(cookieText: string): string[] {
  const pieces = new Set<string>();
  const whole = cookieText.trim();
  if (whole.length >= SHORTEST_SECRET) pieces.add(whole);
  for (const piece of whole.split(/[\s;,="'{}[\]:]+/))
    if (piece.length >= SHORTEST_SECRET) pieces.add(piece);
  // Longest first, so a value is masked whole rather than around a shorter piece of it.
  return [...pieces].sort((a, b) => b.length - a.length);
}

export function withoutCookieText(message: string, cookieText: string): string {
  let shown = message;
  for (const piece of secretPieces(cookieText)) shown = shown.split(piece).join(MASK);
  return shown;
}
