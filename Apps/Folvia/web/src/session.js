// The tabs' texts and the store: the editor states of the tabs, the edits sent to the store, requests and the
// common parts of their answers, the shown tab, and the settings.

import { EditorView, keymap } from '@codemirror/view';
import { Prec } from '@codemirror/state';
import { normalizeConfig, saveConfigRequest } from './config.js';
import { DocSync, TabDoc, docText, noteDocText, sameText } from './docs.js';
import { createState, reconfigureEffects, bookmarkGutter, setBookmarks, bookmarkSet, setWriteForm, writeFormStep } from './editor.js';
import { validMacros } from './toolrequests.js';
import { wholeTextChange } from './textedit.js';
import { isSession, isTabSummary, isObject } from './shapes.js';
import { offsetOfLineCol } from './offsets.js';
import { validRecent } from './workspace.js';
import { bridge, i18n, t, app, ui, notify, reportError, reportUnexpected, statusFollowsTab, statusEnds } from './page.js';
import { renderTabs } from './tabs.js';
import { renderAll, renderCursor } from './chrome.js';

const kFlushIdleMs = 400; // edits are sent after this long without typing
// While keys keep coming, edits are sent at least this often: the store writes its hot backup from what it was
// sent, so steady typing that never pauses is what a killed page could otherwise lose whole.
const kFlushMaxWaitMs = 1500;

// The view and the tabs' states.

const host = {
  stateOf: (tab) => (tab.id === app.shownId && ui.view ? ui.view.state : tab.state),
  update: (tab, spec) => {
    if (tab.id === app.shownId && ui.view) ui.view.dispatch(spec);
    else if (tab.state) tab.state = tab.state.update(spec).state;
  },
  replace: (tab, state) => {
    if (tab.id === app.shownId && ui.view) ui.view.setState(state);
    else tab.state = state;
  },
  makeState: (tab, text) =>
    createState(text, switchesOf(tab), storedCursor(tab, text), [
      EditorView.updateListener.of((u) => onEditorUpdate(tab, u)),
      bookmarkGutter((line) => ui.bookmarks.toggle(line)),
      Prec.highest(
        keymap.of([
          { key: 'Mod-/', run: () => (ui.tools.toggleComment(), true), preventDefault: true },
          { key: 'Mod-]', run: () => (ui.find.matchBracket(), true), preventDefault: true },
        ]),
      ),
    ]),
};
export const sync = new DocSync(host);

// switchesOf returns the tab's editor options and records them as the ones its state is made with.
function switchesOf(tab) {
  const options = editorOptions(tab);
  tab.switches = JSON.stringify(options);
  return options;
}

// applySwitches brings the tab's editor switches to its options. A state that already has them is left alone:
// a reconfiguration rebuilds the gutters of the whole view, and every store answer would otherwise cause one.
function applySwitches(tab) {
  const options = editorOptions(tab);
  const key = JSON.stringify(options);
  if (tab.switches === key) return;
  tab.switches = key;
  host.update(tab, { effects: reconfigureEffects(options) });
}

function editorOptions(tab) {
  const m = tab.meta || tab.summary || {};
  const c = app.config;
  return {
    readOnly: !!(m.is_read_only || m.is_locked || m.is_big_file),
    wordWrap: c.word_wrap,
    lineNumbers: c.show_line_numbers,
    showWhitespace: c.show_whitespace,
    showEol: c.show_eol,
    tabSize: c.tab_size,
    insertSpaces: c.insert_spaces,
    fontSize: c.font_size,
  };
}

function onEditorUpdate(tab, update) {
  for (const tr of update.transactions) {
    sync.noteTransaction(tab, tr);
    const undone = tr.isUserEvent('undo');
    if (!undone && !tr.isUserEvent('redo')) continue;
    // The store is asked once the editor's update is over.
    for (const effect of tr.effects) if (effect.is(setWriteForm)) setTimeout(() => restoreWriteForm(tab, effect.value.to, undone));
  }
  if (update.docChanged) {
    app.lastEditAt = Date.now();
    scheduleFlush(tab);
    reportUnsent();
    // A typed edit ends the word of a failed action that left the tab as it was (a reload that failed).
    if (update.transactions.some((tr) => tr.docChanged && ['input', 'delete', 'move', 'undo', 'redo'].some((e) => tr.isUserEvent(e)))) statusEnds(tab.id);
    // The tab strip changes only when the tab's dirty mark does; typing otherwise leaves it alone.
    if (tab.markedDirty !== isDirty(tab)) renderTabs();
  }
  if (update.selectionSet && !update.docChanged) scheduleCursorReport(tab);
  if (tab.id !== app.shownId) return;
  if (update.docChanged || update.selectionSet) renderCursor();
  if (ui.docMap) ui.docMap.changed(update);
}

