import { useEffect, useRef } from 'preact/hooks';
import { guidePath, particle, pulse, PARTICLES, STROKE } from './spinnerMath';

const SVG = 'http://www.w3.org/2000/svg';

/** The system's reduced-motion setting, read on every frame so a change takes effect at once. */
const calm = typeof matchMedia === 'function' ? matchMedia('(prefers-reduced-motion: reduce)') : undefined;

/**
 * A particle loop. It redraws by setting attributes on its own nodes every
 * frame, outside the component tree, so it never costs a render.
 */
export function Spinner({ size = 40 }: { size?: number }) {
  const svgRef = useRef<SVGSVGElement>(null);

  useEffect(() => {
    const svg = svgRef.current!;
    const guide = document.createElementNS(SVG, 'path');
    guide.setAttribute('fill', 'none');
    guide.setAttribute('stroke', 'currentColor');
    guide.setAttribute('stroke-opacity', '0.1');
    guide.setAttribute('stroke-width', String(STROKE));
    guide.setAttribute('stroke-linecap', 'round');
    guide.setAttribute('stroke-linejoin', 'round');
    svg.appendChild(guide);
    const dots: SVGCircleElement[] = [];
    for (let i = 0; i < PARTICLES; i++) {
      const dot = document.createElementNS(SVG, 'circle');
      dot.setAttribute('fill', 'currentColor');
      svg.appendChild(dot);
      dots.push(dot);
    }

    const seed = Math.random();
    let first: number | undefined;
    let frame = 0;
    let still = false;
    const draw = (time: number) => {
      first ??= time;
      // With reduced motion the loop holds still: the row's clock still shows it is alive.
      const reduce = calm?.matches ?? false;
      if (reduce && still) {
        frame = requestAnimationFrame(draw);
        return;
      }
      still = reduce;
      const elapsed = time - first;
      const p = pulse(elapsed, seed);
      guide.setAttribute('d', guidePath(p));
      for (let i = 0; i < PARTICLES; i++) {
        const { x, y, opacity, radius } = particle(i, elapsed, seed, p);
        const dot = dots[i]!;
        dot.setAttribute('cx', x.toFixed(2));
        dot.setAttribute('cy', y.toFixed(2));
        dot.setAttribute('r', radius.toFixed(2));
        dot.setAttribute('fill-opacity', opacity.toFixed(3));
      }
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
    return () => {
      cancelAnimationFrame(frame);
      svg.replaceChildren();
    };
  }, []);

  return (
    <svg
      ref={svgRef}
      class="spinner"
      role="status"
      aria-label="Loading"
      viewBox="0 0 100 100"
      width={size}
      height={size}
    />
  );
}
