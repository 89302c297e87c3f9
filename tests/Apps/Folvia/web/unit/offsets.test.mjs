// UTF-8 byte <-> UTF-16 conversions, checked against the platform's own UTF-8 encoder.
import test from 'node:test';
import assert from 'node:assert/strict';
import { LineTable, utf8Length, codePointCount, ByteWalker, byteOffsetOf, offsetOfLineCol } from '../../../../../Apps/Folvia/web/src/offsets.js';

const encoder = new TextEncoder();
const bytesOf = (s) => encoder.encode(s).length;

const kTexts = {
  ascii: 'int main() {\n  return 0;\n}\n',
  cjk: '中文测试\n第二行：编码\n末行',
  astral: 'a😀b\n𝄞x😀\n\n😀',
  mixed: 'é€😀中\nπ\n',
  empty: '',
  lfOnly: '\n\n\n',
};

test('utf8Length and the line table agree with TextEncoder at every offset', () => {
  for (const [name, text] of Object.entries(kTexts)) {
    const table = new LineTable(text);
    assert.equal(utf8Length(text), bytesOf(text), name);
    assert.equal(table.totalBytes, bytesOf(text), name);
    for (let unit = 0; unit <= text.length; unit++) {
      // A unit between the halves of a pair counts as the pair's start.
      const inPair = unit > 0 && /[\uDC00-\uDFFF]/.test(text[unit] || '') && /[\uD800-\uDBFF]/.test(text[unit - 1]);
      const expected = bytesOf(text.slice(0, inPair ? unit - 1 : unit));
      assert.equal(table.unitToByte(unit), expected, `${name} unit ${unit}`);
    }
  }
});

test('byte offsets map back to the start of the character that holds them', () => {
  for (const [name, text] of Object.entries(kTexts)) {
    const table = new LineTable(text);
    // Character starts in bytes, from the encoder.
    let byte = 0;
    const starts = new Map();
    for (let unit = 0; unit < text.length; ) {
      const cp = text.codePointAt(unit);
      const width = bytesOf(String.fromCodePoint(cp));
      for (let k = 0; k < width; k++) starts.set(byte + k, unit);
      byte += width;
      unit += cp > 0xffff ? 2 : 1;
    }
    for (let b = 0; b < byte; b++) assert.equal(table.byteToUnit(b), starts.get(b), `${name} byte ${b}`);
    assert.equal(table.byteToUnit(byte), text.length, `${name} end`);
    assert.equal(table.byteToUnit(byte + 100), text.length, `${name} beyond`);
    assert.equal(table.byteToUnit(-5), 0);
  }
});

test('cursor columns count code points, lines count from one', () => {
  const text = kTexts.astral; // 'a😀b\n𝄞x😀\n\n😀'
  const table = new LineTable(text);
  const cases = [
    [0, 1, 1],
    [1, 1, 2],
    [3, 1, 3], // after 'a😀'
    [4, 1, 4],
    [5, 2, 1],
    [7, 2, 2], // after '𝄞'
    [8, 2, 3],
    [10, 2, 4],
    [11, 3, 1],
    [12, 4, 1],
    [14, 4, 2],
  ];
  for (const [unit, line, col] of cases) assert.deepEqual(table.cursorOf(unit), { line, col }, `unit ${unit}`);
  assert.equal(codePointCount('😀😀x'), 3);
  assert.equal(table.lineCount, 4);
});

test('a long generated text converts like the encoder on sampled offsets', () => {
  const pieces = ['abc', '中文', '😀', 'é', '\n', ' ', '𝄞'];
  let text = '';
  let seed = 7;
  for (let i = 0; i < 20000; i++) {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    text += pieces[seed % pieces.length];
  }
  const table = new LineTable(text);
  for (let unit = 0; unit < text.length; unit += 97) {
    if (/[\uDC00-\uDFFF]/.test(text[unit])) continue;
    const byte = bytesOf(text.slice(0, unit));
    assert.equal(table.unitToByte(unit), byte);
    assert.equal(table.byteToUnit(byte), unit);
  }
});

test('the forward walker and the table-free byte offset agree with the line table everywhere', () => {
  const texts = { ...kTexts, lone: 'a\uD800b\uDC00c😀\n\uD83D', longAscii: 'x'.repeat(5000) + 'é' + 'y'.repeat(5000) };
  for (const [name, text] of Object.entries(texts)) {
    const table = new LineTable(text);
    const walker = new ByteWalker(text);
    // Rising offsets (the order of search hits), then a step back that makes the walker start again.
    for (let b = 0; b <= table.totalBytes + 2; b++) assert.equal(walker.toUnit(b), table.byteToUnit(b), `${name} byte ${b}`);
    for (const b of [1, 0, table.totalBytes >> 1, 3]) assert.equal(walker.toUnit(b), table.byteToUnit(b), `${name} back to ${b}`);
    for (let unit = 0; unit <= text.length + 1; unit++) assert.equal(byteOffsetOf(text, unit), table.unitToByte(unit), `${name} unit ${unit}`);
  }
});

test('a cursor line and code-point column become an offset, clamped to the text', () => {
  const text = 'a😀b\n𝄞x\n\nlast';
  const cases = [
    [1, 1, 0],
    [1, 3, 3], // after 'a😀'
    [1, 99, 4], // the line's end
    [2, 2, 7], // after '𝄞'
    [3, 5, 9], // an empty line
    [4, 3, 12],
    [99, 1, 10], // beyond the last line: the last line
  ];
  for (const [line, col, unit] of cases) assert.equal(offsetOfLineCol(text, line, col), unit, `${line}:${col}`);
});
