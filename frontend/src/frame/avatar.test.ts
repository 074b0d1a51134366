import { describe, expect, it } from "vitest";
import { initialsOf, safePictureUrl } from "./avatar";

describe("avatar", () => {
  it.each([
    ["https://lh3.example.test/a.png", "https://lh3.example.test/a.png"],
    ["http://lh3.example.test/a.png", null],
    ["javascript:alert(1)", null],
    ["data:image/png;base64,AAAA", null],
    ["/local.png", null],
    ["", null],
    [null, null],
    [42, null],
  ])("picture %j loads from %j", (picture, url) => expect(safePictureUrl(picture)).toBe(url));

  it.each([
    ["ana", "x@y", "A"],
    ["", "erin@example.test", "E"],
    [undefined, undefined, "U"],
    ["", "", "U"],
  ])("initials of %j / %j are %s", (name, email, initials) => {
    expect(initialsOf(name, email)).toBe(initials);
  });
});
