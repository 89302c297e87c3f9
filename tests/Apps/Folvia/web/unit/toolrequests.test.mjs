// The tool dialogs' requests: what each sends, and the macro step editor's JSON.
import test from 'node:test';
import assert from 'node:assert/strict';
import { EditorState, EditorSelection } from '@codemirror/state';
import { lineOpRequest, toggleCommentRequest, selectionRect, columnRequest, redactRequest, stepsJson, validMacros, shortcutMatches, kLineOps } from '../../../../../Apps/Folvia/web/src/toolrequests.js';

test('every line op sends a delimiter; join and split fall back to their own', () => {
  for (const { op } of kLineOps) assert.equal(typeof lineOpRequest('t', 'x', op).delimiter, 'string', op);
  assert.equal(lineOpRequest('t', 'x', 'join_lines', { delimiter: '' }).delimiter, ' ');
  assert.equal(lineOpRequest('t', 'x', 'split_lines', {}).delimiter, ',');
  assert.equal(lineOpRequest('t', 'x', 'split_lines', { delimiter: ';' }).delimiter, ';');
  assert.deepEqual(lineOpRequest('t', 'a\nb', 'insert_line_numbers', { startNum: '10', stepNum: '5', padWidth: '3', prefixSep: ': ' }), {
    tabId: 't', text: 'a\nb', op: 'insert_line_numbers', delimiter: ' ', startNum: 10, stepNum: 5, padWidth: 3, prefixSep: ': ',
  });
  // Empty fields keep the defaults rather than becoming zero.
  const numbers = lineOpRequest('t', '', 'insert_line_numbers', { startNum: '', stepNum: 'x' });
  assert.deepEqual([numbers.startNum, numbers.stepNum, numbers.padWidth, numbers.prefixSep], [1, 1, 2, '. ']);
});

test('toggle comment uses the language prefix and is refused without one', () => {
  assert.deepEqual(toggleCommentRequest('t', 'x', 3, 2, '#'), { tabId: 't', text: 'x', startLine: 3, endLine: 3, prefix: '#' });
  assert.equal(toggleCommentRequest('t', 'x', 1, 1, ''), null);
});

test('the column editor takes its rectangle from the selection, in code points', () => {
  const doc = '😀😀itemA\n😀😀itemB\n😀😀itemC';
  const line = (n) => doc.split('\n').slice(0, n - 1).join('\n').length + (n > 1 ? 1 : 0);
  // A block over columns 3..5 of lines 1..3 (after the two emoji: 4 UTF-16 units).
  const ranges = [1, 2, 3].map((n) => EditorSelection.range(line(n) + 4, line(n) + 7));
  const state = EditorState.create({ doc, selection: EditorSelection.create(ranges), extensions: EditorState.allowMultipleSelections.of(true) });
  const rect = selectionRect(state);
  assert.deepEqual(rect, { startLine: 1, endLine: 3, startCol: 3, endCol: 5, column: 3 });
  assert.deepEqual(columnRequest('delete', 't', doc, rect), ['folvia.columnDeleteRange', { tabId: 't', text: doc, startLine: 1, endLine: 3, startCol: 3, endCol: 5 }]);
  assert.deepEqual(columnRequest('extract', 't', doc, rect)[1].tabId, undefined);
  const [method, numbers] = columnRequest('numbers', 't', doc, rect, { initVal: '10', stepVal: '5', padZeros: '3', format: 'HEX', prefix: '[', suffix: '] ', repeatCount: '0' });
  assert.equal(method, 'folvia.columnInsertNumbers');
  assert.deepEqual([numbers.initVal, numbers.stepVal, numbers.padZeros, numbers.format, numbers.repeatCount, numbers.column], [10, 5, 3, 'HEX', 1, 3]);
  assert.equal(columnRequest('numbers', 't', doc, rect, { format: '<b>' })[1].format, 'dec');
  // A plain cursor is a one-column block.
  const caret = EditorState.create({ doc: 'abc', selection: { anchor: 1 } });
  assert.deepEqual(selectionRect(caret), { startLine: 1, endLine: 1, startCol: 2, endCol: 2, column: 2 });
});

test('redaction sends all seven switches, on unless turned off', () => {
  const r = redactRequest('t', 'x', { phone: false });
  assert.deepEqual(r, { tabId: 't', text: 'x', applyToTab: false, phone: false, idCard: true, email: true, ip: true, jwt: true, secret: true, bankCard: true });
});

test('the macro step editor writes at most 16 steps of strings and drops rows without an op', () => {
  const rows = [{ op: 'trim_trailing' }, { op: '' , arg1: 'lost' }, { op: ' replace_regex ', arg1: '(a)', arg2: '$1"' }, { op: 'tabs_to_spaces', arg1: 4 }];
  assert.deepEqual(JSON.parse(stepsJson(rows)), [
    { op: 'trim_trailing', arg1: '', arg2: '' },
    { op: 'replace_regex', arg1: '(a)', arg2: '$1"' },
    { op: 'tabs_to_spaces', arg1: '4', arg2: '' },
  ]);
  const many = Array.from({ length: 20 }, (_, i) => ({ op: `op${i}` }));
  assert.equal(JSON.parse(stepsJson(many)).length, 16);
  assert.equal(stepsJson([]), '[]');
  assert.deepEqual(validMacros([{ id: 'm', name: 'M', builtin: true }, { id: '', name: 'x' }, null]), [{ id: 'm', name: 'M', shortcut: '', builtin: true, steps: [] }]);
});

test('macro shortcuts match the key pressed with exactly its modifiers', () => {
  const ev = (code, mods = {}) => ({ code, key: '', ctrlKey: false, shiftKey: false, altKey: false, ...mods });
  assert.equal(shortcutMatches(ev('KeyM', { ctrlKey: true, shiftKey: true }), 'Ctrl+Shift+M'), true);
  assert.equal(shortcutMatches(ev('KeyM', { ctrlKey: true }), 'Ctrl+Shift+M'), false);
  assert.equal(shortcutMatches(ev('KeyS', { altKey: true, shiftKey: true }), 'Alt+Shift+S'), true);
  assert.equal(shortcutMatches(ev('KeyS', { altKey: true, shiftKey: true, ctrlKey: true }), 'Alt+Shift+S'), false);
  assert.equal(shortcutMatches(ev('KeyS', {}), ''), false);
});
