import { describe, expect, it } from 'vitest';
import { formatClock, formatDuration, stageTimeLabel } from '../src/model/labels';
import type { StageView } from '../src/model/types';

describe('formatDuration', () => {
  it.each([
    [0, '0ms'],
    [999, '999ms'],
    [1000, '1.0s'],
    [1500, '1.5s'],
    [59_940, '59.9s'],
    // Rounds to 60.0 s: carried into minutes.
    [59_960, '1m 0s'],
    [61_000, '1m 1s'],
    // Remaining seconds round to 60: carried into the minute.
    [119_600, '2m 0s'],
    [119_400, '1m 59s'],
    [3_599_400, '59m 59s'],
    [3_599_600, '1h 0m'],
    [62 * 60_000, '1h 2m'],
    [3 * 3_600_000 + 59 * 60_000 + 59_999, '4h 0m'],
  ])('%d ms → %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it('never shows 60 in a seconds or minutes place around any minute boundary', () => {
    for (let minute = 1; minute <= 130; minute++) {
      for (let ms = minute * 60_000 - 700; ms <= minute * 60_000 + 700; ms += 25) {
        expect(formatDuration(ms)).not.toMatch(/(^|\D)60(\.\d)?[sm]/);
      }
    }
  });
});

describe('formatClock', () => {
  it.each([
    [0, '0s'],
    [59_999, '59s'],
    [60_000, '1:00'],
    [75_000, '1:15'],
    [3_599_999, '59:59'],
    [3_725_000, '1:02:05'],
    [-500, '0s'],
  ])('%d ms → %s', (ms, text) => {
    expect(formatClock(ms)).toBe(text);
  });
});

describe('stageTimeLabel', () => {
  const stage = (fields: Partial<StageView>): StageView => ({ info: { name: 'a', title: 'A' }, state: null, ...fields });

  it.each([
    ['running: a clock since it started', stage({ state: 'running', startedAt: 1000 }), 76_000, '1:15'],
    ['running with a duration: still the clock', stage({ state: 'running', startedAt: 0, durationMs: 5 }), 2000, '2s'],
    ['succeeded: the duration', stage({ state: 'succeeded', startedAt: 0, durationMs: 1500 }), 99_999, '1.5s'],
    ['skipped: the duration', stage({ state: 'skipped', durationMs: 12 }), 0, '12ms'],
    ['failed: no duration', stage({ state: 'failed', startedAt: 0, durationMs: 1500 }), 0, null],
    ['no duration: nothing', stage({ state: 'succeeded' }), 0, null],
    ['not started: nothing', stage({}), 0, null],
  ])('%s', (_, view, now, label) => {
    expect(stageTimeLabel(view, now)).toBe(label);
  });
});
