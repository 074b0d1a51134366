import { callCommand } from "../shared/bridge";

declare global {
  interface Window {
    // Set by public/early-start.js: command name to the answer it asked for in the head.
    readonly __vantoriaEarlyAnswers?: Map<string, Promise<unknown>>;
  }
}

// The answer the head asked for, taken once: whoever asks next (a second mount, a test) gets a
// call of its own.
export function takeEarlyAnswer<T>(command: string): Promise<T> | undefined {
  const asked = window.__vantoriaEarlyAnswers;
  const answer = asked?.get(command);
  asked?.delete(command);
  return answer as Promise<T> | undefined;
}

// A command asked in the head answers from there; any other is called now.
export function askOrTakeEarly<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  return takeEarlyAnswer<T>(command) ?? callCommand<T>(command, args);
}
