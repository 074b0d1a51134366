import { expect, test } from "vitest";
import { withoutCookieText } from "./cookieRedaction";

const PASTED = "SID=g.a000secretSIDvalue; HSID=AkHsidSecret42; NID=x";

test.each([
  ["Cookies rejected by Google", "Cookies rejected by Google"],
  ["Could not parse: SID=g.a000secretSIDvalue", "Could not parse: SID=[cookie value hidden]"],
  [`bad input ${PASTED}`, "bad input [cookie value hidden]"],
  ["missing AkHsidSecret42 value", "missing [cookie value hidden] value"],
])("%j is shown as %j", (message, shown) => {
  expect(withoutCookieText(message, PASTED)).toBe(shown);
});
