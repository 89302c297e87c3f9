// Store answers against the editor: the stale-answer guard on real editor states, and colours mapped through
// the edits typed after the text was sent.
import test from 'node:test';
import assert from 'node:assert/strict';
import { DocSync, TabDoc, kEditsMinLength } from '../../../../../Apps/Folvia/web/src/docs.js';
import { createState, highlightField, foldField } from '../../../../../Apps/Folvia/web/src/editor.js';

// A host that keeps every tab's state itself, as the page does for tabs not shown.
function makeHost() {
  return {
    stateOf: (tab) => tab.state,
    update: (tab, spec) => (tab.state = tab.state.update(spec).state),
    replace: (tab, state) => (tab.state = state),
    makeState: (tab, text) => createState(text, { tabSize: 4 }),
  };
}

function payload(id, content, extra = {}) {
  return {
    id,
    title: 'a.cpp',
    file_path: '/tmp/a.cpp',
    lang_id: 'cpp',
    encoding: 'UTF-8',
    eol: 'LF',
    is_dirty: false,
    is_pinned: false,
    is_read_only: false,
    is_big_file: false,
    is_encrypted: false,
    is_locked: false,
    large_file: false,
    big_file_size: 0,
    big_chunk_offset: 0,
    big_chunk_len: 0,
    cursor_line: 1,
    cursor_col: 1,
    content,
    highlighted_html: '',
    folds: [],
    ...extra,
  };
}

function type(sync, tab, from, insert) {
  const tr = tab.state.update({ changes: { from, insert } });
  tab.state = tr.state;
  sync.noteTransaction(tab, tr);
}

function marks(state) {
  const out = [];
  state.field(highlightField).between(0, state.doc.length, (from, to, value) => {
    out.push([state.sliceDoc(from, to), value.spec.class]);
  });
  return out;
}

test('an answer older than the newest keystroke keeps the typed text but takes the metadata', () => {
  const sync = new DocSync(makeHost());
  const tab = new TabDoc('tab_1');
  sync.applyPayload(tab, payload('tab_1', 'hello'), sync.stamp());
  type(sync, tab, 5, ' world');
  const flush = sync.takeFlush(tab);
  assert.equal(flush.args.content, 'hello world');
  const stamp = sync.stamp();
  type(sync, tab, 11, '!'); // typed while the request is in flight
  const r = sync.applyPayload(tab, payload('tab_1', 'hello world', { is_dirty: true, encoding: 'GBK' }), stamp);
  assert.equal(r.replaced, false);
  assert.equal(tab.state.doc.toString(), 'hello world!');
  assert.equal(tab.meta.encoding, 'GBK');
  assert.equal(tab.track.unsent(), true); // the '!' is flushed next time
  assert.equal(sync.takeFlush(tab).args.content, 'hello world!');
  // A reload answered with no keystroke after it replaces the text.
  const r2 = sync.applyPayload(tab, payload('tab_1', 'from disk'), sync.stamp());
  assert.equal(r2.replaced, true);
  assert.equal(tab.state.doc.toString(), 'from disk');
});

test('colours of the sent text are mapped through the edits typed since', () => {
  const sync = new DocSync(makeHost());
  const tab = new TabDoc('tab_2');
  sync.applyPayload(tab, payload('tab_2', 'int x;'), sync.stamp());
  type(sync, tab, 6, '\nint y;');
  sync.takeFlush(tab);
  const stamp = sync.stamp();
  type(sync, tab, 0, '// c\n'); // typed before the answer arrives
  const html = '<span class="fv-type">int</span> x;\n<span class="fv-type">int</span> y;';
  const r = sync.applyPayload(tab, payload('tab_2', 'int x;\nint y;', { highlighted_html: html }), stamp);
  assert.equal(r.coloured, true);
  assert.equal(tab.state.doc.toString(), '// c\nint x;\nint y;');
  assert.deepEqual(marks(tab.state), [
    ['int', 'fv-type'],
    ['int', 'fv-type'],
  ]);
  // Further typing moves the marks along.
  type(sync, tab, 5, 'unsigned ');
  assert.deepEqual(marks(tab.state).map((m) => m[0]), ['int', 'int']);
});

test('colours of a text the page never had are refused, the old ones kept', () => {
  const sync = new DocSync(makeHost());
  const tab = new TabDoc('tab_3');
  const html = '<span class="fv-kw">return</span> 1;';
  sync.applyPayload(tab, payload('tab_3', 'return 1;', { highlighted_html: html }), sync.stamp());
  assert.deepEqual(marks(tab.state), [['return', 'fv-kw']]);
  type(sync, tab, 0, 'x');
  const stale = sync.stamp();
  type(sync, tab, 0, 'y');
  // The store's text is neither the editor's nor the one last sent: nothing is placed.
  const r = sync.applyPayload(tab, payload('tab_3', 'other', { highlighted_html: '<span class="fv-kw">other</span>' }), stale);
  assert.equal(r.coloured, false);
  assert.deepEqual(marks(tab.state), [['return', 'fv-kw']]);
  // A highlight that does not match its own payload text is refused.
  const r2 = sync.applyPayload(tab, payload('tab_3', 'yxreturn 1;', { highlighted_html: 'nope' }), sync.stamp());
  assert.equal(r2.coloured, false);
});

