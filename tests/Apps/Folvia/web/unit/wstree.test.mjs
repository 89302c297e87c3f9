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

// An act hands back what the tree showed of its entry and the folders above it: the root's identity, then each
// folder's on the way and the entry's own. An entry, or a folder above it, listed without one hands back
// nothing, which the native side refuses.
import { listedIds, parentRel } from '../../../../../Apps/Folvia/web/src/workspace.js';

test('an act hands back the identities the tree listed on the way to its entry', () => {
  const withId = (rel, isDir, id) => ({ ...entry(rel, isDir), id });
  const tree = validTree(
    answer({
      root_id: '1:2:1000:5',
      entries: [withId('docs', true, '1:3:1000:6'), withId('docs/old.txt', false, '1:4'), withId('docs/deep', true, '1:5:1000:7'), withId('docs/deep/x.md', false, '1:6'), entry('bare.txt')],
    }),
  );
  assert.equal(listedIds(tree, ''), '1:2:1000:5');
  assert.equal(listedIds(tree, 'docs'), '1:2:1000:5/1:3:1000:6');
  assert.equal(listedIds(tree, 'docs/old.txt'), '1:2:1000:5/1:3:1000:6/1:4');
  assert.equal(listedIds(tree, 'docs/deep/x.md'), '1:2:1000:5/1:3:1000:6/1:5:1000:7/1:6');
  assert.equal(listedIds(tree, parentRel('docs/deep/x.md')), '1:2:1000:5/1:3:1000:6/1:5:1000:7');
  assert.equal(parentRel('bare.txt'), '');
  // Listed without an identity, or never listed: nothing to hand back.
  assert.equal(listedIds(tree, 'bare.txt'), '');
  assert.equal(listedIds(tree, 'docs/new.txt'), '');
  assert.equal(listedIds(tree, 'priv/old.txt'), '');
  // A root that leads elsewhere now is listed without an identity: nothing is handed back for any entry.
  assert.equal(listedIds(validTree(answer({ entries: [], root_changed: 'The workspace folder /s/ws was moved to /s/x; open a folder again to work in it' })), ''), '');
});

test('an entry that is not what the tree showed is told in the language in effect', () => {
  const i18n = new I18n();
  const rows = [
    ['/s/ws/docs/old.txt is not an entry the workspace tree listed; nothing was changed', '/s/ws/docs/old.txt 不是工作区树列出的项目；未做任何改动'],
    ['The folder /s/ws/docs is not the folder the tree listed: it now stands for another folder; nothing was changed', '文件夹 /s/ws/docs 已不是工作区树列出的那个文件夹：它现在是另一个文件夹；未做任何改动'],
    [
      'The folder /s/ws/docs is not the folder the tree listed: it now stands for a symbolic link to /home/p; nothing was changed',
      '文件夹 /s/ws/docs 已不是工作区树列出的那个文件夹：它现在是指向 /home/p 的符号链接；未做任何改动',
    ],
    ['The file /s/ws/a.txt is not the file the tree listed: it now stands for another file; nothing was changed', '文件 /s/ws/a.txt 已不是工作区树列出的那个文件：它现在是另一个文件；未做任何改动'],
    ['The folder /s/ws/docs that the tree listed is gone; nothing was changed', '工作区树列出的文件夹 /s/ws/docs 已不在；未做任何改动'],
    // An open from the tree says what it did not do.
    ['/s/ws/docs/old.txt is not an entry the workspace tree listed; nothing was opened', '/s/ws/docs/old.txt 不是工作区树列出的项目；未打开任何文件'],
    ['The folder /s/ws/docs is not the folder the tree listed: it now stands for another folder; nothing was opened', '文件夹 /s/ws/docs 已不是工作区树列出的那个文件夹：它现在是另一个文件夹；未打开任何文件'],
    ['The file /s/ws/a.txt is not the file the tree listed: it now stands for another file; nothing was opened', '文件 /s/ws/a.txt 已不是工作区树列出的那个文件：它现在是另一个文件；未打开任何文件'],
    ['The folder /s/ws/docs that the tree listed is gone; nothing was opened', '工作区树列出的文件夹 /s/ws/docs 已不在；未打开任何文件'],
  ];
  for (const [text, chinese] of rows) assert.equal(i18n.native(text), chinese);
  i18n.apply({ lang: 'en', eff: 'en', dict: {} });
  for (const [text] of rows) assert.equal(i18n.native(text), text);
});