// The write form (encoding and line ends) as one undo step.

// writeFormOf returns how the next save writes |tab|: {encoding, eol}.
export function writeFormOf(tab) {
  const m = tab.meta || tab.summary || {};
  return { encoding: m.encoding, eol: m.eol };
}

// recordWriteForm makes the change of |tab|'s write form from |before| to the one the store now holds a step
// of the tab's undo history, so that Ctrl+Z undoes the conversion before it reaches any earlier edit.
export function recordWriteForm(tab, before) {
  const after = writeFormOf(tab);
  if (after.encoding === before.encoding && after.eol === before.eol) return;
  host.update(tab, writeFormStep(before, after));
}

// restoreWriteForm asks the store for the write form |form| of |tab| after an undo (|undone|) or redo of its
// change. A store that refuses (the text no longer fits the old encoding) keeps the present form and the user
// is told so: the step is never passed over in silence.
async function restoreWriteForm(tab, form, undone) {
  const requests = [];
  const now = writeFormOf(tab);
  if (form.encoding && form.encoding !== now.encoding) requests.push(['folvia.convertEncoding', { tabId: tab.id, encoding: form.encoding }]);
  if (form.eol && form.eol !== now.eol) requests.push(['folvia.convertEol', { tabId: tab.id, eol: form.eol }]);
  for (const [method, args] of requests) {
    const result = await call(method, args);
    if (applyAnswer(result)) continue;
    const error = result && isObject(result.answer) && typeof result.answer.error === 'string' ? result.answer.error : '';
    if (result) notify(t(undone ? '未能撤销编码或换行符的更改：{reason}' : '未能重做编码或换行符的更改：{reason}', { reason: i18n.native(error) }), true);
    return;
  }
}

// Flushing edits to the store.

// scheduleFlush (re)starts the tab's one flush timer after an edit: kFlushIdleMs from now, but no later than
// kFlushMaxWaitMs after the oldest edit not yet sent.
function scheduleFlush(tab) {
  clearTimeout(app.flushTimers.get(tab.id));
  const now = Date.now();
  if (!tab.unsentSince) tab.unsentSince = now;
  const delay = Math.max(0, Math.min(kFlushIdleMs, tab.unsentSince + kFlushMaxWaitMs - now));
  app.flushTimers.set(tab.id, setTimeout(() => flushTab(tab), delay));
}

// flushTab sends the tab's unsent edits; the answer's colours and metadata are applied, its text only when no
// keystroke came after it.
export async function flushTab(tab, { whole = false } = {}) {
  clearTimeout(app.flushTimers.get(tab.id));
  app.flushTimers.delete(tab.id);
  tab.unsentSince = 0;
  const request = sync.takeFlush(tab, { whole });
  if (!request) return;
  // The store has taken the edits only once its answer says so (a stale answer sends the whole text first).
  app.flushesInFlight++;
  try {
    await sendFlush(tab, request);
  } finally {
    app.flushesInFlight--;
    reportUnsent();
  }
}

async function sendFlush(tab, request) {
  const stamp = sync.stamp();
  let answer;
  try {
    answer = await bridge.call(request.method, request.args);
  } catch (error) {
    reportError(error);
    return;
  }
  if (!isObject(answer)) return reportUnexpected();
  if (answer.ok === true) sync.noteStored(tab, request.serial, answer.sum);
  if (Array.isArray(answer.tabs) && answer.tabs.every(isTabSummary)) applySummaries(answer.tabs);
  // The store held another text than the one the changes were made on (or could not place them): nothing was
  // taken, and the whole text goes instead.
  if (request.method === 'folvia.applyEdits' && answer.ok !== true && app.tabs.has(tab.id)) return flushTab(tab, { whole: true });
  if (isObject(answer.tab) && typeof answer.tab.id === 'string') {
    const target = app.tabs.get(answer.tab.id);
    if (target) applyPayload(target, answer.tab, stamp);
  }
  if (answer.ok !== true && app.tabs.has(tab.id)) notify(i18n.native(typeof answer.error === 'string' ? answer.error : 'Tab is read-only'), true);
  renderTabs();
}

// flushAll sends every tab's unsent edits, before any request that reads the stored text, and the carets
// not reported yet.
export async function flushAll() {
  const pending = [];
  for (const tab of app.tabs.values()) if (tab.track.unsent()) pending.push(flushTab(tab));
  for (const id of [...cursorReports.keys()]) if (app.tabs.has(id)) pending.push(reportCursor(app.tabs.get(id)));
  await Promise.all(pending);
}

