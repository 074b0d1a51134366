// A stand-in for the window's bridge in component tests: answers commands from a table and
// records every call, in order, with its arguments.
import type { TransferSnapshot } from "../shared/types";

export interface RecordedCall {
  command: string;
  args: Record<string, unknown> | undefined;
}

type Handler = (args: Record<string, unknown> | undefined) => unknown;

export interface FakeBridge {
  calls: RecordedCall[];
  handlers: Record<string, Handler>;
  callsOf: (command: string) => RecordedCall[];
  emit: (event: string, payload: unknown) => void;
  // Answers the next snapshot polls with this snapshot, then null while nothing changes.
  setSnapshot: (snapshot: Omit<TransferSnapshot, "revision">) => void;
}

export function installFakeBridge(handlers: Record<string, Handler> = {}): FakeBridge {
  const listeners = new Map<string, Set<(message: { event: string; payload: unknown }) => void>>();
  let revision = 1;
  let lists: Omit<TransferSnapshot, "revision"> = { downloads: [], uploads: [] };
  const fake: FakeBridge = {
    calls: [],
    handlers: {
      get_default_download_dir: () => "/home/ana/Downloads",
      get_current_user: () => null,
      get_max_concurrent_downloads: () => 4,
      get_max_concurrent_uploads: () => 4,
      get_transfer_snapshot: (args) =>
        (args?.revision as number) === revision ? null : { revision, ...lists },
      ...handlers,
    },
    callsOf: (command) => fake.calls.filter((call) => call.command === command),
    emit: (event, payload) => {
      for (const listener of listeners.get(event) ?? []) listener({ event, payload });
    },
    setSnapshot: (next) => {
      lists = next;
      revision += 1;
    },
  };
  const bridge = {
    invoke: async (command: string, args?: Record<string, unknown>) => {
      fake.calls.push({ command, args });
      const handler = fake.handlers[command];
      if (!handler) throw `command ${command} not found`;
      return handler(args);
    },
    listen: async (event: string, handler: (message: { event: string; payload: unknown }) => void) => {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
  };
  Object.defineProperty(window, "__VANTORIA__", { value: bridge, configurable: true });
  return fake;
}
