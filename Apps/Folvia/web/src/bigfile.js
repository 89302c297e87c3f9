// The large-file bar: a file too large to edit is shown a chunk at a time, with moves between chunks and a search
// of the whole file.

import { EditorSelection } from '@codemirror/state';
import { docText } from './docs.js';
import { lineBaseField, lineBaseEffects } from './editor.js';
import { isObject } from './shapes.js';
import { LineTable } from './offsets.js';
import { h, clear } from './dom.js';
import { i18n, t, app, ui, activeTab, notify, reportUnexpected } from './page.js';
import { call, applyAnswer } from './session.js';
import { showSavedNotice } from './bars.js';
import { extractNotice } from './extractnotice.js';

const kChunkBytes = 262144; // the store's chunk of a large file
const kSearchLeadBytes = 1024; // a search hit's chunk starts this far before the hit's line
const kExtractLines = 5000; // the most lines an extraction puts into its new tab

// loadChunk shows the chunk near |offset|. |anchor| ({offset, line}, from a search hit) names a line whose
// number in the file is known, so that the store can number the chunk's lines as the file does.
export async function loadChunk(tab, offset, anchor) {
  const args = { tabId: tab.id, offset: Math.max(0, Math.floor(offset)), chunkBytes: kChunkBytes };
  if (anchor) Object.assign(args, { lineAnchorOffset: anchor.offset, lineAnchorLine: anchor.line });
  const ok = applyAnswer(await call('folvia.bigFileLoadChunk', args, { flush: false }));
  renderBigBar();
  return ok;
}

// chunkFirstLine returns the file's number of the shown chunk's first line, or 0 when it is not known.
export function chunkFirstLine(meta) {
  return meta && meta.is_big_file && Number.isSafeInteger(meta.big_chunk_first_line) && meta.big_chunk_first_line > 0 ? meta.big_chunk_first_line : 0;
}

// syncLineNumbers numbers the editor's gutter as the shown large-file chunk's lines are numbered in the file
// (from 1 when that is not known, or for any other tab).
function syncLineNumbers(tab) {
  if (!ui.view || !tab || app.shownId !== tab.id) return;
  const first = chunkFirstLine(tab.meta) || 1;
  if (ui.view.state.field(lineBaseField, false) === first) return;
  ui.view.dispatch({ effects: lineBaseEffects(first, app.config.show_line_numbers) });
}

async function bigSearch(tab, query, caseSensitive) {
  const result = await call('folvia.bigFileSearch', { tabId: tab.id, query, caseSensitive, maxMatches: 1000 }, { flush: false });
  if (!result) return;
  const a = result.answer;
  if (!isObject(a) || !Array.isArray(a.matches)) return reportUnexpected();
  if (a.ok !== true) notify(i18n.native(a.error), true);
  const matches = a.matches.filter((m) => isObject(m) && Number.isFinite(m.offset) && Number.isFinite(m.line));
  app.bigSearch = { tabId: tab.id, query, matches, total: Number(a.total) || 0, truncated: a.truncated === true };
  renderBigBar();
}

// openHit loads the chunk holding a search hit and selects the hit's line in it.
async function openHit(tab, hit) {
  if (!(await loadChunk(tab, hit.offset - kSearchLeadBytes, { offset: hit.offset, line: hit.line }))) return;
  const state = ui.view.state;
  const m = tab.meta;
  const first = chunkFirstLine(m);
  if (first && hit.line >= first && hit.line - first < state.doc.lines) {
    const line = state.doc.line(hit.line - first + 1);
    ui.view.dispatch({ selection: EditorSelection.range(line.from, line.to), scrollIntoView: true });
    ui.view.focus();
    return;
  }
  const text = docText(state.doc);
  const table = new LineTable(text);
  const guess = table.byteToUnit(hit.offset - m.big_chunk_offset);
  const guessLine = state.doc.lineAt(Math.min(guess, state.doc.length)).number;
  const preview = String(hit.preview || '').replace(/\uFFFD+$/, '').replace(/\r$/, '');
  let best = guessLine;
  for (let d = 0; d < 200; d++) {
    const candidates = [guessLine - d, guessLine + d].filter((n) => n >= 1 && n <= state.doc.lines);
    const found = candidates.find((n) => preview && state.doc.line(n).text.startsWith(preview));
    if (found) {
      best = found;
      break;
    }
  }
  const line = state.doc.line(best);
  ui.view.dispatch({ selection: EditorSelection.range(line.from, line.to), scrollIntoView: true });
  ui.view.focus();
}

