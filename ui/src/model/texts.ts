import type { Mode } from './types';

/** Texts shown on screen and spoken by the live region alike. */
export const failureTitle = (mode: Mode) => (mode === 'update' ? 'Update didn’t finish' : 'Install didn’t finish');

export const failureFallback = (mode: Mode) =>
  mode === 'update' ? 'Something went wrong during the update.' : 'Something went wrong during installation.';
