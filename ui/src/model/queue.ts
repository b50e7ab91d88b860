export type FrameScheduler = (callback: () => void) => void;

/**
 * Applies queued items from `from` on, in order, and returns the index of the
 * first item it did not apply. It applies at least one, then checks
 * `outOfTime` every few items and stops when it says so; the rest waits for
 * the next frame.
 */
export type Applier<T> = (items: readonly T[], from: number, outOfTime: () => boolean) => number;

/** Milliseconds of event work per frame: leaves room for layout and paint within a 60 Hz frame. */
export const FRAME_BUDGET_MS = 8;

const never = () => false;

/**
 * Collects items as they arrive and applies them on the next frame, as many as
 * fit in the frame's time budget; whatever is left is carried to the frame
 * after, in order. Arrival costs one array push, so the bridge's hand-over
 * never waits for the view, and a flood never makes one frame long.
 */
export class EventQueue<T> {
  #items: T[] = [];
  /** Index of the first item not yet applied. */
  #head = 0;
  #scheduled = false;

  constructor(
    private readonly apply: Applier<T>,
    private readonly schedule: FrameScheduler,
    private readonly clock: () => number,
    private readonly budgetMs = FRAME_BUDGET_MS,
  ) {}

  push(item: T): void {
    this.#items.push(item);
    this.#wake();
  }

  /** Applies everything received so far, at once, whatever the time. */
  flush(): void {
    this.#drain(never);
  }

  get size(): number {
    return this.#items.length - this.#head;
  }

  #wake(): void {
    if (this.#scheduled) return;
    this.#scheduled = true;
    this.schedule(this.#frame);
  }

  #frame = (): void => {
    this.#scheduled = false;
    const deadline = this.clock() + this.budgetMs;
    this.#drain(() => this.clock() >= deadline);
    if (this.size > 0) this.#wake();
  };

  #drain(outOfTime: () => boolean): void {
    if (this.size === 0) return;
    this.#head = this.apply(this.#items, this.#head, outOfTime);
    if (this.#head === this.#items.length) {
      this.#items = [];
      this.#head = 0;
    } else if (this.#head >= 4096 && this.#head * 2 >= this.#items.length) {
      // Drop the applied head now and then, so a long flood doesn't keep it all alive.
      this.#items = this.#items.slice(this.#head);
      this.#head = 0;
    }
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
