// What the page says after the count of a find or replace in files that stopped at a bound (matches not listed,
// files not searched after the limit, folders too deep, files left unchanged), whether the find's list is cut
// (then Replace in Files' question says it changes more than the list shows), and what it says of a chosen
// folder that its path no longer leads to, in both languages.
import test from 'node:test';
import assert from 'node:assert/strict';
import { I18n } from '../../../../../Apps/Folvia/web/src/i18n.js';
import { filesBoundsText, filesListCut, folderChangedText } from '../../../../../Apps/Folvia/web/src/search.js';

function translator(lang) {
  const i18n = new I18n();
  i18n.apply({ lang, eff: lang, dict: {} });
  return (key, vars) => i18n.t(key, vars);
}
const en = translator('en');
const zh = translator('zh');
const under = { ok: true, limit_reached: false, limit: 500, unlisted_matches: 0, unsearched_files: 0, unsearched_files_at_least: false, too_deep_folders: 0, depth_limit: 16 };

test('a run under every bound says nothing more; at a bound it says where it stopped', () => {
  const cases = [
    ['under every bound', under, false, ''],
    ['under every bound, replacing', { ...under, limit: 100000, skipped: [] }, true, ''],
    ['matches beyond the 64 of one file', { ...under, unlisted_matches: 6 }, false, '; 6 more matches not listed'],
    ['the list at its limit, files left', { ...under, limit_reached: true, unlisted_matches: 3, unsearched_files: 1500 }, false,
      '; 3 more matches not listed; stopped at the limit of 500: 1500 more files were not searched'],
    ['the list at its limit, one file left', { ...under, limit_reached: true, unsearched_files: 1 }, false, '; stopped at the limit of 500: 1 more file was not searched'],
    ['the list at its limit with nothing after it', { ...under, limit_reached: true }, false, '; the limit of 500 was reached'],
    ['the count of files left stopped too', { ...under, limit_reached: true, unsearched_files: 200000, unsearched_files_at_least: true }, false,
      '; stopped at the limit of 500: at least 200000 more files were not searched'],
    ['a folder too deep', { ...under, too_deep_folders: 1 }, false, '; 1 folder deeper than 16 levels not entered'],
    ['replacing: files left and folders not entered', { ...under, limit: 100000, too_deep_folders: 2, skipped: [{ path: '/w/a', reason: 'x' }, { path: '/w/d', is_dir: true, reason: 'y' }] }, true,
      '; 2 folders deeper than 16 levels not entered; 1 file with matches left unchanged; 1 folder not entered'],
    ['replacing: no unlisted matches are said', { ...under, unlisted_matches: 9, skipped: [] }, true, ''],
    ['not an answer', null, false, ''],
  ];
  for (const [what, answer, replacing, expected] of cases) assert.equal(filesBoundsText(en, answer, replacing), expected, what);
  assert.equal(filesBoundsText(zh, { ...under, limit_reached: true, unsearched_files: 2, too_deep_folders: 1 }, false), '；达到上限 500 处后停止，还有 2 个文件未搜索；1 个文件夹超过 16 层，未进入');
});

test('a list is cut when matches were not listed or the limit stopped the search', () => {
  assert.equal(filesListCut(under), false);
  assert.equal(filesListCut({ ...under, too_deep_folders: 3 }), false, 'a replacement does not enter those folders either');
  assert.equal(filesListCut({ ...under, unlisted_matches: 1 }), true);
  assert.equal(filesListCut({ ...under, limit_reached: true }), true);
  assert.equal(filesListCut({ ok: false, limit_reached: true }), false);
});

test('a chosen folder its path no longer leads to is said with where the path leads', () => {
  const swapped = { root: '/s/ws', leadsTo: '/home/p/private', chosen: '/s/ws' };
  assert.equal(folderChangedText(en, swapped, true), '"/s/ws" now leads to /home/p/private, not to the folder that was chosen (/s/ws); nothing was replaced.');
  assert.equal(folderChangedText(zh, swapped, false), '“/s/ws”现在指向 /home/p/private，不是当初选定的文件夹（/s/ws）；没有搜索任何内容。');
  assert.equal(folderChangedText(en, { root: '/s/ws', leadsTo: '/s/ws', chosen: '/s/ws' }, true), '"/s/ws" is now another folder than the one that was chosen; nothing was replaced.');
  assert.equal(folderChangedText(en, { root: '/s/ws', leadsTo: '', chosen: '/s/ws', movedTo: '/s/old' }, false), 'The folder "/s/ws" that was chosen is no longer there; it was moved to /s/old; nothing was searched.');
});
