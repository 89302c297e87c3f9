// The panels' services: each panel is handed only the services named for it, so a panel that starts using
// another one would fail only when that path runs. Every service a panel's code reads must be in its list.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { kPanelServices, servicesFor } from '../../../../../Apps/Folvia/web/src/services.js';

const sourceDir = process.env.FOLVIA_WEB_SOURCE
  ? join(process.env.FOLVIA_WEB_SOURCE, 'src')
  : join(dirname(fileURLToPath(import.meta.url)), '../../../../../Apps/Folvia/web/src');

// Each panel: its file, where its code starts, and its list in kPanelServices. A panel's code runs to the
// next panel's start in the same file (or the file's end).
const kPanels = [
  ['findpanel.js', 'export class FindPanel', 'find'],
  ['tools.js', 'export class BottomPane', 'pane'],
  ['tools.js', 'export class Tools', 'tools'],
  ['tools.js', 'export class Bookmarks', 'bookmarks'],
  ['workspace.js', 'export class Workspace', 'workspace'],
  ['workspace.js', 'export class FilesSearch', 'files'],
  ['workspace.js', 'export async function checkUpdate', 'updateCheck'],
];

test("every service a panel's code reads is one it is handed", () => {
  const outside = [];
  for (const [file, start, list] of kPanels) {
    const text = readFileSync(join(sourceDir, file), 'utf8');
    const from = text.indexOf(start);
    assert.ok(from >= 0, `${file} has ${start}`);
    const starts = kPanels.filter(([f]) => f === file).map(([, s]) => text.indexOf(s)).filter((at) => at > from);
    const code = text.slice(from, starts.length ? Math.min(...starts) : text.length);
    const used = new Set([...code.matchAll(/\bctx\.(\w+)/g)].map((m) => m[1]));
    assert.ok(used.size > 0, `${start} reads its services through ctx`);
    for (const name of used) if (!kPanelServices[list].includes(name)) outside.push(`${list}: ${name}`);
  }
  assert.deepEqual(outside, []);
});

test('a panel reaches only its named services, getters read late', () => {
  let dialogs = null;
  const services = { t: (key) => `<${key}>`, call: () => 'called', get dialogs() { return dialogs; } };
  const picked = servicesFor(services, ['t', 'dialogs']);
  assert.equal(picked.t('x'), '<x>');
  assert.equal('call' in picked, false);
  dialogs = 'made after the panel';
  assert.equal(picked.dialogs, 'made after the panel');
  assert.throws(() => servicesFor(services, ['missing']), /missing/);
});
