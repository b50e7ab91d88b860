// Quick look: renders a few states into artifacts/ for eyeballing.
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { ARTIFACTS, launchBrowser, openPage, startServer } from './harness.mjs';

const server = await startServer();
const browser = await launchBrowser();
await mkdir(ARTIFACTS, { recursive: true });
for (const theme of ['light', 'dark']) {
  const t = await openPage(browser.context, server.url, { theme, logPath: 'C:\\Users\\me\\.brindle\\logs\\installer.log' });
  await t.page.waitForTimeout(600);
  await t.page.screenshot({ path: join(ARTIFACTS, `quick-welcome-${theme}.png`) });
  await t.page.click('text=Install');
  await t.emit({ type: 'manifest', protocolVersion: 1, stages: [
    { name: 'prereqs', title: 'Checking prerequisites', category: 'system', needs_user_input: false },
    { name: 'python', title: 'Installing Python', category: 'system', needs_user_input: false },
    { name: 'agent', title: 'Installing the agent', category: 'app', needs_user_input: false },
    { name: 'desktop', title: 'Building the desktop app', category: 'app', needs_user_input: false },
  ] },
  { type: 'stage', name: 'prereqs', state: 'running' }, { type: 'stage', name: 'prereqs', state: 'succeeded', durationMs: 1532 },
  { type: 'stage', name: 'python', state: 'running' }, { type: 'stage', name: 'python', state: 'skipped', durationMs: 12 },
  { type: 'stage', name: 'agent', state: 'running' },
  ...Array.from({ length: 40 }, (_, i) => ({ type: 'log', stage: 'agent', line: `Collecting package-${i} <b>x</b>`, stream: i % 5 ? 'stdout' : 'stderr' })));
  await t.page.waitForTimeout(1600);
  await t.page.screenshot({ path: join(ARTIFACTS, `quick-progress-${theme}.png`) });
  await t.page.click('text=Show details');
  await t.page.waitForTimeout(600);
  await t.page.screenshot({ path: join(ARTIFACTS, `quick-details-${theme}.png`) });
  await t.emit({ type: 'stage', name: 'agent', state: 'succeeded', durationMs: 75000 }, { type: 'stage', name: 'desktop', state: 'succeeded', durationMs: 3725000 }, { type: 'complete', installRoot: 'C:\\x', marker: null });
  await t.page.waitForTimeout(600);
  await t.page.screenshot({ path: join(ARTIFACTS, `quick-success-${theme}.png`) });
  await t.emit({ type: 'failed', stage: 'agent', error: 'stage agent failed: exit Some(1)' });
  await t.page.waitForTimeout(600);
  await t.page.screenshot({ path: join(ARTIFACTS, `quick-failure-${theme}.png`) });
  console.log(theme, t.outside, t.pageErrors, await t.violations(), await t.warnings());
  await t.page.close();
}
await browser.close();
await server.close();
