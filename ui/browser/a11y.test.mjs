import { describe, expect, it } from 'vitest';
import { axeViolations, focused, log, manifest, shoot, stage, STAGES, useBrowser } from './setup.mjs';

const ROOT = 'C:\\Users\\ada\\.brindle\\brindle-agent';
const LOG_PATH = 'C:\\Users\\ada\\.brindle\\logs\\installer.log';
const screenOf = (page) => page.locator('main').getAttribute('data-screen');
const announced = (page) => page.locator('#announcer').textContent();

/** Nothing on the screen scrolls sideways (the output panel's own scroller may). */
const sidewaysOverflow = (page) =>
  page.evaluate(() =>
    [document.documentElement, document.body, ...document.querySelectorAll('main, main *')]
      .filter((el) => !el.closest('.log-scroll') && el.scrollWidth > el.clientWidth + 1)
      .filter((el) => el === document.documentElement || el === document.body || /auto|scroll/.test(getComputedStyle(el).overflowX))
      .map((el) => `${el.tagName.toLowerCase()}.${el.className} ${el.scrollWidth}>${el.clientWidth}`),
  );

/** Relative luminance contrast of the focus ring against the window colour. */
const focusRing = (page) =>
  page.evaluate(() => {
    const parse = (c) => {
      const n = c.match(/[\d.]+/g).map(Number);
      const srgb = c.startsWith('color(');
      const [r, g, b] = srgb ? n.slice(0, 3) : n.slice(0, 3).map((v) => v / 255);
      return { rgb: [r, g, b], a: n.length > 3 ? n[3] : 1 };
    };
    const lum = ([r, g, b]) => {
      const f = (v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
    };
    const el = document.activeElement;
    const style = getComputedStyle(el);
    const ring = parse(style.outlineColor);
    const bg = parse(getComputedStyle(document.documentElement).backgroundColor).rgb;
    const seen = ring.rgb.map((v, i) => v * ring.a + bg[i] * (1 - ring.a));
    const [hi, lo] = [lum(seen), lum(bg)].sort((x, y) => y - x);
    return { style: style.outlineStyle, width: parseFloat(style.outlineWidth), contrast: (hi + 0.05) / (lo + 0.05) };
  });

describe('accessibility', () => {
  const browser = useBrowser();

  for (const theme of ['light', 'dark']) {
    it(`every screen passes axe, says each change once and keeps focus (${theme})`, async () => {
      const t = await browser.open({ theme, logPath: LOG_PATH, hold: ['launch_tallow_desktop'] });
      const { page } = t;
      const check = async (name) => {
        expect({ name, violations: await axeViolations(page) }).toEqual({ name, violations: [] });
        expect({ name, overflow: await sidewaysOverflow(page) }).toEqual({ name, overflow: [] });
        expect(await focused(page)).not.toBe('body');
      };

      await check('welcome');
      expect(await focused(page)).toBe('button:[Install]');
      await page.keyboard.press('Enter');
      await expect.poll(() => focused(page)).toBe('h1:Setting up Brindle Agent');
      expect(await page.getByRole('progressbar', { name: 'Preparing…' }).count()).toBe(1);
      await check('preparing');

      const script = [
        [manifest(), ''],
        [stage('prereqs', 'running'), 'Checking prerequisites started.'],
        [log('Collecting brindle-agent', 'stdout', 'prereqs'), 'Checking prerequisites started.'],
        [stage('prereqs', 'succeeded', { durationMs: 1500 }), 'Checking prerequisites done.'],
        [stage('python', 'skipped', { durationMs: 0 }), 'Installing Python skipped.'],
        [stage('agent', 'running'), 'Installing Brindle Agent started.'],
        [log('WARNING: pip is out of date', 'stderr', 'agent'), 'Installing Brindle Agent started.'],
      ];
      for (const [payload, text] of script) {
        await t.emit(payload);
        expect({ payload, text: await announced(page) }).toEqual({ payload, text });
      }
      const bar = page.getByRole('progressbar', { name: '2 of 4 steps complete' });
      expect(await bar.getAttribute('aria-valuenow')).toBe('50');
      await page.getByRole('button', { name: 'Show details' }).click();
      expect(await page.getByRole('log', { name: 'Live output' }).getAttribute('aria-live')).toBe('off');
      await check('progress');

      await t.emit(stage('agent', 'succeeded', { durationMs: 4000 }), stage('desktop', 'running'));
      // Two changes applied in one frame are both said.
      expect(await announced(page)).toBe('Installing Brindle Agent done. Building the desktop app started.');
      await page.getByRole('button', { name: 'Cancel' }).focus();
      await t.emit(stage('desktop', 'succeeded', { durationMs: 10 }), { type: 'complete', installRoot: ROOT, marker: null });
      expect(await announced(page)).toBe('Building the desktop app done. Brindle Agent is ready.');
      expect(await screenOf(page)).toBe('success');
      await expect.poll(() => focused(page)).toBe('button:[Launch]');
      await check('success');

      await page.keyboard.press('Enter');
      // Under way, the button is disabled yet keeps focus.
      await expect.poll(() => focused(page)).toBe('button:[Launching]');
      await page.evaluate(() => window.__fake.held.launch_tallow_desktop.reject('desktop app not found'));
      await expect.poll(() => page.getByRole('alert').count()).toBe(1);
      expect(await focused(page)).toBe('button:[Launch]');
      await check('launch error');

      // A new run that fails: focus on Retry, the output open at its last lines.
      await t.emit(manifest(STAGES.slice(0, 1)), stage('prereqs', 'running'));
      await page.locator('h1').focus();
      const lines = Array.from({ length: 60 }, (_, i) => log(`line ${i}`));
      await t.emit(...lines, log('could not resolve brindle-agent 9.9.9', 'stderr', 'prereqs'));
      await t.emit(stage('prereqs', 'failed', { durationMs: 10, error: 'exit Some(3)' }), {
        type: 'failed',
        stage: 'prereqs',
        error: 'install.sh -Stage prereqs produced no JSON result frame (exit=Some(3))',
      });
      expect(await announced(page)).toBe(
        'Checking prerequisites failed. Install didn’t finish: install.sh -Stage prereqs produced no JSON result frame (exit=Some(3))',
      );
      await expect.poll(() => focused(page)).toBe('button:Retry install');
      expect(await page.getByRole('button', { name: 'Hide details' }).count()).toBe(1);
      await expect
        .poll(() =>
          page.evaluate(() => {
            const box = document.querySelector('.log-scroll').getBoundingClientRect();
            return [...document.querySelectorAll('.log-line')]
              .filter((r) => !r.hidden && r.getBoundingClientRect().bottom <= box.bottom + 1)
              .map((r) => [r.getBoundingClientRect().top, r.textContent])
              .sort((a, b) => a[0] - b[0])
              .at(-1)?.[1];
          }),
        )
        .toBe('could not resolve brindle-agent 9.9.9');
      await check('failure');
      await shoot(page, `failure-details-${theme}`);

      // Retry, then Cancel from the preparing state: cancelled is said as such.
      await page.keyboard.press('Enter');
      await expect.poll(() => focused(page)).toBe('h1:Setting up Brindle Agent');
      await page.getByRole('button', { name: 'Cancel' }).click();
      expect((await t.calls()).at(-1)).toEqual({ cmd: 'cancel_bootstrap', args: {} });
      await t.emit({ type: 'failed', error: 'bootstrap cancelled by user' });
      expect(await announced(page)).toBe('Install cancelled.');
    });

    it(`update mode: axe on progress and "Done", and focus stays on the page when Cancel goes (${theme})`, async () => {
      const t = await browser.open({ theme, mode: 'update' });
      const { page } = t;
      await expect.poll(() => focused(page)).toBe('h1:Updating Brindle Agent');
      await t.emit(manifest(STAGES.slice(0, 2)), stage('prereqs', 'running'));
      expect(await axeViolations(page)).toEqual([]);
      await page.getByRole('button', { name: 'Cancel' }).focus();
      await t.emit(stage('prereqs', 'succeeded'), stage('python', 'succeeded'), { type: 'complete', installRoot: ROOT, marker: null });
      expect(await announced(page)).toBe('Checking prerequisites done. Installing Python done. Brindle Agent is updated.');
      await expect.poll(() => focused(page)).toBe('h1:Done');
      expect(await axeViolations(page)).toEqual([]);
    });

    it(`keyboard only, from Install to Launch, with a visible focus ring (${theme})`, async () => {
      const t = await browser.open({ theme, hold: ['launch_tallow_desktop'] });
      const { page } = t;
      const ringed = async (name) => {
        expect(await focused(page)).toBe(name);
        const ring = await focusRing(page);
        expect({ name, style: ring.style, width: ring.width }).toEqual({ name, style: 'solid', width: 2 });
        expect(ring.contrast, name).toBeGreaterThanOrEqual(3);
      };
      await expect.poll(() => focused(page)).toBe('button:[Install]');
      await page.keyboard.press('Tab'); // to the page's end and round again
      await page.keyboard.press('Shift+Tab');
      await ringed('button:[Install]');
      await page.keyboard.press('Space');
      await expect.poll(() => focused(page)).toBe('h1:Setting up Brindle Agent');
      await t.emit(manifest(), stage('prereqs', 'running'), log('hello'));

      await page.keyboard.press('Tab');
      await ringed('button:Show details');
      await page.keyboard.press('Space');
      expect(await focused(page)).toBe('button:Hide details');
      await page.keyboard.press('Tab');
      await ringed('button:Cancel');
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Shift+Tab');
      expect(await focused(page)).toMatch(/^div:/);
      expect(await page.evaluate(() => document.activeElement.getAttribute('role'))).toBe('log');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
      expect(await focused(page)).toBe('button:Show details');

      await t.emit(
        stage('prereqs', 'succeeded'),
        ...['python', 'agent', 'desktop'].map((n) => stage(n, 'succeeded')),
        { type: 'complete', installRoot: ROOT, marker: null },
      );
      await expect.poll(() => focused(page)).toBe('button:[Launch]');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Shift+Tab');
      await ringed('button:[Launch]');
      await page.keyboard.press('Space');
      expect((await t.calls()).at(-1)).toEqual({ cmd: 'launch_tallow_desktop', args: { installRoot: ROOT } });
    });
  }

  it('reduced motion: no entry slide, no shimmer, a still spinner, a still loader', async () => {
    const t = await browser.open({ reducedMotion: 'reduce', hold: ['launch_tallow_desktop'] });
    const { page } = t;
    await page.click('.bracket-btn');
    await t.emit(manifest(), stage('prereqs', 'running'));
    const dots = () => page.evaluate(() => [...document.querySelectorAll('.stage .spinner circle')].map((c) => c.getAttribute('cx')).join());
    await expect.poll(dots).not.toMatch(/^,*$/);
    const before = await dots();
    await page.waitForTimeout(300);
    expect(await dots()).toBe(before);
    expect(before).not.toBe('');
    const animation = (sel) => page.locator(sel).evaluate((el) => getComputedStyle(el).animationName);
    expect(await animation('.steps')).toBe('none');
    expect(await animation('main')).toBe('none');
    // The running clock still tells that work goes on.
    await expect.poll(() => page.locator('.stage--running .stage-time').innerText(), { timeout: 3000 }).toBe('1s');
    await t.emit({ type: 'complete', installRoot: ROOT, marker: null });
    await page.keyboard.press('Enter');
    await expect.poll(() => page.locator('.bracket-btn svg.spin').count()).toBe(1);
    expect(await animation('.bracket-btn svg.spin')).toBe('none');
  });

  for (const theme of ['light', 'dark']) {
    it(`forced colours: the bar, the step count and the states stay visible, and axe passes on every screen (${theme})`, async () => {
      const t = await browser.open({ theme, forcedColors: 'active', logPath: LOG_PATH, fail: { launch_tallow_desktop: 'desktop app not found' } });
      const { page } = t;
      expect(await axeViolations(page)).toEqual([]);
      await page.click('.bracket-btn');
      await t.emit(manifest(), stage('prereqs', 'succeeded'), stage('python', 'running'), log('out'), log('a warning', 'stderr'));
      await page.getByRole('button', { name: 'Show details' }).click();
      const colours = await page.evaluate(() => ({
        fill: getComputedStyle(document.querySelector('.bar-fill')).backgroundColor,
        page: getComputedStyle(document.body).backgroundColor,
        steps: getComputedStyle(document.querySelector('.steps')).color,
        stepsBackground: getComputedStyle(document.querySelector('.steps')).backgroundImage,
        trackBorder: getComputedStyle(document.querySelector('.bar')).borderTopStyle,
      }));
      expect(colours.fill).not.toMatch(/rgba\(0, 0, 0, 0\)/);
      expect(colours.fill).not.toBe(colours.page);
      expect(colours.steps).not.toMatch(/rgba\(0, 0, 0, 0\)/);
      expect(colours.stepsBackground).toBe('none');
      expect(colours.trackBorder).toBe('solid');
      expect(await page.locator('.stage').first().textContent()).toContain('done');
      expect(await axeViolations(page)).toEqual([]);

      await t.emit(...['python', 'agent', 'desktop'].map((n) => stage(n, 'succeeded')), { type: 'complete', installRoot: ROOT, marker: null });
      await page.click('.bracket-btn');
      await expect.poll(() => page.getByRole('alert').count()).toBe(1);
      expect(await axeViolations(page)).toEqual([]);

      await t.emit(manifest(), stage('prereqs', 'failed', { error: 'exit Some(1)' }), log('boom', 'stderr'), { type: 'failed', error: 'exit Some(1)' });
      expect(await screenOf(page)).toBe('failure');
      expect(await axeViolations(page)).toEqual([]);
    });
  }
});
