import { describe, expect, test } from "vitest";
import { chooseExplanationCard, genericCardSubtitle } from "./linkErrors";
import { elapsedSeconds, prefilledDestination, scanStats, sizeToBytes, fileSizeText } from "./inspection";

describe("explanation card choice", () => {
  test.each([
    ["UNAUTHORIZED_OR_EXPIRED_TOKEN", "session"],
    ["Drive answered 401", "session"],
    ["request had invalid authentication credentials", "session"],
    ["AuthError: token", "session"],
    ["NOT_FOUND_OR_PRIVATE", "notFound"],
    ["status 404 and 403", "notFound"],
    ["File not found: abc", "notFound"],
    ["ACCESS_DENIED_OR_RATE_LIMITED", "access"],
    ["HTTP 403 Forbidden", "access"],
    ["Access denied by owner", "access"],
    ["Could not parse a valid Google Drive file or folder ID from the link", "generic"],
    ["", "generic"],
  ])("%j gives the %s card", (text, card) => {
    expect(chooseExplanationCard(text)).toBe(card);
  });
});

describe("generic card subtitle", () => {
  test.each([
    ["⚠️ Network unreachable", "Network unreachable"],
    ["\u26A0 \u26A0  broken", "broken"],
    ['Drive said {"error":{"code":500,"message":"Backend Error"}}', "Backend Error"],
    ["body {not json", "body {not json"],
    ['body {"error":{"code":500}}', 'body {"error":{"code":500}}'],
    ["plain text", "plain text"],
  ])("%j shows %j", (text, shown) => {
    expect(genericCardSubtitle(text)).toBe(shown);
  });
});

describe("inspection progress text", () => {
  test.each([
    [0, 0],
    [99, 0],
    [100, 0.1],
    [2345, 2.3],
    [10_000, 10],
  ])("%i ms elapsed reads %d s", (ms, seconds) => {
    expect(elapsedSeconds(1000, 1000 + ms)).toBe(seconds);
  });

  test("the scan card's figures, with defaults for absent fields", () => {
    expect(scanStats(null, 0)).toEqual({
      folders: "1",
      files: "0",
      size: "0 B",
      time: "0.0s",
      subtitle: "Connecting to Google Drive API & querying structure...",
      tooltip: "",
    });
    const stats = scanStats(
      { files_found: 12345, folders_scanned: 7, current_folder: "Photos/2024", total_bytes: 2048 },
      3.4,
    );
    expect(stats).toMatchObject({ folders: "7", size: "2 KB", time: "3.4s", subtitle: "Photos/2024" });
    expect(stats.files).toBe((12345).toLocaleString());
  });

  test.each([
    ["C:\\Users\\me\\Downloads", "Report.pdf", "old", "C:\\Users\\me\\Downloads\\Report.pdf"],
    ["D:\\", "Report.pdf", "", "D:\\\\Report.pdf"],
    ["/home/me", "Report.pdf", "", "/home/me/Report.pdf"],
    ["", "Report.pdf", "/kept/as/is", "/kept/as/is"],
  ])("download folder %j and %j prefill %j", (dir, name, current, expected) => {
    expect(prefilledDestination(dir, name, current)).toBe(expected);
  });

  test.each([
    ["0", 0, "0 B"],
    ["2048", 2048, "2 KB"],
    ["", 0, "Unknown size"],
    [undefined, 0, "Unknown size"],
    [null, 0, "Unknown size"],
  ])("file size %j is sent as %i and shown as %j", (size, bytes, text) => {
    expect(sizeToBytes(size)).toBe(bytes);
    expect(fileSizeText(size)).toBe(text);
  });
});
