// Well-formed strings: lone surrogates never reach the native JSON reader.
import test from 'node:test';
import assert from 'node:assert/strict';
import { wellFormed, wellFormedDeep } from '../../../../../Apps/Folvia/web/src/wellformed.js';
import { Bridge } from '../../../../../Apps/Folvia/web/src/bridge.js';

const kCases = [
  ['plain', 'plain'],
  ['a\uD800b', 'a\uFFFDb'],
  ['\uDC00x', '\uFFFDx'],
  ['x\uD83D', 'x\uFFFD'],
  ['😀', '😀'],
  ['\uDE00\uD83D', '\uFFFD\uFFFD'], // a low before a high is two lone halves
  ['\uD83D\uD83D\uDE00', '\uFFFD😀'],
];

test('lone surrogates become U+FFFD, pairs stay', () => {
  for (const [input, expected] of kCases) {
    assert.equal(wellFormed(input), expected, JSON.stringify(input));
    // What the native reader sees: no \ud8xx escape survives JSON.stringify.
    assert.doesNotMatch(JSON.stringify(wellFormed(input)), /\\ud[89a-f]/i);
  }
});

test('requests are mended deep, keys included, before they are posted', async () => {
  const sent = [];
  const fake = { invoke: async (m, a) => (sent.push(JSON.stringify({ m, a })), { ok: true }) };
  const bridge = new Bridge(fake);
  await bridge.call('folvia.updateContent', { content: 'x\uD800', list: ['\uDC00'], ['k\uD800']: 1, n: 5 });
  assert.deepEqual(JSON.parse(sent[0]).a, { content: 'x\uFFFD', list: ['\uFFFD'], ['k\uFFFD']: 1, n: 5 });
  assert.doesNotMatch(sent[0], /\\ud[89a-f]/i);
  assert.deepEqual(wellFormedDeep([1, null, true]), [1, null, true]);
});

test('the error envelope becomes a coded error; a dropped request reads as cancelled', async () => {
  const failing = (code) => ({
    invoke: async () => {
      const e = new Error('对话框正忙');
      e.code = code;
      throw e;
    },
  });
  await assert.rejects(new Bridge(failing('EBUSY')).call('folvia.saveTabAs'), { code: 'EBUSY' });
  assert.deepEqual(await new Bridge(failing('EDROPPED')).call('folvia.pickAndOpenFile'), { cancelled: true });
  await assert.rejects(new Bridge(undefined).call('x'), { code: 'ENOBRIDGE' });
});