// What the native side knows of the edits the page holds. Until the store has taken an edit, only the page
// has it: a close that ended the program then would lose it. So the native side hears when the page comes to
// hold edits the store has not taken (the first edit after everything was taken) and when it no longer does
// (the answer to the last flush), and a close waits for them.

// holdsEdits tells whether the page holds edits the store has not taken: unsent, or sent and not yet answered.
function holdsEdits() {
  return app.flushesInFlight > 0 || anyUnsent();
}

function anyUnsent() {
  for (const tab of app.tabs.values()) if (tab.track.unsent()) return true;
  return false;
}

// reportUnsent tells the native side whether the page holds edits the store has not taken, when that changed
// since it last said so (|always|: in any case, the page's answer to a close request), naming the last close
// request it heard: only such a word answers that request.
function reportUnsent({ always = false } = {}) {
  const holds = holdsEdits();
  if (!always && holds === app.reportedHolds) return;
  app.reportedHolds = holds;
  bridge.call('folvia.unsentEdits', { holds, heard: app.closeAsk }).catch(() => {});
}

// handOverAtClose answers a close request numbered |ask|: every unsent edit goes to the store at once (the
// requests leave before the word below, and the store takes them in order), and the native side hears that
// the page is there. The page then lets in the keys still on their way (commands.exit waits a moment), sends
// them too, and says it handed everything over for this ask.
export function handOverAtClose(ask) {
  if (Number.isInteger(ask) && ask > app.closeAsk) app.closeAsk = ask;
  flushAll();
  reportUnsent({ always: true });
}

// closeWord returns what the page says of its edits when it asks the store about a close: the last close
// request it heard, all of whose edits it has handed over by now, and whether it holds edits still.
export function closeWord() {
  return { handedOver: app.closeAsk, holds: holdsEdits() };
}

// handOverLast sends the edits typed while the close was asked about, until none is left; nothing can come
// between its end and the caller's next step, which ends the program.
export async function handOverLast() {
  while (anyUnsent()) await flushAll();
}

// Caret reports. The session keeps every tab's caret, clean tabs' too: an edit's flush carries the caret, and
// a caret moved without an edit is reported on its own once it rests.

const kCursorReportIdleMs = 600; // a moved caret is reported after resting this long
const cursorReports = new Map(); // tab id -> timer of its pending report

function scheduleCursorReport(tab) {
  clearTimeout(cursorReports.get(tab.id));
  cursorReports.set(tab.id, setTimeout(() => reportCursor(tab), kCursorReportIdleMs));
}

async function reportCursor(tab) {
  clearTimeout(cursorReports.get(tab.id));
  cursorReports.delete(tab.id);
  const m = tab.meta || tab.summary || {};
  // A large file's caret is inside its shown part only, and a locked document shows no text.
  if (m.is_big_file || m.is_locked || !app.tabs.has(tab.id)) return;
  const request = sync.cursorReport(tab);
  if (!request) return;
  // Only the caret is at stake: a refused or failed report is followed by the next one.
  await bridge.call(request.method, request.args).catch(() => {});
}

// Requests.

// call sends one request after flushing edits (unless |flush| is false). It resolves {answer, stamp}, or null
// after showing the failure: "EBUSY" means a native dialog is already open.
export async function call(method, args, { flush = true } = {}) {
  if (flush) await flushAll();
  const stamp = sync.stamp();
  try {
    const answer = await bridge.call(method, args);
    return { answer, stamp };
  } catch (error) {
    reportError(error);
    return null;
  }
}

// applyAnswer applies the common parts of an answer: "session", "recentFiles", "config"; it reports a failed
// answer's "error". It returns false when the answer is not an object or its session has an unexpected shape.
export function applyAnswer(result, { errorFallback } = {}) {
  if (!result) return false;
  const { answer, stamp } = result;
  if (!isObject(answer)) {
    reportUnexpected();
    return false;
  }
  if (answer.cancelled === true) return false;
  if ('session' in answer && !isSession(answer.session)) {
    reportUnexpected();
    return false;
  }
  if (Array.isArray(answer.recentFiles)) app.recentFiles = validRecent(answer.recentFiles);
  if (isObject(answer.config)) applyConfig(answer.config);
  if (answer.session) applySession(answer.session, stamp);
  if (answer.ok === false) notify(i18n.native(typeof answer.error === 'string' ? answer.error : errorFallback), true);
  return answer.ok !== false;
}

