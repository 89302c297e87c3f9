// The find state: native byte offsets become editor offsets of the text they were found in, the state after a
// replacement selects the next match in the new text, and local tool results go in as one minimal change.
import test from 'node:test';
import assert from 'node:assert/strict';
import { FindState, findNextSelection, replaceSingleOutcome, bracketTarget, searchOptions } from '../../../../../Apps/Folvia/web/src/search.js';
import { minimalChange, selectionSplice } from '../../../../../Apps/Folvia/web/src/textedit.js';

const encoder = new TextEncoder();
const bytes = (s) => encoder.encode(s).length;

// nativeMatches finds |needle| as the native side reports it: byte offsets into the UTF-8 text.
function nativeMatches(text, needle) {
  const out = [];
  for (let at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + needle.length)) {
    out.push({ start: bytes(text.slice(0, at)), end: bytes(text.slice(0, at + needle.length)), line: 1, column: 1, match: needle, preview: '' });
  }
  return out;
}

const kTexts = ['abc abc', '中文abc\n😀abc é abc', '𝄞abc\r\nabc', ''];

test('findAll hits land on the needle in every text, whatever its characters', () => {
  for (const text of kTexts) {
    const state = new FindState();
    const matches = nativeMatches(text, 'abc');
    assert.equal(state.takeFindAll(text, { ok: true, result: { total: matches.length + 600, count: matches.length, matches } }), true);
    assert.equal(state.total, matches.length + 600);
    assert.equal(state.count, matches.length);
    for (const r of state.ranges) assert.equal(text.slice(r.from, r.to), 'abc', text);
    assert.equal(state.stale(text), false);
    assert.equal(state.stale(text + 'x'), true);
  }
});

test('a refused pattern keeps no hits and carries the message; an answer of another shape is refused', () => {
  const state = new FindState();
  state.takeFindAll('abc', { ok: true, result: { total: 1, count: 1, matches: nativeMatches('abc', 'b') } });
  assert.equal(state.takeFindAll('abc', { ok: false, error: 'missing )', result: { total: 0, count: 0, matches: [] } }), true);
  assert.deepEqual([state.total, state.ranges, state.error], [0, [], 'missing )']);
  assert.equal(state.takeFindAll('abc', { ok: true, result: 'x' }), false);
  assert.equal(state.takeFindAll('abc', null), false);
  assert.deepEqual(findNextSelection(state, 'abc', { ok: false, found: false, error: 'bad' }), { error: 'bad' });
  assert.equal(findNextSelection(state, 'abc', { ok: true, found: false }), null);
});

test('findNext and matchBracket offsets after multi-byte characters', () => {
  const text = '中(é😀)';
  const state = new FindState();
  const open = bytes('中');
  const close = bytes('中(é😀');
  assert.deepEqual(findNextSelection(state, text, { ok: true, found: true, start: open, end: close + 1 }), { from: 1, to: text.length });
  assert.equal(bracketTarget(state, text, { ok: true, matchOffset: close }), text.indexOf(')'));
  assert.equal(bracketTarget(state, text, { ok: false, matchOffset: -1 }), -1);
  assert.equal(state.byteOf(text, text.indexOf(')')), close);
});

test('after a single replacement the next match is placed in the new text', () => {
  const state = new FindState();
  const sent = 'é foo 😀 foo';
  const content = 'é barbar 😀 foo';
  const nextStart = bytes('é barbar 😀 ');
  const out = replaceSingleOutcome(state, sent, { ok: true, replaced: true, content, nextStart, nextEnd: nextStart + 3, nextLine: 1 });
  assert.equal(out.replaced, true);
  assert.equal(content.slice(out.next.from, out.next.to), 'foo');
  // The last match replaced without wrapping: no next match.
  assert.equal(replaceSingleOutcome(state, sent, { ok: true, replaced: true, content, nextStart: -1, nextEnd: -1, nextLine: 0 }).next, null);
  // Nothing replaced: the text stays as sent.
  assert.deepEqual(replaceSingleOutcome(state, sent, { ok: true, replaced: false, content: sent, nextStart: 0, nextEnd: 0, nextLine: 1 }), { content: sent, replaced: false, next: null });
  assert.deepEqual(replaceSingleOutcome(state, sent, { ok: false, replaced: false, error: 'bad', content: sent }), { error: 'bad' });
});

