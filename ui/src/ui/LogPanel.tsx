import { effect } from '@preact/signals';
import { memo } from 'preact/compat';
import { useEffect, useRef } from 'preact/hooks';
import { app } from '../app';
import { LogRenderer } from './logRenderer';

function LineCount() {
  void app.logVersion.value; // the buffer fills in place: this is what changes
  return <span class="log-count">{app.run.value.logs.length} lines</span>;
}

const calm = typeof matchMedia === 'function' ? matchMedia('(prefers-reduced-motion: reduce)') : undefined;

/**
 * The rows are kept by LogRenderer, not by the component tree, so this panel
 * renders once. It opens at the last lines. For assistive technology it is a
 * log a person can move into and read; it does not speak each new line.
 */
export const LogPanel = memo(function LogPanel() {
  const scrollRef = useRef<HTMLDivElement>(null);
  const spacerRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const scroller = scrollRef.current!;
    const renderer = new LogRenderer(scroller, spacerRef.current!);
    const redraw = () => renderer.draw();
    scroller.addEventListener('scroll', redraw, { passive: true });
    const resize = new ResizeObserver(redraw);
    resize.observe(scroller);
    let first = true;
    const dispose = effect(() => {
      void app.logVersion.value;
      if (!renderer.sync(app.run.value.logs) && !first) return;
      // Glide over a few new lines; jump when a burst has left the view far behind.
      const distance = scroller.scrollHeight - scroller.clientHeight - scroller.scrollTop;
      const jump = first || distance > scroller.clientHeight * 2 || (calm?.matches ?? false);
      scroller.scrollTo({ top: scroller.scrollHeight, behavior: jump ? 'instant' : 'smooth' });
      first = false;
    });
    return () => {
      dispose();
      resize.disconnect();
      scroller.removeEventListener('scroll', redraw);
    };
  }, []);

  return (
    <section class="log-panel" id="live-output" aria-labelledby="live-output-title">
      <header class="log-head">
        <h2 id="live-output-title">Live output</h2>
        <LineCount />
      </header>
      <div
        class="log-scroll"
        ref={scrollRef}
        tabIndex={0}
        role="log"
        aria-live="off"
        aria-labelledby="live-output-title"
      >
        <div class="log-list" ref={spacerRef} />
      </div>
    </section>
  );
});
