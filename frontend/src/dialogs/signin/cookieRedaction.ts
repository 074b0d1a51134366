// The pasted cookies are a live session: a failure text that quotes any of their values (a back
// end echoing what it could not parse) has them masked before it is shown anywhere. Only the
// values are secret; names, domains, paths and flags stay readable, so the back end's own words
// ("log in at drive.google.com") are never masked because the paste happens to hold them too.

const MASK = "[cookie value hidden]";
// Shorter values ("x", "1") say nothing about the session, and masking them would cut up every
// word of the message that holds them.
const SHORTEST_SECRET = 8;

// The values of a JSON export: an array of {name, value} objects or one {name: value} object.
function jsonValues(text: string): string[] | null {
  const array = text.startsWith("[") && text.endsWith("]");
  const object = text.startsWith("{") && text.endsWith("}");
  if (!array && !object) return null;
  let document: unknown;
  try {
    document = JSON.parse(text);
  } catch {
    return null;
  }
  const values: string[] = [];
  if (Array.isArray(document)) {
    for (const element of document)
      if (element && typeof element === "object" && typeof element.value === "string")
        values.push(element.value);
  } else if (document && typeof document === "object") {
    for (const value of Object.values(document)) if (typeof value === "string") values.push(value);
  }
  return values;
}

const HTTP_ONLY_PREFIX = "#HttpOnly_";

// The values of a Netscape export (seven tab-separated fields, the value last) or of header
// lines ("NAME=value; NAME=value").
function lineValues(text: string): string[] {
  const values: string[] = [];
  for (const raw of text.split("\n")) {
    let line = raw.trim();
    const httpOnly = line.startsWith(HTTP_ONLY_PREFIX);
    if (httpOnly) line = line.slice(HTTP_ONLY_PREFIX.length);
    if (line === "" || line.startsWith("#")) continue;
    const fields = line.split("\t");
    if (fields.length >= 7) {
      values.push(fields[6]);
      continue;
    }
    if (httpOnly) continue;
    for (const piece of line.split(";")) {
      const eq = piece.indexOf("=");
      if (eq >= 0) values.push(piece.slice(eq + 1));
    }
  }
  return values;
}

function secretPieces(cookieText: string): string[] {
  const whole = cookieText.trim();
  const pieces = new Set<string>();
  // The paste echoed whole is masked whole.
  if (whole.length >= SHORTEST_SECRET) pieces.add(whole);
  const values = jsonValues(whole) ?? [];
  for (const value of values.length > 0 ? values : lineValues(whole)) {
    const trimmed = value.trim();
    if (trimmed.length >= SHORTEST_SECRET) pieces.add(trimmed);
  }
  // Longest first, so a value is masked whole rather than around a shorter piece of it.
  return [...pieces].sort((a, b) => b.length - a.length);
}

export function withoutCookieText(message: string, cookieText: string): string {
  let shown = message;
  for (const piece of secretPieces(cookieText)) shown = shown.split(piece).join(MASK);
  return shown;
}
