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
