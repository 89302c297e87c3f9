// Tabs of files with the same name show as much of their folders as tells them apart; other tabs show none.
import test from 'node:test';
import assert from 'node:assert/strict';
import { folderHints } from '../../../../../Apps/Folvia/web/src/tabnames.js';

const tab = (id, path, title = path.split('/').pop()) => ({ id, title, path });

test('only colliding names get a folder, the shortest one that differs', () => {
  const cases = [
    { what: 'names of their own', tabs: [tab('a', '/w/one.txt'), tab('b', '/w/two.txt')], hints: [] },
    { what: 'parents differ', tabs: [tab('a', '/w/src/x.c'), tab('b', '/w/lib/x.c'), tab('c', '/w/y.c')], hints: [['a', '…/src'], ['b', '…/lib']] },
    { what: 'parents alike, grandparents differ', tabs: [tab('a', '/home/u/p/src/x.c'), tab('b', '/home/u/q/src/x.c')], hints: [['a', '…/p/src'], ['b', '…/q/src']] },
    { what: 'the root and a top folder', tabs: [tab('a', '/y.txt'), tab('b', '/tmp/y.txt')], hints: [['a', '/'], ['b', '/tmp']] },
    { what: 'three of a name', tabs: [tab('a', '/a/m/n.md'), tab('b', '/b/m/n.md'), tab('c', '/c/k/n.md')], hints: [['a', '/a/m'], ['b', '/b/m'], ['c', '/c/k']] },
    { what: 'untitled tabs have no folder', tabs: [{ id: 'a', title: 'Untitled 1', path: '' }, { id: 'b', title: 'Untitled 1', path: '' }], hints: [] },
  ];
  for (const c of cases) assert.deepEqual([...folderHints(c.tabs)], c.hints, c.what);
});
