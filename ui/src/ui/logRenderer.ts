import type { LogBuffer } from '../model/logs';
import type { LogEntry } from '../model/types';

function row(entry: LogEntry): HTMLDivElement {
  const div = document.createElement('div');
  div.className = entry.stream === 'stderr' ? 'log-line log-line--stderr' : 'log-line';
  // Output comes from outside: always text, never markup.
  div.textContent = entry.line;
  return div;
}

/**
 * Keeps a list element in step with a log buffer by sequence number: rows that
 * fell out of the buffer are removed from the top, new lines appended at the
 * bottom. A new line costs one row, whatever the number of lines kept.
 */
export class LogRenderer {
  #buffer: LogBuffer | null = null;
  /** Rendered rows hold the sequence numbers [#first, #end). */
  #first = 0;
  #end = 0;

  constructor(private readonly list: HTMLElement) {}

  /** Returns whether anything changed. */
  sync(buffer: LogBuffer): boolean {
    if (buffer !== this.#buffer) {
      this.#buffer = buffer;
      this.list.replaceChildren();
      this.#first = this.#end = buffer.start;
    }
    const { start, end } = buffer;
    if (end === this.#end) return false;
    if (start >= this.#end) {
      this.list.replaceChildren();
      this.#first = this.#end = start;
    } else {
      for (; this.#first < start; this.#first++) this.list.firstChild?.remove();
    }
    const fragment = document.createDocumentFragment();
    for (let seq = this.#end; seq < end; seq++) fragment.appendChild(row(buffer.bySeq(seq)!));
    this.list.appendChild(fragment);
    this.#end = end;
    return true;
  }
}
