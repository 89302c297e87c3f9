// What an extraction of a large file's matching lines says beside its new tab: every matching line counted,
// and where the maximum cut the list, how many the tab holds and that the list was cut, in the words the
// large-file search uses for its own limit, in both languages.
import test from 'node:test';
import assert from 'node:assert/strict';
import { I18n } from '../../../../../Apps/Folvia/web/src/i18n.js';
import { extractNotice } from '../../../../../Apps/Folvia/web/src/extractnotice.js';

const english = new I18n();
english.apply({ lang: 'en', eff: 'en', dict: {} });
const chinese = new I18n();

test('an extraction says how many lines match and whether its tab holds them all', () => {
  const title = 'filtered_big.txt';
  // [what, answer (as the bridge sends it), English, Chinese, cut]
  const cases = [
    ['under the limit', { ok: true, lines: 42, total: 42, truncated: false },
      '42 matches, all extracted into "filtered_big.txt"', '共 42 处匹配，已全部提取到“filtered_big.txt”', false],
    ['one line', { ok: true, lines: 1, total: 1, truncated: false },
      '1 match, all extracted into "filtered_big.txt"', '共 1 处匹配，已全部提取到“filtered_big.txt”', false],
    ['at the limit', { ok: true, lines: 5000, total: 5000, truncated: false },
      '5000 matches, all extracted into "filtered_big.txt"', '共 5000 处匹配，已全部提取到“filtered_big.txt”', false],
    ['past the limit', { ok: true, lines: 5000, total: 11108, truncated: true },
      '11108 matches; "filtered_big.txt" holds only the first 5000 (results truncated)',
      '共 11108 处匹配，“filtered_big.txt”只含前 5000 处 (结果已截断)', true],
    ['an answer without counts', { ok: true, tabId: 't2' }, '', '', false],
    ['counts that are no counts', { ok: true, lines: '5000', total: 1.5, truncated: true }, '', '', false],
  ];
  for (const [what, answer, en, zh, cut] of cases) {
    assert.deepEqual(extractNotice((k, v) => english.t(k, v), title, answer), { text: en, cut }, what);
    assert.deepEqual(extractNotice((k, v) => chinese.t(k, v), title, answer), { text: zh, cut }, what);
  }
  // The limit's words are the search's own.
  const search = `${english.t('共 {n} 处匹配', { n: 1000 })} (${english.t('结果已截断')})`;
  assert.equal(search, '1000 matches (results truncated)');
  assert.ok(extractNotice((k, v) => english.t(k, v), title, cases[3][1]).text.endsWith(' (results truncated)'));
});
