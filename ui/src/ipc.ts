/** The native bridge; the window shell defines it before any page script runs. */
export interface BrindleIpc {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(channel: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __BRINDLE_IPC__?: BrindleIpc;
  }
}

function bridge(): BrindleIpc | undefined {
  return typeof window === 'undefined' ? undefined : window.__BRINDLE_IPC__;
}

/** Calls a native command. Rejects with the error text, or when there is no bridge at all. */
export function invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  const ipc = bridge();
  if (!ipc) return Promise.reject(new Error('native bridge unavailable'));
  try {
    return ipc.invoke(cmd, args ?? {});
  } catch (err) {
    return Promise.reject(err);
  }
}

/** Subscribes to an event channel; the returned function unsubscribes. */
export function listen(channel: string, handler: (payload: unknown) => void): () => void {
  const ipc = bridge();
  if (!ipc) throw new Error('native bridge unavailable');
  return ipc.listen(channel, handler);
}

/** The text of a rejection: bridge errors are plain strings, others may be Error objects. */
export function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}
