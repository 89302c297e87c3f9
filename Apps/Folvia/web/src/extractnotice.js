// What an extraction of a large file's matching lines tells the person about the new tab: how many lines of
// the file match and whether the tab holds them all, in the words the large-file search uses for its own
// limit. A person who saves the new tab must not take a cut list for every matching line.

import { isObject } from './shapes.js';

// extractNotice returns {text, cut} for the answer |answer| of "folvia.bigFileExtractLines" that made the tab
// titled |title|, in the words of |t|: the count of matching lines ("total") and, where the maximum cut the
// list ("truncated"), how many the tab holds ("lines") and that the list was cut. Empty text when the answer
// does not carry the counts.
export function extractNotice(t, title, answer) {
  if (!isObject(answer) || !Number.isSafeInteger(answer.total) || !Number.isSafeInteger(answer.lines)) return { text: '', cut: false };
  const total = answer.total;
  const count = answer.lines;
  if (answer.truncated !== true || count >= total) return { text: t('共 {total} 处匹配，已全部提取到“{title}”', { total, title }), cut: false };
  return { text: `${t('共 {total} 处匹配，“{title}”只含前 {count} 处', { total, title, count })} (${t('结果已截断')})`, cut: true };
}
