// Which explanation card a failed link inspection shows, chosen from the failure text.

export type ExplanationCardKind = "session" | "notFound" | "access" | "generic";

export function chooseExplanationCard(text: string): ExplanationCardKind {
  const lower = text.toLowerCase();
  if (
    text === "UNAUTHORIZED_OR_EXPIRED_TOKEN" ||
    text.includes("401") ||
    ["unauthorized", "unauthenticated", "invalid authentication credentials", "autherror"].some(
      (word) => lower.includes(word),
    )
  )
    return "session";
  if (
    text === "NOT_FOUND_OR_PRIVATE" ||
    text.includes("404") ||
    lower.includes("notfound") ||
    lower.includes("not found")
  )
    return "notFound";
  if (
    text === "ACCESS_DENIED_OR_RATE_LIMITED" ||
    text.includes("403") ||
    lower.includes("access denied")
  )
    return "access";
  return "generic";
}

// The generic card's subtitle: a JSON body's error.message when there is one, else the text
// without the warning signs and blanks it may start with.
export function genericCardSubtitle(text: string): string {
  const brace = text.indexOf("{");
  if (brace >= 0) {
    try {
      const body: unknown = JSON.parse(text.slice(brace));
      const message = (body as { error?: { message?: unknown } } | null)?.error?.message;
      if (typeof message === "string") return message;
    } catch {
      // Not JSON after all: shown as text.
    }
  }
  return text.replace(/^[\u26A0\uFE0F\s]+/u, "");
}
