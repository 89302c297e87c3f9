// The native highlight fragment: parsing into text and class runs, and the check against the document.
import test from 'node:test';
import assert from 'node:assert/strict';
import { parseHighlight, matchHighlight, kHighlightLimitBytes } from '../../../../../Apps/Folvia/web/src/highlight.js';

test('spans and entities parse into text and class runs', () => {
  const html =
    '<span class="fv-pre">#include &lt;x&gt;</span>\n<span class="fv-type">int</span> ' +
    '<span class="fv-fn">main</span>() { a &amp;&amp; b; s = <span class="fv-str">&quot;中😀&quot;</span>; }';
  const parsed = parseHighlight(html);
  const text = '#include <x>\nint main() { a && b; s = "中😀"; }';
  assert.equal(parsed.text, text);
  const runs = parsed.spans.map((s) => [text.slice(s.from, s.to), s.cls]);
  assert.deepEqual(runs, [
    ['#include <x>', 'fv-pre'],
    ['int', 'fv-type'],
    ['main', 'fv-fn'],
    ['"中😀"', 'fv-str'],
  ]);
  assert.deepEqual(matchHighlight(parsed, text), parsed.spans);
});

test('anything but fv-* spans and known entities refuses the whole fragment', () => {
  const refused = [
    '<span class="fv-kw" onclick="x()">a</span>',
    '<span class="evil">a</span>',
    '<span class="fv-Kw">a</span>',
    '<span class="fv-kw fv-str">a</span>',
    '<img src=x onerror=alert(1)>',
    '<script>alert(1)</script>',
    '<span class="fv-kw">unclosed',
    'a</span>',
    '&bogus;',
    '& alone',
    '&#xD800;',
    '<b>x</b>',
  ];
  for (const html of refused) assert.equal(parseHighlight(html), null, html);
  assert.equal(parseHighlight(42), null);
  assert.deepEqual(parseHighlight('&#39;&#x1F600;&apos;'), { text: "'😀'", spans: [] });
});

test('a highlight of another text is refused', () => {
  const parsed = parseHighlight('<span class="fv-kw">return</span> 1;');
  assert.equal(matchHighlight(parsed, 'return 2;'), null);
  assert.equal(matchHighlight(parsed, 'return 1;x'), null); // a short document is never taken as cut
  assert.equal(matchHighlight(parsed, 'return'), null);
  assert.equal(matchHighlight(null, 'x'), null);
});

test('a cut highlight colours the document start, a split character reading U+FFFD', () => {
  const head = 'x'.repeat(kHighlightLimitBytes - 1);
  // The document goes on past the limit; the cut falls inside the 3-byte '中'.
  const doc = head + '中' + 'tail'.repeat(10);
  const html = '<span class="fv-cmt">' + head.slice(0, 10) + '</span>' + head.slice(10) + '\uFFFD';
  const spans = matchHighlight(parseHighlight(html), doc);
  assert.deepEqual(spans, [{ from: 0, to: 10, cls: 'fv-cmt' }]);

  // A cut on a character boundary, a span reaching the cut clipped to it.
  const exact = 'y'.repeat(kHighlightLimitBytes);
  const spans2 = matchHighlight(parseHighlight('<span class="fv-str">' + exact + '</span>'), exact + 'more');
  assert.deepEqual(spans2, [{ from: 0, to: exact.length, cls: 'fv-str' }]);

  // The same prefix with a changed character is refused.
  const changed = 'z' + head.slice(1) + '中tail';
  assert.equal(matchHighlight(parseHighlight(html), changed), null);
  // A prefix far shorter than the limit is not a cut.
  assert.equal(matchHighlight(parseHighlight('abc'), 'abc' + 'd'.repeat(kHighlightLimitBytes)), null);
});
