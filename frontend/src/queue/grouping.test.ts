import { describe, expect, it } from "vitest";
import { downloadsConfig } from "../downloads/downloadsConfig";
import type { DownloadTask } from "../shared/types";
import { uploadsConfig } from "../uploads/uploadsConfig";
import {
  countTasks,
  filterGroups,
  filterStandalone,
  groupPackages,
  packageKeyOf,
  packageStateOf,
  taskStateOf,
} from "./grouping";

let next = 0;
function task(fields: Partial<DownloadTask>): DownloadTask {
  next += 1;
  return { id: `t${next}`, name: `file${next}`, status: "queued", ...fields };
}

describe("package keys", () => {
  it.each([
    [{ folder_name: "Photos", package_id: "p1" }, "p1"],
    [{ folder_name: "Photos", package_id: "" }, "Photos"],
    [{ folder_name: "Photos", package_id: null }, "Photos"],
    [{ folder_name: "", package_id: "p1" }, null],
    [{ package_id: "p1" }, null],
    [{}, null],
  ])("%j has key %s", (fields, key) => expect(packageKeyOf(task(fields))).toBe(key));
});

describe("groupPackages", () => {
  it("sums, counts and orders packages by first appearance, standalone tasks in list order", () => {
    const list = [
      task({ folder_name: "B", package_id: "pb", status: "completed", total_bytes: 10, downloaded_bytes: 10 }),
      task({ name: "loose1", status: "paused" }),
      task({ folder_name: "A", package_id: "pa", status: "downloading", total_bytes: 100, downloaded_bytes: 40, speed: 7 }),
      task({ folder_name: "B", package_id: "pb", status: "downloading", total_bytes: 30, downloaded_bytes: 5, speed: 3 }),
      task({ name: "loose2", package_id: "orphan", status: "completed" }),
      task({ folder_name: "A", package_id: "pa", status: "completed", total_bytes: 50, downloaded_bytes: 50 }),
    ];
    const { groups, standalone } = groupPackages(list, downloadsConfig);
    expect(groups.map((g) => g.packageId)).toEqual(["pb", "pa"]);
    expect(standalone.map((t) => t.name)).toEqual(["loose1", "loose2"]);
    const [b, a] = groups;
    expect(b).toMatchObject({
      folderName: "B",
      totalBytes: 40,
      doneBytes: 15,
      totalSpeed: 3,
      completedCount: 1,
      activeCount: 1,
      isCompleted: false,
    });
    expect(a.tasks).toEqual([list[2], list[5]]);
    expect(a).toMatchObject({ totalBytes: 150, doneBytes: 90, totalSpeed: 7, completedCount: 1 });
  });

  it("joins tasks without a package id under their shared folder name", () => {
    const list = [task({ folder_name: "Docs" }), task({ folder_name: "Docs" })];
    const { groups } = groupPackages(list, downloadsConfig);
    expect(groups).toHaveLength(1);
    expect(groups[0].packageId).toBe("Docs");
  });

  it("counts uploads by their own running status and bytes", () => {
    const list = [
      { id: "u1", folder_name: "F", status: "uploading", total_bytes: 10, uploaded_bytes: 4 },
      { id: "u2", folder_name: "F", status: "downloading", total_bytes: 10, uploaded_bytes: 1 },
    ];
    const [group] = groupPackages(list, uploadsConfig).groups;
    expect(group).toMatchObject({ activeCount: 1, doneBytes: 5 });
  });

  it("treats missing or odd sizes and speeds as 0", () => {
    const list = [
      task({ folder_name: "X", total_bytes: undefined, speed: Number.NaN }),
      task({ folder_name: "X", total_bytes: "5" as unknown as number, downloaded_bytes: -3 }),
    ];
    const [group] = groupPackages(list, downloadsConfig).groups;
    expect(group).toMatchObject({ totalBytes: 0, doneBytes: 0, totalSpeed: 0 });
  });
});

describe("counts and filters", () => {
  const list = [
    task({ folder_name: "Half", package_id: "h", status: "completed" }),
    task({ folder_name: "Half", package_id: "h", status: "queued" }),
    task({ folder_name: "Done", package_id: "d", status: "completed" }),
    task({ status: "downloading" }),
    task({ status: "failed" }),
    task({ status: "cancelled" }),
    task({ status: "completed" }),
    task({ status: "paused" }),
    task({ status: "mystery" }),
  ];
  const { groups, standalone } = groupPackages(list, downloadsConfig);

  it("counts tasks over the whole list, failed and cancelled left out of in progress", () => {
    expect(countTasks(list, "downloading")).toEqual({ all: 9, inProgress: 3, completed: 3 });
  });

  it.each([
    ["all", ["h", "d"], ["downloading", "failed", "cancelled", "completed", "paused", "mystery"]],
    ["active", ["h"], ["downloading", "failed", "cancelled", "paused", "mystery"]],
    ["completed", ["d"], ["completed"]],
  ] as const)("filter %s", (filter, groupKeys, statuses) => {
    expect(filterGroups(groups, filter).map((g) => g.packageId)).toEqual(groupKeys);
    expect(filterStandalone(standalone, filter).map((t) => t.status)).toEqual(statuses);
  });
});

describe("card states", () => {
  it.each([
    ["completed", "completed"],
    ["downloading", "running"],
    ["uploading", "paused"],
    ["failed", "failed"],
    ["queued", "paused"],
    ["paused", "paused"],
    ["cancelled", "paused"],
    ["unheard-of", "paused"],
    [undefined, "paused"],
  ])("a download %s draws as %s", (status, state) => {
    expect(taskStateOf(task({ status }), "downloading")).toBe(state);
  });

  it.each([
    [["completed", "completed"], "completed"],
    [["completed", "downloading"], "running"],
    [["queued", "queued"], "paused"],
    [["completed", "failed"], "paused"],
    [["paused", "cancelled"], "paused"],
  ])("a package of %j is %s", (statuses, state) => {
    const list = statuses.map((status) => task({ folder_name: "P", status }));
    const [group] = groupPackages(list, downloadsConfig).groups;
    expect(packageStateOf(group)).toBe(state);
  });
});
