// The changed-file bar says what is true now, in both languages: what the tab holds (its file's text, typed
// text, or none of its file's text for a restored tab held back) and what stands at its name now, with the
// same ways out for the same state; and a state of the file is named by which write of it stands there, so
// that the same bytes written again are another state.
import test from 'node:test';
import assert from 'node:assert/strict';
import { I18n } from '../../../../../Apps/Folvia/web/src/i18n.js';
import { diskKey, reloadBarWords } from '../../../../../Apps/Folvia/web/src/diskbar.js';

const english = new I18n();
english.apply({ lang: 'en', eff: 'en', dict: {} });
const chinese = new I18n();
const link = { en: 'a symbolic link to /w/b.txt', zh: '符号链接（指向 /w/b.txt）' };

test('the bar says what the tab holds and what stands at its name now, with the ways out of that state', () => {
  // [what, state, English words, Chinese words, actions]
  const cases = [
    ['plain file changed, clean', {}, 'The file was changed by another program. Reload it?', '文件已被其它程序修改，是否重新加载？', ['reload', 'ignore']],
    ['plain file changed, typed into', { dirty: true },
      'The file was changed by another program. Reloading drops your unsaved changes. Reload it?',
      '文件已被其它程序修改，重新加载会丢弃未保存的修改。是否重新加载？', ['reload', 'ignore']],
    ['deleted', { deleted: true, dirty: true }, '"c.txt" was deleted on disk. Save writes it again.', '“c.txt”已在磁盘上被删除。保存会重新写入它。', ['saveDeleted', 'ignore']],
    ['the name now a link, clean or typed into', { nameNow: true },
      '"c.txt" now stands for a symbolic link to /w/b.txt, not the file that was read; nothing is written through it. Use Save As to save a copy.',
      '“c.txt”的名称现在指向符号链接（指向 /w/b.txt），已不是读入的文件，不会写入它。请用另存为保存副本。', ['saveAs', 'ignore']],
    ['held, untouched, the name a link', { held: true, nameNow: true },
      'The text was not loaded: "c.txt" now stands for a symbolic link to /w/b.txt, not the file that was read. ' +
        "This tab holds none of its file's text and writes nothing; to load what stands at its name now, close this tab and open the file again.",
      '文本没有载入：“c.txt”的名称现在指向符号链接（指向 /w/b.txt），已不是读入的文件。此标签没有它的文件的任何文本，不会写入任何内容；要载入该名称现在的文件，请关闭此标签后重新打开该文件。',
      ['ignore']],
    ['held, typed into, the name a link', { held: true, nameNow: true, dirty: true },
      'The text was not loaded: "c.txt" now stands for a symbolic link to /w/b.txt, not the file that was read. ' +
        "This tab holds only typed text, none of its file's text, and no save writes through its name. Use Save As to keep the typed text.",
      '文本没有载入：“c.txt”的名称现在指向符号链接（指向 /w/b.txt），已不是读入的文件。此标签只有键入的文本，没有它的文件的任何文本，保存不会写入该名称。请用另存为保存键入的文本。',
      ['saveAs', 'ignore']],
    ['held, untouched, a plain file at the name again', { held: true },
      'The text was not loaded, and a file another program wrote now stands at "c.txt". ' + "This tab holds none of its file's text and writes nothing. Load what the file holds now?",
      '文本没有载入，“c.txt”现在是其它程序写入的文件。此标签没有它的文件的任何文本，不会写入任何内容。是否载入该文件现在的内容？', ['reload', 'ignore']],
    ['held, typed into, a plain file at the name again', { held: true, dirty: true },
      'The text was not loaded, and a file another program wrote now stands at "c.txt". ' + "This tab holds only typed text, none of its file's text: reloading drops the typed text; Save As keeps it.",
      '文本没有载入，“c.txt”现在是其它程序写入的文件。此标签只有键入的文本，没有它的文件的任何文本：重新加载会丢弃键入的文本，另存为会保存它。',
      ['reload', 'saveAs', 'ignore']],
  ];
  for (const [what, state, en, zh, actions] of cases) {
    for (const [i18n, lang, expected] of [[english, 'en', en], [chinese, 'zh', zh]]) {
      const s = { name: 'c.txt', deleted: false, held: false, dirty: false, ...state, nameNow: state.nameNow ? link[lang] : '' };
      const words = reloadBarWords((k, v) => i18n.t(k, v), s);
      assert.equal(words.text, expected, `${what} (${lang})`);
      assert.deepEqual(words.actions, actions, `${what} (${lang})`);
    }
    // A file that is no longer a link is no longer said to be one.
    if (!state.nameNow) assert.doesNotMatch(reloadBarWords((k, v) => english.t(k, v), { name: 'c.txt', ...state, nameNow: '' }).text, /symbolic link/, what);
  }
});

test('each write of the file is a state of its own; the same write is the same state', () => {
  const look = { exists: true, mtime: 1700000000, size: 9, changed: true, deleted: false, state: '64:12:9:1700000000100:1700000000100' };
  const again = { ...look, state: '64:12:9:1700000000900:1700000000900' }; // same length, same second
  assert.equal(diskKey('/w/one.txt', look), diskKey('/w/one.txt', { ...look }));
  assert.notEqual(diskKey('/w/one.txt', look), diskKey('/w/one.txt', again));
  assert.notEqual(diskKey('/w/one.txt', look), diskKey('/w/one.txt', { ...look, nameNow: 'a symbolic link to /w/b.txt' }));
  assert.notEqual(diskKey('/w/one.txt', look), diskKey('/w/two.txt', look));
  assert.notEqual(diskKey('/w/one.txt', { ...look, state: undefined, exists: false, deleted: true }), diskKey('/w/one.txt', look));
});
