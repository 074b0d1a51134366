// Direction controls (marks, embeddings, overrides and isolates) let a name read as another
// one: "invoice" U+202E "fdp.exe" is drawn as "invoiceexe.pdf". Every name, path or message
// that carries one is drawn with each of them replaced by "_", as the back end's rule for local
// names replaces them, so the window shows a Drive file under the name its local copy gets.
const DIRECTION_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

export function displayName(text: string): string;
export function displayName(text: string | null | undefined): string | undefined;
export function displayName(text: string | null | undefined): string | undefined {
  return typeof text === "string" ? text.replace(DIRECTION_CONTROLS, "_") : undefined;
}
