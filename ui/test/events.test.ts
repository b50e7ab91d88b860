import { describe, expect, it } from 'vitest';
import { LOG_CAP } from '../src/model/logs';
import { fakeSetup, log, manifest, settle, stage } from './fixture';

async function started(mode: 'install' | 'update' = 'install') {
  const f = fakeSetup({ answers: { get_mode: mode } });
  await f.setup.pageStart();
  return f;
}

function snapshot(f: Awaited<ReturnType<typeof started>>) {
  const { setup } = f;
  const run = setup.run.value;
  return {
    screen: setup.screen.value,
    status: run.status,
    states: Object.fromEntries(run.stageOrder.map((n) => [n, run.stages.get(n)!.state])),
    currentStage: run.currentStage,
    installRoot: run.installRoot,
    error: run.error,
    lines: run.logs.toArray().map((e) => e.line),
    lineCount: run.logs.length,
    progress: setup.progress.value,
  };
}

describe('event sequences', () => {
  it.each([
    {
      name: 'manifest opens the progress screen with every stage waiting',
      events: [manifest('a', 'b')],
      expected: { screen: 'progress', status: 'running', states: { a: null, b: null }, currentStage: null },
    },
    {
      name: 'running, then succeeded',
      events: [manifest('a', 'b'), stage('a', 'running'), stage('a', 'succeeded', { durationMs: 5 })],
      expected: { states: { a: 'succeeded', b: null }, currentStage: 'a', progress: { done: 1, total: 2, fraction: 0.5, percent: 50 } },
    },
    {
      name: 'skipped and failed stages count as done',
      events: [manifest('a', 'b', 'c'), stage('a', 'skipped'), stage('b', 'failed', { error: 'boom' })],
      expected: { progress: { done: 2, total: 3, fraction: 2 / 3, percent: 67 } },
    },
    {
      name: 'zero stages: nothing to do, 0 %',
      events: [manifest()],
      expected: { status: 'running', progress: { done: 0, total: 0, fraction: 0, percent: 0 } },
    },
    {
      name: 'complete in install mode shows success',
      events: [manifest('a'), stage('a', 'running'), { type: 'complete', installRoot: 'C:\\root', marker: null }],
      expected: { screen: 'success', status: 'completed', installRoot: 'C:\\root', currentStage: null },
    },
    {
      name: 'failed shows failure with the error',
      events: [manifest('a'), stage('a', 'running'), { type: 'failed', stage: 'a', error: 'exit Some(1)' }],
      expected: { screen: 'failure', status: 'failed', error: 'exit Some(1)', currentStage: null },
    },
    {
      name: 'failed before any manifest still reaches the failure screen',
      events: [{ type: 'failed', error: 'claim held' }],
      expected: { screen: 'failure', status: 'failed', error: 'claim held' },
    },
    {
      name: 'a new manifest clears the previous run',
      events: [manifest('a'), log('old'), { type: 'failed', error: 'x' }, manifest('b')],
      expected: { screen: 'progress', status: 'running', states: { b: null }, error: null, lines: [] },
    },
    {
      name: 'lines before the manifest are kept until it arrives',
      events: [log('[bootstrap] resolving script'), log('warning', 'stderr')],
      expected: { screen: 'welcome', status: 'idle', lines: ['[bootstrap] resolving script', 'warning'] },
    },
    {
      name: 'unknown types and malformed payloads change nothing',
      events: [manifest('a'), { type: 'progress' }, null, 'text', 42, stage('a', 'paused'), { type: 'manifest', stages: 'x' }],
      expected: { states: {}, status: 'running' },
    },
  ])('$name', async ({ events, expected }) => {
    const f = await started();
    f.emit(...events);
    expect(snapshot(f)).toMatchObject(expected);
  });

  it('complete in update mode stays on the progress screen', async () => {
    const f = await started('update');
    f.emit(manifest('handoff'), stage('handoff', 'running'), { type: 'complete', installRoot: 'C:\\r', marker: null });
    expect(snapshot(f)).toMatchObject({ screen: 'progress', status: 'completed' });
  });

  it('warns about and ignores a stage that is not in the manifest', async () => {
    const f = await started();
    f.emit(manifest('a'), stage('ghost', 'running'));
    expect(f.warnings).toContain('stage event for unknown stage');
    expect(f.setup.run.value.stages.has('ghost')).toBe(false);
    expect(f.setup.run.value.currentStage).toBeNull();
  });

  it('keeps the first running time and takes duration and error as sent', async () => {
    const f = await started();
    f.emit(manifest('a'), stage('a', 'running'));
    const firstSeen = f.setup.run.value.stages.get('a')!.startedAt;
    f.advance(5000);
    f.emit(stage('a', 'running'), stage('a', 'failed', { durationMs: 5000, error: 'bad' }));
    expect(f.setup.run.value.stages.get('a')).toMatchObject({ state: 'failed', startedAt: firstSeen, durationMs: 5000, error: 'bad' });
    f.emit(stage('a', 'succeeded'));
    const after = f.setup.run.value.stages.get('a')!;
    expect(after.durationMs).toBeUndefined();
    expect(after.error).toBeUndefined();
    expect(f.setup.run.value.currentStage).toBe('a');
  });

  it('a stage name shaped like an object key is just a name', async () => {
    const f = await started();
    f.emit(manifest('__proto__', 'constructor'), stage('constructor', 'succeeded'), stage('toString', 'running'));
    const run = f.setup.run.value;
    expect(run.stageOrder.map((n) => [n, run.stages.get(n)!.state])).toEqual([
      ['__proto__', null],
      ['constructor', 'succeeded'],
    ]);
    expect(f.warnings).toEqual(['stage event for unknown stage']);
  });
});

