// The page's side of the command boundary. The desktop shell injects `window.__ORVALO__` before
// any page script runs: `invoke` sends a command and settles with its answer, `listen` receives
// the events the core sends to this window (they arrive as DOM events named after the event).

export interface ShellEvent<T> {
  event: string;
  payload: T;
}

interface Bridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent<unknown>) => void): () => void;
}

declare global {
  interface Window {
    __ORVALO__?: Bridge;
  }
}

function bridge(): Bridge {
  const b = window.__ORVALO__;
  if (!b) throw new Error("not running inside the Orvalo shell");
  return b;
}

export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().invoke(command, args) as Promise<T>;
}

export function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): () => void {
  return bridge().listen(event, handler as (event: ShellEvent<unknown>) => void);
}
