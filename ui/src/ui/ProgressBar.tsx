const MIN_FILL = 0.02;

export function ProgressBar({ fraction, percent }: { fraction: number; percent: number }) {
  const width = Math.max(MIN_FILL, Math.min(1, fraction)) * 100;
  return (
    <div class="bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
      <div class="bar-fill" style={{ width: `${width}%` }} />
    </div>
  );
}