function applySummaries(summaries) {
  const seen = new Set();
  for (const summary of summaries) {
    let tab = app.tabs.get(summary.id);
    if (!tab) {
      tab = new TabDoc(summary.id);
      app.tabs.set(summary.id, tab);
    }
    tab.summary = summary;
    seen.add(summary.id);
  }
  for (const id of [...app.tabs.keys()]) {
    if (seen.has(id)) continue;
    clearTimeout(app.flushTimers.get(id));
    app.flushTimers.delete(id);
    app.tabs.delete(id);
    if (app.shownId === id) app.shownId = '';
  }
  app.order = summaries.map((s) => s.id);
}

function applySession(session, stamp) {
  if (typeof session.backup_error === 'string') app.backupError = session.backup_error;
  applySummaries(session.tabs);
  app.activeId = session.active_tab_id;
  const active = app.tabs.get(app.activeId);
  if (active && session.active_tab && session.active_tab.id === active.id) applyPayload(active, session.active_tab, stamp);
  showTab(app.activeId);
  renderAll();
}

export function applyPayload(tab, payload, stamp) {
  const result = sync.applyPayload(tab, payload, stamp);
  if (!result.ok) return reportUnexpected();
  tab.summary = { ...(tab.summary || {}), ...tab.meta };
  applySwitches(tab);
  const state = host.stateOf(tab);
  // The text the file holds (the store calls it unmodified): typing back to it makes the tab clean again.
  if (state && payload.is_dirty === false && !tab.track.unsent() && sameText(state.doc, payload.content)) {
    tab.saved = { doc: state.doc, encoding: payload.encoding, eol: payload.eol };
  }
  if (state && Array.isArray(payload.bookmarks) && sameText(state.doc, payload.content)) host.update(tab, { effects: setBookmarks.of(bookmarkSet(state.doc, payload.bookmarks)) });
  if (result.replaced && tab.id === app.shownId) placeCursor(tab);
  if (tab.id === app.shownId && ui.workspace) ui.workspace.render();
  if (tab.watch && tab.watch.path !== tab.meta.file_path) tab.watch = null;
}

// placeCursor puts the cursor where the store last saw it (line from 1, column in code points from 1).
function placeCursor(tab) {
  const at = storedCursor(tab, ui.view.state.doc);
  if (at !== undefined) ui.view.dispatch({ selection: { anchor: at }, scrollIntoView: true });
}

// storedCursor returns the offset in |doc| (a text or a string) of the caret the store last saw for |tab|,
// or undefined when it saw none or it lies beyond the text.
function storedCursor(tab, doc) {
  const m = tab.meta;
  if (!m || !(m.cursor_line >= 1)) return undefined;
  if (typeof doc === 'string') return offsetOfLineCol(doc, m.cursor_line, m.cursor_col);
  if (m.cursor_line > doc.lines) return undefined;
  const line = doc.line(m.cursor_line);
  let unit = 0;
  for (let cp = 1; cp < m.cursor_col && unit < line.length; cp++) unit += line.text.codePointAt(unit) > 0xffff ? 2 : 1;
  return line.from + unit;
}

export function showTab(id) {
  const tab = app.tabs.get(id);
  if (!tab || !ui.view) return;
  if (app.shownId === id) return;
  const previous = app.tabs.get(app.shownId);
  if (previous) previous.state = ui.view.state;
  if (!tab.state) {
    // Not loaded yet: its text comes with "folvia.getTabContent".
    app.shownId = '';
    loadTab(tab);
    return;
  }
  app.shownId = id;
  statusFollowsTab(id);
  ui.view.setState(tab.state);
  tab.state = null;
  // A tab shown for the first time shows its caret (a restored tab's is where the user left it).
  if (!tab.caretShown) {
    tab.caretShown = true;
    ui.view.dispatch({ effects: EditorView.scrollIntoView(ui.view.state.selection.main.head, { y: 'center' }) });
  }
  ui.docMap.schedule();
  renderAll();
}

async function loadTab(tab) {
  const result = await call('folvia.getTabContent', { tabId: tab.id }, { flush: false });
  if (!result || !isObject(result.answer) || !isObject(result.answer.tab)) return;
  if (result.answer.tab.id !== tab.id) return;
  applyPayload(tab, result.answer.tab, result.stamp);
  if (app.activeId === tab.id) showTab(tab.id);
}

