import { useLayoutEffect, useRef, useState } from 'preact/hooks';

const MEASURE_PX = 100;

function remPx(): number {
  return parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
}

interface Props {
  text: string;
  /** Size limits in rem. */
  min: number;
  max: number;
  tone?: 'mid' | 'destructive';
}

/**
 * A one-line display title scaled to fill its container. An invisible copy at
 * a fixed size measures the text; the visible copy gets the proportional size.
 */
export function Wordmark({ text, min, max, tone = 'mid' }: Props) {
  const boxRef = useRef<HTMLDivElement>(null);
  const measureRef = useRef<HTMLSpanElement>(null);
  const [size, setSize] = useState<number | null>(null);

  useLayoutEffect(() => {
    const box = boxRef.current!;
    const measure = measureRef.current!;
    let alive = true;
    const fit = () => {
      if (!alive) return;
      const rem = remPx();
      const natural = measure.getBoundingClientRect().width;
      const wanted = natural > 0 ? (box.clientWidth / natural) * MEASURE_PX : max * rem;
      setSize(Math.min(max * rem, Math.max(min * rem, wanted)));
    };
    fit();
    const observer = new ResizeObserver(fit);
    observer.observe(box);
    // The display face arrives after the first layout; measure again once it is in.
    document.fonts?.load(`700 ${MEASURE_PX}px Collapse`, text).then(fit, () => {});
    return () => {
      alive = false;
      observer.disconnect();
    };
  }, [text, min, max]);

  return (
    <div class={`wordmark-box wordmark--${tone}`} ref={boxRef}>
      {/* A box of no size that clips its copy, so the copy, wider than the page, never makes it scroll. */}
      <span class="wordmark-measure" aria-hidden="true">
        <span class="wordmark" ref={measureRef} style={{ fontSize: `${MEASURE_PX}px` }}>
          {text}
        </span>
      </span>
      <h1 class="wordmark" style={{ fontSize: size === null ? `${min}rem` : `${size}px` }}>
        {text}
      </h1>
    </div>
  );
}
