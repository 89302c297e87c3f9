// The workspace tree: entries in the walker's order end up under their own folders, folders first, names in
// the UI language's collation; collapsed folders hide exactly their own entries.
import test from 'node:test';
import assert from 'node:assert/strict';
import { treeRows, nameCollator } from '../../../../../Apps/Folvia/web/src/wstree.js';

const root = '/ws';
const entry = (rel, isDir = false) => ({ name: rel.split('/').pop(), path: `${root}/${rel}`, rel_path: rel, is_dir: isDir, depth: rel.split('/').length - 1 });
const drawn = (rows) => rows.map((r) => `${'  '.repeat(r.depth)}${r.entry.name}${r.entry.is_dir ? '/' : ''}`);

// A walker that lists folders level by level: the files of src come after the folder docs.
const walked = [
  entry('zeta.txt'),
  entry('src', true),
  entry('docs', true),
  entry('Alpha.md'),
  entry('file10.txt'),
  entry('file2.txt'),
  entry('docs/guide.md'),
  entry('src/main.c'),
  entry('src/lib', true),
  entry('src/b.c'),
  entry('src/lib/x.c'),
];

test('entries sit under their folders, folders first, then names in collation order', () => {
  assert.deepEqual(drawn(treeRows(walked, root, nameCollator('en'))), [
    'docs/',
    '  guide.md',
    'src/',
    '  lib/',
    '    x.c',
    '  b.c',
    '  main.c',
    'Alpha.md',
    'file2.txt',
    'file10.txt',
    'zeta.txt',
  ]);
});

test('a collapsed folder hides its own entries and nothing else', () => {
  const rows = treeRows(walked, root, nameCollator('en'), new Set([`${root}/src`]));
  assert.deepEqual(drawn(rows), ['docs/', '  guide.md', 'src/', 'Alpha.md', 'file2.txt', 'file10.txt', 'zeta.txt']);
  const nested = treeRows(walked, root, nameCollator('en'), new Set([`${root}/src/lib`]));
  assert.deepEqual(drawn(nested).slice(2, 6), ['src/', '  lib/', '  b.c', '  main.c']);
});

test('Chinese names follow the Chinese collation; Windows paths and missing folders are placed by path', () => {
  const zh = ['北京.txt', '阿里.txt', '中国.txt'].map((n) => entry(n));
  assert.deepEqual(drawn(treeRows(zh, root, nameCollator('zh'))), ['阿里.txt', '北京.txt', '中国.txt']);
  // A walk cut at its limit may list an entry whose folder it never listed.
  const win = [{ name: 'c.txt', path: 'C:\\ws\\a\\b\\c.txt', rel_path: 'a\\b\\c.txt', is_dir: false, depth: 2 }];
  const rows = treeRows(win, 'C:\\ws', nameCollator('en'));
  assert.deepEqual(drawn(rows), ['a/', '  b/', '    c.txt']);
  assert.deepEqual(rows.map((r) => r.entry.path), ['C:\\ws\\a', 'C:\\ws\\a\\b', 'C:\\ws\\a\\b\\c.txt']);
});
