// Find and replace on the page's side: the options sent with every find request, and the find state that turns
// the native answers (UTF-8 byte offsets into the text as sent) into editor ranges (UTF-16 offsets). The hits
// belong to one text: any edit makes them stale, and the page asks again rather than guess where they moved.
// Offsets are converted by walking the text forward from its start up to the last of them (the hits come in
// order), never by indexing the whole text: a find in a large document touches only the part before its last
// listed hit.

import { ByteWalker, byteOffsetOf } from './offsets.js';
import { isObject } from './shapes.js';

export const kSearchModes = ['normal', 'extended', 'regex'];

// searchOptions returns the five option keys of a find request from the panel's switches.
export function searchOptions(o = {}) {
  return {
    mode: kSearchModes.includes(o.mode) ? o.mode : 'normal',
    caseSensitive: !!o.caseSensitive,
    wholeWord: !!o.wholeWord,
    wrapAround: o.wrapAround !== false,
    dotMatchesNewline: !!o.dotMatchesNewline,
  };
}

const isCount = (v) => Number.isInteger(v) && v >= 0;

// validMatch checks one match record of a find answer.
function validMatch(m) {
  return isObject(m) && isCount(m.start) && isCount(m.end) && m.end >= m.start;
}

export class FindState {
  constructor() {
    this.reset();
  }

  reset() {
    this.text = null; // the text the hits were found in
    this.total = 0; // every match in the text
    this.count = 0; // matches listed (at most 512)
    this.ranges = []; // [{from, to}] in UTF-16 offsets of |text|
    this.error = '';
  }

  // takeFindAll applies a "folvia.findAll" answer for |text|; false for an answer of another shape.
  takeFindAll(text, answer) {
    if (!isObject(answer)) return false;
    const result = answer.result;
    if (answer.ok !== true) {
      this.reset();
      this.text = text;
      this.error = typeof answer.error === 'string' ? answer.error : '';
      return true;
    }
    if (!isObject(result) || !isCount(result.total) || !Array.isArray(result.matches)) return false;
    const walker = new ByteWalker(text);
    this.text = text;
    this.error = '';
    this.total = result.total;
    this.ranges = result.matches.filter(validMatch).map((m) => ({ from: walker.toUnit(m.start), to: walker.toUnit(m.end) }));
    this.count = this.ranges.length;
    return true;
  }

  // nextAfter answers a forward find from the editor offset |unit| of the hits' text with the listed hits, as
  // the native plain-text search would: {range} for the match it finds, {range: null} for none, or null when
  // the list cannot tell (a search from inside a listed hit may find an overlapping match; beyond the listed
  // hits there may be unlisted ones). The native search lists hits left to right, each found from the end of
  // the one before, so no match starts between the end of one listed hit and the start of the next.
  nextAfter(unit, wrapAround) {
    if (this.error || this.text === null) return null;
    const ranges = this.ranges;
    let lo = 0;
    let hi = ranges.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (ranges[mid].from < unit) lo = mid + 1;
      else hi = mid;
    }
    if (lo > 0 && unit < ranges[lo - 1].to) return null;
    if (lo < ranges.length) return { range: ranges[lo] };
    if (this.total > this.count) return null;
    return { range: wrapAround && ranges.length && ranges[0].from < unit ? ranges[0] : null };
  }

  // stale tells whether the hits were found in another text than |text|.
  stale(text) {
    return this.text !== text;
  }

  // rangeOf turns a byte range of |text| into editor offsets.
  rangeOf(text, start, end) {
    const walker = new ByteWalker(text);
    return { from: walker.toUnit(start), to: walker.toUnit(end) };
  }

  // byteOf turns an editor offset of |text| into a byte offset.
  byteOf(text, unit) {
    return byteOffsetOf(text, unit);
  }
}

// findNextSelection returns the editor range a "folvia.findNext" answer selects in |text|, null when it found
// nothing, or {error} when the pattern was refused.
export function findNextSelection(state, text, answer) {
  if (!isObject(answer)) return { error: '' };
  if (answer.ok !== true) return { error: typeof answer.error === 'string' ? answer.error : '' };
  if (answer.found !== true || !isCount(answer.start) || !isCount(answer.end)) return null;
  return state.rangeOf(text, answer.start, answer.end);
}

