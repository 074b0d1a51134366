// A user picture is loaded only from an https address; anything else shows the initials.
export function safePictureUrl(picture: unknown): string | null {
  if (typeof picture !== "string" || picture === "") return null;
  try {
    return new URL(picture).protocol === "https:" ? picture : null;
  } catch {
    return null;
  }
}

export function initialsOf(name?: string | null, email?: string | null): string {
  const source = name || email || "U";
  return source.charAt(0).toUpperCase();
}
