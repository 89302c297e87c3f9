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

// filesBoundsText says, to follow the count of a find or replace in files (|answer|), where the run stopped at
// one of its bounds: matches found and not listed (more than the per-file or the whole list's limit), files not
// searched once the limit was reached, folders not entered because of the depth (each is named in the
// passed-over list), and after a replacement the files with matches it left unchanged and the folders it did
// not enter (each named below it). Empty when the run stopped at none and left nothing.
export function filesBoundsText(t, answer, replacing) {
  if (!isObject(answer)) return '';
  const parts = [];
  const unlisted = replacing ? 0 : countOf(answer.unlisted_matches);
  if (unlisted) parts.push(t('；另有 {n} 处匹配未列出', { n: unlisted }));
  const unsearched = countOf(answer.unsearched_files);
  if (answer.limit_reached === true) {
    const vars = { limit: countOf(answer.limit), n: unsearched };
    if (answer.unsearched_files_at_least === true) parts.push(t('；达到上限 {limit} 处后停止，至少还有 {n} 个文件未搜索', vars));
    else if (unsearched) parts.push(t('；达到上限 {limit} 处后停止，还有 {n} 个文件未搜索', vars));
    else parts.push(t('；已达上限 {limit} 处', vars));
  }
  const deep = countOf(answer.too_deep_folders);
  if (deep) parts.push(t('；{n} 个文件夹超过 {depth} 层，未进入', { n: deep, depth: countOf(answer.depth_limit) }));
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
