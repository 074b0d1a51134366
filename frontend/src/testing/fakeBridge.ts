// A stand-in for the window's bridge in component tests: records every call, answers each command
// with what the test set (a value, a failure, or a promise the test settles later), serves the
// snapshot the test set to the poll, and lets the test raise events.
import type { TransferSnapshot } from "../shared/types";

type Answer = (args: Record<string, unknown> | undefined) => unknown;

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

export class FakeBridge {
  calls: { command: string; args?: Record<string, unknown> }[] = [];
  private answers = new Map<string, Answer>();
  private listeners = new Map<string, Set<(event: { event: string; payload: unknown }) => void>>();
  private revision = 1;
  private lists: Omit<TransferSnapshot, "revision"> = { downloads: [], uploads: [] };

  constructor() {
    this.answer("get_transfer_snapshot", (args) =>
      (args?.revision as number) === this.revision ? null : { revision: this.revision, ...this.lists },
    );
    this.answer("get_default_download_dir", () => "/home/me/Downloads");
    this.answer("get_current_user", () => null);
    this.answer("get_max_concurrent_downloads", () => 4);
    this.answer("get_max_concurrent_uploads", () => 4);
  }

  answer(command: string, answer: Answer) {
    this.answers.set(command, answer);
  }

  // The arguments of each call of this command, in order.
  callsOf(command: string) {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  }

  emit(event: string, payload: unknown) {
    for (const handler of this.listeners.get(event) ?? []) handler({ event, payload });
  }

  // Answers the next snapshot polls with these lists, then null while nothing changes.
  setSnapshot(lists: Omit<TransferSnapshot, "revision">) {
    this.lists = lists;
    this.revision += 1;
  }

  install() {
    const bridge = {
      invoke: async (command: string, args?: Record<string, unknown>) => {
        this.calls.push({ command, args });
        const answer = this.answers.get(command);
        if (!answer) throw `command ${command} not found`;
        return answer(args);
      },
      listen: async (event: string, handler: (event: { event: string; payload: unknown }) => void) => {
        const set = this.listeners.get(event) ?? new Set();
        set.add(handler);
        this.listeners.set(event, set);
        return () => set.delete(handler);
      },
    };
    Object.defineProperty(window, "__VANTORIA__", { value: bridge, configurable: true });
    return this;
  }
}
