// The window at its minimum size (720 × 520), with a long log path and with everything scaled
// 1.5× as the page zoom does: what must stay readable, the Tab order, the progress bar's pace.
import { describe, expect, it } from 'vitest';
import { log, manifest, shoot, stage, useBrowser } from './setup.mjs';

const MIN = { width: 720, height: 520 };
const LOG_PATH = 'C:\\Users\\ada\\.brindle\\logs\\installer.log';
// 250 characters, as a home deep in a roaming profile makes it.
const LONG_LOG_PATH = `C:\\Users\\${'Ådne Øvergård-Nakamura\\'.repeat(12)}lo\\installer.log`.slice(0, 250);
const LONG_STAGES = [
  ['prereqs', 'Checking prerequisites and the network connection'],
  ['python', 'Installing Python and the packages the agent needs'],
  ['agent', 'Installing Brindle Agent'],
  ['desktop', 'Building the desktop app'],
  ['shortcuts', 'Adding shortcuts to the Start menu'],
].map(([name, title]) => ({ name, title, category: 'c', needs_user_input: false }));

/** Scales the whole page as the window's zoom does (text, boxes and all). */
const zoom = (page, factor) => page.addStyleTag({ content: `html { zoom: ${factor}; }` });

/**
 * Whether the element is shown whole: a box that scrolls or clips is as tall as its content,
 * the element lies inside each of its ancestors (none of them squeezed below it), and once
 * scrolled into view it lies inside the window.
 */
const wholeOnScreen = (page, selector, { scroll = true } = {}) =>
  page.evaluate(
    ([sel, scrollFirst]) => {
      const el = document.querySelector(sel);
      if (!el) return `${sel}: missing`;
      if (scrollFirst) el.scrollIntoView({ block: 'nearest' });
      const r = el.getBoundingClientRect();
      const problems = [];
      const clips = getComputedStyle(el).overflowY !== 'visible';
      if (r.height < 1 || (clips && el.scrollHeight > el.clientHeight + 1)) problems.push(`squeezed ${r.height}/${el.scrollHeight}`);
      if (r.top < -0.5 || r.bottom > innerHeight + 0.5) problems.push(`outside the window ${r.top}..${r.bottom}`);
      for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
        const c = a.getBoundingClientRect();
        if (r.top < c.top - 0.5 || r.bottom > c.bottom + 0.5) problems.push(`outside ${a.className || a.tagName}`);
      }
      return problems.length ? `${sel}: ${problems.join(', ')}` : 'whole';
    },
    [selector, scroll],
  );

async function failureWithDetails(browser, config, { zoomBy } = {}) {
  const t = await browser.open(config);
  const { page } = t;
  await page.setViewportSize(MIN);
  if (zoomBy) await zoom(page, zoomBy);
  await page.click('.bracket-btn');
  await t.emit(manifest(LONG_STAGES), stage('prereqs', 'running'));
  await t.emit(...Array.from({ length: 40 }, (_, i) => log(`Collecting package ${i}`, 'stdout', 'prereqs')));
  await t.emit(stage('prereqs', 'failed', { error: 'cancelled by user' }), {
    type: 'failed',
    stage: 'prereqs',
    error: 'cancelled by user',
  });
  await expect.poll(() => page.getByRole('button', { name: 'Hide details' }).count()).toBe(1);
  // The entry animation moves the screen by a few pixels; measure where it comes to rest.
  await page.waitForTimeout(500);
  return t;
}

