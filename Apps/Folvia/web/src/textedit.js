// Putting a tool's result into the editor as one change, so it undoes in one step and the cursor, folds and
// colours outside the changed part stay where they were.

import { EditorSelection } from '@codemirror/state';

// minimalChange returns the change {from, to, insert} that turns |before| into |after|: the common start and
// end are kept. A cut never falls between the halves of a surrogate pair.
export function minimalChange(before, after) {
  const limit = Math.min(before.length, after.length);
  let start = 0;
  while (start < limit && before.charCodeAt(start) === after.charCodeAt(start)) start++;
  if (start > 0 && isLow(before.charCodeAt(start)) && isHigh(before.charCodeAt(start - 1))) start--;
  let endBefore = before.length;
  let endAfter = after.length;
  while (endBefore > start && endAfter > start && before.charCodeAt(endBefore - 1) === after.charCodeAt(endAfter - 1)) {
    endBefore--;
    endAfter--;
  }
  if (endBefore < before.length && isLow(before.charCodeAt(endBefore)) && isHigh(before.charCodeAt(endBefore - 1))) {
    endBefore++;
    endAfter++;
  }
  return { from: start, to: endBefore, insert: after.slice(start, endAfter) };
}

// selectionSplice returns the transaction spec that puts |result| in place of the range [from, to) of the
// editor and selects it.
export function selectionSplice(from, to, result) {
  return {
    changes: { from, to, insert: result },
    selection: { anchor: from, head: from + result.length },
    userEvent: 'input.tool',
    scrollIntoView: true,
  };
}

// blocksSplice returns the transaction spec that puts |results[i]| in place of each block [from, to) of
// |blocks| (in document order, not overlapping) in one step, and selects each result.
export function blocksSplice(blocks, results) {
  const ranges = [];
  let shift = 0;
  blocks.forEach((b, i) => {
    ranges.push(EditorSelection.range(b.from + shift, b.from + shift + results[i].length));
    shift += results[i].length - (b.to - b.from);
  });
  return {
    changes: blocks.map((b, i) => ({ from: b.from, to: b.to, insert: results[i] })),
    selection: EditorSelection.create(ranges),
    userEvent: 'input.tool',
    scrollIntoView: true,
  };
}

// wholeTextChange returns the transaction spec that makes the editor's text |after| (one step), or null when
// it already is; the cursor is put at |cursor| (an offset of the new text) when given.
export function wholeTextChange(before, after, cursor) {
  if (before === after) return null;
  const change = minimalChange(before, after);
  const spec = { changes: change, userEvent: 'input.tool', scrollIntoView: true };
  if (Number.isInteger(cursor)) spec.selection = { anchor: Math.max(0, Math.min(cursor, after.length)) };
  return spec;
}

function isHigh(c) {
  return c >= 0xd800 && c <= 0xdbff;
}

function isLow(c) {
  return c >= 0xdc00 && c <= 0xdfff;
}
