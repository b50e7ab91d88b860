import type { LogBuffer } from '../model/logs';

export const ROW_PX = 17;
const OVERSCAN = 8;

/**
 * A windowed view of a log buffer: the scroller holds a spacer as tall as all
 * kept lines, and only the rows in view (plus a few either side) exist as
 * elements, recycled as the view moves. A new line costs the same whether 20
 * or 2000 lines are kept, and the DOM stays the same size. Rows have one fixed
 * height and don't wrap; the spacer is as wide as the longest kept line, so
 * long lines scroll sideways, and the width shrinks again once they are dropped.
 */
export class LogRenderer {
  #buffer: LogBuffer | null = null;
  #rows: HTMLDivElement[] = [];
  #widest = new WindowMax();
  /** Sequence number up to which line lengths have been looked at. */
  #measuredTo = 0;
  #drawn = { start: -1, end: -1, first: -1, last: -1 };

  constructor(
    private readonly scroller: HTMLElement,
    private readonly spacer: HTMLElement,
  ) {}

  /** Takes the buffer's current contents; returns whether lines were added. */
  sync(buffer: LogBuffer): boolean {
    const fresh = buffer !== this.#buffer;
    if (fresh) {
      this.#buffer = buffer;
      this.#widest = new WindowMax();
      this.#measuredTo = buffer.start;
    }
    const added = buffer.end !== this.#measuredTo;
    for (let seq = Math.max(this.#measuredTo, buffer.start); seq < buffer.end; seq++) {
      this.#widest.push(seq, buffer.bySeq(seq)!.line.length);
    }
    this.#measuredTo = buffer.end;
    this.#widest.dropBefore(buffer.start);
    this.spacer.style.height = `${buffer.length * ROW_PX}px`;
    this.spacer.style.width = `calc(${this.#widest.max}ch + 1px)`;
    this.draw(fresh);
    return added;
  }

  /** Puts the rows in view in place; call on scroll and resize too. */
  draw(force = false): void {
    const buffer = this.#buffer;
    if (!buffer) return;
    const top = this.scroller.scrollTop;
    const height = this.scroller.clientHeight;
    const first = Math.max(0, Math.floor(top / ROW_PX) - OVERSCAN);
    const last = Math.min(buffer.length, Math.ceil((top + height) / ROW_PX) + OVERSCAN);
    const d = this.#drawn;
    if (!force && d.start === buffer.start && d.end === buffer.end && d.first === first && d.last === last) return;
    this.#drawn = { start: buffer.start, end: buffer.end, first, last };

    const count = Math.max(0, last - first);
    while (this.#rows.length < count) {
      const row = document.createElement('div');
      this.#rows.push(row);
      this.spacer.appendChild(row);
    }
    for (let i = 0; i < this.#rows.length; i++) {
      const row = this.#rows[i]!;
      if (i >= count) {
        row.hidden = true;
        continue;
      }
      const entry = buffer.bySeq(buffer.start + first + i)!;
      row.hidden = false;
      row.className = entry.stream === 'stderr' ? 'log-line log-line--stderr' : 'log-line';
      // Output comes from outside: always text, never markup.
      if (row.textContent !== entry.line) row.textContent = entry.line;
      row.style.transform = `translateY(${(first + i) * ROW_PX}px)`;
    }
  }
}

/**
 * The largest value among the newest items of a sliding window, in amortised
 * O(1) per item: it keeps only the items that no newer item is at least as
 * large as, so their values fall from front to back.
 */
export class WindowMax {
  #seqs: number[] = [];
  #values: number[] = [];
  #head = 0;

  push(seq: number, value: number): void {
    while (this.#values.length > this.#head && this.#values[this.#values.length - 1]! <= value) {
      this.#values.pop();
      this.#seqs.pop();
    }
    this.#seqs.push(seq);
    this.#values.push(value);
  }

  /** Forgets the items numbered below `seq`. */
  dropBefore(seq: number): void {
    while (this.#head < this.#seqs.length && this.#seqs[this.#head]! < seq) this.#head++;
    if (this.#head > 1024 && this.#head * 2 > this.#seqs.length) {
      this.#seqs = this.#seqs.slice(this.#head);
      this.#values = this.#values.slice(this.#head);
      this.#head = 0;
    }
  }

  /** The largest value kept, 0 when none is. */
  get max(): number {
    return this.#head < this.#values.length ? this.#values[this.#head]! : 0;
  }
}
