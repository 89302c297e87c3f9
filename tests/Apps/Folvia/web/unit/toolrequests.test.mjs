// The tool dialogs' requests: what each sends, and the macro step editor's JSON.
import test from 'node:test';
import assert from 'node:assert/strict';
import { EditorState, EditorSelection } from '@codemirror/state';
import { blocksSplice } from '../../../../../Apps/Folvia/web/src/textedit.js';
import { kEditorKeymap } from '../../../../../Apps/Folvia/web/src/editor.js';
import { lineOpRequest, toggleCommentRequest, selectionRect, selectedLineBlocks, columnRequest, redactRequest, stepsJson, validMacros, shortcutMatches, shortcutOfEvent, shortcutId, keymapShortcutId, shortcutProblem, kLineOps } from '../../../../../Apps/Folvia/web/src/toolrequests.js';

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

test('line tools take the whole lines of the selection, and the result replaces only those lines', () => {
  const doc = 'l1\nl2\nl3\nl4\nl5\n';
  const at = (line, col) => doc.split('\n').slice(0, line - 1).join('\n').length + (line > 1 ? 1 : 0) + col - 1;
  const stateOf = (...ranges) =>
    EditorState.create({ doc, selection: EditorSelection.create(ranges.map(([a, b]) => EditorSelection.range(a, b))), extensions: EditorState.allowMultipleSelections.of(true) });
  const lines = (state) => selectedLineBlocks(state).map((b) => [b.startLine, b.endLine, state.doc.sliceString(b.from, b.to)]);
  const cases = [
    ['a caret alone: the document', [[at(2, 2), at(2, 2)]], []],
    ['inside one line: that line', [[at(2, 1), at(2, 2)]], [[2, 2, 'l2\n']]],
    ['mid line 2 to mid line 4', [[at(2, 2), at(4, 1 + 1)]], [[2, 4, 'l2\nl3\nl4\n']]],
    ['ending at column 1 leaves that line out', [[at(2, 1), at(5, 1)]], [[2, 4, 'l2\nl3\nl4\n']]],
    ['backwards the same', [[at(5, 1), at(2, 1)]], [[2, 4, 'l2\nl3\nl4\n']]],
    ['to the end of the text: the empty last line is not a line of the block', [[at(4, 1), doc.length]], [[4, 5, 'l4\nl5\n']]],
    ['two ranges apart: two blocks', [[at(1, 1), at(1, 3)], [at(4, 2), at(5, 2)]], [[1, 1, 'l1\n'], [4, 5, 'l4\nl5\n']]],
    ['a block selection, one range per line: one block', [[at(2, 2), at(2, 3)], [at(3, 2), at(3, 3)], [at(4, 2), at(4, 3)]], [[2, 4, 'l2\nl3\nl4\n']]],
    ['carets among ranges are left out', [[at(1, 1), at(1, 1)], [at(3, 1), at(3, 3)]], [[3, 3, 'l3\n']]],
  ];
  for (const [name, ranges, expected] of cases) assert.deepEqual(lines(stateOf(...ranges)), expected, name);
  // The last line without a line end ends its block at the end of the text.
  const open = EditorState.create({ doc: 'b\na', selection: EditorSelection.single(0, 3) });
  assert.deepEqual(selectedLineBlocks(open).map((b) => [b.from, b.to]), [[0, 3]]);

  // Results of another length: the lines outside the blocks stay byte for byte, each result selected.
  const state = stateOf([at(1, 1), at(1, 3)], [at(3, 2), at(4, 2)]);
  const blocks = selectedLineBlocks(state);
  const after = state.update(blocksSplice(blocks, ['L1 L1\n', 'l4\n'])).state;
  assert.equal(after.doc.toString(), 'L1 L1\nl2\nl4\nl5\n');
  assert.deepEqual(after.selection.ranges.map((r) => after.sliceDoc(r.from, r.to)), ['L1 L1\n', 'l4\n']);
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

test('the shortcut field writes the keys pressed by where they are, as the menus show them', () => {
  const ev = (code, key, mods = {}) => ({ code, key, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...mods });
  const cases = [
    [ev('Digit1', '1', { ctrlKey: true, altKey: true }), 'Ctrl+Alt+1'],
    [ev('Digit1', '!', { ctrlKey: true, shiftKey: true }), 'Ctrl+Shift+1'], // Shift does not make it "!"
    [ev('KeyM', 'M', { ctrlKey: true, shiftKey: true }), 'Ctrl+Shift+M'],
    [ev('KeyQ', 'a', { altKey: true }), 'Alt+Q'], // the key's place, whatever the layout types
    [ev('F9', 'F9'), 'F9'],
    [ev('BracketLeft', '[', { ctrlKey: true, altKey: true }), 'Ctrl+Alt+BracketLeft'],
    [ev('ControlLeft', 'Control', { ctrlKey: true }), ''],
    [ev('AltLeft', 'Alt', { altKey: true, ctrlKey: true }), ''],
  ];
  for (const [event, text] of cases) {
    assert.equal(shortcutOfEvent(event), text, text);
    if (text) assert.equal(shortcutMatches(event, text), true, text);
  }
  // The same key under other spellings: the menus', the editor keymap's.
  const same = [
    [shortcutId('Ctrl+='), shortcutId('Ctrl+Equal'), keymapShortcutId('Mod-=')],
    [shortcutId('ctrl+shift+k'), keymapShortcutId('Shift-Mod-k'), keymapShortcutId('Mod-Shift-k')],
    [shortcutId('Alt+Shift+A'), keymapShortcutId('Alt-A')], // an upper-case letter in a keymap means Shift
    [shortcutId('Ctrl+Shift+BracketLeft'), keymapShortcutId('Ctrl-Shift-[')],
    [shortcutId('Ctrl+/'), keymapShortcutId('Mod-/')],
  ];
  for (const forms of same) assert.equal(new Set(forms).size, 1, forms.join(' '));
  assert.notEqual(shortcutId('Ctrl+Shift+M'), shortcutId('Ctrl+M'));
});

test('a shortcut the editor or another macro has is refused; the built-in ones are free', () => {
  const taken = new Set(kEditorKeymap.flatMap((b) => [keymapShortcutId(b.linux || b.key || ''), b.shift ? keymapShortcutId(`Shift-${b.linux || b.key}`) : '']).filter(Boolean));
  const macros = [
    { id: 'macro_builtin_clean', name: 'Clean', shortcut: 'Ctrl+Shift+M' },
    { id: 'macro_builtin_sort_uniq', name: 'Sort', shortcut: 'Alt+Shift+S' },
    { id: 'macro_builtin_number_lines', name: 'Number', shortcut: 'Alt+Shift+N' },
  ];
  for (const m of macros) assert.equal(shortcutProblem(m.shortcut, taken, []), null, m.shortcut);
  const cases = [
    ['', null],
    ['Ctrl+Alt+1', null],
    ['F9', null],
    ['Shift+F9', null],
    ['Shift+A', 'modifier'],
    ['Q', 'modifier'],
    ['Ctrl+Z', 'editor'],
    ['Ctrl+Shift+Z', 'editor'],
    ['Ctrl+Shift+K', 'editor'],
    ['Alt+ArrowUp', 'editor'],
    ['Ctrl+Shift+M', 'macro'],
  ];
  for (const [keys, reason] of cases) assert.equal((shortcutProblem(keys, taken, macros) || { reason: null }).reason, reason, keys);
  assert.equal(shortcutProblem('Alt+Shift+S', taken, macros).macro.id, 'macro_builtin_sort_uniq');
});
