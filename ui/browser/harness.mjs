// Shared by the browser tests and the benchmark: a static server for the built
// front end, Debian's Chromium driven by playwright-core, and a stand-in for
// the native bridge injected before any page script runs.
import { createServer } from 'node:http';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const UI_DIR = fileURLToPath(new URL('..', import.meta.url));
export const DIST = join(UI_DIR, 'dist');
export const ARTIFACTS = join(UI_DIR, 'artifacts');

// The policy the window serves the page under (the ipc origin added as the shell does).
export const CSP =
  "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'; " +
  "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost";

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.svg': 'image/svg+xml',
};

/** Serves DIST on 127.0.0.1 at a free port. */
export async function startServer() {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = normalize(join(DIST, path === '/' ? 'index.html' : path));
    if (!file.startsWith(DIST + sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, {
        'content-type': TYPES[extname(file)] ?? 'application/octet-stream',
        'content-security-policy': CSP,
        'cache-control': 'no-store',
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) };
}

export async function launchBrowser() {
  const profile = await mkdtemp(join(tmpdir(), 'brindle-ui-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 880, height: 620 },
  });
  return {
    context,
    close: async () => {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Runs in the page before its scripts. `config`: mode, logPath, home, theme
 * (the window's answer), status (the answer of get_bootstrap_status), fail
 * (command → rejection text), hold (commands that stay pending until the test
 * settles them through window.__fake.held).
 */
function installFakeBridge(config) {
  const handlers = new Map();
  const answers = {
    get_mode: config.mode ?? 'install',
    get_log_path: config.logPath ?? null,
    get_tallow_home: config.home ?? null,
    'plugin:window|theme': config.theme ?? 'light',
    start_bootstrap: null,
    start_update: null,
    cancel_bootstrap: null,
    open_log_dir: null,
    launch_tallow_desktop: null,
    get_bootstrap_status: config.status ?? { running: false, completed: false, install_root: null, last_error: null },
  };
  const fail = config.fail ?? {};
  const hold = new Set(config.hold ?? []);
  const fake = {
    calls: [],
    held: {},
    warnings: [],
    listening: (channel) => (handlers.get(channel)?.size ?? 0) > 0,
    emit(channel, payload) {
      for (const handler of handlers.get(channel) ?? []) handler(payload);
    },
    /** One hand-over of several events, as the shell makes once per turn of its loop. */
    emitMany(channel, payloads) {
      const list = [...(handlers.get(channel) ?? [])];
      for (const payload of payloads) for (const handler of list) handler(payload);
    },
  };
  const warn = console.warn.bind(console);
  console.warn = (...args) => {
    fake.warnings.push(args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' '));
    warn(...args);
  };
  window.__fake = fake;
  window.__BRINDLE_IPC__ = {
    invoke(cmd, args) {
      fake.calls.push({ cmd, args: args ?? {} });
      if (hold.has(cmd)) return new Promise((resolve, reject) => (fake.held[cmd] = { resolve, reject }));
      if (cmd in fail) return Promise.reject(fail[cmd]);
      if (!(cmd in answers)) return Promise.reject(`unknown command: ${cmd}`);
      return Promise.resolve(answers[cmd]);
    },
    listen(channel, handler) {
      if (!handlers.has(channel)) handlers.set(channel, new Set());
      handlers.get(channel).add(handler);
      return () => handlers.get(channel)?.delete(handler);
    },
  };
}

/**
 * Opens the built page with a fake bridge. Any request that leaves the local
 * server is recorded and refused, and so is every policy violation.
 */
export async function openPage(context, serverUrl, config = {}, extraInit) {
  const page = await context.newPage();
  const outside = [];
  const violations = [];
  const pageErrors = [];
  await page.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(serverUrl)) return route.continue();
    outside.push(url);
    return route.abort();
  });
  page.on('pageerror', (err) => pageErrors.push(String(err)));
  page.on('console', (msg) => {
    if (msg.type() === 'error') pageErrors.push(msg.text());
  });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      (window.__violations ??= []).push(`${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  await page.emulateMedia({
    colorScheme: config.systemTheme ?? 'light',
    reducedMotion: config.reducedMotion ?? 'no-preference',
    forcedColors: config.forcedColors ?? 'none',
  });
  await page.addInitScript(installFakeBridge, config);
  if (extraInit) await page.addInitScript(extraInit);
  await page.goto(serverUrl);
  // A test that holds the start-up queries waits by itself.
  if (!config.noWait) await page.waitForFunction(() => window.__fake.listening('bootstrap'));
  return {
    page,
    outside,
    pageErrors,
    violations: async () => [...violations, ...(await page.evaluate(() => window.__violations ?? []))],
    /** Emits payloads on "bootstrap" and waits until the page has applied them. */
    emit: async (...payloads) => {
      await page.evaluate((list) => list.forEach((p) => window.__fake.emit('bootstrap', p)), payloads);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    },
    calls: () => page.evaluate(() => window.__fake.calls),
    warnings: () => page.evaluate(() => window.__fake.warnings),
  };
}