// bigExtract copies the lines of the file that contain |query| into a new tab and says beside it how many
// lines match and whether the tab holds them all: a list the maximum cut stays said in the notice bar until
// closed.
async function bigExtract(tab, query, caseSensitive) {
  const result = await call('folvia.bigFileExtractLines', { tabId: tab.id, query, caseSensitive, maxLines: kExtractLines }, { flush: false });
  if (!result) return;
  const a = result.answer;
  if (isObject(a) && a.ok === false && !a.error) {
    notify(t('未提取到任何行'), true);
    return;
  }
  if (!applyAnswer(result) || !isObject(a) || typeof a.tabId !== 'string' || !a.tabId) return;
  const made = isObject(a.session) && a.session.active_tab_id === a.tabId && isObject(a.session.active_tab) ? a.session.active_tab.title : '';
  const { text, cut } = extractNotice(t, typeof made === 'string' && made ? made : `filtered_${tab.summary.title}`, a);
  if (!text) return;
  if (cut) showSavedNotice({ id: a.tabId }, text);
  else notify(text, false, { about: a.tabId });
}

export function renderBigBar() {
  const tab = activeTab();
  const m = tab && tab.meta;
  const show = !!(m && m.is_big_file);
  ui.bigBar.hidden = !show;
  syncLineNumbers(tab);
  if (!show) return;
  const size = m.big_file_size;
  const percent = size > 0 ? Math.round((m.big_chunk_offset / size) * 1000) / 10 : 0;
  const jump = h('input.fv-input.small', { type: 'number', min: '0', max: '100', step: '0.1', value: String(percent), 'aria-label': '%' });
  const search = h('input.fv-input', { type: 'search', placeholder: t('搜索整个文件'), value: app.bigSearch && app.bigSearch.tabId === tab.id ? app.bigSearch.query : '' });
  const caseBox = h('input', { type: 'checkbox' });
  const hits = h('div.fv-big-hits');
  if (app.bigSearch && app.bigSearch.tabId === tab.id) {
    const s = app.bigSearch;
    hits.append(h('div.fv-big-summary', { text: s.matches.length ? t('共 {n} 处匹配', { n: s.total }) + (s.truncated ? ` (${t('结果已截断')})` : '') : t('无匹配') }));
    for (const hit of s.matches.slice(0, 1000)) {
      hits.append(
        h('div.fv-big-hit', { onclick: () => openHit(tab, hit) }, h('span.fv-big-line', { text: String(hit.line) }), h('span.fv-big-preview', { text: String(hit.preview || '') })),
      );
    }
  }
  const runSearch = () => search.value && bigSearch(tab, search.value, caseBox.checked);
  search.addEventListener('keydown', (e) => e.key === 'Enter' && runSearch());
  clear(ui.bigBar).append(
    h(
      'div.fv-big-row',
      null,
      h('span.fv-big-label', { text: t('超大文件') }),
      h('span.fv-big-range', { text: t('字节 {from}–{to} / {size}', { from: fmtBytes(m.big_chunk_offset), to: fmtBytes(m.big_chunk_offset + m.big_chunk_len), size: fmtBytes(size) }), dataset: { status: 'bigRange' } }),
      chunkFirstLine(m) ? null : h('span.fv-big-relative', { text: t('行号从本块开头算起'), dataset: { status: 'bigRelative' } }),
      h('button.fv-button', { type: 'button', text: t('上一块'), dataset: { action: 'prev' }, disabled: m.big_chunk_offset <= 0, onclick: () => loadChunk(tab, m.big_chunk_offset - kChunkBytes) }),
      h('button.fv-button', { type: 'button', text: t('下一块'), dataset: { action: 'next' }, disabled: m.big_chunk_offset + m.big_chunk_len >= size, onclick: () => loadChunk(tab, m.big_chunk_offset + m.big_chunk_len) }),
      jump,
      h('span', { text: '%' }),
      h('button.fv-button', { type: 'button', text: t('跳转'), dataset: { action: 'jump' }, onclick: () => loadChunk(tab, (size * Math.max(0, Math.min(100, Number(jump.value) || 0))) / 100) }),
      h('span.fv-spacer'),
      search,
      h('label.fv-check', null, caseBox, h('span', { text: t('区分大小写') })),
      h('button.fv-button', { type: 'button', text: t('搜索'), dataset: { action: 'search' }, onclick: runSearch }),
      h('button.fv-button', { type: 'button', text: t('提取匹配行'), dataset: { action: 'extract' }, onclick: () => search.value && bigExtract(tab, search.value, caseBox.checked) }),
    ),
    hits,
  );
}

function fmtBytes(n) {
  if (n >= 1048576) return `${(n / 1048576).toFixed(1)} MiB`;
  if (n >= 1024) return `${(n / 1024).toFixed(1)} KiB`;
  return `${n} B`;
}
