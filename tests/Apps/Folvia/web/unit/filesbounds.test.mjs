// What the page says after the count of a find or replace in files that stopped at a bound (matches not listed,
// files not searched after the limit, folders too deep, files left unchanged), whether the find's list is cut
// (then Replace in Files' question says it changes more than the list shows), and what it says of a chosen
// folder that its path no longer leads to, in both languages.
import test from 'node:test';
import assert from 'node:assert/strict';
import { I18n } from '../../../../../Apps/Folvia/web/src/i18n.js';
import { filesBoundsText, filesListCut, folderChangedText, relativePath, replaceQuestionText, kTooDeepReason, kTooLargeReason } from '../../../../../Apps/Folvia/web/src/search.js';

function translator(lang) {
  const i18n = new I18n();
  i18n.apply({ lang, eff: lang, dict: {} });
  return (key, vars) => i18n.t(key, vars);
}
const en = translator('en');
const zh = translator('zh');
const deep16 = { path: `/w/${Array.from({ length: 16 }, (_, i) => `d${i + 1}`).join('/')}`, name: 'd16', is_dir: true, reason: kTooDeepReason };
const under = { ok: true, limit_reached: false, limit: 500, unlisted_matches: 0, unsearched_files: 0, unsearched_files_at_least: false, too_deep_folders: 0, depth_limit: 16 };