describe('the log cap', () => {
  it('the 2001st line drops the first', async () => {
    const f = await started();
    f.emit(manifest('a'));
    f.emit(...Array.from({ length: LOG_CAP }, (_, i) => log(`line ${i}`)));
    expect(f.setup.run.value.logs.length).toBe(LOG_CAP);
    f.emit(log('line 2000', 'stderr', 'a'));
    const lines = f.setup.run.value.logs.toArray();
    expect(lines).toHaveLength(LOG_CAP);
    expect(lines[0]!.line).toBe('line 1');
    expect(lines.at(-1)).toEqual({ line: 'line 2000', stream: 'stderr', stage: 'a' });
  });

  it('keeps the newest lines in order across many frames and a flood in one', async () => {
    const f = await started();
    f.emit(manifest('a'));
    let n = 0;
    for (let frame = 0; frame < 7; frame++) f.emit(...Array.from({ length: 1500 }, () => log(`#${n++}`)));
    f.emit(...Array.from({ length: 25_000 }, () => log(`#${n++}`)));
    const lines = f.setup.run.value.logs.toArray().map((e) => e.line);
    expect(lines).toEqual(Array.from({ length: LOG_CAP }, (_, i) => `#${n - LOG_CAP + i}`));
  });
});

describe('batching', () => {
  it('a flood in one batch split by a new manifest keeps only the newest lines of the new run', async () => {
    const f = await started();
    const lines = (from: number, n: number) => Array.from({ length: n }, (_, i) => log(`#${from + i}`));
    f.emit(manifest('a'), ...lines(0, 5000), manifest('b'), ...lines(5000, 2500), stage('b', 'running'), ...lines(7500, 10));
    const kept = f.setup.run.value.logs.toArray().map((e) => e.line);
    expect(kept).toHaveLength(LOG_CAP);
    expect(kept[0]).toBe('#5510');
    expect(kept.at(-1)).toBe('#7509');
    expect(snapshot(f).states).toEqual({ b: 'running' });
  });

  it('work split across frames keeps the order and ends in the same state as one frame', async () => {
    const lines = (from: number, n: number, stream = 'stdout') =>
      Array.from({ length: n }, (_, i) => log(`#${from + i}`, stream, 'a'));
    const first = [manifest('a', 'b'), ...lines(0, 3000), stage('a', 'running'), ...lines(3000, 700, 'stderr'), stage('a', 'succeeded', { durationMs: 9 })];
    const second = [...lines(3700, 2500), manifest('c', 'd'), ...lines(6200, 1500), stage('c', 'running'), ...lines(7700, 900), { type: 'failed', stage: 'c', error: 'boom' }];
    const all = [...first, ...second];

    // What applying the first `count` payloads in a single frame gives.
    const appliedAtOnce = async (count: number) => {
      const ref = await started();
      ref.emit(...all.slice(0, count));
      return ref;
    };

    const f = fakeSetup({ frameClockStep: 1 });
    await f.setup.pageStart();
    f.deliver(...first);
    let delivered = first.length;
    let frames = 0;
    while (f.setup.queuedEvents() > 0 || delivered < all.length) {
      if (frames === 3) {
        f.deliver(...second);
        delivered = all.length;
      }
      const before = f.setup.queuedEvents();
      f.runFrames();
      frames++;
      expect(f.setup.queuedEvents()).toBeLessThan(before);

      // After every frame: exactly the applied prefix, except for lines that
      // newer queued lines push out anyway, which may be missing already.
      const applied = delivered - f.setup.queuedEvents();
      const ref = await appliedAtOnce(applied);
      const { lines: got, lineCount, ...state } = snapshot(f);
      const { lines: want, lineCount: _, ...wantState } = snapshot(ref);
      // What a view reads between frames: the count and every kept line by its number.
      const logs = f.setup.run.value.logs;
      expect(lineCount).toBe(got.length);
      expect(Array.from({ length: logs.length }, (_, k) => logs.bySeq(logs.start + k)?.line)).toEqual(got);
      expect(state).toEqual(wantState);
      expect(f.setup.run.value.logs.end).toBe(ref.setup.run.value.logs.end);
      expect(want.slice(want.length - got.length)).toEqual(got);
    }

    expect(frames).toBeGreaterThan(4);
    const whole = await appliedAtOnce(all.length);
    expect(snapshot(f)).toEqual(snapshot(whole));
    expect(f.setup.run.value.logs.toArray()).toEqual(whole.setup.run.value.logs.toArray());
    expect(snapshot(f)).toMatchObject({ screen: 'failure', error: 'boom', states: { c: 'running', d: null } });
    expect(snapshot(f).lines.at(-1)).toBe('#8599');
  });

  it('lines alone announce themselves through logVersion and leave the run view as it was', async () => {
    const f = await started();
    f.emit(manifest('a'));
    const view = f.setup.run.value;
    const version = f.setup.logVersion.value;
    f.emit(log('x'), log('y'));
    expect(f.setup.run.value).toBe(view);
    expect(f.setup.logVersion.value).toBeGreaterThan(version);
    expect(snapshot(f).lines).toEqual(['x', 'y']);
  });

  it('applies events only when the frame runs, all of them, in order', async () => {
    const f = await started();
    f.deliver(manifest('a'), stage('a', 'running'), log('x'));
    expect(f.setup.screen.value).toBe('welcome');
    f.runFrames();
    expect(snapshot(f)).toMatchObject({ screen: 'progress', states: { a: 'running' }, lines: ['x'] });
  });

  it('a retry applies what arrived before it, then starts clean', async () => {
    const f = await started();
    f.emit(manifest('a'));
    f.deliver(log('late'), { type: 'failed', error: 'first run' });
    f.setup.retry();
    expect(snapshot(f)).toMatchObject({ screen: 'progress', status: 'idle', states: {}, lines: [], error: null });
    f.runFrames();
    expect(snapshot(f)).toMatchObject({ screen: 'progress', status: 'idle' });
  });

  it('one bad payload does not stop the rest of its batch', async () => {
    const f = await started();
    f.emit(manifest('a'), { type: 'log', get line() { throw new Error('bad getter'); } }, stage('a', 'running'));
    expect(snapshot(f).states).toEqual({ a: 'running' });
  });
});

