// The document map: which columns of a line carry ink and in which colour, and where the map puts the document
// and the frame of the part in view, so that a click lands on the line drawn under the pointer.
import test from 'node:test';
import assert from 'node:assert/strict';
import { lineSegments, docMapLayout, docMapLineAt, kDocMapLinePx } from '../../../../../Apps/Folvia/web/src/docmap.js';

const seg = (col, len, cls = '') => ({ col, len, cls });

test('line segments follow tabs, wide characters, colours and the width of the map', () => {
  const cases = [
    // text, tab size, columns, marks, expected
    ['ab  cd', 4, 80, [], [seg(0, 2), seg(4, 2)]],
    ['\tx', 4, 80, [], [seg(4, 1)]],
    ['ab\tc', 4, 80, [], [seg(0, 2), seg(4, 1)]],
    ['abcd\te', 4, 80, [], [seg(0, 4), seg(8, 1)]],
    ['中文 x', 4, 80, [], [seg(0, 4), seg(5, 1)]],
    ['😀a', 4, 80, [], [seg(0, 3)]], // an emoji is one wide character, not two halves
    ['𝄞x', 4, 80, [], [seg(0, 2)]], // an astral character of one column
    ['abcdef', 4, 3, [], [seg(0, 3)]],
    ['中文', 4, 3, [], [seg(0, 3)]], // the wide character at the edge is cut, not drawn past it
    ['x\t\t\ty', 4, 10, [], [seg(0, 1)]], // the tab stops run past the map: nothing more drawn
    ['int x = 1;', 4, 80, [{ from: 0, to: 3, cls: 'fv-kw' }, { from: 8, to: 9, cls: 'fv-num' }], [seg(0, 3, 'fv-kw'), seg(4, 1), seg(6, 1), seg(8, 1, 'fv-num'), seg(9, 1)]],
    ['foo(bar)', 4, 80, [{ from: 0, to: 3, cls: 'fv-fn' }], [seg(0, 3, 'fv-fn'), seg(3, 5)]],
    // Marks count UTF-16 units from the line start: after an emoji (two units) they still cover "int".
    ['😀 int', 4, 80, [{ from: 3, to: 6, cls: 'fv-kw' }], [seg(0, 2), seg(3, 3, 'fv-kw')]],
    ['"a b"', 4, 80, [{ from: 0, to: 5, cls: 'fv-str' }], [seg(0, 2, 'fv-str'), seg(3, 2, 'fv-str')]],
    ['', 4, 80, [], []],
    ['   ', 4, 80, [], []],
  ];
  for (const [text, tabSize, cols, marks, expected] of cases) {
    assert.deepEqual(lineSegments(text, tabSize, cols, marks), expected, JSON.stringify(text));
  }
});

test('a document that fits is drawn from its first line with the frame on the lines in view', () => {
  const layout = docMapLayout({ lines: 100, firstVisible: 30, visibleLines: 40, mapHeight: 600 });
  assert.equal(layout.top, 0);
  assert.equal(layout.capacity, 200);
  assert.equal(layout.boxTop, 30 * kDocMapLinePx);
  assert.equal(layout.boxHeight, 40 * kDocMapLinePx);
  // A document shorter than the editor: the frame is no taller than the document.
  const short = docMapLayout({ lines: 5, firstVisible: 0, visibleLines: 40, mapHeight: 600 });
  assert.equal(short.boxHeight, 5 * kDocMapLinePx);
});

test('a long document scrolls under the map: the frame stays on the map and on the lines in view', () => {
  for (const [lines, visible, height] of [[10000, 40, 600], [1000, 33.5, 451], [250, 60, 600], [201, 20, 600]]) {
    let previousTop = -1;
    const last = lines - visible;
    // Fine steps at the start (where rounding the map's first line would put it below the first line in view),
    // then coarse ones to the end.
    const firsts = [];
    for (let first = 0; first < 40; first += 0.1) firsts.push(first);
    for (let first = 40; first <= last; first += last / 97) firsts.push(first);
    for (const first of firsts) {
      const layout = docMapLayout({ lines, firstVisible: first, visibleLines: visible, mapHeight: height });
      const where = `${lines} lines, first ${first}`;
      assert.ok(layout.top >= previousTop, `${where}: the map moves back`);
      previousTop = layout.top;
      assert.ok(layout.boxTop >= 0 && layout.boxTop + layout.boxHeight <= height + kDocMapLinePx, `${where}: frame off the map`);
      // What the map draws at the frame's top is the first line in view, so a click there goes to it.
      assert.equal(docMapLineAt(layout, layout.boxTop, lines), Math.floor(first), where);
    }
    const end = docMapLayout({ lines, firstVisible: last, visibleLines: visible, mapHeight: height });
    assert.ok(end.top + end.capacity >= lines, `${lines} lines: the last line is not drawn at the end`);
  }
});

test('a click outside the drawn lines goes to the nearest line of the document', () => {
  const layout = docMapLayout({ lines: 50, firstVisible: 0, visibleLines: 20, mapHeight: 600 });
  assert.equal(docMapLineAt(layout, -10, 50), 0);
  assert.equal(docMapLineAt(layout, 599, 50), 49);
  assert.equal(docMapLineAt(layout, 3 * kDocMapLinePx + 1, 50), 3);
});
