import { describe, expect, it } from 'vitest';
import { useBrowser } from './setup.mjs';

const themeOf = (page) =>
  page.evaluate(() => ({
    dark: document.documentElement.classList.contains('dark'),
    scheme: document.documentElement.style.colorScheme,
    background: getComputedStyle(document.body.parentElement).backgroundColor,
  }));

describe('theme', () => {
  const browser = useBrowser();

  it("takes the window's theme over the system's and follows its changes at once", async () => {
    const t = await browser.open({ theme: 'dark', systemTheme: 'light' });
    await expect.poll(() => themeOf(t.page)).toMatchObject({ dark: true, scheme: 'dark' });
    expect((await t.calls()).map((c) => c.cmd)).toContain('plugin:window|theme');
    const dark = await themeOf(t.page);

    await t.page.evaluate(() => window.__fake.emit('plugin:window|theme-changed', 'light'));
    const light = await themeOf(t.page);
    expect(light).toMatchObject({ dark: false, scheme: '' });
    expect(light.background).not.toBe(dark.background);
    // A system change no longer decides while the window answers.
    await t.page.emulateMedia({ colorScheme: 'dark' });
    expect(await themeOf(t.page)).toMatchObject({ dark: false });
  });

  it('follows the system preference when the window cannot be asked', async () => {
    const t = await browser.open({ systemTheme: 'dark', fail: { 'plugin:window|theme': 'not allowed' } });
    expect(await themeOf(t.page)).toMatchObject({ dark: true, scheme: 'dark' });
    await t.page.emulateMedia({ colorScheme: 'light' });
    await expect.poll(() => themeOf(t.page)).toMatchObject({ dark: false });
    await t.page.emulateMedia({ colorScheme: 'dark' });
    await expect.poll(() => themeOf(t.page)).toMatchObject({ dark: true });
  });

  // A dark scheme on a transparent page shows the engine's own dark grey, not the window's colour.
  it('paints no background of its own, nor asks for a dark scheme, until the window has told its theme', async () => {
    const t = await browser.open({ theme: 'dark', systemTheme: 'dark', hold: ['plugin:window|theme'] });
    expect(await themeOf(t.page)).toMatchObject({ dark: true, scheme: '', background: 'rgba(0, 0, 0, 0)' });
    await t.page.evaluate(() => window.__fake.held['plugin:window|theme'].resolve('dark'));
    await expect.poll(() => themeOf(t.page)).toMatchObject({ dark: true, scheme: 'dark' });
    expect((await themeOf(t.page)).background).not.toBe('rgba(0, 0, 0, 0)');
  });
});
