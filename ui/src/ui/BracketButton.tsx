import { LoaderCircle } from 'lucide-preact';
import { useEffect, useRef } from 'preact/hooks';

interface Props {
  label: string;
  onClick(): void;
  loading?: boolean;
  disabled?: boolean;
  autoFocus?: boolean;
}

export function BracketButton({ label, onClick, loading = false, disabled = false, autoFocus = false }: Props) {
  const ref = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (autoFocus) ref.current?.focus();
  }, [autoFocus]);
  return (
    <button ref={ref} type="button" class="bracket-btn" disabled={disabled} aria-busy={loading} onClick={onClick}>
      <span class="bracket" aria-hidden="true">[</span>
      {loading && <LoaderCircle class="spin" size={14} aria-hidden="true" />}
      <span class="bracket-label">{label}</span>
      <span class="bracket" aria-hidden="true">]</span>
    </button>
  );
}
