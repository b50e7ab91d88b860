import { batch, computed, effect, signal } from '@preact/signals';
import { announcement } from './announce';
import { appendLog, emptyRun, progressOf, reduceRun, type ReduceEnv } from './run';
import { EventQueue, type FrameScheduler } from './queue';
import type { Mode, Screen } from './types';

const isLog = (p: unknown): p is Record<string, unknown> =>
  typeof p === 'object' && p !== null && (p as { type?: unknown }).type === 'log';

const isManifest = (p: unknown): boolean =>
  typeof p === 'object' && p !== null && (p as { type?: unknown }).type === 'manifest';

/**
 * Marks the log payloads from `from` on that are followed, before any manifest
 * starts a new buffer, by at least `capacity` newer lines already queued: they
 * would be dropped before anyone could see them, so they need not be stored.
 * Entry `k` of the result is for `payloads[from + k]`.
 */
function doomedLines(payloads: readonly unknown[], from: number, capacity: number): Uint8Array {
  const doomed = new Uint8Array(payloads.length - from);
  let later = 0;
  for (let i = payloads.length - 1; i >= from; i--) {
    const payload = payloads[i];
    if (isLog(payload)) {
      if (later >= capacity) doomed[i - from] = 1;
      later++;
    } else if (isManifest(payload)) {
      later = 0;
    }
  }
  return doomed;
}

/** A tick lands this late after the second turns, so a timer firing a little early still sees it turned. */
const TICK_SLACK_MS = 5;

/** Items applied between two looks at the clock. */
const CLOCK_STRIDE = 64;

export interface SetupDeps {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(channel: string, handler: (payload: unknown) => void): () => void;
  errorText(err: unknown): string;
  now(): number;
  warn(message: string, detail?: unknown): void;
  scheduleFrame: FrameScheduler;
  /** The clock for the per-frame work budget; `now` when not given. */
  frameClock?(): number;
  /** Applies the colour theme; the first step of page start. */
  startTheme?(): void;
  /** Runs a callback once after `ms` milliseconds; returns a function that calls it off. */
  after?(ms: number, callback: () => void): () => void;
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
  /** Why the log folder could not be shown, until the next try or the next run. */
  const openLogsError = signal<string | null>(null);
  const detailsOpen = signal(false);
  /** Mode-specific screens wait for this: the mode, and in install mode a run already going, are known. */
  const ready = signal(false);
  /** The live region's text: one short sentence for the latest stage change or the run's end. */
  const announced = signal('');
  const cancelRequested = signal(false);
  /** The time the running clocks show; moved on by the tick and by every batch of events. */
  const now = signal(deps.now());
  /**
   * Moves on whenever lines are added to the run's buffer, which is filled in
   * place: views of the output watch it, the rest of the screen need not.
   */
  const logVersion = signal(0);

  const progress = computed(() => progressOf(run.value));
  const running = computed(() => run.value.status === 'running');
  /** The progress screen of a run whose stages are not known yet. */
  const preparing = computed(
    () => screen.value === 'progress' && !run.value.hasManifest && (run.value.status === 'idle' || running.value),
  );
  /** Cancel reaches the run from its start, before the manifest too. */
  const cancellable = computed(() => running.value || preparing.value);

  const env: ReduceEnv = { now: deps.now, warn: deps.warn };

  function nextScreen(current: Screen, type: unknown): Screen {
    if (type === 'manifest') return 'progress';
    if (type === 'complete' && mode.value === 'install') return 'success';
    if (type === 'failed') return 'failure';
    return current;
  }

  /**
   * Applies queued payloads in arrival order, from `from` on, until the frame's
   * time is up, then publishes the outcome once. Log lines, the bulk of any
   * flood, go straight into the run's buffer; lines that newer queued lines
   * would push out are only counted. Returns the index of the first payload
   * left for the next frame.
   */
  function applyEvents(payloads: readonly unknown[], from: number, outOfTime: () => boolean): number {
    let current = run.value;
    let target = screen.value;
    let linesAdded = false;
    const said: string[] = [];
    const context = { mode: mode.value, cancelRequested: cancelRequested.value };
    const doomed = doomedLines(payloads, from, current.logs.capacity);
    let i = from;
    let nextLook = from + CLOCK_STRIDE;
    while (i < payloads.length) {
      if (i >= nextLook) {
        if (outOfTime()) break;
        nextLook = i + CLOCK_STRIDE;
      }
      const payload = payloads[i];
      if (doomed[i - from]) {
        let end = i + 1;
        while (end < payloads.length && doomed[end - from]) end++;
        current.logs.skip(end - i);
        linesAdded = true;
        i = end;
        continue;
      }
      i++;
      try {
        if (isLog(payload)) {
          appendLog(current.logs, payload);
          linesAdded = true;
          continue;
        }
        const next = reduceRun(current, payload, env);
        if (next === current) continue;
        const sentence = announcement(current, next, payload, context);
        if (sentence !== null) said.push(sentence);
        current = next;
        target = nextScreen(target, (payload as { type?: unknown }).type);
      } catch (err) {
        deps.warn('bootstrap event could not be applied', err);
      }
    }
    batch(() => {
      // The output holds what went wrong: the failure screen opens it at its last lines.
      if (target === 'failure' && screen.value !== 'failure' && current.logs.length > 0) detailsOpen.value = true;
      run.value = current;
      screen.value = target;
      now.value = deps.now();
      if (linesAdded) logVersion.value++;
      if (said.length > 0) announced.value = said.join(' ');
    });
    return i;
  }

