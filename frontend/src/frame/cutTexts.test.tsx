import { fireEvent, screen } from "../testing/library";
import { expect, it } from "vitest";
import { useFakePage } from "../testing/fakePage";
import { advance, renderRoot } from "../testing/renderRoot";

// jsdom lays nothing out, so which texts the window cuts is read from the style sheets: every
// rule that ends a line with an ellipsis. Each element it styles must carry its whole text as its
// tooltip, wherever it is and whatever the window's width.
const sheets = import.meta.glob("../styles/**/*.css", { query: "?raw", import: "default", eager: true });

function ellipsisSelectors(): string[] {
  const selectors = new Set<string>();
  for (const css of Object.values(sheets)) {
    const plain = css.replace(/\/\*[\s\S]*?\*\//g, "");
    for (const [, selectorText, body] of plain.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
      if (!/text-overflow:\s*ellipsis/.test(body)) continue;
      for (const selector of selectorText.split(",")) selectors.add(selector.trim());
    }
  }
  return [...selectors];
}

function textOf(element: Element): string {
  return (element instanceof HTMLInputElement ? element.value : (element.textContent ?? "")).trim();
}

const page = useFakePage();

it("every text the style sheets may cut holds its whole text in its tooltip", async () => {
  page.bridge.answer("get_current_user", () => ({
    email: "alexandra.montgomery-wellington@example.test",
    name: "Alexandra Montgomery-Wellington",
    auth_method: "cookie",
  }));
  page.bridge.answer("list_drive_explorer", () => ({ current_folder_id: "root", items: [] }));
  const files = (status: string, count: number) =>
    Array.from({ length: count }, (_, i) => ({
      id: `${status}-${i}`,
      name: `week-${i}.mp4`,
      folder_name: "Lecture recordings of the spring term",
      package_id: "lectures",
      status,
      total_bytes: 1_048_576,
      downloaded_bytes: status === "completed" ? 1_048_576 : 0,
      speed: status === "downloading" ? 797_000 : 0,
    }));
  page.bridge.setSnapshot({
    downloads: [
      ...files("completed", 2),
      ...files("downloading", 2),
      ...files("queued", 4),
      { id: "t", name: "Semester overview.pdf", status: "downloading", total_bytes: 9_000_000, downloaded_bytes: 1_000, speed: 4_000 },
      { id: "f", name: "Broken.bin", status: "failed" },
    ],
    uploads: [{ id: "u", name: "Scans", folder_name: "Scans", package_id: "scans", status: "uploading", speed: 1_000 }],
  });
  await renderRoot();
  expect(screen.getByText("alexandra.montgomery-wellington@example.test")).toBeTruthy();
  const statusLine = "Downloading · 2 of 8 files · 1.52 MB/s";
  expect(screen.getByText(statusLine).title).toBe(statusLine);

  const selectors = ellipsisSelectors();
  const seen = new Set<string>();
  const untitled: string[] = [];
  const check = () => {
    for (const selector of selectors) {
      for (const element of document.querySelectorAll(selector)) {
        seen.add(selector);
        const title = element.getAttribute("title") ?? "";
        if (!title.includes(textOf(element))) untitled.push(`${selector}: ${JSON.stringify(textOf(element))}`);
      }
    }
  };
  for (const tab of ["Downloads", "Uploads", "Drive Explorer", "Settings"]) {
    fireEvent.click(screen.getByText(tab, { selector: ".nav-item span" }));
    await advance(0);
    check();
  }
  expect(untitled).toEqual([]);
  // The frame's own cut texts were all on the page.
  expect([...seen].sort()).toEqual(
    expect.arrayContaining([
      ".folder-meta",
      ".folder-title",
      ".graph-range-tag",
      ".settings-path-input",
      ".settings-row-desc",
      ".top-bar-title p",
      ".user-email",
      ".user-name > span:first-child",
    ]),
  );
});
