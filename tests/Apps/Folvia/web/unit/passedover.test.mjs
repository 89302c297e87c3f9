// What the page says of entries the native side passed over: find and replace in files and the workspace tree
// name each one (bad bytes as \xHH, as sent) with its reason in the language in effect, count those beyond
// the listed ones, and after a replacement also name each file with matches left unchanged, with its reason,
// and each file whose write met another program's write.
import test from 'node:test';
import assert from 'node:assert/strict';
import { I18n } from '../../../../../Apps/Folvia/web/src/i18n.js';
import { passedOverText, validTree, deleteQuestionText } from '../../../../../Apps/Folvia/web/src/workspace.js';

const i18n = new I18n();
i18n.apply({ lang: 'en', eff: 'en', dict: {} });
const t = (key, vars) => i18n.t(key, vars);
const bad = (path) => ({ path, name: path.split('/').pop(), is_dir: false, reason: 'name is not UTF-8' });
const skip = (path, reason) => ({ path, name: path.split('/').pop(), reason });

test('find and replace in files say which entries they passed over and why', () => {
  const cases = [
    ['nothing passed over', { passed_over: [], passed_over_total: 0, skipped: [] }, true, ''],
    ['a name that is not UTF-8, replacing', { passed_over: [bad('/w/caf\\xE9.txt')], passed_over_total: 1 }, true,
      'Passed over 1 entry (name is not UTF-8), nothing replaced in them: /w/caf\\xE9.txt'],
    ['finding', { passed_over: [bad('/w/a\\xFF'), bad('/w/b\\xFE')], passed_over_total: 2 }, false,
      'Passed over 2 entries (name is not UTF-8), not searched: /w/a\\xFF, /w/b\\xFE'],
    ['more than listed', { passed_over: [bad('/w/a\\xFF')], passed_over_total: 101 }, false,
      'Passed over 101 entries (name is not UTF-8), not searched: /w/a\\xFF (and 100 more)'],
    ['a file left unchanged', { passed_over: [], skipped: [skip('/w/mixed.txt', 'its bytes would not survive being written back in their encoding')] }, true,
      '1 file with matches left unchanged:\n/w/mixed.txt (its bytes would not survive being written back in their encoding)'],
    ['each file left unchanged with its own reason', { skipped: [skip('/w/a.txt', 'changed by another program after it was read'), skip('/w/ro.txt', 'no permission to write this file'), skip('/w/full.txt', 'Failed to write file atomically (No space left on device)')] }, true,
      '3 files with matches left unchanged:\n/w/a.txt (changed by another program after it was read)\n/w/ro.txt (no permission to write this file)\n/w/full.txt (Failed to write file atomically (No space left on device))'],
    ['a file written over another program\'s last-moment write', { files: [{ path: '/w/a.txt', replaced: 1 }, { path: '/w/b.txt', replaced: 2, notice: 'Saved, but another program wrote to the file while it was saved; its bytes are kept in /d/b.txt.outside-write' }] }, true,
      '/w/b.txt: Saved, but another program wrote to the file while it was saved; its bytes are kept in /d/b.txt.outside-write'],
    ['a folder swapped during the walk, finding, beside a bad name: one line per reason', { passed_over: [bad('/w/a\\xFF'), { path: '/w/sub', name: 'sub', is_dir: true, reason: 'this folder was replaced by a link or by something that is no folder after it was listed; it was not entered' }], passed_over_total: 2 }, false,
      'Passed over 1 entry (name is not UTF-8), not searched: /w/a\\xFF\nPassed over 1 entry (this folder was replaced by a link or by something that is no folder after it was listed; it was not entered), not searched: /w/sub'],
    ['a folder passed over and a read-only tab, replacing', { skipped: [{ path: '/w/sub', name: 'sub', is_dir: true, reason: 'this folder was replaced by another folder after it was listed; it was not entered' }, skip('/w/ro.txt', 'its open tab is marked read-only')] }, true,
      '1 file with matches left unchanged:\n/w/ro.txt (its open tab is marked read-only)\n1 folder not entered, replaced after the walk listed it:\n/w/sub (this folder was replaced by another folder after it was listed; it was not entered)'],
    ['a second name of a file written through another name', { files: [{ path: '/w/a.txt', replaced: 1 }, { path: '/w/b.txt', replaced: 0, notice: 'the same file as /w/a.txt' }] }, true,
      '/w/b.txt: the same file as /w/a.txt (replaced through that name)'],
    ['the files not searched after the limit stopped the run', { unsearched: [{ path: '/w/d.txt', name: 'd.txt' }, { path: '/w/e/f.txt', name: 'f.txt' }], unsearched_files: 2 }, true,
      '2 files were not searched after the limit stopped the run:\n/w/d.txt\n/w/e/f.txt'],
    ['more files not searched than named', { unsearched: [{ path: '/w/d.txt', name: 'd.txt' }], unsearched_files: 3 }, true,
      '3 files were not searched after the limit stopped the run:\n/w/d.txt\n(and 2 more)'],
    ['more files not searched than named, and beyond the count', { unsearched: [{ path: '/w/d.txt', name: 'd.txt' }], unsearched_files: 200000, unsearched_files_at_least: true }, true,
      '200000 files were not searched after the limit stopped the run:\n/w/d.txt\n(and at least 199999 more)'],
    ['unchanged files are no word of a find', { skipped: [skip('/w/mixed.txt', 'x')] }, false, ''],
    ['broken entries left out', { passed_over: [null, 7, { name: 'x' }] }, true, ''],
  ];
  for (const [what, answer, replacing, expected] of cases) assert.equal(passedOverText(t, i18n, answer, replacing), expected, what);
});

test('the tree keeps the entries it could not list beside the listed ones', () => {
  const tree = validTree({
    root_path: '/w',
    root_name: 'w',
    count: 1,
    entries: [{ name: 'a.txt', path: '/w/a.txt', rel_path: 'a.txt', is_dir: false, depth: 1 }],
    passed_over: [bad('/w/caf\\xE9.txt'), { name: 'no path' }],
    passed_over_total: 3,
  });
  assert.deepEqual(tree.passed.map((e) => e.path), ['/w/caf\\xE9.txt']);
  assert.equal(tree.passedTotal, 3);
  assert.deepEqual(validTree({ root_path: '/w', entries: [] }).passed, []);
});

// The tree's Delete question says when the file, or a file in the folder, is open with unsaved edits.
test("the tree's Delete question says when the file is open with unsaved edits", () => {
  assert.equal(deleteQuestionText(t, 'a.txt', []), 'Delete "a.txt"? This cannot be undone.');
  assert.equal(deleteQuestionText(t, 'a.txt', ['a.txt']), 'Delete "a.txt"? This cannot be undone.\nIt is open with unsaved edits in 1 tab (a.txt); the text stays in that tab, unsaved.');
  assert.equal(deleteQuestionText(t, 'src', ['x.c', 'y.c']), 'Delete "src"? This cannot be undone.\nIt is open with unsaved edits in 2 tabs (x.c, y.c); the text stays in those tabs, unsaved.');
});
