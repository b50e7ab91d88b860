import { invoke, listen } from './ipc';

export type Theme = 'light' | 'dark';

const isTheme = (v: unknown): v is Theme => v === 'light' || v === 'dark';

export function applyTheme(theme: Theme, root: HTMLElement = document.documentElement): void {
  const dark = theme === 'dark';
  root.classList.toggle('dark', dark);
  root.style.colorScheme = dark ? 'dark' : '';
}

/**
 * Starts from the system preference at once (no flash of the wrong colours),
 * then lets the window's own theme decide and follows its changes. When the
 * window can't be asked, the system preference is followed instead.
 */
export function startTheme(): void {
  const query = window.matchMedia('(prefers-color-scheme: dark)');
  applyTheme(query.matches ? 'dark' : 'light');
  const followSystem = () => query.addEventListener('change', (e) => applyTheme(e.matches ? 'dark' : 'light'));
  invoke('plugin:window|theme').then(
    (theme) => {
      if (isTheme(theme)) applyTheme(theme);
      try {
        listen('plugin:window|theme-changed', (next) => {
          if (isTheme(next)) applyTheme(next);
        });
      } catch {
        followSystem();
      }
    },
    followSystem,
  );
}
