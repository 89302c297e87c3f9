// The close question about unsaved text without a hot backup: its save button names what it writes (only
// these tabs, never "Save All" while other tabs with unsaved changes have a backup and are left to it), and
// its text says why each tab has no backup and that the others come back at the next start.
import test from 'node:test';
import assert from 'node:assert/strict';
import { I18n } from '../../../../../Apps/Folvia/web/src/i18n.js';
import { chosenFileQuestions, closeQuestionWords, conflictQuestionWords, fileStandsAtName } from '../../../../../Apps/Folvia/web/src/closequestion.js';

const english = new I18n();
english.apply({ lang: 'en', eff: 'en', dict: {} });
const chinese = new I18n();
const vault = { name: 'vault.zvenc', encrypted: true, dirty: true };
const draft = { name: 'draft.txt', encrypted: false, dirty: true };
const clean = { name: 'clean.zvenc', encrypted: true, dirty: false };

test('the close question and its buttons say what they do', () => {
  const cases = [
    [
      'one encrypted tab, two others backed up',
      [vault, clean], 2, false, '',
      {
        question: '1 tab with unsaved changes has no backup. Save it before closing?',
        notes: ['2 other tabs with unsaved changes have a backup and come back at the next start.',
          '"vault.zvenc" has no backup: the text of an encrypted document is never backed up.',
          'Closing without saving loses this text; Cancel keeps it.'],
        labels: ['Cancel', "Don't Save", 'Save'],
      },
    ],
    [
      'two tabs, the backup could not be written',
      [vault, draft], 0, false, 'No space left on device',
      {
        question: '2 tabs with unsaved changes have no backup. Save them before closing?',
        notes: ['"vault.zvenc" has no backup: the text of an encrypted document is never backed up.',
          '"draft.txt" has no backup: it could not be written (No space left on device).',
          'Closing without saving loses these texts; Cancel keeps them.'],
        labels: ['Cancel', "Don't Save", 'Save These 2'],
      },
    ],
    [
      'automatic session saving off, an untitled tab',
      [{ name: '', encrypted: false, dirty: true }], 1, true, '',
      {
        question: '1 tab with unsaved changes has no backup. Save it before closing?',
        notes: ['1 other tab with unsaved changes has a backup and comes back at the next start.',
          '"Untitled" has no backup: automatic session saving is off.',
          'Closing without saving loses this text; Cancel keeps it.'],
        labels: ['Cancel', "Don't Save", 'Save'],
      },
    ],
  ];
  for (const [what, tabs, others, autoSaveOff, backupError, expected] of cases) {
    const words = closeQuestionWords((k, v) => english.t(k, v), tabs, others, autoSaveOff, backupError);
    assert.equal(words.question, expected.question, what);
    assert.deepEqual(words.notes, expected.notes, what);
    assert.deepEqual(words.buttons.map((b) => b.label), expected.labels, what);
    assert.deepEqual(words.buttons.map((b) => b.value), ['cancel', 'discard', 'save'], what);
  }
});

test('the close question never offers to save all while others are left to their backup', () => {
  for (const [i18n, saveAll] of [[english, 'Save All'], [chinese, '全部保存']]) {
    for (let count = 1; count <= 3; count++) {
      const tabs = Array.from({ length: count }, (_, i) => ({ name: `t${i}.txt`, encrypted: true, dirty: true }));
      const words = closeQuestionWords((k, v) => i18n.t(k, v), tabs, 4, false, '');
      const save = words.buttons.find((b) => b.value === 'save');
      assert.notEqual(save.label, saveAll);
      if (count > 1) assert.match(save.label, new RegExp(String(count)));
    }
  }
});

