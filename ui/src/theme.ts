import { invoke, listen } from './ipc';

export type Theme = 'light' | 'dark';

const THEME_PENDING = 'theme-pending';

const isTheme = (v: unknown): v is Theme => v === 'light' || v === 'dark';

export function applyTheme(theme: Theme, root: HTMLElement = document.documentElement): void {
  const dark = theme === 'dark';
  root.classList.toggle('dark', dark);
  // Not while the page paints no background of its own: with a dark scheme the engine fills
  // that transparency with its own dark grey instead of the window's colour.
  root.style.colorScheme = dark && !root.classList.contains(THEME_PENDING) ? 'dark' : '';
}

/**
 * Starts from the system preference at once, then lets the window's own theme
 * decide and follows its changes. When the window can't be asked, the system
 * preference is followed instead. Until the window has answered, the page
 * paints no background of its own: the window already shows its theme's
 * colour, and the system preference the page sees may differ from it.
 */
export function startTheme(root: HTMLElement = document.documentElement): void {
  const query = window.matchMedia('(prefers-color-scheme: dark)');
  root.classList.add(THEME_PENDING);
  applyTheme(query.matches ? 'dark' : 'light', root);
  const settled = () => {
    root.classList.remove(THEME_PENDING);
    applyTheme(root.classList.contains('dark') ? 'dark' : 'light', root);
  };
  const followSystem = () => {
    settled();
    query.addEventListener('change', (e) => applyTheme(e.matches ? 'dark' : 'light', root));
  };
  invoke('plugin:window|theme').then(
    (theme) => {
      if (isTheme(theme)) applyTheme(theme, root);
      settled();
      try {
        listen('plugin:window|theme-changed', (next) => {
          if (isTheme(next)) applyTheme(next, root);
        });
      } catch {
        followSystem();
      }
    },
    followSystem,
  );
}