test('a run under every bound says nothing more; at a bound it says where it stopped', () => {
  const cases = [
    ['under every bound', under, false, ''],
    ['under every bound, replacing', { ...under, limit: 100000, skipped: [] }, true, ''],
    ['matches beyond the 64 of one file', { ...under, unlisted_matches: 6 }, false, '; 6 more matches not listed'],
    ['the list at its limit, files left', { ...under, limit_reached: true, unlisted_matches: 3, unsearched_files: 1500 }, false,
      '; 3 more matches not listed; stopped at the limit of 500: 1500 more files were not searched'],
    ['the list at its limit, one file left', { ...under, limit_reached: true, unsearched_files: 1 }, false, '; stopped at the limit of 500: 1 more file was not searched'],
    ['the list at its limit with matches after it', { ...under, limit_reached: true, unlisted_matches: 2 }, false, '; 2 more matches not listed; the limit of 500 was reached'],
    ['the list met its limit and nothing was left', { ...under, total: 500 }, false, ''],
    ['the count of files left stopped too', { ...under, limit_reached: true, unsearched_files: 200000, unsearched_files_at_least: true }, false,
      '; stopped at the limit of 500: at least 200000 more files were not searched'],
    ['a folder at the depth bound, named below the root', { ...under, root: '/w', too_deep_folders: 1, passed_over: [deep16] }, false,
      '; the folder d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/d13/d14/d15/d16 at level 16 was not entered'],
    ['folders at the depth bound, not listed', { ...under, too_deep_folders: 3 }, false, '; 3 folders at level 16 not entered'],
    ['replacing: files left and folders not entered', { ...under, root: '/w', limit: 100000, too_deep_folders: 2, passed_over: [deep16], skipped: [{ path: '/w/a', reason: 'x' }, { path: '/w/d', is_dir: true, reason: 'y' }] }, true,
      '; 2 folders at level 16 not entered, the first d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/d13/d14/d15/d16; 1 file with matches left unchanged; 1 folder not entered'],
    ['replacing: the limit stopped the run before one file', { ...under, limit: 100000, limit_reached: true, unsearched_files: 1, skipped: [] }, true,
      '; stopped at the limit of 100000 replacements: 1 more file was not searched'],
    ['replacing: the limit stopped the run, the count of files left stopped too', { ...under, limit: 100000, limit_reached: true, unsearched_files: 200000, unsearched_files_at_least: true, skipped: [] }, true,
      '; stopped at the limit of 100000 replacements: at least 200000 more files were not searched'],
    ['replacing: the last file took the run past the limit, nothing left', { ...under, limit: 100000, skipped: [] }, true, ''],
    ['replacing: no unlisted matches are said', { ...under, unlisted_matches: 9, skipped: [] }, true, ''],
    ['not an answer', null, false, ''],
  ];
  for (const [what, answer, replacing, expected] of cases) assert.equal(filesBoundsText(en, answer, replacing), expected, what);
  assert.equal(filesBoundsText(zh, { ...under, limit_reached: true, unsearched_files: 2, too_deep_folders: 1 }, false), '；达到上限 500 处后停止，还有 2 个文件未搜索；1 个第 16 层的文件夹未进入');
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

// Replace in Files' question, from the last Find of the same request: every match is promised only where that
// Find counted every match the run reaches; otherwise the question says which bound stops the run and what it
// leaves. The run replaces files whole in walk order and stops after the file that reaches the limit.
test("Replace in Files' question says which bound will stop the run and what it leaves", () => {
  const counted = (...files) => files.map(([path, matches]) => ({ path: `/w/${path}`, name: path.split('/').pop(), matches }));
  // A Find of |files| ([path, matches] in walk order) that searched every file: 64 matches listed from each.
  const findOf = (...files) => {
    const listed = files.reduce((sum, [, n]) => sum + Math.min(n, 64), 0);
    const all = files.reduce((sum, [, n]) => sum + n, 0);
    return { ...under, root: '/w', total: listed, unlisted_matches: all - listed, matched_files: files.length, file_matches: counted(...files), passed_over: [], passed_over_total: 0 };
  };
  const large = { path: '/w/big/log.txt', name: 'log.txt', is_dir: false, reason: kTooLargeReason };
  const ask = 'If a folder chooser opens next, the folder chosen there is the one rewritten. Continue?';
  const within = 'The matches in "/w" will be replaced and the files rewritten, within these bounds:';
  const cutLine = 'The list above does not show every match: the replacement also changes the matches it does not show.';
  const limitLine = '- If the replacements reach 100000, the run stops after the file that takes them there (that file is still replaced whole); the files after it are not searched, their matches are not replaced, and they are named afterwards.';
  const boundsLine = '- Folders at level 16 are not entered and files larger than 8 MiB are not searched; their matches are not replaced.';
  const found = findOf(['a.txt', 4], ['b.txt', 4], ['c/d.txt', 4]);
  const cases = [
    ['a Find that saw every match', found, ['Every match in "/w" (12 in 3 files) will be replaced and the files rewritten.', ask]],
    ['no Find of this request', null, [within, limitLine, boundsLine, ask]],
    ['a Find refused', { ok: false, error: 'x' }, [within, limitLine, boundsLine, ask]],
    ['every match counted, more than a file lists', findOf(['a.txt', 300], ['b.txt', 70]),
      ['Every match in "/w" (370 in 2 files) will be replaced and the files rewritten.', cutLine, ask]],
    ['60000 then 150000: the last file takes the run past the limit, and is replaced whole', findOf(['a.txt', 60000], ['s/b.txt', 150000]),
      ['Every match in "/w" (210000 in 2 files) will be replaced and the files rewritten.', cutLine,
        '- The replacements reach the limit of 100000 in s/b.txt: that file is still replaced whole, and the run stops after it.',
        '- The last Find found no match in the files after it.', ask]],
    ['the limit met exactly by the last file', findOf(['a.txt', 50000], ['b.txt', 50000]),
      ['Every match in "/w" (100000 in 2 files) will be replaced and the files rewritten.', cutLine,
        '- The replacements reach the limit of 100000 in b.txt: that file is still replaced whole, and the run stops after it.',
        '- The last Find found no match in the files after it.', ask]],
    ['150000 then 60000: the second file is left', findOf(['a.txt', 150000], ['s/b.txt', 60000]),
      [within, cutLine, '- The replacements reach the limit of 100000 in a.txt: that file is still replaced whole, and the run stops after it.',
        '- 1 file with matches after it is not searched; its 60000 matches are not replaced: s/b.txt', ask]],
    ['three files of 50000: the third is left', findOf(['a.txt', 50000], ['s/b.txt', 50000], ['s/t/c.txt', 50000]),
      [within, cutLine, '- The replacements reach the limit of 100000 in s/b.txt: that file is still replaced whole, and the run stops after it.',
        '- 1 file with matches after it is not searched; its 50000 matches are not replaced: s/t/c.txt', ask]],
    ['many files left after the limit, the names counted past five', findOf(['a.txt', 100000], ...['b', 'c', 'd', 'e', 'f', 'g', 'h'].map((n) => [`${n}.txt`, 1])),
      [within, cutLine, '- The replacements reach the limit of 100000 in a.txt: that file is still replaced whole, and the run stops after it.',
        '- 7 files with matches after it are not searched; their 7 matches are not replaced: b.txt, c.txt, d.txt, e.txt, f.txt (and 2 more)', ask]],
    ['a Find cut at its 500 listed matches before its counts reach the limit', { ...findOf(...Array.from({ length: 8 }, (_, i) => [`f${i}.txt`, 64])), total: 500, unlisted_matches: 12, limit_reached: true, unsearched_files: 2 },
      [within, cutLine, limitLine, boundsLine, ask]],
    ['a Find cut at its 500 listed matches after its counts reach the limit', { ...findOf(...Array.from({ length: 8 }, (_, i) => [`f${i}.txt`, 50000])), total: 500, limit_reached: true, unsearched_files: 3 },
      [within, cutLine, '- The replacements reach the limit of 100000 in f1.txt: that file is still replaced whole, and the run stops after it.',
        '- 6 files with matches after it are not searched; their 300000 matches are not replaced: f2.txt, f3.txt, f4.txt, f5.txt, f6.txt (and 1 more)',
        '- The 3 files the last Find did not search are not searched either.', ask]],
    ['a folder at the depth bound and a file over 8 MiB', { ...found, too_deep_folders: 1, passed_over: [deep16, large], passed_over_total: 2 },
      [within, '- 1 folder at level 16 is not entered; nothing in it is replaced: d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/d13/d14/d15/d16',
        '- 1 file larger than 8 MiB is not searched; its matches are not replaced: big/log.txt', ask]],
    ['other entries passed over', { ...found, passed_over: [{ path: '/w/\\xff', reason: 'its name is not UTF-8' }], passed_over_total: 1 },
      [within, '- 1 other entry the last Find passed over is not replaced either (named above the list).', ask]],
  ];
  for (const [what, find, lines] of cases) assert.equal(replaceQuestionText(en, '/w', find), lines.join('\n'), what);
  assert.equal(replaceQuestionText(zh, '/w', found).split('\n')[0], '将替换“/w”中的全部 12 处匹配（3 个文件），文件会被直接改写。');
  assert.deepEqual(replaceQuestionText(zh, '/w', findOf(['a.txt', 150000], ['s/b.txt', 60000])).split('\n').slice(2, 4), [
    '- 替换会在 a.txt 中达到上限 100000 处：该文件仍整体替换，替换在它之后停止。',
    '- 其后有匹配的 1 个文件不会搜索，其中 60000 处匹配不会被替换：s/b.txt',
  ]);
});

test('result lines name files below the searched folder, so that files of one name differ', () => {
  assert.equal(relativePath('/w', '/w/a/x.txt'), 'a/x.txt');
  assert.equal(relativePath('/w/', '/w/b/x.txt'), 'b/x.txt');
  assert.equal(relativePath('/w', '/wx/x.txt'), '/wx/x.txt', 'a sibling folder sharing the prefix');
  assert.equal(relativePath('', '/w/x.txt'), '/w/x.txt');
});
