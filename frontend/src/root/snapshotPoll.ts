import { useCallback, useEffect, useRef } from "react";
import { callCommand } from "../shared/bridge";
import { askOrTakeEarly } from "./earlyAnswers";
import type { TransferSnapshot } from "../shared/types";

export const POLL_INTERVAL_MS = 300;

// A snapshot applies only when it is newer than the one shown: an answer that arrives late
// (a slow machine, a poll that overlapped) never puts older lists back.
export function isNewerSnapshot(
  lastRevision: number,
  snapshot: TransferSnapshot | null | undefined,
): snapshot is TransferSnapshot {
  return !!snapshot && typeof snapshot.revision === "number" && snapshot.revision > lastRevision;
}

function sameRecord(a: object, b: object): boolean {
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  let fields = 0;
  for (const key in left) {
    if (!Object.is(left[key], right[key])) return false;
    fields += 1;
  }
  for (const key in right) if (--fields < 0 || !(key in left)) return false;
  return fields === 0;
}

// Keeps the previous object of every record whose fields did not change, so cards that draw it
// see the same value and are not drawn again. The list itself is the new one, in its order.
// Lists mostly keep their order between two snapshots, so records are first matched by place.
export function reuseUnchanged<T extends { id: string }>(previous: T[], next: T[]): T[] {
  if (previous.length === 0) return next;
  let byId: Map<string, T> | null = null;
  let changed = previous.length !== next.length;
  const merged = next.map((record, index) => {
    let old: T | undefined = previous[index];
    if (!old || old.id !== record.id) {
      byId ??= firstById(previous);
      old = byId.get(record.id);
    }
    const kept = old && sameRecord(old, record) ? old : record;
    if (kept !== previous[index]) changed = true;
    return kept;
  });
  return changed ? merged : previous;
}

function firstById<T extends { id: string }>(records: readonly T[]): Map<string, T> {
  const byId = new Map<string, T>();
  for (const record of records) if (!byId.has(record.id)) byId.set(record.id, record);
  return byId;
}

// The first poll, sent by main.tsx before the first render (or by the head before that); the
// first frame shows it, or else the poll's first tick takes it.
let earlyFirst: Promise<TransferSnapshot | null> | null = null;

export function askFirstSnapshotEarly(): Promise<TransferSnapshot | null> {
  earlyFirst = askOrTakeEarly<TransferSnapshot | null>("get_transfer_snapshot", { revision: 0 });
  earlyFirst.catch(() => {});
  return earlyFirst;
}

function firstSnapshotAsked(): Promise<TransferSnapshot | null> | null {
  const asked = earlyFirst;
  earlyFirst = null;
  return asked;
}

// Polls the transfer snapshot every 300 ms with the last revision seen (that of the snapshot the
// first frame showed, if any); a tick that finds the previous poll unanswered does nothing.
// `unchanged` hears of every answer that brought nothing newer: time passed with nothing moving.
export function useSnapshotPoll(
  apply: (snapshot: TransferSnapshot) => void,
  shownRevision = 0,
  unchanged?: () => void,
) {
  const lastRevision = useRef(shownRevision);
  const pending = useRef(false);
  const mounted = useRef(true);
  const applyRef = useRef(apply);
  applyRef.current = apply;
  const unchangedRef = useRef(unchanged);
  unchangedRef.current = unchanged;

  const poll = useCallback(async () => {
    if (pending.current) return;
    pending.current = true;
    try {
      // Taken whatever the revision: once the first frame showed it, it is an old answer.
      const asked = firstSnapshotAsked();
      const snapshot = await ((lastRevision.current === 0 ? asked : null) ??
        callCommand<TransferSnapshot | null>("get_transfer_snapshot", {
          revision: lastRevision.current,
        }));
      if (!mounted.current) return;
      if (isNewerSnapshot(lastRevision.current, snapshot)) {
        if (lastRevision.current === 0) performance.mark("vantoria:first-answer");
        lastRevision.current = snapshot.revision;
        applyRef.current(snapshot);
      } else {
        unchangedRef.current?.();
      }
    } catch (error) {
      console.error("Could not read transfer state:", error);
    } finally {
      pending.current = false;
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void poll();
    const timer = setInterval(() => void poll(), POLL_INTERVAL_MS);
    return () => {
      mounted.current = false;
      clearInterval(timer);
    };
  }, [poll]);
}