describe('the window at its minimum size', () => {
  const browser = useBrowser();

  it.each(['light', 'dark'])('the failure reason and heading stay whole with the details open (%s)', async (theme) => {
    const { page } = await failureWithDetails(browser, { theme, logPath: LOG_PATH });
    // All of it in view at once: the output panel is what gives up its height.
    for (const sel of ['h1.wordmark', '.failure-text', '.retry-btn', '.log-path'])
      expect(await wholeOnScreen(page, sel, { scroll: false })).toBe('whole');
    const panel = await page.locator('.screen--failure .log-panel').boundingBox();
    expect(panel.height).toBeGreaterThanOrEqual(96);
    expect(await page.evaluate(() => document.querySelector('.screen--failure').scrollTop)).toBe(0);
    await shoot(page, `failure-720x520-${theme}`);
  });

  it('a 250-character log path: the reason stays whole, and the path can be selected', async () => {
    expect(LONG_LOG_PATH).toHaveLength(250);
    const { page } = await failureWithDetails(browser, { logPath: LONG_LOG_PATH });
    for (const sel of ['h1.wordmark', '.failure-text']) expect(await wholeOnScreen(page, sel, { scroll: false })).toBe('whole');
    expect(await wholeOnScreen(page, '.log-path')).toBe('whole');
    await page.locator('.log-path code').selectText();
    expect(await page.evaluate(() => getSelection().toString())).toBe(LONG_LOG_PATH);
  });

  it('1.5× zoom: heading and reason whole, the page scrolls for the rest, and stage titles wrap', async () => {
    const t = await browser.open({ logPath: LONG_LOG_PATH });
    const { page } = t;
    await page.setViewportSize(MIN);
    await zoom(page, 1.5);
    await page.click('.bracket-btn');
    await t.emit(manifest(LONG_STAGES), stage('prereqs', 'running'));
    // Every title is there in full: wrapped onto more lines, never cut to "Checkin…".
    const cut = await page.evaluate(() =>
      [...document.querySelectorAll('.stage-title')]
        .filter((el) => el.scrollWidth > el.clientWidth + 1 || getComputedStyle(el).textOverflow === 'ellipsis')
        .map((el) => el.textContent),
    );
    expect(cut).toEqual([]);
    const lines = await page.locator('.stage-title').first().evaluate((el) => Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)));
    expect(lines).toBeGreaterThan(1);

    await page.getByRole('button', { name: 'Show details' }).click();
    await t.emit(log('Collecting httpx'), stage('prereqs', 'failed', { error: 'cancelled by user' }), {
      type: 'failed',
      error: 'cancelled by user',
    });
    await page.waitForTimeout(500);
    expect(await wholeOnScreen(page, 'h1.wordmark', { scroll: false })).toBe('whole');
    for (const sel of ['.failure-text', '.log-path', '.retry-btn']) expect(await wholeOnScreen(page, sel)).toBe('whole');
  });
});

/** Where focus is and whether its ring can be seen: drawn, and not cut off by a clipping ancestor. */
const focusStop = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return { at: 'outside the page' };
    const style = getComputedStyle(el);
    const width = parseFloat(style.outlineWidth);
    const grow = parseFloat(style.outlineOffset) + width;
    const r = el.getBoundingClientRect();
    const ring = { top: r.top - grow, left: r.left - grow, bottom: r.bottom + grow, right: r.right + grow };
    let clipped = null;
    for (let a = el.parentElement; a && !clipped; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const c = a.getBoundingClientRect();
      if (ring.top < c.top || ring.left < c.left || ring.bottom > c.bottom || ring.right > c.right) clipped = a.className;
    }
    return {
      at: `${el.tagName.toLowerCase()}${el.getAttribute('role') ? `[${el.getAttribute('role')}]` : ''}`,
      ring: style.outlineStyle === 'solid' && width >= 2 && !clipped ? 'visible' : `hidden (${style.outlineStyle} ${width}px, clipped by ${clipped})`,
    };
  });

async function tabRound(page, presses) {
  const stops = [];
  for (let i = 0; i < presses; i++) {
    await page.keyboard.press('Tab');
    stops.push(await focusStop(page));
  }
  return stops;
}

