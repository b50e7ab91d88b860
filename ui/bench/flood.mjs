#!/usr/bin/env node
// Flood benchmark: 100 000 log events delivered as fast as the fake bridge can,
// with the live output panel open. The fake hands events over the way the
// window shell does: an array per hand-over, each hand-over its own task, so
// the browser may render between them. Reports the time until the view has
// settled, the longest frame, the frames over 50 ms and the DOM size, as the
// median of FLOOD_RUNS runs (3 by default). Not a test.
import { launchBrowser, openPage, startServer } from '../browser/harness.mjs';

const TOTAL = Number(process.env.FLOOD_LINES ?? 100_000);
const RUNS = Number(process.env.FLOOD_RUNS ?? 3);
// A hand-over carries `chunk` events, or all that a source producing `perSecond`
// lines has written since the previous one (as the shell hands over whatever
// arrived during one turn of its loop).
const VARIANTS = [
  { name: '500 per hand-over, back to back', chunk: 500, gapMs: 0 },
  { name: '5000 per hand-over, back to back', chunk: 5000, gapMs: 0 },
  { name: '2000 per hand-over every 16 ms', chunk: 2000, gapMs: 16 },
  { name: 'produced at 250 000/s, per turn', perSecond: 250_000, gapMs: 0 },
  { name: 'all in one hand-over', chunk: TOTAL, gapMs: 0 },
].filter((v) => !process.env.FLOOD_ONLY || v.name.includes(process.env.FLOOD_ONLY));

// Times the page's own frame callbacks (event batches, spinner); the
// benchmark's own callbacks use the untimed original.
function timeFrameCallbacks() {
  const raf = window.requestAnimationFrame.bind(window);
  window.__untimedFrame = raf;
  window.__frameWork = [];
  window.requestAnimationFrame = (cb) =>
    raf((t) => {
      const s = performance.now();
      cb(t);
      window.__frameWork.push(performance.now() - s);
    });
}

