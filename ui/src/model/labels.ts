import type { StageView } from './types';

const pad2 = (n: number) => String(n).padStart(2, '0');

/** Elapsed time of a running stage: "42s", "1:15", "1:02:05". */
export function formatClock(elapsedMs: number): string {
  const total = Math.floor(Math.max(0, elapsedMs) / 1000);
  if (total < 60) return `${total}s`;
  const s = total % 60;
  const m = Math.floor(total / 60) % 60;
  const h = Math.floor(total / 3600);
  return h === 0 ? `${m}:${pad2(s)}` : `${h}:${pad2(m)}:${pad2(s)}`;
}

/**
 * A finished stage's duration: "999ms", "1.5s", "1m 1s", "1h 2m". Each unit is
 * chosen after rounding, so a value that rounds up to a full minute or hour
 * carries into the next unit instead of showing 60 in the seconds place.
 */
export function formatDuration(ms: number): string {
  const wholeMs = Math.round(Math.max(0, ms));
  if (wholeMs < 1000) return `${wholeMs}ms`;
  const tenths = Math.round(wholeMs / 100);
  if (tenths < 600) return `${(tenths / 10).toFixed(1)}s`;
  const seconds = Math.round(wholeMs / 1000);
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
  const minutes = Math.floor(seconds / 60);
  return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
}

export function stageTimeLabel(stage: StageView, now: number): string | null {
  if (stage.state === 'running' && stage.startedAt !== undefined) return formatClock(now - stage.startedAt);
  if (stage.durationMs !== undefined && stage.state !== 'failed') return formatDuration(stage.durationMs);
  return null;
}
