import { describe, expect, it } from "vitest";
import { displayName } from "./displayName";

const hex = (text: string) => [...text].map((c) => c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")).join(" ");

describe("displayName", () => {
  it.each([
    // Each direction control, in a name it would otherwise turn around.
    ...[0x202a, 0x202b, 0x202c, 0x202d, 0x202e, 0x2066, 0x2067, 0x2068, 0x2069, 0x200e, 0x200f, 0x061c].map(
      (code) => [`invoice${String.fromCodePoint(code)}fdp.exe`, "invoice_fdp.exe"],
    ),
    ["\u202Eab\u202C\u2067cd\u2069", "_ab__cd_"],
    ["\u200F\u200Fpdf\u200F.sh", "__pdf_.sh"],
    // Their neighbours in the tables, and the scripts that need no control, stay as they are.
    ["\u2029\u202F\u2060\u2065\u206A\u200D\u200B\u061B\u061D", "\u2029\u202F\u2060\u2065\u206A\u200D\u200B\u061B\u061D"],
    ["\u05E9\u05DC\u05D5\u05DD.txt", "\u05E9\u05DC\u05D5\u05DD.txt"],
    ["\u062A\u0642\u0631\u064A\u0631.pdf", "\u062A\u0642\u0631\u064A\u0631.pdf"],
    ["\u{1F469}\u200D\u{1F4BB} notes.md", "\u{1F469}\u200D\u{1F4BB} notes.md"],
    ["/home/me/Downloads/a\u202Egnp.js", "/home/me/Downloads/a_gnp.js"],
    ["", ""],
  ].map(([name, shown]) => [hex(name), name, shown]))("%s", (_, name, shown) => {
    expect(hex(displayName(name))).toBe(hex(shown));
  });

  it.each([null, undefined])("leaves %s out", (missing) => {
    expect(displayName(missing)).toBeUndefined();
  });
});