// replaceSingleOutcome reads a "folvia.replaceSingle" answer to a request for |sent|: {content, replaced,
// next} where next is the editor range of the next match in the new text (null when there is none), or
// {error} for a refused pattern.
export function replaceSingleOutcome(state, sent, answer) {
  if (!isObject(answer) || typeof answer.content !== 'string') return { error: '' };
  if (answer.ok !== true) return { error: typeof answer.error === 'string' ? answer.error : '' };
  if (answer.replaced !== true) return { content: sent, replaced: false, next: null };
  const content = answer.content;
  const next = Number.isInteger(answer.nextStart) && answer.nextStart >= 0 && answer.nextEnd >= answer.nextStart ? state.rangeOf(content, answer.nextStart, answer.nextEnd) : null;
  return { content, replaced: true, next };
}

// bracketTarget returns the editor offset of the bracket matching the one at |unit| of |text|, or -1, from a
// "folvia.matchBracket" answer.
export function bracketTarget(state, text, answer) {
  if (!isObject(answer) || answer.ok !== true || !isCount(answer.matchOffset)) return -1;
  return state.rangeOf(text, answer.matchOffset, answer.matchOffset).from;
}

const countOf = (v) => (Number.isInteger(v) && v >= 0 ? v : 0);

// The native side's reasons for the entries a find or replace in files passes over at its depth and size
// bounds.
export const kTooDeepReason = "at level 16, the last level searched (the folder's own entries are level 1); it was not entered";
export const kTooLargeReason = 'larger than 8 MiB; it was not searched';
export const kReplaceLimit = 100000;
export const kSearchDepth = 16;

// relativePath returns |path| below the searched folder |root| ("d1/d2/x.txt"), or |path| when it is not
// below it; enough to tell files of one name apart.
export function relativePath(root, path) {
  if (typeof path !== 'string') return '';
  if (typeof root !== 'string' || !root) return path;
  const base = root.endsWith('/') ? root : `${root}/`;
  return path.startsWith(base) && path.length > base.length ? path.slice(base.length) : path;
}

// passedWith returns the entries of an answer's passed-over list given for |reason|.
function passedWith(answer, reason) {
  return Array.isArray(answer.passed_over) ? answer.passed_over.filter((e) => isObject(e) && typeof e.path === 'string' && e.reason === reason) : [];
}

// depthText names the folders a run did not enter at the depth bound: the first one listed, below the root.
function depthText(t, answer) {
  const n = countOf(answer.too_deep_folders);
  const depth = countOf(answer.depth_limit);
  const first = passedWith(answer, kTooDeepReason)[0];
  if (!first) return t('；{n} 个第 {depth} 层的文件夹未进入', { n, depth });
  const vars = { n, depth, first: relativePath(answer.root, first.path) };
  return n === 1 ? t('；第 {depth} 层的文件夹 {first} 未进入', vars) : t('；{n} 个第 {depth} 层的文件夹未进入，首个为 {first}', vars);
}

// limitText says where a run's limit stopped it and what it left unsearched: the matches of a find listed, or
// the replacements of a replace in files (which the native side says only when files were left unsearched).
function limitText(t, answer, replacing) {
  const vars = { limit: countOf(answer.limit), n: countOf(answer.unsearched_files) };
  if (replacing) {
    if (answer.unsearched_files_at_least === true) return t('；在替换上限 {limit} 处停止，至少还有 {n} 个文件未搜索', vars);
    return t('；在替换上限 {limit} 处停止，还有 {n} 个文件未搜索', vars);
  }
  if (answer.unsearched_files_at_least === true) return t('；达到上限 {limit} 处后停止，至少还有 {n} 个文件未搜索', vars);
  if (vars.n) return t('；达到上限 {limit} 处后停止，还有 {n} 个文件未搜索', vars);
  return t('；已达上限 {limit} 处', vars);
}

