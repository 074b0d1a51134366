import { describe, expect, test } from "vitest";
import { fileKindOf, modifiedCell, safeWebLink, sizeCell } from "./explorerItems";
import { friendlyDriveError, offersLogInAgain, SESSION_EXPIRED_TEXT } from "./friendlyDriveError";
import { MY_DRIVE, trailAfterOpening, trailCutAt, trailOneUp } from "./trail";

const PERMISSION = "Google Drive permission denied. Please reconnect your Google account.";

describe("friendly listing errors", () => {
  test.each<[unknown, string]>([
    [null, "An unexpected error occurred."],
    ["", "An unexpected error occurred."],
    ["HTTP 401", SESSION_EXPIRED_TEXT],
    ["invalid_grant", SESSION_EXPIRED_TEXT],
    ["Your Session Has Expired", SESSION_EXPIRED_TEXT],
    ['Drive API error: {"error":{"code":403,"message":"nope"}}', PERMISSION],
    ["userRateLimitExceeded", "Google Drive rate limit reached. Auto-retrying shortly..."],
    ["notFound: folder", "Requested Google Drive file or folder was not found."],
    ['Drive API error: {"error": {"message" : "Backend Error", "code": 500}}', "Backend Error"],
    ['{"message":"first","inner":{"message":"last"}}', "last"],
    ['{"message":"no closing brace"', '{"message":"no closing brace"'],
    ["Drive API error: boom", "boom"],
    ["drive api error:  Google Drive error: Error:  deep  ", "deep"],
    ["Something Error: inside", "Something Error: inside"],
    [new Error("token expired"), SESSION_EXPIRED_TEXT],
    [{ code: 7 }, '{"code":7}'],
  ])("%j reads %j", (error, text) => {
    expect(friendlyDriveError(error)).toBe(text);
  });

  test("only the session text offers to log in again", () => {
    expect(offersLogInAgain(SESSION_EXPIRED_TEXT)).toBe(true);
    expect(offersLogInAgain(PERMISSION)).toBe(false);
  });
});

describe("row forms", () => {
  test.each([
    [{ is_folder: true, name: "Photo.JPG" }, "folder"],
    [{ is_folder: false, name: "Photo.JPG", mime_type: "" }, "image"],
    [{ is_folder: false, name: "Plan", mime_type: "application/vnd.google-apps.document" }, "document"],
    [{ is_folder: false, name: "data.gz", mime_type: "application/gzip" }, "archive"],
    [{ is_folder: false, name: "notes.jpg.txt", mime_type: null }, "document"],
    [{ is_folder: false, name: "clip.webm" }, "video"],
    [{ is_folder: false, name: "song", mime_type: "audio/mpeg" }, "audio"],
    [{ is_folder: false, name: "jpg", mime_type: "application/octet-stream" }, "other"],
  ])("%j gets the %s icon", (item, kind) => {
    expect(fileKindOf(item)).toBe(kind);
  });

  test.each([
    [{ is_folder: true, size: 10 }, "Folder"],
    [{ is_folder: false, size: 0 }, "0 B"],
    [{ is_folder: false, size: 2048 }, "2 KB"],
    [{ is_folder: false, size: null }, "—"],
  ])("size of %j reads %j", (item, text) => {
    expect(sizeCell(item)).toBe(text);
  });

  test("modified dates", () => {
    expect(modifiedCell("2024-03-05T12:00:00Z", "en-US")).toBe("Mar 5, 2024");
    expect(modifiedCell(null)).toBe("—");
    expect(modifiedCell("not a date")).toBe("—");
  });

  test.each([
    ["https://drive.google.com/file/d/x/view", "https://drive.google.com/file/d/x/view"],
    ["http://drive.google.com/file/d/x/view", null],
    ["javascript:alert(1)", null],
    ["not a url", null],
    [null, null],
  ])("web link %j is offered as %j", (link, offered) => {
    expect(safeWebLink(link)).toBe(offered);
  });
});

describe("breadcrumb trail", () => {
  const a = { id: "a", name: "A" };
  const b = { id: "b", name: "B" };
  const c = { id: "c", name: "C" };

  test("opening appends, or cuts back to a crumb already there", () => {
    expect(trailAfterOpening([MY_DRIVE, a], b)).toEqual([MY_DRIVE, a, b]);
    expect(trailAfterOpening([MY_DRIVE, a, b, c], a)).toEqual([MY_DRIVE, a]);
    expect(trailAfterOpening([MY_DRIVE, a], MY_DRIVE)).toEqual([MY_DRIVE]);
  });

  test("a crumb cuts the trail to end there; up drops the last crumb", () => {
    expect(trailCutAt([MY_DRIVE, a, b], 1)).toEqual([MY_DRIVE, a]);
    expect(trailCutAt([MY_DRIVE, a, b], 2)).toEqual([MY_DRIVE, a, b]);
    expect(trailOneUp([MY_DRIVE, a, b])).toEqual([MY_DRIVE, a]);
    expect(trailOneUp([MY_DRIVE])).toBeNull();
  });
});
