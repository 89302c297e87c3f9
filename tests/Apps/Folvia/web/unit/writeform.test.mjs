// A change of how a tab is saved (its encoding, its line ends) is a step of the tab's undo history: Ctrl+Z
// undoes it before any edit made earlier, and gives back the form it had, as the page's text tools do for text.
import test from 'node:test';
import assert from 'node:assert/strict';
import { undo, redo } from '@codemirror/commands';
import { createState, setWriteForm, writeFormStep } from '../../../../../Apps/Folvia/web/src/editor.js';

const utf8 = { encoding: 'UTF-8', eol: 'LF' };
const utf16 = { encoding: 'UTF-16LE', eol: 'LF' };

// run applies the history command |command| to |state|; it answers the transaction, or null when there was
// nothing to undo or redo.
function run(state, command) {
  let done = null;
  command({ state, dispatch: (tr) => (done = tr) });
  return done;
}

function forms(tr) {
  return tr.effects.filter((e) => e.is(setWriteForm)).map((e) => e.value);
}

function typed(state, from, insert) {
  return state.update({ changes: { from, insert }, userEvent: 'input.type' }).state;
}

test('Ctrl+Z undoes a conversion typed between edits as a step of its own, and Ctrl+Y does it again', () => {
  let state = typed(createState('first\n', { tabSize: 4 }), 5, ' more');
  // The conversion and the keys right before and after it come within the time edits are merged in.
  state = state.update(writeFormStep(utf8, utf16)).state;
  state = typed(state, 0, '> ');

  const steps = [];
  for (let tr = run(state, undo); tr; tr = run(state, undo)) {
    state = tr.state;
    steps.push([state.doc.toString(), forms(tr)]);
  }
  assert.deepEqual(steps, [
    ['first more\n', []],
    ['first more\n', [{ from: utf16, to: utf8 }]],
    ['first\n', []],
  ]);

  const redone = [];
  for (let tr = run(state, redo); tr; tr = run(state, redo)) {
    state = tr.state;
    redone.push([state.doc.toString(), forms(tr)]);
  }
  assert.deepEqual(redone, [
    ['first more\n', []],
    ['first more\n', [{ from: utf8, to: utf16 }]],
    ['> first more\n', []],
  ]);
});

test('two conversions in a row are two steps, each giving back the form before it', () => {
  const crlf = { encoding: 'UTF-16LE', eol: 'CRLF' };
  let state = createState('text\n', { tabSize: 4 });
  state = state.update(writeFormStep(utf8, utf16)).state;
  state = state.update(writeFormStep(utf16, crlf)).state;
  const first = run(state, undo);
  assert.deepEqual(forms(first), [{ from: crlf, to: utf16 }]);
  const second = run(first.state, undo);
  assert.deepEqual(forms(second), [{ from: utf16, to: utf8 }]);
  assert.equal(run(second.state, undo), null);
});
