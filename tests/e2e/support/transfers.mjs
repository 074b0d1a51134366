// Following the transfer queues through get_transfer_snapshot, as the page's queue views do.
import assert from "node:assert/strict";
import { call, waitFor } from "./app.mjs";

// The latest snapshot, asked for with the revision of the one before (null: nothing changed).
export function transfers(app) {
  let last = null;
  return async () => {
    const snapshot = await call(app, "get_transfer_snapshot", { revision: last?.revision ?? 0 });
    if (snapshot) last = snapshot;
    return last;
  };
}

// Waits until `done` holds for the snapshot's list `kind` ("uploads" or "downloads") and answers
// that list; a failed task ends the wait at once.
export async function waitForTasks(what, snapshot, kind, done, timeoutMs) {
  return waitFor(
    what,
    async () => {
      const tasks = (await snapshot())?.[kind] ?? [];
      const failed = tasks.find((t) => t.status === "failed");
      assert.equal(failed, undefined, `a task failed: ${JSON.stringify(failed)}`);
      return tasks.length > 0 && done(tasks) ? tasks : null;
    },
    timeoutMs,
  );
}
