import { describe, expect, it } from 'vitest';
import { formatClock, stageTimeLabel } from '../src/model/labels';
import { WindowMax } from '../src/ui/logRenderer';
import { fakeSetup, log, manifest, settle, stage } from './fixture';

const idleStatus = { running: false, completed: false, install_root: null, last_error: null };

async function loaded(status: unknown, mode = 'install') {
  const f = fakeSetup({ answers: { get_mode: mode, get_bootstrap_status: status } });
  await f.setup.pageStart();
  return f;
}

describe('a page loaded again during or after a run', () => {
  it.each([
    { name: 'nothing ran yet', status: idleStatus, screen: 'welcome', run: 'idle' },
    { name: 'a run is going', status: { ...idleStatus, running: true }, screen: 'progress', run: 'running' },
    {
      name: 'the run has succeeded',
      status: { ...idleStatus, completed: true, install_root: 'C:\\h\\brindle-agent' },
      screen: 'success',
      run: 'completed',
      installRoot: 'C:\\h\\brindle-agent',
    },
    {
      name: 'the run has failed',
      status: { ...idleStatus, last_error: 'cancelled by user' },
      screen: 'failure',
      run: 'failed',
      error: 'cancelled by user',
    },
    { name: 'an answer of the wrong shape', status: 'yes', screen: 'welcome', run: 'idle' },
  ])('$name', async ({ status, screen, run, installRoot = null, error = null }) => {
    const f = await loaded(status);
    expect(f.setup.screen.value).toBe(screen);
    expect(f.setup.run.value).toMatchObject({ status: run, installRoot, error });
    expect(f.calls.filter((c) => c.cmd === 'get_bootstrap_status')).toHaveLength(1);
  });

  it('a failing status query leaves the welcome screen and a warning', async () => {
    const f = fakeSetup({ fail: { get_bootstrap_status: 'unknown command: get_bootstrap_status' } });
    await f.setup.pageStart();
    expect(f.setup.screen.value).toBe('welcome');
    expect(f.setup.ready.value).toBe(true);
    expect(f.warnings).toContain('get_bootstrap_status failed');
  });

  it('update mode does not ask', async () => {
    const f = await loaded({ ...idleStatus, running: true }, 'update');
    expect(f.calls.map((c) => c.cmd)).not.toContain('get_bootstrap_status');
  });

  it('a picked-up run takes in its stages as they come, its lines, and its end', async () => {
    const f = await loaded({ ...idleStatus, running: true });
    expect(f.setup.preparing.value).toBe(true);
    expect(f.setup.cancellable.value).toBe(true);
    f.emit(log('Collecting brindle-agent', 'stdout', 'agent'), stage('agent', 'succeeded', { durationMs: 4000 }), stage('desktop', 'running'));
    const run = f.setup.run.value;
    expect(run.stageOrder).toEqual(['agent', 'desktop']);
    expect(run.stages.get('desktop')).toMatchObject({ info: { name: 'desktop', title: 'desktop' }, state: 'running' });
    expect(run.logs.length).toBe(1);
    expect(f.warnings).not.toContain('stage event for unknown stage');
    f.emit({ type: 'complete', installRoot: 'C:\\r', marker: null });
    expect(f.setup.screen.value).toBe('success');
  });

  it('events that arrived before the answer win over it', async () => {
    const f = fakeSetup({ hold: ['get_bootstrap_status'] });
    const start = f.setup.pageStart();
    await settle();
    f.deliver(manifest('a'), stage('a', 'running'));
    f.held.get('get_bootstrap_status')!.resolve({ ...idleStatus, running: true });
    await start;
    expect(f.setup.run.value).toMatchObject({ hasManifest: true, resumed: false, stageOrder: ['a'] });
  });

  it('a finished run reported after the user pressed Install is not shown', async () => {
    const f = fakeSetup({ hold: ['get_bootstrap_status'] });
    const start = f.setup.pageStart();
    await settle();
    f.setup.startInstall();
    f.held.get('get_bootstrap_status')!.resolve({ ...idleStatus, last_error: 'old failure' });
    await start;
    expect(f.setup.screen.value).toBe('progress');
    expect(f.setup.run.value.error).toBeNull();
  });
});

describe('before the manifest', () => {
  it('the progress screen prepares, with Cancel, until the manifest arrives', async () => {
    const f = await loaded(idleStatus);
    expect(f.setup.preparing.value).toBe(false);
    f.setup.startInstall();
    expect(f.setup.preparing.value).toBe(true);
    expect(f.setup.cancellable.value).toBe(true);
    f.emit(manifest());
    // A manifest of no stages is a known, empty list: "0 of 0", not preparing.
    expect(f.setup.preparing.value).toBe(false);
    expect(f.setup.cancellable.value).toBe(true);
    f.emit({ type: 'failed', error: 'x' });
    expect(f.setup.cancellable.value).toBe(false);
  });
});

