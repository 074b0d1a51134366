// The one way screens reach the back end: named commands and events over the window's bridge.
import { invoke, listen, type Unlisten } from "../bridge";

export type { Unlisten };

// A command without arguments is sent with its name alone.
export function callCommand<T = unknown>(
  command: string,
  args?: Record<string, unknown>,
): Promise<T> {
  return args === undefined ? invoke<T>(command) : invoke<T>(command, args);
}

export function subscribe<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return listen<T>(event, (message) => handler(message.payload));
}

// The back end rejects with its error text; anything else is turned into text the same way.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
