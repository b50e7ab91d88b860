import type { LogEntry } from './types';

export const LOG_CAP = 2000;

/**
 * The kept tail of a run's output. Every line gets a sequence number when it
 * arrives, so a view can tell which rows it must drop and which it must add
 * without comparing contents. Appending is amortised O(1): the dropped head is
 * only sliced away once it has grown as large as the capacity.
 */
export class LogBuffer {
  #items: LogEntry[] = [];
  /** Sequence number of `#items[0]`. */
  #base = 0;
  #total = 0;

  constructor(readonly capacity = LOG_CAP) {}

  /** Sequence number one past the newest line. */
  get end(): number {
    return this.#total;
  }

  /** Sequence number of the oldest kept line. */
  get start(): number {
    // After a skip the skipped lines are not kept, though fewer than `capacity` follow them yet.
    return Math.max(this.#base, this.#total - this.capacity);
  }

  get length(): number {
    return this.end - this.start;
  }

  push(entry: LogEntry): void {
    this.#items.push(entry);
    this.#total++;
    const garbage = this.start - this.#base;
    if (garbage >= this.capacity) {
      this.#items = this.#items.slice(garbage);
      this.#base += garbage;
    }
  }

  /**
   * Counts `count` lines without keeping them, and drops everything kept so
   * far. For lines known to be followed by at least a full buffer of newer
   * lines, which would push them out anyway.
   */
  skip(count = 1): void {
    if (count <= 0) return;
    this.#total += count;
    this.#items = [];
    this.#base = this.#total;
  }

  /** The line with sequence number `seq`, if it is still kept. */
  bySeq(seq: number): LogEntry | undefined {
    if (seq < this.start || seq >= this.end) return undefined;
    return this.#items[seq - this.#base];
  }

  toArray(): LogEntry[] {
    return this.#items.slice(this.start - this.#base);
  }
}
