import { LoaderCircle } from 'lucide-preact';
import { useEffect, useRef } from 'preact/hooks';
import { FOCUS_DEFAULT } from './focus';

interface Props {
  label: string;
  onClick(): void;
  loading?: boolean;
  disabled?: boolean;
  /** The screen's focus target: focused when it opens. */
  autoFocus?: boolean;
}

export function BracketButton({ label, onClick, loading = false, disabled = false, autoFocus = false }: Props) {
  const ref = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (autoFocus) ref.current?.focus();
  }, [autoFocus]);
  return (
    <button
      ref={ref}
      type="button"
      class="bracket-btn"
      // Not the disabled attribute: that would take focus away from the button while it waits.
      aria-disabled={disabled}
      aria-busy={loading}
      onClick={() => {
        if (!disabled) onClick();
      }}
      {...(autoFocus ? { [FOCUS_DEFAULT]: '' } : {})}
    >
      <span class="bracket" aria-hidden="true">[</span>
      {loading && <LoaderCircle class="spin" size={14} aria-hidden="true" />}
      <span class="bracket-label">{label}</span>
      <span class="bracket" aria-hidden="true">]</span>
    </button>
  );
}