// The question a save refused over a change on disk asks: Overwrite only where the store would write over what
// is there (never through a name or folder that stands for something else now), Compare only with the text on
// disk at hand, Reload only where a file stands at the name.
test('the conflict question offers only what the store can carry out', () => {
  const link = 'a symbolic link to /home/u/victim';
  const cases = [
    ['changed by another program, its text sent', '', true,
      '"d.txt" was changed by another program after it was read. Overwriting drops those changes.',
      ['cancel', 'compare', 'reload', 'saveAs', 'overwrite']],
    ['changed, no text on disk (a binary file)', '', false,
      '"d.txt" was changed by another program after it was read. Overwriting drops those changes.',
      ['cancel', 'reload', 'saveAs', 'overwrite']],
    ['the folder now a link, its text sent', link, true,
      `"d.txt" now stands for ${link}, not the file that was read. No save writes through it.`,
      ['cancel', 'compare', 'saveAs']],
    ['the name now another kind of file: nothing to reload', 'a folder', false,
      '"d.txt" now stands for a folder, not the file that was read. No save writes through it.',
      ['cancel', 'saveAs']],
    ['the name now stands for nothing', 'nothing', false,
      '"d.txt" now stands for nothing, not the file that was read. No save writes through it.',
      ['cancel', 'saveAs']],
    ['the name in a folder that is not there', 'a name in a folder that is not there (the file\'s folder /w was moved to /x)', false,
      '"d.txt" now stands for a name in a folder that is not there (the file\'s folder /w was moved to /x), not the file that was read. No save writes through it.',
      ['cancel', 'saveAs']],
    ['the name now another regular file', 'a regular file', true,
      '"d.txt" now stands for a regular file, not the file that was read. No save writes through it.',
      ['cancel', 'compare', 'saveAs']],
  ];
  for (const [what, nameNow, canCompare, body, values] of cases) {
    const words = conflictQuestionWords((k, v) => english.t(k, v), 'd.txt', nameNow, canCompare, fileStandsAtName(nameNow));
    assert.equal(words.title, 'File changed on disk', what);
    assert.equal(words.body, body, what);
    assert.deepEqual(words.buttons.map((b) => b.value), values, what);
    assert.equal(words.buttons.find((b) => b.primary).value, 'saveAs', what);
    assert.ok(words.buttons.every((b) => !b.danger || b.value === 'overwrite'), what);
  }
});

// A tab that never loaded its file's text (restored without it) read nothing for the file to change after:
// the question says so, in both languages, never "after it was read", and Overwrite says the file's bytes
// are kept first; where the name leads elsewhere, neither Overwrite nor Reload is offered, as for any tab.
test('the conflict question of a tab that never loaded its file says so', () => {
  const link = 'a symbolic link to /home/u/victim';
  const cases = [
    ['a file at the name, its text sent', '', true,
      'This tab never loaded its file',
      '"d.txt" never loaded the text of its file: this tab never showed what the file on disk holds now. Overwriting replaces it with this tab\'s text, and first keeps what the file holds now in a copy.',
      '此标签从未载入它的文件',
      '“d.txt”从未载入它的文件的文本，没有显示过磁盘上这个文件现在的内容。覆盖会用此标签的文本替换它，替换前先把文件现在的内容保存为副本。',
      ['cancel', 'compare', 'reload', 'saveAs', 'overwrite']],
    ['the name now a link', link, false,
      'This tab never loaded its file',
      `"d.txt" never loaded the text of its file, and its name now stands for ${link}. No save writes through it.`,
      '此标签从未载入它的文件',
      `“d.txt”从未载入它的文件的文本，它的名称现在指向${link}，保存不会写入它。`,
      ['cancel', 'saveAs']],
  ];
  for (const [what, nameNow, canCompare, title, body, zhTitle, zhBody, values] of cases) {
    const words = conflictQuestionWords((k, v) => english.t(k, v), 'd.txt', nameNow, canCompare, fileStandsAtName(nameNow), true);
    assert.equal(words.title, title, what);
    assert.equal(words.body, body, what);
    assert.ok(!/after it was read/.test(words.body), what);
    assert.deepEqual(words.buttons.map((b) => b.value), values, what);
    const zh = conflictQuestionWords((k, v) => chinese.t(k, v), 'd.txt', nameNow, canCompare, fileStandsAtName(nameNow), true);
    assert.equal(zh.title, zhTitle, what);
    assert.equal(zh.body, zhBody, what);
  }
});

// The folder the file was read in renamed away and another folder put at its name: the conflict question and
// the changed-file bar say where the folder went, in both languages, and offer only Save As (and Compare).
test('the conflict question and the bar say where a folder renamed away went', () => {
  const nameNow = 'a name in another folder (/w/docs was moved to /w/docs-old; another folder stands at its name)';
  const cases = [
    [english,
      '"d.txt" now stands for a name in another folder (/w/docs was moved to /w/docs-old; another folder stands at its name), not the file that was read. No save writes through it.',
      '"d.txt" now stands for a name in another folder (/w/docs was moved to /w/docs-old; another folder stands at its name), not the file that was read; nothing is written through it. Use Save As to save a copy.'],
    [chinese,
      '“d.txt”的名称现在指向另一个文件夹中的名称（/w/docs 已被移到 /w/docs-old，原名称处现在是另一个文件夹），已不是读入的文件，保存不会写入它。',
      '“d.txt”的名称现在指向另一个文件夹中的名称（/w/docs 已被移到 /w/docs-old，原名称处现在是另一个文件夹），已不是读入的文件，不会写入它。请用另存为保存副本。'],
  ];
  for (const [i18n, question, bar] of cases) {
    // As the page shows them: the store's words in the language in effect.
    const now = i18n.native(nameNow);
    const words = conflictQuestionWords((k, v) => i18n.t(k, v), 'd.txt', now, true, fileStandsAtName(nameNow));
    assert.equal(words.body, question);
    assert.deepEqual(words.buttons.map((b) => b.value), ['cancel', 'compare', 'saveAs']);
    assert.equal(i18n.t('“{name}”的名称现在指向{now}，已不是读入的文件，不会写入它。请用另存为保存副本。', { name: 'd.txt', now }), bar);
  }
});