describe('the running clock', () => {
  const label = (f: ReturnType<typeof fakeSetup>) => {
    const run = f.setup.run.value;
    return stageTimeLabel(run.stages.get(run.currentStage!)!, f.setup.now.value);
  };

  it('turns over with each whole second since the stage started, whenever that was', async () => {
    const f = await loaded(idleStatus);
    f.setup.startInstall();
    f.emit(manifest('a', 'b'));
    f.advance(370); // the stage starts at no particular phase of the manifest's time
    f.emit(stage('a', 'running'));
    const started = f.time();
    expect(label(f)).toBe('0s');
    for (const [elapsed, text] of [
      [999, '0s'],
      [1010, '1s'],
      [1999, '1s'],
      [2010, '2s'],
      [75_010, '1:15'],
      [3_725_010, '1:02:05'],
    ] as const) {
      f.advance(started + elapsed - f.time());
      expect(label(f)).toBe(text);
    }
  });

  it('the next stage restarts the phase; the ticking stops with the run', async () => {
    const f = await loaded(idleStatus);
    f.setup.startInstall();
    f.emit(manifest('a', 'b'), stage('a', 'running'));
    f.advance(1500);
    f.emit(stage('a', 'succeeded', { durationMs: 1500 }), stage('b', 'running'));
    f.advance(1005);
    expect(label(f)).toBe('1s');
    f.emit({ type: 'complete', installRoot: 'C:\\r', marker: null });
    expect(f.pendingTimers()).toBe(0);
  });

  it('formats the clock as the stage rows show it', () => {
    expect([59_999, 60_000, 3_599_999, 3_600_000].map(formatClock)).toEqual(['59s', '1:00', '59:59', '1:00:00']);
  });
});

describe('the widest kept line', () => {
  it('follows the window as old lines leave it', () => {
    const w = new WindowMax();
    const lengths = [5, 5000, 3, 40, 40, 7];
    lengths.forEach((n, seq) => w.push(seq, n));
    const seen = [];
    for (let start = 0; start <= lengths.length; start++) {
      w.dropBefore(start);
      seen.push(w.max);
    }
    expect(seen).toEqual([5000, 5000, 40, 40, 40, 7, 0]);
  });
});

describe('the live region', () => {
  it.each([
    {
      name: 'install: each stage change, then success; output lines say nothing',
      mode: 'install',
      steps: [
        [manifest('a', 'b'), ''],
        [stage('a', 'running'), 'Title of a started.'],
        [log('Collecting brindle-agent'), 'Title of a started.'],
        [stage('a', 'running'), 'Title of a started.'],
        [stage('a', 'succeeded', { durationMs: 5 }), 'Title of a done.'],
        [stage('b', 'skipped'), 'Title of b skipped.'],
        [{ type: 'complete', installRoot: 'C:\\r', marker: null }, 'Brindle Agent is ready.'],
      ],
    },
    {
      name: 'install: a failed stage, then the failure with its text',
      mode: 'install',
      steps: [
        [manifest('a'), ''],
        [stage('a', 'failed', { error: 'exit Some(3)' }), 'Title of a failed.'],
        [{ type: 'failed', stage: 'a', error: 'exit Some(3)' }, 'Install didn’t finish: exit Some(3)'],
      ],
    },
    {
      name: 'update: the end, and a failure without text',
      mode: 'update',
      steps: [
        [manifest('handoff'), ''],
        [{ type: 'complete', installRoot: 'C:\\r', marker: null }, 'Brindle Agent is updated.'],
        [{ type: 'failed' }, 'Update didn’t finish: Something went wrong during the update.'],
      ],
    },
    {
      name: 'a cancel told by the run',
      mode: 'install',
      steps: [
        [manifest('a'), ''],
        [{ type: 'failed', stage: 'a', error: 'bootstrap cancelled by user' }, 'Install cancelled.'],
      ],
    },
  ])('$name', async ({ mode, steps }) => {
    const f = await loaded(idleStatus, mode);
    for (const [payload, text] of steps) {
      f.emit(payload);
      expect({ payload, text: f.setup.announced.value }).toEqual({ payload, text });
    }
  });

  it('a cancel the user asked for reads as cancelled whatever the text', async () => {
    const f = await loaded(idleStatus);
    f.setup.startInstall();
    f.emit(manifest('a'), stage('a', 'running'));
    f.setup.cancel();
    f.emit(stage('a', 'failed'), { type: 'failed', stage: 'a', error: 'stage a: exit Some(1)' });
    expect(f.setup.announced.value).toBe('Title of a failed. Install cancelled.');
  });

  it.each(['install', 'update'])('Retry starts with nothing said; the new run speaks for itself (%s)', async (mode) => {
    const f = await loaded(idleStatus, mode);
    f.emit(manifest('a'), stage('a', 'failed'), { type: 'failed', stage: 'a', error: 'disk full' });
    expect(f.setup.announced.value).toMatch(/didn’t finish: disk full$/);
    f.setup.retry();
    expect(f.setup.announced.value).toBe('');
    f.emit(manifest('a'), stage('a', 'running'));
    expect(f.setup.announced.value).toBe('Title of a started.');
  });
});

describe('the failure screen', () => {
  it('opens the output at once when there is output', async () => {
    const f = await loaded(idleStatus);
    f.emit(manifest('a'), log('could not resolve brindle-agent 9.9.9', 'stderr'), { type: 'failed', error: 'x' });
    expect(f.setup.detailsOpen.value).toBe(true);
    const g = await loaded(idleStatus);
    g.emit(manifest('a'), { type: 'failed', error: 'x' });
    expect(g.setup.detailsOpen.value).toBe(false);
  });
});
