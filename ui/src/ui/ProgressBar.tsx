const MIN_FILL = 0.02;

interface Props {
  fraction: number;
  percent: number;
  /** The id of the text that names the bar ("2 of 4 steps complete"). */
  labelledBy: string;
  /** No value while the stages are not known yet. */
  indeterminate?: boolean;
}

export function ProgressBar({ fraction, percent, labelledBy, indeterminate = false }: Props) {
  const width = Math.max(MIN_FILL, Math.min(1, fraction)) * 100;
  return (
    <div
      class="bar"
      role="progressbar"
      aria-labelledby={labelledBy}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={indeterminate ? undefined : percent}
    >
      <div class="bar-fill" style={{ width: `${width}%` }} />
    </div>
  );
}
