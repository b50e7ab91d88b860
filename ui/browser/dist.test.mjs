import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { DIST } from './harness.mjs';

async function files(dir, prefix = '') {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const rel = prefix + entry.name;
    if (entry.isDirectory()) out.push(...(await files(join(dir, entry.name), rel + '/')));
    else out.push(rel);
  }
  return out.sort();
}

describe('the built front end', () => {
  it('has the entry page, one hashed script and stylesheet, the mark and the display face', async () => {
    const all = await files(DIST);
    expect(all.filter((f) => f.endsWith('.js'))).toEqual([expect.stringMatching(/^assets\/[\w-]+-[\w-]{8}\.js$/)]);
    expect(all.filter((f) => f.endsWith('.css'))).toEqual([expect.stringMatching(/^assets\/[\w-]+-[\w-]{8}\.css$/)]);
    expect(all).toContain('index.html');
    expect(all).toContain('brindle-mark.png');
    expect(all.filter((f) => f.endsWith('.woff2'))).toEqual([expect.stringMatching(/^assets\/collapse-bold-[\w-]{8}\.woff2$/)]);

    const html = await readFile(join(DIST, 'index.html'), 'utf8');
    // The theme is pending from the first frame: no colour before the window has told it.
    expect(html).toMatch(/<html lang="en" class="theme-pending">/);
    expect(html).toContain('<title>Brindle Agent Setup</title>');
    expect(html).toContain('<div id="root"></div>');
    // Scripts only by reference: the page's policy has no room for inline code.
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts).toHaveLength(1);
    expect(scripts[0][1]).toMatch(/type="module"/);
    expect(scripts[0][2].trim()).toBe('');
    expect(html).not.toMatch(/\son\w+=/);
  });

  it('names nothing outside its own origin', async () => {
    for (const file of await files(DIST)) {
      if (!/\.(html|js|css)$/.test(file)) continue;
      const text = await readFile(join(DIST, file), 'utf8');
      // XML namespace names are identifiers, not addresses that get loaded.
      const urls = [...text.matchAll(/(?:https?:)?\/\/[a-z0-9.-]+\.[a-z]{2,}[^\s"'`)]*/gi)]
        .map((m) => m[0])
        .filter((u) => !/^http:\/\/www\.w3\.org\/(2000\/svg|1999\/xlink|1999\/xhtml|XML\/1998\/namespace|1998\/Math\/MathML)$/.test(u));
      expect({ file, urls }).toEqual({ file, urls: [] });
    }
  });

  it('carries the mark as a 1024 × 1025 RGBA image', async () => {
    const png = await readFile(join(DIST, 'brindle-mark.png'));
    expect(png.subarray(1, 4).toString('ascii')).toBe('PNG');
    expect(png.subarray(12, 16).toString('ascii')).toBe('IHDR');
    expect([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]]).toEqual([1024, 1025, 8, 6]);
  });
});