// The questions a save asks before it writes over a file, in order: replacing the existing file the dialog's
// choice took, named in the folder the store found it in (also where the chosen text says another), then the
// other tab's unsaved edits; nothing is asked of a free name.
test('a save asks about the file the choice took, in the folder it is really in, then about the other tab', () => {
  const cases = [
    ['a free name', { ok: false, path: '/w/a.txt' }, []],
    ['an existing file where the text says',
      { ok: false, path: '/w/a.txt', replaces: { file: '/w/a.txt', name: 'a.txt', folder: '/w' } },
      [['Replace the existing file?', '"a.txt" already exists in /w. Saving replaces it.', 'Replace']]],
    ['the chosen folder led elsewhere when the dialog answered',
      { ok: false, path: '/w/docs/a.txt', replaces: { file: '/home/u/priv/a.txt', name: 'a.txt', folder: '/home/u/priv', elsewhere: true } },
      [['Replace the existing file?',
        'The chosen name /w/docs/a.txt is really the file "a.txt" in the folder /home/u/priv, which already exists. Saving replaces it.',
        'Replace']]],
    ['an existing file another tab holds with unsaved edits',
      { ok: false, path: '/w/a.txt', chosen: true, replaces: { file: '/w/a.txt', name: 'a.txt', folder: '/w' }, heldBy: { tabId: '2', title: 'a.txt', file: '/w/a.txt' } },
      [['Replace the existing file?', '"a.txt" already exists in /w. Saving replaces it.', 'Replace'],
        ['Another tab has unsaved edits',
          'The tab "a.txt" has unsaved edits to this file (/w/a.txt). Saving replaces the file on disk; that tab keeps its text, still unsaved.',
          'Save Anyway']]],
    ['the file a tab that never loaded its file stands for',
      { ok: false, path: '/w/q-away/k.txt', chosen: true, replaces: { file: '/w/q-away/k.txt', name: 'k.txt', folder: '/w/q-away', neverShown: true } },
      [['Replace the existing file?',
        '"k.txt" already exists in /w/q-away, and this tab never showed what it holds. Saving replaces it with this tab\'s text, and first keeps what the file holds now in a copy.',
        'Replace']]],
    ['the file the name of a tab that never loaded its file leads to, through a link',
      { ok: false, path: '/w/c.txt', chosen: true, replaces: { file: '/w/b.txt', name: 'b.txt', folder: '/w', elsewhere: true, neverShown: true } },
      [['Replace the existing file?',
        'The chosen name /w/c.txt is really the file "b.txt" in the folder /w, which already exists, and this tab never showed what it holds. Saving replaces it with this tab\'s text, and first keeps what the file holds now in a copy.',
        'Replace']]],
    ['a plain save of a link another tab holds',
      { ok: false, path: '/w/l.txt', heldBy: { tabId: '2', title: 't.txt', file: '/w/t.txt' } },
      [['Another tab has unsaved edits',
        'The tab "t.txt" has unsaved edits to the file /w/l.txt leads to (/w/t.txt). Saving replaces that file on disk; that tab keeps its text, still unsaved.',
        'Save Anyway']]],
  ];
  for (const [what, answer, expected] of cases) {
    const questions = chosenFileQuestions((k, v) => english.t(k, v), answer);
    assert.deepEqual(questions.map((q) => [q.title, q.body, q.button]), expected, what);
  }
  // The Chinese interface names the same folder.
  const [zh] = chosenFileQuestions((k, v) => chinese.t(k, v), cases[2][1]);
  assert.equal(zh.body, '所选的名称 /w/docs/a.txt 实际是文件夹 /home/u/priv 中已有的文件“a.txt”。保存会替换它。');
  // A file the tab never showed: said in both languages, and nowhere "after it was read".
  const never = [
    [cases[4][1], '“k.txt”已存在于 /w/q-away，此标签没有显示过它的内容。保存会用此标签的文本替换它，替换前先把文件现在的内容保存为副本。'],
    [cases[5][1], '所选的名称 /w/c.txt 实际是文件夹 /w 中已有的文件“b.txt”，此标签没有显示过它的内容。保存会用此标签的文本替换它，替换前先把文件现在的内容保存为副本。'],
  ];
  for (const [answer, body] of never) {
    assert.equal(chosenFileQuestions((k, v) => chinese.t(k, v), answer)[0].body, body);
    assert.doesNotMatch(chosenFileQuestions((k, v) => english.t(k, v), answer)[0].body, /after it was read/);
  }
});
