import { describe, expect, test } from "vitest";
import { modeOptionText, summaryDetail, targetFolderIdFor } from "./uploadTarget";

describe("target folder id sent with a start", () => {
  test.each([
    ["default_vantoria", "chosen", "custom", null],
    ["root", "chosen", "custom", null],
    ["existing", "chosen", "custom", "chosen"],
    ["existing", "", "custom", null],
    ["custom", "chosen", "  1A2b3C  ", "1A2b3C"],
    ["custom", "chosen", "   ", null],
  ])("mode %s (chosen %j, custom %j) sends %j", (mode, chosen, custom, expected) => {
    expect(targetFolderIdFor(mode, chosen, custom)).toBe(expected);
  });

  test("the existing option names how many folders are loaded", () => {
    expect(modeOptionText("existing", 2)).toBe("Select Existing Drive Folder (2 found)");
    expect(modeOptionText("existing", 0)).toBe("Select Existing Drive Folder (None loaded)");
  });

  test("a summary's second line", () => {
    expect(summaryDetail({ is_folder: true, name: "a", total_files: 3, total_bytes: 2048 })).toBe(
      "3 files inside • Total 2 KB",
    );
    expect(summaryDetail({ is_folder: false, name: "a", total_files: 1, total_bytes: 0 })).toBe(
      "0 B",
    );
  });
});