// filesBoundsText says, to follow the count of a find or replace in files (|answer|), where the run stopped at
// one of its bounds: matches found and not listed (more than the per-file or the whole list's limit), files not
// searched once the limit stopped the run, folders not entered because of the depth (the first one named; each
// is named in the passed-over list), and after a replacement the files with matches it left unchanged and the
// folders it did not enter (each named below it). Empty when the run stopped at none and left nothing.
export function filesBoundsText(t, answer, replacing) {
  if (!isObject(answer)) return '';
  const parts = [];
  const unlisted = replacing ? 0 : countOf(answer.unlisted_matches);
  if (unlisted) parts.push(t('；另有 {n} 处匹配未列出', { n: unlisted }));
  if (answer.limit_reached === true) parts.push(limitText(t, answer, replacing));
  if (countOf(answer.too_deep_folders)) parts.push(depthText(t, answer));
  if (replacing && Array.isArray(answer.skipped)) {
    const skipped = answer.skipped.filter(isObject);
    const folders = skipped.filter((e) => e.is_dir === true).length;
    const kept = skipped.length - folders;
    if (kept) parts.push(t('；{n} 个有匹配的文件未改动', { n: kept }));
    if (folders) parts.push(t('；{n} 个文件夹未进入', { n: folders }));
  }
  return parts.join('');
}

// filesListCut tells whether the matches a find in files answer lists are not all the folder holds: some were
// not listed, or the search stopped at its limit before the end of the folder.
export function filesListCut(answer) {
  return isObject(answer) && answer.ok === true && (countOf(answer.unlisted_matches) > 0 || answer.limit_reached === true);
}

// kNamesInQuestion is how many names a line of Replace in Files' question lists before it counts the rest.
const kNamesInQuestion = 5;

function namesOf(t, root, entries) {
  const names = entries.slice(0, kNamesInQuestion).map((e) => relativePath(root, e.path)).join(', ');
  return entries.length > kNamesInQuestion ? `${names} ${t('（另有 {n} 个）', { n: entries.length - kNamesInQuestion })}` : names;
}

// limitStop tells, from the matches of each file the last Find |find| searched (in walk order, the order a
// replacement of the same request meets them), where the replacement will stop: after the file whose
// replacements reach the limit (|at|, replaced whole), leaving the files with matches after it (|after|).
// Null when the files counted do not reach the limit.
function limitStop(find) {
  const files = Array.isArray(find.file_matches) ? find.file_matches.filter((e) => isObject(e) && typeof e.path === 'string' && countOf(e.matches) > 0) : [];
  let total = 0;
  for (let i = 0; i < files.length; ++i) {
    total += countOf(files[i].matches);
    if (total >= kReplaceLimit) return { at: files[i], after: files.slice(i + 1) };
  }
  return null;
}