describe('page start', () => {
  it('sends the three queries together before anything else', async () => {
    const f = fakeSetup({ hold: ['get_log_path', 'get_tallow_home', 'get_mode'] });
    const start = f.setup.pageStart();
    expect(f.calls.map((c) => c.cmd)).toEqual(['get_log_path', 'get_tallow_home', 'get_mode']);
    expect(f.listeners.size).toBe(0);
    f.held.get('get_mode')!.resolve('update');
    f.held.get('get_tallow_home')!.resolve('C:\\h');
    f.held.get('get_log_path')!.resolve('C:\\h\\logs\\installer.log');
    await start;
    expect(f.setup.mode.value).toBe('update');
    expect(f.setup.logPath.value).toBe('C:\\h\\logs\\installer.log');
    expect(f.setup.home.value).toBe('C:\\h');
  });

  it('update mode subscribes, then starts the update at once', async () => {
    const f = fakeSetup({ answers: { get_mode: 'update' } });
    await f.setup.pageStart();
    expect(f.listeners.has('bootstrap')).toBe(true);
    expect(f.calls.map((c) => c.cmd).slice(3)).toEqual(['start_update']);
    expect(f.setup.screen.value).toBe('progress');
  });

  it('install mode asks once whether a run is already going, then waits for the button', async () => {
    const f = await started('install');
    expect(f.calls.map((c) => c.cmd).slice(3)).toEqual(['get_bootstrap_status']);
    expect(f.setup.screen.value).toBe('welcome');
    expect(f.setup.ready.value).toBe(true);
  });

  it('shows no screen until the mode has answered', async () => {
    const f = fakeSetup({ hold: ['get_mode'], answers: { get_mode: 'update' } });
    const start = f.setup.pageStart();
    expect(f.setup.ready.value).toBe(false);
    f.held.get('get_mode')!.resolve('update');
    await start;
    expect(f.setup.ready.value).toBe(true);
    expect(f.setup.screen.value).toBe('progress');
  });

  it.each(['get_mode', 'get_log_path', 'get_tallow_home'])(
    'when %s fails: a warning, install mode, no log path, no automatic update',
    async (failing) => {
      const f = fakeSetup({ answers: { get_mode: 'update' }, fail: { [failing]: 'no home' } });
      await f.setup.pageStart();
      expect(f.warnings).toContain('failed to fetch installer paths');
      expect(f.setup.mode.value).toBe('install');
      expect(f.setup.logPath.value).toBeNull();
      expect(f.calls.map((c) => c.cmd)).not.toContain('start_update');
      expect(f.listeners.has('bootstrap')).toBe(true);
    },
  );

  it('runs once per page', async () => {
    const f = await started('update');
    await f.setup.pageStart();
    expect(f.calls.filter((c) => c.cmd === 'start_update')).toHaveLength(1);
  });
});

