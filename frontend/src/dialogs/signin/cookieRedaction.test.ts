import { expect, test } from "vitest";
import { withoutCookieText } from "./cookieRedaction";

const HEADER = "SID=g.a000secretSIDvalue; HSID=AkHsidSecret42; NID=x";
const JSON_EXPORT = JSON.stringify([
  { domain: ".drive.google.com", name: "SID", value: "g.a000secretSIDvalue", path: "/" },
  { domain: ".google.com", name: "__Secure-1PSIDTS", value: "sidts-CjEBsecret" },
]);
const NETSCAPE = [
  "# Netscape HTTP Cookie File",
  "#HttpOnly_.google.com\tTRUE\t/\tTRUE\t1799999999\tSID\tg.a000secretSIDvalue",
  "drive.google.com\tFALSE\t/\tFALSE\t1799999999\tCOMPASS\tcompass-secret-42",
].join("\n");

test.each([
  [HEADER, "Cookies rejected by Google", "Cookies rejected by Google"],
  [HEADER, "Could not parse: SID=g.a000secretSIDvalue", "Could not parse: SID=[cookie value hidden]"],
  [HEADER, `bad input ${HEADER}`, "bad input [cookie value hidden]"],
  [HEADER, "missing AkHsidSecret42 value", "missing [cookie value hidden] value"],
  // Names, domains, paths, flags and expiry times are no secret.
  [JSON_EXPORT, "Log in at drive.google.com and export again", "Log in at drive.google.com and export again"],
  [JSON_EXPORT, "__Secure-1PSIDTS=sidts-CjEBsecret expired", "__Secure-1PSIDTS=[cookie value hidden] expired"],
  [NETSCAPE, "No session for .google.com (expires 1799999999)", "No session for .google.com (expires 1799999999)"],
  [NETSCAPE, "SID g.a000secretSIDvalue and compass-secret-42", "SID [cookie value hidden] and [cookie value hidden]"],
])("pasted %j: %j is shown as %j", (pasted, message, shown) => {
  expect(withoutCookieText(message, pasted)).toBe(shown);
});
