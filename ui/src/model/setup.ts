import { batch, computed, effect, signal } from '@preact/signals';
import { emptyRun, progressOf, reduceRun, type ReduceEnv } from './run';
import { EventQueue, type FrameScheduler } from './queue';
import type { Mode, Screen } from './types';

export interface SetupDeps {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(channel: string, handler: (payload: unknown) => void): () => void;
  errorText(err: unknown): string;
  now(): number;
  warn(message: string, detail?: unknown): void;
  scheduleFrame: FrameScheduler;
  /** Applies the colour theme; the first step of page start. */
  startTheme?(): void;
  /** Repeats a callback about once a second; returns a stop function. */
  every?(ms: number, callback: () => void): () => void;
}

export const START_BOOTSTRAP_ARGS = {
  args: { commit: null, branch: null, include_desktop: true, tallow_home: null },
} as const;

/** The stores and actions of the setup screens. */
export function createSetup(deps: SetupDeps) {
  const screen = signal<Screen>('welcome');
  const mode = signal<Mode>('install');
  const logPath = signal<string | null>(null);
  const home = signal<string | null>(null);
  const run = signal(emptyRun());
  const launching = signal(false);
  const launchError = signal<string | null>(null);
  const detailsOpen = signal(false);
  const now = signal(deps.now());

  const progress = computed(() => progressOf(run.value));
  const running = computed(() => run.value.status === 'running');

  const env: ReduceEnv = { now: deps.now, warn: deps.warn };

  function handleEvent(payload: unknown): void {
    const next = reduceRun(run.value, payload, env);
    if (next === run.value) return;
    run.value = next;
    const type = (payload as { type?: unknown }).type;
    if (type === 'manifest') screen.value = 'progress';
    else if (type === 'complete' && mode.value === 'install') screen.value = 'success';
    else if (type === 'failed') screen.value = 'failure';
  }

  function handleEvents(payloads: unknown[]): void {
    batch(() => {
      for (const payload of payloads) {
        try {
          handleEvent(payload);
        } catch (err) {
          deps.warn('bootstrap event could not be applied', err);
        }
      }
    });
  }

  const queue = new EventQueue<unknown>(handleEvents, deps.scheduleFrame);

  const quietly = (cmd: string) => (err: unknown) => deps.warn(`${cmd} failed`, err);

  function beginRun(): void {
    // Events already received belong to the previous run: apply them before it is replaced.
    queue.flush();
    batch(() => {
      run.value = emptyRun();
      launching.value = false;
      launchError.value = null;
      now.value = deps.now();
      screen.value = 'progress';
    });
  }

  function startInstall(): void {
    beginRun();
    deps.invoke('start_bootstrap', START_BOOTSTRAP_ARGS).catch(quietly('start_bootstrap'));
  }

  function startUpdate(): void {
    beginRun();
    deps.invoke('start_update').catch(quietly('start_update'));
  }

  function retry(): void {
    if (mode.value === 'update') startUpdate();
    else startInstall();
  }

  function cancel(): void {
    deps.invoke('cancel_bootstrap').catch(quietly('cancel_bootstrap'));
  }

  function openLogs(): void {
    deps.invoke('open_log_dir').catch(quietly('open_log_dir'));
  }

  async function launch(): Promise<void> {
    if (launching.value) return;
    launchError.value = null;
    const installRoot = run.value.installRoot;
    if (!installRoot) {
      launchError.value = 'no install root';
      return;
    }
    launching.value = true;
    try {
      await deps.invoke('launch_tallow_desktop', { installRoot });
      // Success ends the process from the native side; the button stays disabled until then.
    } catch (err) {
      batch(() => {
        launchError.value = deps.errorText(err);
        launching.value = false;
      });
    }
  }

  let started = false;
  async function pageStart(): Promise<void> {
    if (started) return;
    started = true;
    deps.startTheme?.();
    try {
      const [path, tallowHome, currentMode] = await Promise.all([
        deps.invoke('get_log_path'),
        deps.invoke('get_tallow_home'),
        deps.invoke('get_mode'),
      ]);
      batch(() => {
        logPath.value = typeof path === 'string' ? path : null;
        home.value = typeof tallowHome === 'string' ? tallowHome : null;
        mode.value = currentMode === 'update' ? 'update' : 'install';
      });
    } catch (err) {
      deps.warn('failed to fetch installer paths', err);
    }
    try {
      deps.listen('bootstrap', (payload) => queue.push(payload));
    } catch (err) {
      deps.warn('could not subscribe to bootstrap events', err);
    }
    if (mode.value === 'update') startUpdate();
  }

  // The running clocks advance once a second, and only while a run is running.
  let stopTicking: (() => void) | undefined;
  const disposeTicker = effect(() => {
    const active = running.value;
    stopTicking?.();
    stopTicking = undefined;
    if (active && deps.every) {
      stopTicking = deps.every(1000, () => {
        now.value = deps.now();
      });
    }
  });

  return {
    screen,
    mode,
    logPath,
    home,
    run,
    launching,
    launchError,
    detailsOpen,
    now,
    progress,
    running,
    pageStart,
    startInstall,
    startUpdate,
    retry,
    cancel,
    launch,
    openLogs,
    /** Takes one payload from the "bootstrap" channel; it is applied with the next frame's batch. */
    receive: (payload: unknown) => queue.push(payload),
    flushEvents: () => queue.flush(),
    handleEvents,
    dispose: () => {
      disposeTicker();
      stopTicking?.();
    },
  };
}

export type Setup = ReturnType<typeof createSetup>;