describe('actions', () => {
  it('Install sends start_bootstrap with exactly these arguments', async () => {
    const f = await started();
    f.setup.startInstall();
    expect(f.calls.at(-1)).toEqual({
      cmd: 'start_bootstrap',
      args: { args: { commit: null, branch: null, include_desktop: true, tallow_home: null } },
    });
    expect(f.setup.screen.value).toBe('progress');
  });

  it.each([
    ['install', 'start_bootstrap'],
    ['update', 'start_update'],
  ] as const)('retry in %s mode clears the failed run and sends %s', async (mode, cmd) => {
    const f = await started(mode);
    f.emit(manifest('a'), log('x'), stage('a', 'failed'), { type: 'failed', stage: 'a', error: 'e' });
    f.setup.retry();
    expect(f.calls.at(-1)!.cmd).toBe(cmd);
    expect(snapshot(f)).toMatchObject({ screen: 'progress', status: 'idle', states: {}, lines: [], error: null });
  });

  it.each([
    ['start_bootstrap', (f: Awaited<ReturnType<typeof started>>) => f.setup.startInstall()],
    ['cancel_bootstrap', (f: Awaited<ReturnType<typeof started>>) => f.setup.cancel()],
    ['open_log_dir', (f: Awaited<ReturnType<typeof started>>) => f.setup.openLogs()],
  ])('a rejected %s shows nothing', async (cmd, act) => {
    const f = fakeSetup({ fail: { [cmd]: 'Bootstrap is already running' } });
    await f.setup.pageStart();
    f.emit(manifest('a'));
    act(f);
    await settle();
    expect(f.calls.at(-1)!.cmd).toBe(cmd);
    expect(f.setup.screen.value).toBe('progress');
    expect(f.setup.run.value.error).toBeNull();
  });

  it('cancel sends the command and changes nothing by itself', async () => {
    const f = await started();
    f.emit(manifest('a'), stage('a', 'running'));
    f.setup.cancel();
    await settle();
    expect(f.calls.at(-1)).toEqual({ cmd: 'cancel_bootstrap' });
    expect(snapshot(f)).toMatchObject({ status: 'running', states: { a: 'running' } });
  });
});

describe('launch', () => {
  const completed = async (options: Parameters<typeof fakeSetup>[0] = {}, installRoot: unknown = 'C:\\root\\brindle-agent') => {
    const f = fakeSetup(options);
    await f.setup.pageStart();
    f.emit(manifest(), { type: 'complete', installRoot, marker: null });
    return f;
  };

  it('sends the install root and stays disabled while under way and after success', async () => {
    const f = await completed({ hold: ['launch_tallow_desktop'] });
    const launch = f.setup.launch();
    expect(f.calls.at(-1)).toEqual({ cmd: 'launch_tallow_desktop', args: { installRoot: 'C:\\root\\brindle-agent' } });
    expect(f.setup.launching.value).toBe(true);
    void f.setup.launch();
    expect(f.calls.filter((c) => c.cmd === 'launch_tallow_desktop')).toHaveLength(1);
    f.held.get('launch_tallow_desktop')!.resolve(null);
    await launch;
    expect(f.setup.launching.value).toBe(true);
    expect(f.setup.launchError.value).toBeNull();
  });

  it.each([
    ['a text', 'desktop app not found', 'desktop app not found'],
    ['an Error', new Error('spawn failed'), 'spawn failed'],
  ])('a failure given as %s shows its message and enables the button again', async (_, reason, text) => {
    const f = await completed({ fail: { launch_tallow_desktop: reason } });
    await f.setup.launch();
    expect(f.setup.launchError.value).toBe(text);
    expect(f.setup.launching.value).toBe(false);
  });

  it('without an install root it fails with "no install root" and sends nothing', async () => {
    const f = await completed({}, null);
    await f.setup.launch();
    expect(f.setup.launchError.value).toBe('no install root');
    expect(f.calls.map((c) => c.cmd)).not.toContain('launch_tallow_desktop');
  });
});
