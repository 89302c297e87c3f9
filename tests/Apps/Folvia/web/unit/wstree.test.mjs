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

// The tree's answer at its limit: how many entries it does not show, which folders' contents it did not list
// (never drawn as empty folders), and a root that leads elsewhere now, each in both languages.
import { validTree, unlistedText, notShownText } from '../../../../../Apps/Folvia/web/src/workspace.js';
import { I18n } from '../../../../../Apps/Folvia/web/src/i18n.js';

const answer = (fields) => ({ root_path: root, root_name: 'ws', count: 2, entries: [entry('a', true), entry('b.txt')], ...fields });

test('a tree cut at its limit says how many entries it does not show', () => {
  const i18n = new I18n();
  const t = (key, fields) => i18n.t(key, fields);
  const cases = [
    [{}, ''],
    [{ truncated: false, not_listed: 0 }, ''],
    [{ truncated: true, not_listed: 2400 }, '另有 2400 项未显示：工作区树最多列出 2 项'],
    [{ truncated: true, not_listed: 100000, not_listed_more: true }, '另有超过 100000 项未显示：工作区树最多列出 2 项'],
    [{ truncated: 'yes', not_listed: 5 }, ''],
  ];
  for (const [fields, said] of cases) assert.equal(notShownText(t, validTree(answer(fields))), said, JSON.stringify(fields));
  i18n.apply({ lang: 'en', eff: 'en', dict: {} });
  assert.equal(notShownText(t, validTree(answer({ truncated: true, not_listed: 1 }))), 'Not shown: 1 more entry; the tree lists at most 2');
  assert.equal(notShownText(t, validTree(answer({ truncated: true, not_listed: 400 }))), 'Not shown: 400 more entries; the tree lists at most 2');
});

test('a folder whose contents were not listed says why; a listed one says nothing', () => {
  const i18n = new I18n();
  i18n.apply({ lang: 'en', eff: 'en', dict: {} });
  const t = (key, fields) => i18n.t(key, fields);
  const folder = (unlisted, depth = 1) => ({ ...entry('a', true), unlisted, depth });
  assert.equal(unlistedText(t, folder(undefined), 1600), '');
  assert.equal(unlistedText(t, folder('limit'), 1600), 'Contents not listed: the tree lists at most 1600 entries');
  assert.equal(unlistedText(t, folder('cut'), 1600), 'Contents listed in part: the tree lists at most 1600 entries');
  assert.equal(unlistedText(t, folder('depth', 6), 1600), 'Contents not listed: the tree shows 6 levels');
  assert.equal(unlistedText(t, folder('skipped'), 1600), 'Contents not listed: folders of this name are not opened');
  assert.match(unlistedText(t, folder('swapped'), 1600), /swapped for a link/);
  // A file never carries the mark, whatever the answer says.
  assert.equal(unlistedText(t, { ...entry('b.txt'), unlisted: 'limit' }, 1600), '');
  // The marks reach the page with the entries.
  assert.equal(validTree(answer({ entries: [folder('limit')] })).entries[0].unlisted, 'limit');
});

test('a root that leads elsewhere now is told in the language in effect', () => {
  const i18n = new I18n();
  const moved = 'The workspace folder /s/ws was moved to /s/ws-away; open a folder again to work in it';
  const link = 'The workspace folder /s/ws is not the folder that was opened: /s/ws now stands for a symbolic link to /home/p; open a folder again to work in it';
  const tree = validTree(answer({ entries: [], count: 0, root_changed: moved }));
  assert.equal(tree.rootChanged, moved);
  assert.equal(validTree(answer({})).rootChanged, '');
  assert.equal(i18n.native(moved), '工作区文件夹 /s/ws 已被移到 /s/ws-away；请重新打开文件夹后再操作');
  assert.equal(i18n.native(link), '工作区文件夹 /s/ws 已不是打开时的那个文件夹：/s/ws 现在是指向 /home/p 的符号链接；请重新打开文件夹后再操作');
  assert.equal(i18n.native('The workspace folder /s/ws is gone: /s no longer exists; open a folder again to work in it'), '工作区文件夹 /s/ws 已不在：/s 已不存在；请重新打开文件夹后再操作');
  assert.equal(
    i18n.native('The workspace folder /s/ws cannot be opened (Permission denied); open a folder again to work in it'),
    '无法打开工作区文件夹 /s/ws（Permission denied）；请重新打开文件夹后再操作',
  );
  i18n.apply({ lang: 'en', eff: 'en', dict: {} });
  assert.equal(i18n.native(link), link);
});