  const queue = new EventQueue<unknown>(applyEvents, deps.scheduleFrame, deps.frameClock ?? deps.now);

  const quietly = (cmd: string) => (err: unknown) => deps.warn(`${cmd} failed`, err);

  function beginRun(): void {
    // Events already received belong to the previous run: apply them before it is replaced.
    queue.flush();
    batch(() => {
      run.value = emptyRun();
      launching.value = false;
      launchError.value = null;
      openLogsError.value = null;
      cancelRequested.value = false;
      // What was said belongs to the previous run too: a screen reader must not hear its failure again.
      announced.value = '';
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
    cancelRequested.value = true;
    deps.invoke('cancel_bootstrap').catch(quietly('cancel_bootstrap'));
  }

  function openLogs(): void {
    openLogsError.value = null;
    deps.invoke('open_log_dir').catch((err) => {
      deps.warn('open_log_dir failed', err);
      openLogsError.value = deps.errorText(err);
    });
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
    else await pickUp();
    ready.value = true;
  }

  /**
   * A page loaded again while the native side works on (or has finished) a run
   * shows that run rather than a fresh welcome screen. Events already received
   * speak for themselves and win.
   */
  async function pickUp(): Promise<void> {
    let status: unknown;
    try {
      status = await deps.invoke('get_bootstrap_status');
    } catch (err) {
      deps.warn('get_bootstrap_status failed', err);
      return;
    }
    if (typeof status !== 'object' || status === null) return;
    const { running: going, completed, install_root: root, last_error: lastError } = status as Record<string, unknown>;
    queue.flush();
    const current = run.value;
    if (current.status !== 'idle' || current.hasManifest) return;
    if (going === true) {
      batch(() => {
        run.value = { ...current, status: 'running', resumed: true };
        screen.value = 'progress';
      });
      return;
    }
    // A run that ended is only shown while the user has not started a new one meanwhile.
    if (screen.value !== 'welcome') return;
    batch(() => {
      if (completed === true && typeof root === 'string') {
        run.value = { ...current, status: 'completed', installRoot: root };
        screen.value = 'success';
      } else if (typeof lastError === 'string') {
        run.value = { ...current, status: 'failed', error: lastError };
        screen.value = 'failure';
      }
    });
  }

  /** When the running stage started, if one runs: its clock turns over at whole seconds from then. */
  const tickAnchor = computed(() => {
    const r = run.value;
    if (r.status !== 'running' || r.currentStage === null) return null;
    const stage = r.stages.get(r.currentStage);
    return stage?.state === 'running' ? (stage.startedAt ?? null) : null;
  });

  // The running clock advances once a second while a run is running, each tick
  // just after the running stage's next whole second, so the label is never a
  // second behind.
  let stopTicking: (() => void) | undefined;
  const disposeTicker = effect(() => {
    const active = running.value;
    const anchor = tickAnchor.value;
    stopTicking?.();
    stopTicking = undefined;
    if (!active || !deps.after) return;
    const after = deps.after;
    const schedule = () => {
      const into = anchor === null ? 0 : (((deps.now() - anchor) % 1000) + 1000) % 1000;
      stopTicking = after(1000 - into + TICK_SLACK_MS, () => {
        now.value = deps.now();
        schedule();
      });
    };
    schedule();
  });

  return {
    screen,
    mode,
    logPath,
    home,
    run,
    launching,
    launchError,
    openLogsError,
    detailsOpen,
    ready,
    announced,
    cancelRequested,
    now,
    logVersion,
    progress,
    running,
    preparing,
    cancellable,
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
    /** Payloads received but not applied yet. */
    queuedEvents: () => queue.size,
    dispose: () => {
      disposeTicker();
      stopTicking?.();
    },
  };
}

export type Setup = ReturnType<typeof createSetup>;
