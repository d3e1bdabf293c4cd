// The page's side of the command boundary. The desktop shell injects `window.__ORVALO__` before
// any page script runs: `invoke` sends a command and settles with its answer, `listen` receives
// the events the core sends to this window (they arrive as DOM events named after the event).
// Answers and event payloads cross as JSON text that the injected bridge parses here, on the
// page's thread, so the shell's main loop never builds a large value: an answer of any size
// arrives as the same plain value a small one does.

export interface ShellEvent<T> {
  event: string;
  payload: T;
}

// A per-call channel: passed as a command's argument, it receives the messages the core sends on
// it while the call works; close() stops listening once the call has answered.
export interface PageChannel<T> {
  toJSON(): string;
  close(): void;
  readonly __sends?: T;
}

interface Bridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent<unknown>) => void): () => void;
  channel(onmessage: (message: unknown) => void): PageChannel<unknown>;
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

export function channel<T>(onmessage: (message: T) => void): PageChannel<T> {
  return bridge().channel(onmessage as (message: unknown) => void) as PageChannel<T>;
}
