import { fireEvent, screen } from "../testing/library";
import { describe, expect, it } from "vitest";
import { useFakePage } from "../testing/fakePage";
import { advance, renderRoot } from "../testing/renderRoot";

const page = useFakePage();

async function openSettings() {
  await renderRoot();
  fireEvent.click(screen.getByText("Settings", { selector: ".nav-item span" }));
}

const folderField = () => document.querySelector(".settings-path-input") as HTMLInputElement;
const selects = () => [...document.querySelectorAll(".settings-select")] as HTMLSelectElement[];

describe("Settings tab", () => {
  it("stores every edit of the folder field, an empty text included", async () => {
    await openSettings();
    expect(folderField().value).toBe("/home/me/Downloads");
    fireEvent.change(folderField(), { target: { value: "/data/in" } });
    expect(localStorage.getItem("vantoria_download_dir")).toBe("/data/in");
    expect(folderField().title).toBe("/data/in");
    fireEvent.change(folderField(), { target: { value: "" } });
    expect(localStorage.getItem("vantoria_download_dir")).toBe("");
  });

  it.each([
    ["/picked/folder", "/picked/folder", null],
    [null, "/home/me/Downloads", null],
    [new Error("no portal"), "/home/me/Downloads", "Failed to pick folder: no portal"],
  ])("Browse answered %s leaves %s", async (answer, folder, toast) => {
    page.bridge.answer("pick_local_folder", () => {
      if (answer instanceof Error) throw answer.message;
      return answer;
    });
    await openSettings();
    fireEvent.click(screen.getByTitle("Browse for folder"));
    await advance(0);
    expect(page.bridge.callsOf("pick_local_folder")).toEqual([undefined]);
    expect(folderField().value).toBe(folder);
    expect(localStorage.getItem("vantoria_download_dir")).toBe(answer === "/picked/folder" ? folder : null);
    expect(document.querySelector(".toast-message")?.textContent ?? null).toBe(toast);
  });

  it("sends both limits as count and keeps the top-bar picker in step", async () => {
    page.bridge.answer("set_max_concurrent_downloads", () => 12);
    page.bridge.answer("set_max_concurrent_uploads", () => 1);
    await openSettings();
    expect(selects().map((s) => [...s.options].map((o) => o.text))[0]).toEqual([
      "1 slot",
      "2 slots",
      "4 slots",
      "8 slots",
      "12 slots",
      "16 slots (Turbo)",
    ]);
    fireEvent.change(selects()[0], { target: { value: "12" } });
    fireEvent.change(selects()[1], { target: { value: "1" } });
    await advance(0);
    expect(page.bridge.callsOf("set_max_concurrent_downloads")).toEqual([{ count: 12 }]);
    expect(page.bridge.callsOf("set_max_concurrent_uploads")).toEqual([{ count: 1 }]);
    fireEvent.click(screen.getByText("Downloads", { selector: ".nav-item span" }));
    expect((document.querySelector(".concurrency-select") as HTMLSelectElement).value).toBe("12");
  });

  it("shows the account and signs out from it; the fixed chip shows either way", async () => {
    page.bridge.answer("get_current_user", () => ({ name: "Ana", email: "ana@example.test" }));
    page.bridge.answer("logout_google", () => null);
    await openSettings();
    expect(screen.getByText("Ana (ana@example.test)")).toBeTruthy();
    expect(screen.getByText("Super Admin Active")).toBeTruthy();
    fireEvent.click(screen.getByText("Sign Out"));
    await advance(0);
    expect(page.bridge.callsOf("logout_google")).toHaveLength(1);
    expect(screen.getAllByText("Sign In with Google")).toHaveLength(2);
    expect(screen.getByText("Super Admin Active")).toBeTruthy();
  });
});
