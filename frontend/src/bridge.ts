// The page's only way to the back end: the frozen global that the window injects into pages of
// the app's own origin. Outside the window (a plain browser) it is absent and every call rejects.

export type EventHandler<T> = (event: { event: string; payload: T }) => void;
export type Unlisten = () => void;

export interface VantoriaBridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten>;
}

declare global {
  interface Window {
    readonly __VANTORIA__?: VantoriaBridge;
  }
}

const missing = "The Vantoria window is not available";

export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = window.__VANTORIA__;
  if (!bridge) return Promise.reject(missing);
  return bridge.invoke<T>(command, args);
}

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  const bridge = window.__VANTORIA__;
  if (!bridge) return Promise.reject(missing);
  return bridge.listen<T>(event, handler);
}
