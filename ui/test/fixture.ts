import { errorText } from '../src/ipc';
import { createSetup, type SetupDeps } from '../src/model/setup';

export interface FakeOptions {
  answers?: Record<string, unknown>;
  /** Command → rejection reason. */
  fail?: Record<string, unknown>;
  /** Commands whose answer the test gives by hand. */
  hold?: string[];
  /**
   * How far the frame-budget clock moves each time it is read. Zero (the
   * default) stops it, so every frame applies all that is queued.
   */
  frameClockStep?: number;
}

/** The stores wired to a fake bridge, a hand-driven clock and hand-driven frames. */
export function fakeSetup(options: FakeOptions = {}) {
  const answers: Record<string, unknown> = {
    get_log_path: 'C:\\home\\logs\\installer.log',
    get_tallow_home: 'C:\\home',
    get_mode: 'install',
    ...options.answers,
  };
  const calls: { cmd: string; args?: Record<string, unknown> }[] = [];
  const warnings: string[] = [];
  const held = new Map<string, { resolve(v: unknown): void; reject(e: unknown): void }>();
  const frames: (() => void)[] = [];
  const listeners = new Map<string, (payload: unknown) => void>();
  let clock = 10_000;
  let frameClock = 0;
  let timers: { due: number; callback(): void }[] = [];
  /** When each timer fired, by the clock. */
  const fired: number[] = [];

  const deps: SetupDeps = {
    invoke(cmd, args) {
      calls.push(args === undefined ? { cmd } : { cmd, args });
      if (options.hold?.includes(cmd)) return new Promise((resolve, reject) => held.set(cmd, { resolve, reject }));
      if (options.fail && cmd in options.fail) return Promise.reject(options.fail[cmd]);
      return Promise.resolve(answers[cmd] ?? null);
    },
    listen(channel, handler) {
      listeners.set(channel, handler);
      return () => listeners.delete(channel);
    },
    errorText,
    now: () => clock,
    warn: (message) => warnings.push(message),
    scheduleFrame: (callback) => frames.push(callback),
    frameClock: () => (frameClock += options.frameClockStep ?? 0),
    after(ms, callback) {
      const timer = { due: clock + ms, callback };
      timers.push(timer);
      return () => (timers = timers.filter((t) => t !== timer));
    },
  };
  const setup = createSetup(deps);

  return {
    setup,
    calls,
    warnings,
    held,
    listeners,
    fired,
    time: () => clock,
    pendingTimers: () => timers.length,
    /** Moves the clock on, firing the timers that fall due on the way, each at its own time. */
    advance(ms: number) {
      const end = clock + ms;
      for (;;) {
        const next = timers.reduce<(typeof timers)[number] | undefined>((a, t) => (!a || t.due < a.due ? t : a), undefined);
        if (!next || next.due > end) break;
        timers = timers.filter((t) => t !== next);
        clock = next.due;
        fired.push(clock);
        next.callback();
      }
      clock = end;
    },
    /** Delivers payloads as the bridge would, without running a frame. */
    deliver: (...payloads: unknown[]) => payloads.forEach((p) => listeners.get('bootstrap')!(p)),
    /** Runs the frames scheduled so far; returns how many there were. */
    runFrames: () => frames.splice(0).map((f) => f()).length,
    /** Delivers payloads and runs the frame that applies them. */
    emit(...payloads: unknown[]) {
      this.deliver(...payloads);
      this.runFrames();
    },
  };
}

export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

export const manifest = (...names: string[]) => ({
  type: 'manifest',
  stages: names.map((name) => ({ name, title: `Title of ${name}`, category: 'c', needs_user_input: false })),
  protocolVersion: 1,
});
export const stage = (name: string, state: string, extra: Record<string, unknown> = {}) => ({
  type: 'stage',
  name,
  state,
  ...extra,
});
export const log = (line: string, stream = 'stdout', stageName?: string) => ({
  type: 'log',
  line,
  stream,
  ...(stageName === undefined ? {} : { stage: stageName }),
});
