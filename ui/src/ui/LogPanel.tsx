import { effect } from '@preact/signals';
import { memo } from 'preact/compat';
import { useEffect, useRef } from 'preact/hooks';
import { app } from '../app';
import { LogRenderer } from './logRenderer';

function LineCount() {
  return <span class="log-count">{app.run.value.logs.length} lines</span>;
}

/** The rows are kept by LogRenderer, not by the component tree, so this panel renders once. */
export const LogPanel = memo(function LogPanel() {
  const scrollRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const renderer = new LogRenderer(listRef.current!);
    const scroller = scrollRef.current!;
    let first = true;
    return effect(() => {
      if (!renderer.sync(app.run.value.logs)) return;
      scroller.scrollTo({ top: scroller.scrollHeight, behavior: first ? 'instant' : 'smooth' });
      first = false;
    });
  }, []);

  return (
    <section class="log-panel" id="live-output" aria-labelledby="live-output-title">
      <header class="log-head">
        <h2 id="live-output-title">Live output</h2>
        <LineCount />
      </header>
      <div class="log-scroll" ref={scrollRef} tabIndex={0} aria-label="Output lines">
        <div class="log-list" ref={listRef} />
      </div>
    </section>
  );
});
