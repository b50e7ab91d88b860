import { useEffect } from 'preact/hooks';

/** Each screen marks the element that takes focus when it opens. */
export const FOCUS_DEFAULT = 'data-focus-default';

export function focusDefault(): void {
  document.querySelector<HTMLElement>(`[${FOCUS_DEFAULT}]`)?.focus();
}

/**
 * When the focused control leaves the page (a screen changes, Cancel goes away
 * at the end of a run), focus goes to the current screen's own focus target
 * instead of falling back to the body.
 */
export function useFocusKeeper(): void {
  useEffect(() => {
    let last: Element | null = null;
    const onFocusIn = (e: FocusEvent) => (last = e.target as Element);
    const observer = new MutationObserver(() => {
      const active = document.activeElement;
      if (last && !last.isConnected && (active === null || active === document.body)) {
        last = null;
        focusDefault();
      }
    });
    document.addEventListener('focusin', onFocusIn);
    observer.observe(document.body, { childList: true, subtree: true });
    return () => {
      document.removeEventListener('focusin', onFocusIn);
      observer.disconnect();
    };
  }, []);
}

/** Focuses the screen's focus target once the screen is in the page. */
export function useFocusDefaultOnMount(): void {
  useEffect(focusDefault, []);
}

const TABBABLE = 'button, [href], input, select, textarea, [tabindex]';

/** The page's Tab stops in order: enabled, shown, and not taken out of the order. */
function tabStops(): HTMLElement[] {
  return [...document.querySelectorAll<HTMLElement>(TABBABLE)].filter(
    (el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled && el.getClientRects().length > 0,
  );
}

/**
 * Tab goes round the page's own controls: past the last one it comes back to
 * the first (Shift+Tab the other way), so focus never rests outside the page
 * where no ring can show it.
 */
export function useTabCycle(): void {
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey) return;
      const stops = tabStops();
      if (stops.length === 0) return;
      const active = document.activeElement;
      const lost = active === null || active === document.body;
      const edge = e.shiftKey ? stops[0] : stops[stops.length - 1];
      // From anywhere else (a control, the focused heading) the browser finds the next stop itself.
      if (active !== edge && !lost) return;
      e.preventDefault();
      (e.shiftKey ? stops[stops.length - 1] : stops[0]).focus();
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, []);
}
