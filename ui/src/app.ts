import { errorText, invoke, listen } from './ipc';
import { createSetup } from './model/setup';
import { nextFrame } from './model/queue';
import { startTheme } from './theme';

export const app = createSetup({
  invoke,
  listen,
  errorText,
  now: () => performance.now(),
  warn: (message, detail) => console.warn(message, detail),
  scheduleFrame: nextFrame,
  startTheme,
  after: (ms, callback) => {
    const id = setTimeout(callback, ms);
    return () => clearTimeout(id);
  },
});