// isDirty tells whether the tab differs from its file: a tab whose text, encoding and line ends are again the
// ones last loaded or saved (edits undone, a redaction restored) is not, whatever the store's flag says.
export function isDirty(tab) {
  if (!tab || !((tab.summary && tab.summary.is_dirty) || tab.track.unsent())) return false;
  const state = host.stateOf(tab);
  const m = tab.meta || tab.summary;
  return !(state && tab.saved && m && m.encoding === tab.saved.encoding && m.eol === tab.saved.eol && state.doc.eq(tab.saved.doc));
}

// editable tells whether a tool may change the tab's text (and says why not when it may not).
export function editable(tab) {
  const m = (tab && (tab.meta || tab.summary)) || {};
  if (tab && !m.is_read_only && !m.is_locked && !m.is_big_file) return true;
  notify(t('此标签页为只读，无法修改'), true);
  return false;
}

// applyStored puts a text that the native side stored into |tab| into the editor as one change (one undo
// step), then applies the rest of the answer. |cursor| ({line, col}, col in code points) places the caret. It
// changes nothing on screen when the store kept another text (a read-only or vanished tab), and leaves the
// editor's text alone when the user typed after the request went out (that text is flushed over it).
export function applyStored(tab, result, content, cursor) {
  const { answer, stamp } = result;
  if (!isObject(answer) || !isSession(answer.session)) {
    reportUnexpected();
    return false;
  }
  const active = answer.session.active_tab;
  const stored = active && active.id === tab.id ? active.content : null;
  if (stored === null || stored !== content.replace(/\r\n?/g, '\n')) {
    applyAnswer(result);
    notify(t('标签页只读或已关闭，未修改'), true);
    return false;
  }
  if (tab.track.lastEdit > stamp || !app.tabs.has(tab.id)) {
    applyAnswer(result);
    notify(t('文档在操作期间已修改，结果未应用'), true);
    return false;
  }
  const state = host.stateOf(tab);
  if (state) {
    const at = cursor && cursor.line >= 1 ? offsetOfLineCol(stored, cursor.line, cursor.col) : undefined;
    const spec = wholeTextChange(docText(state.doc), stored, at);
    if (spec) host.update(tab, spec);
    else if (at !== undefined) host.update(tab, { selection: { anchor: at } });
    // The editor now holds exactly the stored text: the steps after this compare against it without building
    // the string again.
    noteDocText(host.stateOf(tab).doc, stored);
  }
  sync.adoptStored(tab);
  applyAnswer(result);
  return true;
}

// textOf returns a tab's text: the editor's when it is loaded, else the store's.
export async function textOf(tab) {
  const state = host.stateOf(tab);
  if (state) return docText(state.doc);
  const result = await call('folvia.getTabContent', { tabId: tab.id }, { flush: false });
  if (!result || !isObject(result.answer) || !isObject(result.answer.tab) || typeof result.answer.tab.content !== 'string') return null;
  return result.answer.tab.content;
}

// goToLine puts the caret at the start of a 1-based line of the shown tab.
export function goToLine(line) {
  const doc = ui.view.state.doc;
  const n = Math.max(1, Math.min(doc.lines, line));
  ui.view.dispatch({ selection: { anchor: doc.line(n).from }, scrollIntoView: true });
  ui.view.focus();
}

export function setMacros(list) {
  app.macros = validMacros(list);
}

// Settings.

export function applyConfig(stored) {
  app.config = normalizeConfig(stored);
  document.body.classList.toggle('theme-light', app.config.theme === 'light');
  document.body.classList.toggle('theme-dark', app.config.theme !== 'light');
  for (const tab of app.tabs.values()) applySwitches(tab);
  if (ui.docMap) ui.docMap.show(app.config.show_minimap);
  if (ui.workspace) ui.workspace.toggle(app.config.show_workspace_sidebar);
}

// showSidebar shows or hides the workspace side bar and keeps the choice in the settings for the next start.
export function showSidebar(shown) {
  ui.workspace.toggle(shown);
  if (app.config.show_workspace_sidebar !== shown) changeConfig({ show_workspace_sidebar: shown });
}

export async function changeConfig(changes) {
  const request = saveConfigRequest(changes);
  if (!Object.keys(request).length) return;
  applyAnswer(await call('folvia.saveConfig', request, { flush: false }));
  renderAll();
}

export async function setUiLanguage(lang) {
  const result = await call('app.setLang', { lang }, { flush: false });
  if (result && i18n.apply(result.answer)) {
    app.config.lang = lang;
    document.documentElement.lang = i18n.lang === 'en' ? 'en' : 'zh';
    ui.menuBar.render();
    renderAll();
  } else if (result) reportUnexpected();
}