// replaceQuestionText is the question Replace in Files asks before it writes anything in |root|, from |find|:
// the answer of the last Find in Files of the same request, or null when there was none. A run replaces files
// whole, in walk order, while its replacements are below the limit, and stops after the file that reached it.
// The question promises every match only where that Find counted every match the run will reach; otherwise
// it says which bound will stop the run and what it will leave: where the Find's counts reach the limit, the
// file the run stops after and the files with matches after it (named), and the files the Find did not
// search; the folders at the depth bound and the files over the size bound the Find named; the entries it
// passed over for other reasons. Without such counts it says how the limit and those bounds stop a run.
export function replaceQuestionText(t, root, find) {
  const known = isObject(find) && find.ok === true;
  const sawEveryFile = known && countOf(find.unsearched_files) === 0 && find.unsearched_files_at_least !== true;
  const vars = { root, limit: kReplaceLimit, depth: kSearchDepth };
  const lines = [];
  if (known && filesListCut(find)) lines.push(t('上面的列表没有列出全部匹配：替换也会改动列表中没有显示的匹配。'));
  const stop = known ? limitStop(find) : null;
  let left = !sawEveryFile;
  if (stop) {
    lines.push(t('- 替换会在 {name} 中达到上限 {limit} 处：该文件仍整体替换，替换在它之后停止。', { ...vars, name: relativePath(find.root, stop.at.path) }));
    if (stop.after.length) {
      const n = stop.after.reduce((sum, e) => sum + countOf(e.matches), 0);
      lines.push(t('- 其后有匹配的 {files} 个文件不会搜索，其中 {n} 处匹配不会被替换：{names}', { files: stop.after.length, n, names: namesOf(t, find.root, stop.after) }));
      left = true;
    } else if (sawEveryFile) {
      lines.push(t('- 上次查找在其后的文件中没有找到匹配。'));
    }
    if (!sawEveryFile) {
      const n = countOf(find.unsearched_files);
      lines.push(find.unsearched_files_at_least === true ? t('- 上次查找未搜索的至少 {n} 个文件也不会搜索。', { n }) : t('- 上次查找未搜索的 {n} 个文件也不会搜索。', { n }));
    }
  } else if (!sawEveryFile) {
    lines.push(t('- 若替换达到 {limit} 处，替换在使其达到上限的文件之后停止（该文件仍整体替换）；其后的文件不会搜索，其中的匹配不会被替换，替换后会一一列出。', vars));
  }
  // The Find's passed-over list is whole up to where the run will stop: every file it searched, or the
  // files before the one that reaches the limit.
  if (sawEveryFile || stop) {
    const deep = passedWith(find, kTooDeepReason);
    const large = passedWith(find, kTooLargeReason);
    const others = Math.max(countOf(find.passed_over_total), Array.isArray(find.passed_over) ? find.passed_over.length : 0) - deep.length - large.length;
    const deepCount = Math.max(countOf(find.too_deep_folders), deep.length);
    if (deepCount) lines.push(t('- {n} 个第 {depth} 层的文件夹不会进入，其中的匹配不会被替换：{names}', { ...vars, n: deepCount, names: namesOf(t, find.root, deep) }));
    if (large.length) lines.push(t('- {n} 个大于 8 MiB 的文件不会搜索，其中的匹配不会被替换：{names}', { ...vars, n: large.length, names: namesOf(t, find.root, large) }));
    if (others > 0) lines.push(t('- 上次查找跳过的另外 {n} 项也不会被替换（见列表上方）。', { n: others }));
    left = left || deepCount > 0 || large.length > 0 || others > 0;
  } else {
    lines.push(t('- 第 {depth} 层的文件夹不会进入，大于 8 MiB 的文件不会搜索；其中的匹配不会被替换。', vars));
  }
  const head = left
    ? t('将替换“{root}”中的匹配，文件会被直接改写，但受以下限制：', { root })
    : t('将替换“{root}”中的全部 {n} 处匹配（{files} 个文件），文件会被直接改写。', { root, n: countOf(find.total) + countOf(find.unlisted_matches), files: countOf(find.matched_files) });
  return [head, ...lines, t('若随后弹出选择文件夹的窗口，则改写在其中选定的文件夹。继续吗？')].join('\n');
}

// folderChangedText says why a find or replace in files ran nowhere (an answer with "folderChanged"): the folder
// chosen for it is not what its path leads to now; where the path leads, where the chosen folder went.
export function folderChangedText(t, answer, replacing) {
  const str = (v) => (typeof v === 'string' ? v : '');
  const vars = { root: str(answer.root), now: str(answer.leadsTo), chosen: str(answer.chosen), moved: str(answer.movedTo) };
  let said;
  if (vars.now && vars.now !== vars.chosen) said = t('“{root}”现在指向 {now}，不是当初选定的文件夹（{chosen}）', vars);
  else if (vars.now) said = t('“{root}”现在是另一个文件夹，不是当初选定的那个', vars);
  else said = t('当初选定的文件夹“{root}”已不在', vars);
  if (vars.moved) said += t('；它已被移到 {moved}', vars);
  return said + (replacing ? t('；没有替换任何内容。') : t('；没有搜索任何内容。'));
}