test('payloads of an unexpected shape change nothing', () => {
  const sync = new DocSync(makeHost());
  const tab = new TabDoc('tab_4');
  sync.applyPayload(tab, payload('tab_4', 'keep'), sync.stamp());
  const before = tab.state;
  for (const bad of [null, {}, payload('tab_4', 5), payload('other', 'x'), { ...payload('tab_4', 'x'), is_dirty: 'yes' }]) {
    assert.equal(sync.applyPayload(tab, bad, sync.stamp()).ok, false);
  }
  assert.equal(tab.state, before);
});

test('native folds become ranges that keep a closing line visible', () => {
  const sync = new DocSync(makeHost());
  const tab = new TabDoc('tab_5');
  const text = 'f() {\n  a;\n  b;\n}\n';
  sync.applyPayload(tab, payload('tab_5', text, { folds: [{ startLine: 1, endLine: 4 }, { startLine: 9, endLine: 12 }] }), sync.stamp());
  const ranges = [];
  tab.state.field(foldField).between(0, text.length, (from, to) => ranges.push(tab.state.sliceDoc(from, to)));
  assert.deepEqual(ranges, ['\n  a;\n  b;\n']);
});

// The changes of a long text go instead of the text once the store is known to hold the text they were made
// on; every answer that leaves that unknown sends the whole text next.
test('a long text the store holds is flushed as its changes, in the stored text\'s units', () => {
  const sync = new DocSync(makeHost());
  const tab = new TabDoc('tab_3');
  const long = '\u{1F600}' + 'x'.repeat(kEditsMinLength) + '\n';
  sync.applyPayload(tab, payload('tab_3', long, { large_file: true, content_sum: 77 }), sync.stamp());
  type(sync, tab, 2, 'A'); // after the character of two units
  type(sync, tab, 5, 'B');
  const first = sync.takeFlush(tab);
  assert.equal(first.method, 'folvia.applyEdits');
  assert.deepEqual(first.args.edits, [[2, 2, 'A'], [4, 4, 'B']]);
  assert.equal(first.args.baseUnits, long.length);
  assert.equal(first.args.baseSum, 77);
  // Sent before the answer came: the stored text is not known, so the whole text goes.
  type(sync, tab, 0, 'C');
  const second = sync.takeFlush(tab);
  assert.equal(second.method, 'folvia.updateContent');
  assert.ok(second.args.content === tab.state.doc.toString() && second.args.content.startsWith('C\u{1F600}AxxB'));
  // Only the answer of the newest flush names the stored text.
  sync.noteStored(tab, first.serial, 5);
  assert.equal(tab.storeSum, null);
  sync.noteStored(tab, second.serial, 6);
  type(sync, tab, 1, 'D');
  const third = sync.takeFlush(tab);
  assert.equal(third.method, 'folvia.applyEdits');
  assert.deepEqual(third.args.edits, [[1, 1, 'D']]);
  assert.equal(third.args.baseSum, 6);
  // A forced flush sends the whole text even without unsent edits (the store refused the changes).
  assert.equal(sync.takeFlush(tab), null);
  assert.equal(sync.takeFlush(tab, { whole: true }).method, 'folvia.updateContent');
  // A text the store put into the editor (a tool's result) is known only once an answer names it.
  sync.noteStored(tab, tab.flushSerial, 9);
  sync.adoptStored(tab);
  type(sync, tab, 0, 'E');
  assert.equal(sync.takeFlush(tab).method, 'folvia.updateContent');
});

test('a short text is always flushed whole', () => {
  const sync = new DocSync(makeHost());
  const tab = new TabDoc('tab_4');
  sync.applyPayload(tab, payload('tab_4', 'short', { content_sum: 1 }), sync.stamp());
  type(sync, tab, 5, '!');
  const flush = sync.takeFlush(tab);
  assert.equal(flush.method, 'folvia.updateContent');
  assert.equal(flush.args.content, 'short!');
});

test('a caret moved without an edit is reported alone, against the text the store holds', () => {
  const sync = new DocSync(makeHost());
  const tab = new TabDoc('tab_1');
  const moveTo = (anchor) => (tab.state = tab.state.update({ selection: { anchor } }).state);
  sync.applyPayload(tab, payload('tab_1', 'one\ntwo 😀x\n', { content_sum: 77 }), sync.stamp());
  moveTo(tab.state.doc.line(2).from + 6); // after the emoji: column 6 in code points
  assert.deepEqual(sync.cursorReport(tab), {
    method: 'folvia.applyEdits',
    args: { tabId: 'tab_1', baseUnits: 12, baseSum: 77, edits: [], cursorLine: 2, cursorCol: 6 },
  });
  // With edits unsent, their flush carries the caret; while it is on its way the store's text is not known.
  type(sync, tab, 0, 'x');
  assert.equal(sync.cursorReport(tab), null);
  sync.takeFlush(tab);
  assert.equal(sync.cursorReport(tab), null);
  // A text whose checksum the store never gave (a payload without one): nothing to report against.
  const other = new TabDoc('tab_2');
  sync.applyPayload(other, payload('tab_2', 'abc'), sync.stamp());
  assert.equal(sync.cursorReport(other), null);
});