describe('the Tab order', () => {
  const browser = useBrowser();

  it('every stop is a control with a visible ring, round and round, on each screen', async () => {
    const t = await browser.open({ logPath: LONG_LOG_PATH });
    const { page } = t;
    await page.setViewportSize(MIN);
    const controls = (stops) => stops.every((s) => s.at === 'button' || s.at === 'div[log]');
    const check = async (name, count) => {
      const stops = await tabRound(page, count * 2 + 1);
      expect({ name, stops: stops.filter((s) => s.ring !== 'visible' || !/^(button|div\[log\])$/.test(s.at)) }).toEqual({ name, stops: [] });
      expect(controls(stops)).toBe(true);
      expect(new Set(stops.map((s) => s.at)).size).toBeGreaterThan(0);
    };
    await check('welcome', 1);
    await page.click('.bracket-btn');
    // More stages than fit, so the list scrolls; it is still not a Tab stop.
    const many = Array.from({ length: 14 }, (_, i) => ({ name: `s${i}`, title: `Step ${i}`, category: 'c', needs_user_input: false }));
    await t.emit(manifest(many), stage('s0', 'running'), ...Array.from({ length: 60 }, (_, i) => log(`line ${i}`)));
    await page.getByRole('button', { name: 'Show details' }).click();
    await check('progress', 3);
    await t.emit({ type: 'failed', error: 'exit Some(1)' });
    await expect.poll(() => page.locator('main').getAttribute('data-screen')).toBe('failure');
    await check('failure', 4);
  });
});

describe('the progress bar', () => {
  const browser = useBrowser();

  /** Frames from the one that shows the new percent to the one whose bar is at its value. */
  async function framesBehind(t, payload, percent) {
    const { page } = t;
    await page.evaluate((want) => {
      const frames = [];
      window.__bar = frames;
      const step = () => {
        const bar = document.querySelector('.bar').getBoundingClientRect().width;
        const fill = document.querySelector('.bar-fill').getBoundingClientRect().width;
        frames.push({ text: document.querySelector('.percent')?.textContent, fill: fill / bar });
        if (frames.length < 60) requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
      window.__want = want;
    }, percent);
    await t.emit(payload);
    await page.waitForFunction(() => window.__bar.length >= 60);
    return page.evaluate((want) => {
      const frames = window.__bar;
      const shown = frames.findIndex((f) => f.text === `${want}%`);
      const reached = frames.findIndex((f, i) => i >= shown && Math.abs(f.fill - want / 100) < 0.01);
      return { shown: shown >= 0, behind: reached < 0 ? Infinity : reached - shown };
    }, percent);
  }

  it.each(['no-preference', 'reduce'])('reaches its value within two frames of its text (motion: %s)', async (reducedMotion) => {
    const t = await browser.open({ reducedMotion });
    await t.page.click('.bracket-btn');
    await t.emit(manifest(LONG_STAGES.slice(0, 4)), stage('prereqs', 'running'));
    const first = await framesBehind(t, stage('prereqs', 'succeeded'), 25);
    expect(first.shown).toBe(true);
    expect(first.behind).toBeLessThanOrEqual(reducedMotion === 'reduce' ? 0 : 2);
    const second = await framesBehind(t, stage('python', 'succeeded'), 50);
    expect(second.behind).toBeLessThanOrEqual(reducedMotion === 'reduce' ? 0 : 2);
  });
});

describe('Open logs', () => {
  const browser = useBrowser();

  it('a failure to open the folder is shown beside the button, the log path still there', async () => {
    const reason = 'xdg-open: no method available for opening ’/home/ada/.brindle/logs’';
    const t = await browser.open({ logPath: LOG_PATH, fail: { open_log_dir: reason } });
    const { page } = t;
    await page.setViewportSize(MIN);
    await t.emit(manifest(LONG_STAGES.slice(0, 1)), { type: 'failed', error: 'exit Some(1)' });
    await page.getByRole('button', { name: 'Open logs' }).click();
    const alert = page.getByRole('alert');
    await expect.poll(() => alert.textContent()).toBe(`Couldn’t open the log folder: ${reason}`);
    expect(await wholeOnScreen(page, '.open-logs-error', { scroll: false })).toBe('whole');
    // Beside the button: right under the row it sits in.
    const row = await page.locator('.failure-actions').boundingBox();
    const box = await alert.boundingBox();
    expect(box.y - (row.y + row.height)).toBeLessThan(40);
    expect(await page.locator('.log-path code').textContent()).toBe(LOG_PATH);
    // A new run starts without it.
    await page.getByRole('button', { name: 'Retry install' }).click();
    await t.emit(manifest(LONG_STAGES.slice(0, 1)), { type: 'failed', error: 'exit Some(1)' });
    expect(await page.locator('.open-logs-error').count()).toBe(0);
  });
});