test('the next hit from the caret comes from the listed hits only where the native search would find it', () => {
  // The native plain search forward from a byte offset: the first match starting there or later, else (with
  // wrapping) the first match of the text when it starts before the offset.
  const native = (text, needle, fromUnit, wrap) => {
    let at = text.indexOf(needle, fromUnit);
    if (at < 0 && wrap && fromUnit >= 1) at = text.indexOf(needle);
    return at < 0 ? null : { from: at, to: at + needle.length };
  };
  const cases = [
    // [text, needle, listed (null: all), caret, wrap]
    ['x abc 😀abc abc', 'abc', null, 0, true],
    ['x abc 😀abc abc', 'abc', null, 5, true], // at the end of a hit
    ['x abc 😀abc abc', 'abc', null, 6, true], // between hits
    ['x abc 😀abc abc', 'abc', null, 16, true], // after the last: wraps
    ['x abc 😀abc abc', 'abc', null, 16, false],
    ['x abc 😀abc abc', 'zzz', null, 3, true], // no hit at all
  ];
  for (const [text, needle, , caret, wrap] of cases) {
    const state = new FindState();
    const matches = nativeMatches(text, needle);
    state.takeFindAll(text, { ok: true, result: { total: matches.length, count: matches.length, matches } });
    assert.deepEqual(state.nextAfter(caret, wrap), { range: native(text, needle, caret, wrap) }, `${needle} from ${caret}`);
  }
  // Undecided: the caret inside a hit ("aa" in "aaaa" lists 0 and 2; from 1 the native search finds 1), and
  // beyond the listed hits when more exist.
  const state = new FindState();
  state.takeFindAll('aaaa', { ok: true, result: { total: 2, count: 2, matches: nativeMatches('aaaa', 'aa') } });
  assert.equal(state.nextAfter(1, true), null);
  assert.deepEqual(state.nextAfter(2, true), { range: { from: 2, to: 4 } });
  const cut = new FindState();
  const listed = nativeMatches('ab ab ab', 'ab').slice(0, 2);
  cut.takeFindAll('ab ab ab', { ok: true, result: { total: 3, count: 2, matches: listed } });
  assert.deepEqual(cut.nextAfter(2, true), { range: { from: 3, to: 5 } });
  assert.equal(cut.nextAfter(5, true), null);
  cut.takeFindAll('ab', { ok: false, error: 'bad', result: { total: 0, count: 0, matches: [] } });
  assert.equal(cut.nextAfter(0, true), null);
});

test('search options carry all five keys with their defaults', () => {
  assert.deepEqual(searchOptions({}), { mode: 'normal', caseSensitive: false, wholeWord: false, wrapAround: true, dotMatchesNewline: false });
  assert.equal(searchOptions({ mode: 'bogus' }).mode, 'normal');
  assert.equal(searchOptions({ mode: 'regex', wrapAround: false }).wrapAround, false);
});

test('minimalChange turns one text into the other and never cuts a surrogate pair', () => {
  const cases = [
    ['abc', 'abc'],
    ['abc', 'abXc'],
    ['line1\nline2\n', 'LINE1\nline2\n'],
    ['a😀b', 'a😁b'], // same high surrogate, different low one
    ['😀', ''],
    ['', 'new'],
    ['x\uD83D\uDE00', 'x\uD83D\uDE01'],
  ];
  for (const [before, after] of cases) {
    const c = minimalChange(before, after);
    assert.equal(before.slice(0, c.from) + c.insert + before.slice(c.to), after, `${before} -> ${after}`);
    for (const at of [c.from, c.to]) assert.ok(!(/[\uDC00-\uDFFF]/.test(before[at] || '') && /[\uD800-\uDBFF]/.test(before[at - 1] || '')), `cut inside a pair at ${at}`);
  }
});

test('a selection splice replaces only the selection and selects the result', () => {
  const doc = 'keep 中文 ONE keep';
  const from = doc.indexOf('中');
  const to = doc.indexOf(' keep', from);
  const spec = selectionSplice(from, to, '5Lit5paHIE9ORQ==');
  const after = doc.slice(0, spec.changes.from) + spec.changes.insert + doc.slice(spec.changes.to);
  assert.equal(after, 'keep 5Lit5paHIE9ORQ== keep');
  assert.equal(after.slice(spec.selection.anchor, spec.selection.head), '5Lit5paHIE9ORQ==');
});
