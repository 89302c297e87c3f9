// Where a submenu goes: beside its row, on the side with room, moved up to stay in the window.
import test from 'node:test';
import assert from 'node:assert/strict';
import { placeBeside } from '../../../../../Apps/Folvia/web/src/menus.js';

const box = (left, top, width, height) => ({ left, top, right: left + width, bottom: top + height });

test('a submenu sits beside its row and stays in the window', () => {
  const menu = box(300, 30, 200, 400);
  const cases = [
    // [row, submenu width, height, window width, height, expected]
    ['room on the right', box(300, 100, 200, 26), 180, 300, 1280, 800, { left: 498, top: 96 }],
    ['no room on the right: left of the menu', box(300, 100, 200, 26), 900, 300, 1280, 800, { left: 4, top: 96 }],
    ['too low: moved up to end at the bottom edge', box(300, 700, 200, 26), 180, 300, 1280, 800, { left: 498, top: 496 }],
    ['taller than the window: its top at the top edge', box(300, 700, 200, 26), 180, 900, 1280, 800, { left: 498, top: 4 }],
  ];
  for (const [what, row, width, height, viewW, viewH, expected] of cases) {
    assert.deepEqual(placeBeside(row, menu, width, height, viewW, viewH), expected, what);
  }
  // A menu near the right edge: the submenu goes to its left.
  assert.deepEqual(placeBeside(box(1100, 50, 170, 26), box(1100, 30, 170, 300), 200, 100, 1280, 800), { left: 902, top: 46 });
});