function floodInPage({ total, chunk, perSecond, gapMs }) {
  const text = (n) => `line ${n} <stdout> & more text to make the row a realistic length`;
  // Built beforehand: parsing a hand-over is the shell's share, the same whatever the page does with it.
  const payloads = Array.from({ length: total }, (_, n) => ({
    type: 'log',
    stage: 'agent',
    line: text(n),
    stream: n % 7 === 0 ? 'stderr' : 'stdout',
  }));
  const last = text(total - 1);

  // Start once the frame that built them is over, so it is not counted.
  const requestAnimationFrame = window.__untimedFrame;
  const quiet = new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 100))));
  return quiet.then(() => new Promise((resolve) => {
    const frames = [];
    const longFrames = [];
    let settled = false;
    const observer = new PerformanceObserver((list) => longFrames.push(...list.getEntries()));
    observer.observe({ type: 'long-animation-frame' });
    const onFrame = (time) => {
      frames.push(time);
      if (!settled) requestAnimationFrame(onFrame);
    };
    requestAnimationFrame(onFrame);

    const start = performance.now();
    window.__frameWork.length = 0;
    let sent = 0;
    let handOvers = 0;
    let longestHandOver = 0;
    const deliver = () => {
      const s = performance.now();
      const due = chunk ? sent + chunk : Math.ceil(((s - start) / 1000) * perSecond);
      const end = Math.min(total, Math.max(due, sent + 1));
      window.__fake.emitMany('bootstrap', payloads.slice(sent, end));
      sent = end;
      handOvers++;
      longestHandOver = Math.max(longestHandOver, performance.now() - s);
      if (sent < total) setTimeout(deliver, gapMs);
    };
    setTimeout(deliver, 0);

    const check = () => {
      const rows = document.querySelector('.log-list');
      const scroller = document.querySelector('.log-scroll');
      const atBottom = scroller && scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1;
      const done =
        sent === total && atBottom && [...(rows?.children ?? [])].some((r) => !r.hidden && r.textContent === last);
      if (!done) return requestAnimationFrame(check);
      const settledAt = performance.now();
      settled = true;
      observer.takeRecords().forEach((e) => longFrames.push(e));
      observer.disconnect();
      const deltas = frames.slice(1).map((t, i) => t - frames[i]);
      const worst = longFrames.reduce((a, b) => (b.duration > (a?.duration ?? 0) ? b : a), undefined);
      resolve({
        settleMs: settledAt - start,
        frames: deltas.length,
        frameDeltas: deltas,
        frameTimes: frames.slice(1).map((t) => t - start),
        longestFrameMs: Math.max(0, ...deltas),
        framesOver50: deltas.filter((d) => d > 50).length,
        longAnimationFrames: longFrames.length,
        longFrameDetail: longFrames.map((e) => ({
              at: Math.round(e.startTime - start),
              duration: Math.round(e.duration),
              blocking: Math.round(e.blockingDuration),
              render: Math.round(e.renderStart ? e.startTime + e.duration - e.renderStart : 0),
              layout: Math.round(e.styleAndLayoutStart ? e.startTime + e.duration - e.styleAndLayoutStart : 0),
              scripts: e.scripts.map((s) => `${s.invoker || s.invokerType} ${Math.round(s.duration)}`).join(', '),
            })),
        worstLongFrame: worst && {
          duration: Math.round(worst.duration),
          blocking: Math.round(worst.blockingDuration),
          scripts: worst.scripts.map((s) => `${s.invoker || s.invokerType} ${Math.round(s.duration)} ms`).join(', '),
        },
        longestFrameWorkMs: Math.max(0, ...window.__frameWork),
        handOvers,
        longestHandOverMs: longestHandOver,
        rows: rows.childElementCount,
        domElements: document.getElementsByTagName('*').length,
        count: document.querySelector('.log-count')?.textContent,
      });
    };
    requestAnimationFrame(check);
  }));
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const server = await startServer();
const browser = await launchBrowser();
try {
  console.log(`flood of ${TOTAL} log events, Chromium headless, panel open, ${RUNS} run(s) per variant`);
  const results = new Map(VARIANTS.map((v) => [v.name, []]));
  for (let run = 1; run <= RUNS; run++) {
    for (const variant of VARIANTS) {
      const t = await openPage(browser.context, server.url, {}, timeFrameCallbacks);
      await t.page.click('.bracket-btn');
      await t.emit(
        { type: 'manifest', protocolVersion: 1, stages: [{ name: 'agent', title: 'Installing Brindle Agent', category: 'app', needs_user_input: false }] },
        { type: 'stage', name: 'agent', state: 'running' },
      );
      await t.page.click('.details-toggle');
      await t.page.waitForTimeout(500);
      const domBefore = await t.page.evaluate(() => document.getElementsByTagName('*').length);
      const r = await Promise.race([
        t.page.evaluate(floodInPage, { total: TOTAL, ...variant }),
        new Promise((_, reject) => setTimeout(() => reject(new Error(`not settled: ${t.pageErrors.join('; ')}`)), 120_000)),
      ]);
      r.domBefore = domBefore;
      results.get(variant.name).push(r);
      console.log(
        `run ${run} ${variant.name.padEnd(33)} settled ${r.settleMs.toFixed(0).padStart(6)} ms | ` +
          `longest frame ${r.longestFrameMs.toFixed(1).padStart(6)} ms | frames > 50 ms: ${r.framesOver50}/${r.frames} | ` +
          `long animation frames ${r.longAnimationFrames}` +
          (r.worstLongFrame ? ` (worst ${r.worstLongFrame.duration} ms: ${r.worstLongFrame.scripts || 'no script'})` : '') +
          ` | own frame work ≤ ${r.longestFrameWorkMs.toFixed(1)} ms | ${r.handOvers} hand-overs ≤ ${r.longestHandOverMs.toFixed(1)} ms | ` +
          `rows ${r.rows} (${r.count}) | DOM elements ${domBefore} before, ${r.domElements} after`,
      );
      if (process.env.FLOOD_DETAIL) {
        const over = r.frameDeltas.map((d, i) => [Math.round(r.frameTimes[i]), Math.round(d)]).filter(([, d]) => d > 50);
        console.log('  frame gaps over 50 ms [at, ms]:', JSON.stringify(over));
        console.log('  long animation frames:', JSON.stringify(r.longFrameDetail));
      }
      await t.page.close();
    }
  }
  console.log(`\nmedians over ${RUNS} run(s)`);
  for (const [name, rs] of results) {
    const m = (key) => median(rs.map((r) => r[key]));
    console.log(
      `${name.padEnd(33)} settled ${m('settleMs').toFixed(0).padStart(6)} ms | longest frame ${m('longestFrameMs').toFixed(1).padStart(6)} ms | ` +
        `frames > 50 ms: ${m('framesOver50')} | long animation frames ${m('longAnimationFrames')} | ` +
        `own frame work ≤ ${m('longestFrameWorkMs').toFixed(1)} ms | hand-over ≤ ${m('longestHandOverMs').toFixed(1)} ms | ` +
        `DOM elements ≤ ${Math.max(...rs.map((r) => r.domElements))}`,
    );
  }
} finally {
  await browser.close();
  await server.close();
}
