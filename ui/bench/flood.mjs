#!/usr/bin/env node
// Flood benchmark: 100 000 log events delivered as fast as the fake bridge can,
// with the live output panel open. Reports the time until the view has settled,
// the longest frame, the frames over 50 ms and the DOM size. Not a test.
import { launchBrowser, openPage, startServer } from '../browser/harness.mjs';

const TOTAL = Number(process.env.FLOOD_LINES ?? 100_000);
const VARIANTS = [
  { name: '500 per hand-over, back to back', chunk: 500, gapMs: -1 },
  { name: '50 per hand-over, back to back', chunk: 50, gapMs: -1 },
  { name: '500 per hand-over every 4 ms', chunk: 500, gapMs: 4 },
  { name: 'all in one hand-over', chunk: TOTAL, gapMs: -1 },
];

// Times the page's own frame callbacks (event batches, spinner), apart from
// the fake bridge's delivery work that shares the main thread with them.
function timeFrameCallbacks() {
  const raf = window.requestAnimationFrame.bind(window);
  window.__frameWork = [];
  window.requestAnimationFrame = (cb) =>
    raf((t) => {
      const s = performance.now();
      cb(t);
      window.__frameWork.push(performance.now() - s);
    });
}

function floodInPage({ total, chunk, gapMs }) {
  return new Promise((resolve) => {
    const frames = [];
    let settled = false;
    const last = `line ${total - 1} <stdout> & more text to make the row a realistic length`;
    const onFrame = (time) => {
      frames.push(time);
      if (!settled) requestAnimationFrame(onFrame);
    };
    requestAnimationFrame(onFrame);

    const start = performance.now();
    window.__frameWork.length = 0;
    let sent = 0;
    const channel = new MessageChannel();
    const deliver = () => {
      const end = Math.min(total, sent + chunk);
      for (; sent < end; sent++) {
        window.__fake.emit('bootstrap', {
          type: 'log',
          stage: 'agent',
          line: `line ${sent} <stdout> & more text to make the row a realistic length`,
          stream: sent % 7 === 0 ? 'stderr' : 'stdout',
        });
      }
      if (sent < total) {
        if (gapMs < 0) channel.port2.postMessage(0);
        else setTimeout(deliver, gapMs);
      }
    };
    channel.port1.onmessage = deliver;
    deliver();

    const check = () => {
      const rows = document.querySelector('.log-list');
      const scroller = document.querySelector('.log-scroll');
      const atBottom = scroller && scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1;
      const done = sent === total && atBottom && [...(rows?.children ?? [])].some((r) => !r.hidden && r.textContent === last);
      if (!done) return requestAnimationFrame(check);
      const settledAt = performance.now();
      settled = true;
      const deltas = frames.slice(1).map((t, i) => t - frames[i]);
      resolve({
        settleMs: settledAt - start,
        frames: deltas.length,
        longestFrameMs: Math.max(0, ...deltas),
        framesOver50: deltas.filter((d) => d > 50).length,
        rows: rows.childElementCount,
        hiddenRows: [...rows.children].filter((r) => r.hidden).length,
        domElements: document.getElementsByTagName('*').length,
        longestFrameWorkMs: Math.max(0, ...window.__frameWork),
        count: document.querySelector('.log-count')?.textContent,
      });
    };
    requestAnimationFrame(check);
  });
}

const server = await startServer();
const browser = await launchBrowser();
try {
  console.log(`flood of ${TOTAL} log events, Chromium headless, panel open`);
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
    const r = await t.page.evaluate(floodInPage, { total: TOTAL, chunk: variant.chunk, gapMs: variant.gapMs });
    console.log(
      `${variant.name.padEnd(33)} settled ${r.settleMs.toFixed(0).padStart(6)} ms | ` +
        `longest frame ${r.longestFrameMs.toFixed(1).padStart(6)} ms | frames > 50 ms: ${r.framesOver50}/${r.frames} | ` +
        `longest own frame work ${r.longestFrameWorkMs.toFixed(1)} ms | ` +
        `rows ${r.rows} (${r.count}) | DOM elements ${domBefore} before, ${r.domElements} after`,
    );
    await t.page.close();
  }
} finally {
  await browser.close();
  await server.close();
}
