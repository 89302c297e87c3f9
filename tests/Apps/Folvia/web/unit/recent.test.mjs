// The recent-files list as the native side sends it ([{path, name, exists}], the latest first): every
// well-formed entry is kept in order with its missing mark; a broken entry is left out, never the list.
import test from 'node:test';
import assert from 'node:assert/strict';
import { validRecent } from '../../../../../Apps/Folvia/web/src/workspace.js';

test('the recent list keeps each well-formed entry in order, with its missing mark', () => {
  const cases = [
    ['objects as sent',
      [{ path: '/w/b.txt', name: 'b.txt', exists: true }, { path: '/w/gone.md', name: 'gone.md', exists: false }],
      [{ path: '/w/b.txt', name: 'b.txt', exists: true }, { path: '/w/gone.md', name: 'gone.md', exists: false }]],
    ['broken entries left out', [null, 'a.txt', { name: 'x' }, { path: '' }, { path: 7 }, { path: '/w/c.txt' }],
      [{ path: '/w/c.txt', name: '/w/c.txt', exists: true }]],
    ['not a list', { path: '/w/a.txt' }, []],
    ['empty', [], []],
  ];
  for (const [what, given, expected] of cases) assert.deepEqual(validRecent(given), expected, what);
});
