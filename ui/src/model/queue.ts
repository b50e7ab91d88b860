export type FrameScheduler = (callback: () => void) => void;

/**
 * Collects payloads as they arrive and hands them over in one batch per frame,
 * so a flood of output lines costs one render per frame instead of one per line.
 */
export class EventQueue<T> {
  #pending: T[] = [];
  #scheduled = false;

  constructor(
    private readonly apply: (batch: T[]) => void,
    private readonly schedule: FrameScheduler,
  ) {}

  push(item: T): void {
    this.#pending.push(item);
    if (this.#scheduled) return;
    this.#scheduled = true;
    this.schedule(() => this.flush());
  }

  /** Applies everything received so far, at once. */
  flush(): void {
    this.#scheduled = false;
    if (this.#pending.length === 0) return;
    const batch = this.#pending;
    this.#pending = [];
    this.apply(batch);
  }

  get size(): number {
    return this.#pending.length;
  }
}

/**
 * Next animation frame, with a timer as a backstop: a hidden or minimised
 * window gets no frames, and the queue must not grow without end meanwhile.
 */
export const nextFrame: FrameScheduler = (callback) => {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    clearTimeout(timer);
    if (frame !== undefined) cancelAnimationFrame(frame);
    callback();
  };
  const timer = setTimeout(once, 250);
  const frame = typeof requestAnimationFrame === 'function' ? requestAnimationFrame(once) : undefined;
};
