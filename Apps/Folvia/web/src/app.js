// The editor page: start-up, the window chrome, the tab strip, the editing surface, menus, status bar, the
// large-file bar, and every request to the native side. The host defines window.velora before this script
// runs; the page only uses it.

import { EditorView } from '@codemirror/view';
import { EditorSelection, Prec } from '@codemirror/state';
import { keymap } from '@codemirror/view';
import { undo, redo, selectAll } from '@codemirror/commands';
import { Bridge, BridgeError } from './bridge.js';
import { I18n, isWrongPassword } from './i18n.js';
import { normalizeConfig, saveConfigRequest } from './config.js';
import { DocSync, TabDoc, docText, noteDocText, sameText } from './docs.js';
import { createState, reconfigureEffects, selectNextOccurrence, bookmarkGutter, setBookmarks, bookmarkSet, bookmarkLines } from './editor.js';
import { FindPanel } from './findpanel.js';
import { Tools, Bookmarks, BottomPane } from './tools.js';
import { Workspace, FilesSearch, checkUpdate } from './workspace.js';
import { DocMap } from './docmap.js';
import { kLineOps, kCaseModes, kCodecOps, kCodecLabels, validMacros, shortcutMatches } from './toolrequests.js';
import { wholeTextChange } from './textedit.js';
import { isSession, isTabSummary, isObject } from './shapes.js';
import { LineTable, codePointCount, offsetOfLineCol } from './offsets.js';
import { h, clear, icon } from './dom.js';
import { MenuBar } from './menus.js';
import { Dialogs } from './dialogs.js';
import { mirrorInlineStyles } from './styles.js';

const kFlushIdleMs = 400; // edits are sent after this long without typing
const kModifiedPollMs = 3000; // how often the shown file is checked for changes by other programs
const kDropLimitBytes = 4 * 1024 * 1024; // larger dropped files must go through the open dialog
const kChunkBytes = 262144; // the store's chunk of a large file
const kSearchLeadBytes = 1024; // a search hit's chunk starts this far before the hit's line
const kFirstFrameWaitMs = 100; // the longest wait for a first frame before telling the host the page is ready
const kWheelLinePx = 40; // a wheel step given in lines scrolls the tab strip this far per line

const bridge = new Bridge(window.velora);
const i18n = new I18n();
const t = (key, fields) => i18n.t(key, fields);

const app = {
  config: normalizeConfig(null),
  languages: [],
  encodings: [],
  recentFiles: [],
  nativeChrome: false,
  tabs: new Map(), // id -> TabDoc
  order: [], // tab ids as the store lists them
  activeId: '',
  shownId: '', // the tab whose state the view holds
  flushTimers: new Map(),
  savesInFlight: 0,
  bigSearch: null, // {tabId, query, answer}
  macros: [],
  ready: false,
};

// Elements.
const ui = {};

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
const sync = new DocSync(host);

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
  for (const tr of update.transactions) sync.noteTransaction(tab, tr);
  if (update.docChanged) {
    scheduleFlush(tab);
    // The tab strip changes only when the tab's dirty mark does; typing otherwise leaves it alone.
    if (tab.markedDirty !== isDirty(tab)) renderTabs();
  }
  if (tab.id !== app.shownId) return;
  if (update.docChanged || update.selectionSet) renderCursor();
  if (ui.docMap) ui.docMap.changed(update);
}

// Flushing edits to the store.

function scheduleFlush(tab) {
  clearTimeout(app.flushTimers.get(tab.id));
  app.flushTimers.set(tab.id, setTimeout(() => flushTab(tab), kFlushIdleMs));
}

// flushTab sends the tab's unsent edits; the answer's colours and metadata are applied, its text only when no
// keystroke came after it.
async function flushTab(tab, { whole = false } = {}) {
  clearTimeout(app.flushTimers.get(tab.id));
  app.flushTimers.delete(tab.id);
  const request = sync.takeFlush(tab, { whole });
  if (!request) return;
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
  if (answer.ok !== true && app.tabs.has(tab.id)) notify(i18n.native('Tab is read-only'), true);
  renderTabs();
}

// flushAll sends every tab's unsent edits, before any request that reads the stored text.
async function flushAll() {
  const pending = [];
  for (const tab of app.tabs.values()) if (tab.track.unsent()) pending.push(flushTab(tab));
  await Promise.all(pending);
}

// Requests.

// call sends one request after flushing edits (unless |flush| is false). It resolves {answer, stamp}, or null
// after showing the failure: "EBUSY" means a native dialog is already open.
async function call(method, args, { flush = true } = {}) {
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

function reportError(error) {
  if (error instanceof BridgeError && error.code === 'EBUSY') return notify(t('对话框已打开，请先完成它'), true);
  notify(i18n.native(error && error.message), true);
}

function reportUnexpected() {
  notify(t('意外的应答'), true);
}

// applyAnswer applies the common parts of an answer: "session", "recentFiles", "config"; it reports a failed
// answer's "error". It returns false when the answer is not an object or its session has an unexpected shape.
function applyAnswer(result, { errorFallback } = {}) {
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
  if (Array.isArray(answer.recentFiles)) app.recentFiles = answer.recentFiles.filter((p) => typeof p === 'string');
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
  applySummaries(session.tabs);
  app.activeId = session.active_tab_id;
  const active = app.tabs.get(app.activeId);
  if (active && session.active_tab && session.active_tab.id === active.id) applyPayload(active, session.active_tab, stamp);
  showTab(app.activeId);
  renderAll();
}

function applyPayload(tab, payload, stamp) {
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

function showTab(id) {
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

function activeTab() {
  return app.tabs.get(app.shownId) || app.tabs.get(app.activeId) || null;
}

// isDirty tells whether the tab differs from its file: a tab whose text, encoding and line ends are again the
// ones last loaded or saved (edits undone, a redaction restored) is not, whatever the store's flag says.
function isDirty(tab) {
  if (!tab || !((tab.summary && tab.summary.is_dirty) || tab.track.unsent())) return false;
  const state = host.stateOf(tab);
  const m = tab.meta || tab.summary;
  return !(state && tab.saved && m && m.encoding === tab.saved.encoding && m.eol === tab.saved.eol && state.doc.eq(tab.saved.doc));
}

// editable tells whether a tool may change the tab's text (and says why not when it may not).
function editable(tab) {
  const m = (tab && (tab.meta || tab.summary)) || {};
  if (tab && !m.is_read_only && !m.is_locked && !m.is_big_file) return true;
  notify(t('此标签页为只读，无法修改'), true);
  return false;
}

// applyStored puts a text that the native side stored into |tab| into the editor as one change (one undo
// step), then applies the rest of the answer. |cursor| ({line, col}, col in code points) places the caret. It
// changes nothing on screen when the store kept another text (a read-only or vanished tab), and leaves the
// editor's text alone when the user typed after the request went out (that text is flushed over it).
function applyStored(tab, result, content, cursor) {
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
async function textOf(tab) {
  const state = host.stateOf(tab);
  if (state) return docText(state.doc);
  const result = await call('folvia.getTabContent', { tabId: tab.id }, { flush: false });
  if (!result || !isObject(result.answer) || !isObject(result.answer.tab) || typeof result.answer.tab.content !== 'string') return null;
  return result.answer.tab.content;
}

// goToLine puts the caret at the start of a 1-based line of the shown tab.
function goToLine(line) {
  const doc = ui.view.state.doc;
  const n = Math.max(1, Math.min(doc.lines, line));
  ui.view.dispatch({ selection: { anchor: doc.line(n).from }, scrollIntoView: true });
  ui.view.focus();
}

// openAt opens a file and, once its text is shown, goes to a line.
async function openAt(path, line) {
  if (!(await commands.openPath(path))) return;
  for (let i = 0; i < 50; i++) {
    const tab = app.tabs.get(app.activeId);
    if (tab && app.shownId === tab.id && tab.summary.file_path === path) return goToLine(line);
    await new Promise((resolve) => setTimeout(resolve, 40));
  }
}

// reloadChanged reloads the open tabs of files changed on disk by a replacement, asking first for a tab with
// unsaved edits.
async function reloadChanged(paths) {
  const changed = new Set(paths);
  for (const tab of [...app.tabs.values()]) {
    if (!tab.summary || !changed.has(tab.summary.file_path)) continue;
    if (isDirty(tab) && !(await ui.dialogs.confirm(t('有未保存的修改'), t('“{name}”已在磁盘上被替换修改，重新加载会丢弃未保存的修改。是否重新加载？', { name: tab.summary.title }), t('重新加载'), true))) continue;
    await commands.reload(tab, true);
  }
}

function setMacros(list) {
  app.macros = validMacros(list);
}

// The panels' view of the page.
const ctx = {
  t: (key, fields) => t(key, fields),
  i18n,
  get dialogs() {
    return ui.dialogs;
  },
  get pane() {
    return ui.pane;
  },
  get find() {
    return ui.find;
  },
  get bookmarks() {
    return ui.bookmarks;
  },
  view: () => ui.view,
  activeTab: () => activeTab(),
  tabs: () => app.order.map((id) => app.tabs.get(id)).filter((tab) => tab && tab.summary),
  config: () => app.config,
  languages: () => app.languages,
  macros: () => app.macros,
  setMacros,
  workspaceRoot: () => (ui.workspace && ui.workspace.tree ? ui.workspace.tree.root : ''),
  call: (method, args, options) => call(method, args, options),
  applyAnswer: (result, options) => applyAnswer(result, options),
  applyStored,
  flushAll: () => flushAll(),
  flushTab: (tab) => flushTab(tab),
  notify: (text, isError) => notify(text, isError),
  reportUnexpected: () => reportUnexpected(),
  editable,
  textOf,
  goToLine,
  openAt,
  openPath: (path) => commands.openPath(path),
  reloadChanged,
  showSidebar,
};

// Settings.

function applyConfig(stored) {
  app.config = normalizeConfig(stored);
  document.body.classList.toggle('theme-light', app.config.theme === 'light');
  document.body.classList.toggle('theme-dark', app.config.theme !== 'light');
  for (const tab of app.tabs.values()) applySwitches(tab);
  if (ui.docMap) ui.docMap.show(app.config.show_minimap);
  if (ui.workspace) ui.workspace.toggle(app.config.show_workspace_sidebar);
}

// showSidebar shows or hides the workspace side bar and keeps the choice in the settings for the next start.
function showSidebar(shown) {
  ui.workspace.toggle(shown);
  if (app.config.show_workspace_sidebar !== shown) changeConfig({ show_workspace_sidebar: shown });
}

async function changeConfig(changes) {
  const request = saveConfigRequest(changes);
  if (!Object.keys(request).length) return;
  applyAnswer(await call('folvia.saveConfig', request, { flush: false }));
  renderAll();
}

async function setUiLanguage(lang) {
  const result = await call('app.setLang', { lang }, { flush: false });
  if (result && i18n.apply(result.answer)) {
    app.config.lang = lang;
    document.documentElement.lang = i18n.lang === 'en' ? 'en' : 'zh';
    ui.menuBar.render();
    renderAll();
  } else if (result) reportUnexpected();
}

// Commands.

const commands = {
  async newTab() {
    applyAnswer(await call('folvia.newTab', {}));
  },
  async open() {
    applyAnswer(await call('folvia.pickAndOpenFile', {}, { flush: false }));
  },
  async openPath(path) {
    // A folder becomes the workspace (shown by the workspace panel); a file opens as a tab.
    return applyAnswer(await call('folvia.openFile', { path }));
  },
  async save(tab = activeTab()) {
    if (!tab) return;
    app.savesInFlight++;
    try {
      const result = await call('folvia.saveTab', { tabId: tab.id });
      const ok = applyAnswer(result);
      if (ok) delete ui.noticeBar.dataset.failedTabId;
      if (ok) afterSave(tab);
      else offerSaveAs(tab, result);
    } finally {
      app.savesInFlight--;
    }
  },
  async saveAs(tab = activeTab()) {
    if (!tab) return;
    app.savesInFlight++;
    try {
      const result = await call('folvia.saveTabAs', { tabId: tab.id, defaultName: tab.summary.title || '' });
      const ok = applyAnswer(result);
      if (ok) delete ui.noticeBar.dataset.failedTabId;
      if (ok) afterSave(tab);
      else offerSaveAs(tab, result);
    } finally {
      app.savesInFlight--;
    }
  },
  async saveAll() {
    app.savesInFlight++;
    try {
      const result = await call('folvia.saveAllTabs', {});
      if (!applyAnswer(result)) showNotSaved(result);
      else {
        notify(t('已保存 {n} 个文件', { n: Number(result.answer.savedCount) || 0 }));
        for (const tab of app.tabs.values()) tab.watch = null;
      }
    } finally {
      app.savesInFlight--;
    }
  },
  async saveEncrypted(tab = activeTab()) {
    if (!tab) return;
    let password = await ui.dialogs.password(t('加密保存'), t('输入密码以保存为 AES-256 加密文档 (.zvenc)。'), t('保存'), true);
    if (password === null) return;
    const base = (tab.summary.title || 'secret_note').replace(/\.zvenc$/i, '');
    app.savesInFlight++;
    try {
      await flushAll();
      const request = call('folvia.saveTabEncrypted', { tabId: tab.id, password, defaultName: `${base}.zvenc` }, { flush: false });
      password = null; // the page keeps no copy once the request is sent
      const ok = applyAnswer(await request);
      if (ok) afterSave(tab);
    } finally {
      app.savesInFlight--;
    }
  },
  async unlock(tab = activeTab()) {
    if (!tab || !tab.summary.is_encrypted) return;
    for (;;) {
      let password = await ui.dialogs.password(t('解锁'), t('输入密码以解锁此文档。'), t('解锁'), false);
      if (password === null) return;
      const request = call('folvia.unlockEncryptedTab', { tabId: tab.id, password }, { flush: false });
      password = null;
      const result = await request;
      if (!result || !isObject(result.answer)) return result && reportUnexpected();
      if (result.answer.ok === true) return applyAnswer(result);
      const error = typeof result.answer.error === 'string' ? result.answer.error : '';
      await ui.dialogs.message(t('错误'), i18n.native(error));
      if (!isWrongPassword(error)) return;
    }
  },
  async lock(tab = activeTab()) {
    if (!tab || !tab.summary.is_encrypted || tab.summary.is_locked) return;
    if (isDirty(tab) && !(await ui.dialogs.confirm(t('有未保存的修改'), t('锁定会丢弃未保存的修改，确定锁定吗？'), t('锁定加密文档'), true))) return;
    // The unsent edits are dropped with the lock: they are not sent first.
    clearTimeout(app.flushTimers.get(tab.id));
    tab.track.settle();
    applyAnswer(await call('folvia.lockEncryptedTab', { tabId: tab.id }, { flush: false }));
  },
  async reload(tab = activeTab(), skipConfirm = false) {
    if (!tab || !tab.summary.file_path) return;
    if (!skipConfirm && isDirty(tab) && !(await ui.dialogs.confirm(t('有未保存的修改'), t('重新加载会丢弃未保存的修改，确定继续吗？'), t('重新加载'), true))) return;
    clearTimeout(app.flushTimers.get(tab.id));
    tab.track.settle();
    const ok = applyAnswer(await call('folvia.reloadTab', { tabId: tab.id }, { flush: false }));
    if (ok) {
      tab.watch = null;
      hideReloadBar();
    }
  },
  async reinterpret(encoding, tab = activeTab()) {
    if (!tab) return;
    if (tab.summary.file_path && isDirty(tab) && !(await ui.dialogs.confirm(t('有未保存的修改'), t('用其它编码重新打开会丢弃未保存的修改，确定继续吗？'), t('重新加载'), true))) return;
    if (tab.summary.file_path) {
      clearTimeout(app.flushTimers.get(tab.id));
      tab.track.settle();
    }
    applyAnswer(await call('folvia.reinterpretEncoding', { tabId: tab.id, encoding }, { flush: !tab.summary.file_path }));
  },
  async convertEncoding(encoding, tab = activeTab()) {
    if (tab) applyAnswer(await call('folvia.convertEncoding', { tabId: tab.id, encoding }));
  },
  async convertEol(eol, tab = activeTab()) {
    if (tab) applyAnswer(await call('folvia.convertEol', { tabId: tab.id, eol }));
  },
  async setLanguage(langId, tab = activeTab()) {
    if (tab) applyAnswer(await call('folvia.setLanguage', { tabId: tab.id, langId }));
  },
  async activate(id) {
    if (id === app.activeId && id === app.shownId) return;
    applyAnswer(await call('folvia.activateTab', { tabId: id }));
  },
  async close(tab = activeTab()) {
    if (!tab) return;
    if (isDirty(tab)) {
      const choice = await ui.dialogs.choose(t('有未保存的修改'), t('“{name}”有未保存的修改，关闭前要保存吗？', { name: tab.summary.title || t('未命名') }), [
        { label: t('取消'), value: 'cancel' },
        { label: t('不保存'), value: 'discard', danger: true },
        { label: t('保存'), value: 'save', primary: true },
      ]);
      if (choice === 'cancel') return;
      // A save that failed or was cancelled keeps the tab open.
      if (choice === 'save' && (await commands.save(tab), isDirty(tab))) return;
    }
    clearTimeout(app.flushTimers.get(tab.id));
    tab.track.settle();
    applyAnswer(await call('folvia.closeTab', { tabId: tab.id }));
  },
  async closeOthers(tab = activeTab()) {
    if (!tab) return;
    const closing = [...app.tabs.values()].filter((o) => o !== tab && !o.summary.is_pinned);
    if (closing.some(isDirty) && !(await ui.dialogs.confirm(t('有未保存的修改'), t('关闭的标签有未保存的修改，确定关闭吗？'), t('关闭'), true))) return;
    applyAnswer(await call('folvia.closeOtherTabs', { tabId: tab.id }));
  },
  async closeAll() {
    if ([...app.tabs.values()].some(isDirty) && !(await ui.dialogs.confirm(t('有未保存的修改'), t('关闭的标签有未保存的修改，确定关闭吗？'), t('关闭'), true))) return;
    applyAnswer(await call('folvia.closeAllTabs', {}));
  },
  async togglePin(tab = activeTab()) {
    if (tab) applyAnswer(await call('folvia.togglePinTab', { tabId: tab.id }));
  },
  async toggleReadOnly(tab = activeTab()) {
    if (tab) applyAnswer(await call('folvia.toggleReadOnlyTab', { tabId: tab.id }));
  },
  async topMost(on) {
    const result = await call('folvia.setTopMost', { topMost: on }, { flush: false });
    if (result && isObject(result.answer)) app.topMost = result.answer.topMost === true;
  },
  async exit() {
    await flushAll();
    bridge.call('win.close').catch(() => {});
  },
  async clearRecent() {
    const result = await call('folvia.clearRecent', {}, { flush: false });
    if (result && isObject(result.answer) && Array.isArray(result.answer.recentFiles)) app.recentFiles = [];
  },
  nextTab(step) {
    const index = app.order.indexOf(app.activeId);
    if (index < 0 || app.order.length < 2) return;
    commands.activate(app.order[(index + step + app.order.length) % app.order.length]);
  },
};

function afterSave(tab) {
  tab.watch = null; // the file on disk is ours again: take a new baseline
  notify(t('已保存'));
}

// Large files.

async function loadChunk(tab, offset) {
  return applyAnswer(await call('folvia.bigFileLoadChunk', { tabId: tab.id, offset: Math.max(0, Math.floor(offset)), chunkBytes: kChunkBytes }, { flush: false }));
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
  if (!(await loadChunk(tab, hit.offset - kSearchLeadBytes))) return;
  const state = ui.view.state;
  const m = tab.meta;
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

async function bigExtract(tab, query, caseSensitive) {
  const result = await call('folvia.bigFileExtractLines', { tabId: tab.id, query, caseSensitive, maxLines: 5000 }, { flush: false });
  if (!result) return;
  if (isObject(result.answer) && result.answer.ok === false && !result.answer.error) {
    notify(t('未提取到任何行'), true);
    return;
  }
  applyAnswer(result);
}

// Files changed by other programs.

async function checkModified() {
  const tab = app.tabs.get(app.shownId);
  if (!app.ready || !tab || !tab.summary || app.savesInFlight > 0 || document.hidden) return;
  const path = tab.summary.file_path;
  if (!path || tab.summary.is_big_file) return;
  const result = await call('folvia.checkFileModified', { path, tabId: tab.id }, { flush: false });
  if (!result || !isObject(result.answer) || app.savesInFlight > 0) return;
  const { exists, mtime, size } = result.answer;
  if (typeof exists !== 'boolean') return;
  const seen = { path, exists, mtime: Number(mtime) || 0, size: Number(size) || 0 };
  // The store compares with the file as it read or wrote it; each new state of the file is told once.
  if (typeof result.answer.changed === 'boolean') {
    const key = JSON.stringify(seen);
    const differs = result.answer.changed || result.answer.deleted === true;
    if (differs && tab.watchKey !== key) showReloadBar(tab, result.answer.deleted === true);
    tab.watchKey = differs ? key : null;
    return;
  }
  if (!tab.watch || tab.watch.path !== path) {
    tab.watch = seen;
    return;
  }
  const changed = seen.exists && (seen.mtime !== tab.watch.mtime || seen.size !== tab.watch.size);
  tab.watch = seen;
  if (changed) showReloadBar(tab);
}

// Dropped files.

function onFilesDropped(data) {
  if (!isObject(data) || !Array.isArray(data.paths)) return reportUnexpected();
  (async () => {
    for (const path of data.paths) if (typeof path === 'string' && path) await commands.openPath(path);
    // A later start's "--diff": compare the two files it handed over.
    if (Array.isArray(data.diff) && data.diff.length === 2) {
      const byPath = (p) => [...app.tabs.values()].find((tab) => tab.summary && tab.summary.file_path === p);
      const pair = data.diff.map(byPath);
      if (pair[0] && pair[1]) await startDiff(pair.map((tab) => tab.id));
    }
  })();
}

function bytesToBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

async function onDomDrop(event) {
  event.preventDefault();
  const files = event.dataTransfer ? [...event.dataTransfer.files] : [];
  for (const file of files) {
    if (file.size > kDropLimitBytes) {
      notify(t('拖放的文件超过 4 MiB，请用“打开文件”打开'), true);
      continue;
    }
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      applyAnswer(await call('folvia.openDroppedFile', { name: file.name, base64: bytesToBase64(bytes) }));
    } catch {
      notify(t('无法读取拖放的文件'), true);
    }
  }
}

// Rendering.

function renderAll() {
  renderTitle();
  renderTabs();
  renderBars();
  renderStatus();
}

function renderTitle() {
  const tab = activeTab();
  const name = tab && tab.summary ? tab.summary.title : '';
  ui.title.textContent = name ? `${name} — ${t('墨舟')}` : t('墨舟');
  document.title = ui.title.textContent;
}

function renderTabs() {
  // Drawing the strip again keeps where it was scrolled to; a newly active tab is then scrolled into view.
  const scrolled = ui.tabs.scrollLeft;
  clear(ui.tabs);
  for (const id of app.order) {
    const tab = app.tabs.get(id);
    if (!tab || !tab.summary) continue;
    const s = tab.summary;
    tab.markedDirty = isDirty(tab);
    const badges = [];
    if (s.is_pinned) badges.push(icon('pin', t('固定标签')));
    if (s.is_encrypted) badges.push(icon(s.is_locked ? 'lock' : 'unlock', s.is_locked ? t('已锁定') : ''));
    if (s.is_read_only && !s.is_locked) badges.push(h('span.fv-tab-badge', { text: 'RO', title: t('只读') }));
    const el = h(
      `div.fv-tab${id === app.activeId ? '.active' : ''}${isDirty(tab) ? '.dirty' : ''}`,
      {
        role: 'tab',
        title: s.file_path || s.title,
        dataset: { tabId: id },
        onmousedown: (e) => {
          e.preventDefault(); // a tab never takes the keyboard from the editor
          if (e.button === 1) {
            commands.close(tab);
          } else if (e.button === 0 && !e.target.closest('.fv-tab-close')) commands.activate(id);
        },
      },
      badges,
      h('span.fv-tab-title', { text: s.title || t('未命名') }),
      h('span.fv-tab-dirty', { text: '●' }),
      h('button.fv-tab-close', { type: 'button', text: '×', title: t('关闭'), onclick: () => commands.close(tab) }),
    );
    ui.tabs.append(el);
  }
  ui.tabs.append(h('button.fv-tab-new', { type: 'button', text: '+', title: t('新建标签页'), onmousedown: (e) => e.preventDefault(), onclick: () => commands.newTab() }));
  ui.tabs.scrollLeft = scrolled;
  if (ui.tabs.dataset.revealed !== app.activeId) revealActiveTab();
}

// revealActiveTab scrolls the tab strip just far enough to show the active tab whole.
function revealActiveTab() {
  const el = [...ui.tabs.children].find((c) => c.dataset.tabId === app.activeId);
  if (!el) return;
  ui.tabs.dataset.revealed = app.activeId;
  const strip = ui.tabs.getBoundingClientRect();
  const r = el.getBoundingClientRect();
  if (r.left < strip.left) ui.tabs.scrollLeft -= strip.left - r.left;
  else if (r.right > strip.right) ui.tabs.scrollLeft += Math.min(r.right - strip.right, r.left - strip.left);
}

// scrollTabs turns the wheel over an overflowing tab strip into a sideways scroll.
function scrollTabs(e) {
  const step = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
  if (!step || ui.tabs.scrollWidth <= ui.tabs.clientWidth) return;
  e.preventDefault();
  ui.tabs.scrollLeft += e.deltaMode === 1 ? step * kWheelLinePx : step;
}

function renderBars() {
  const tab = activeTab();
  const m = tab && tab.meta;
  ui.lockBar.hidden = !(m && m.is_locked);
  if (m && m.is_locked) {
    clear(ui.lockBar).append(
      icon('lock'),
      h('span', { text: t('此文档已加密并锁定。') }),
      h('button.fv-button.primary', { type: 'button', text: t('解锁'), dataset: { action: 'unlock' }, onclick: () => commands.unlock(tab) }),
    );
  }
  renderBigBar();
  renderNoticeBar(tab);
  if (ui.reloadBar.dataset.tabId && ui.reloadBar.dataset.tabId !== app.shownId) hideReloadBar();
}

function renderBigBar() {
  const tab = activeTab();
  const m = tab && tab.meta;
  const show = !!(m && m.is_big_file);
  ui.bigBar.hidden = !show;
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
      h('span.fv-big-range', { text: t('字节 {from}–{to} / {size}', { from: fmtBytes(m.big_chunk_offset), to: fmtBytes(m.big_chunk_offset + m.big_chunk_len), size: fmtBytes(size) }) }),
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

function showReloadBar(tab, deleted = false) {
  const dirty = isDirty(tab);
  ui.reloadBar.hidden = false;
  ui.reloadBar.dataset.tabId = tab.id;
  if (deleted) {
    clear(ui.reloadBar).append(
      h('span', { text: t('“{name}”已在磁盘上被删除。保存会重新写入它。', { name: tab.summary.title }), dataset: { notice: 'deleted' } }),
      h('button.fv-button.primary', { type: 'button', text: t('保存'), dataset: { action: 'saveDeleted' }, onclick: () => commands.save(tab) }),
      h('button.fv-button', { type: 'button', text: t('忽略'), onclick: hideReloadBar }),
    );
    return;
  }
  clear(ui.reloadBar).append(
    h('span', { text: dirty ? t('文件已被其它程序修改，重新加载会丢弃未保存的修改。是否重新加载？') : t('文件已被其它程序修改，是否重新加载？') }),
    h('button.fv-button.primary', { type: 'button', text: t('重新加载'), dataset: { action: 'reload' }, onclick: () => commands.reload(tab, true) }),
    h('button.fv-button', { type: 'button', text: t('忽略'), onclick: hideReloadBar }),
  );
}

// The notice bar: what the store says of the shown tab's file (binary, not writable, mixed line ends), or why
// its last save failed, with Save As at hand.
function renderNoticeBar(tab) {
  const failed = tab && ui.noticeBar.dataset.failedTabId === tab.id ? ui.noticeBar.dataset.failed : '';
  const notice = tab && tab.meta && typeof tab.meta.notice === 'string' ? tab.meta.notice : '';
  const text = failed || (notice ? i18n.native(notice) : '');
  ui.noticeBar.hidden = !text;
  if (!text) return;
  clear(ui.noticeBar).append(
    h('span', { text, dataset: { notice: 'text' } }),
    h('button.fv-button.primary', { type: 'button', text: t('另存为...'), dataset: { action: 'noticeSaveAs' }, onclick: () => commands.saveAs(tab) }),
  );
}

// offerSaveAs keeps a failed save's reason in the notice bar beside Save As (a cancelled dialog is no failure).
function offerSaveAs(tab, result) {
  const answer = result && result.answer;
  if (!isObject(answer) || answer.ok !== false || answer.cancelled === true) return;
  ui.noticeBar.dataset.failedTabId = tab.id;
  ui.noticeBar.dataset.failed = `${tab.summary.title}: ${i18n.native(typeof answer.error === 'string' ? answer.error : '')}`;
  renderNoticeBar(activeTab());
}

// showNotSaved names every file "Save All" could not save, with the reason of each.
function showNotSaved(result) {
  const answer = result && result.answer;
  if (!isObject(answer) || !Array.isArray(answer.failed)) return;
  const names = answer.failed.map((f) => `${(app.tabs.get(f.tabId) || { summary: { title: f.tabId } }).summary.title}: ${i18n.native(f.error)}`);
  notify(t('未保存：{list}', { list: names.join('; ') }), true);
  const first = answer.failed[0] && app.tabs.get(answer.failed[0].tabId);
  if (first) offerSaveAs(first, { answer: { ok: false, error: answer.failed[0].error } });
}

function hideReloadBar() {
  ui.reloadBar.hidden = true;
  delete ui.reloadBar.dataset.tabId;
  clear(ui.reloadBar);
}

function renderStatus() {
  const tab = activeTab();
  const m = tab && (tab.meta || tab.summary);
  const lang = m && app.languages.find((l) => l.id === m.lang_id);
  ui.statusLang.textContent = m ? (lang ? i18n.name(lang.name) : m.lang_id) : '';
  ui.statusEncoding.textContent = m ? m.encoding : '';
  ui.statusEol.textContent = m ? m.eol : '';
  ui.statusMode.textContent = !m ? '' : m.is_locked ? t('已锁定') : m.is_big_file ? t('超大文件') : m.is_read_only ? t('只读模式') : '';
  renderCursor();
}

function renderCursor() {
  if (!ui.view || !app.shownId) {
    ui.statusCursor.textContent = '';
    return;
  }
  const state = ui.view.state;
  const head = state.selection.main.head;
  const line = state.doc.lineAt(head);
  const col = codePointCount(line.text, 0, head - line.from) + 1;
  const selections = state.selection.ranges.length;
  ui.statusCursor.textContent = t('行 {line}，列 {col}', { line: line.number, col }) + (selections > 1 ? ` (${selections})` : '');
}

let notifyTimer = 0;
function notify(text, isError) {
  ui.statusMessage.textContent = text;
  ui.statusMessage.classList.toggle('error', !!isError);
  clearTimeout(notifyTimer);
  notifyTimer = setTimeout(() => (ui.statusMessage.textContent = ''), isError ? 8000 : 3000);
}

// Menus.

function menuDefinitions() {
  const tabNow = () => activeTab();
  const s = () => (tabNow() && tabNow().summary) || {};
  return [
    {
      id: 'file',
      label: () => t('文件'),
      items: () => [
        { id: 'new', label: t('新建标签页'), hint: 'Ctrl+N', run: commands.newTab },
        { id: 'open', label: t('打开文件...'), hint: 'Ctrl+O', run: commands.open },
        { id: 'openFolder', label: t('打开文件夹作为工作区...'), run: () => ui.workspace.openFolder() },
        { id: 'quickOpen', label: t('快速打开...'), hint: 'Ctrl+P', run: () => ui.workspace.quickOpen() },
        {
          id: 'recent',
          label: t('最近打开'),
          submenu: () =>
            app.recentFiles.length
              ? [...app.recentFiles.map((p) => ({ label: p, run: () => commands.openPath(p) })), 'separator', { id: 'clearRecent', label: t('清除最近文件列表'), run: commands.clearRecent }]
              : [{ label: t('无最近文件'), enabled: false }],
        },
        'separator',
        { id: 'save', label: t('保存'), hint: 'Ctrl+S', run: () => commands.save(), enabled: !s().is_big_file && !s().is_locked },
        { id: 'saveAs', label: t('另存为...'), hint: 'Ctrl+Shift+S', run: () => commands.saveAs(), enabled: !s().is_big_file && !s().is_locked },
        { id: 'saveAll', label: t('全部保存'), run: commands.saveAll },
        { id: 'saveEncrypted', label: t('加密保存...'), run: () => commands.saveEncrypted(), enabled: !s().is_big_file && !s().is_locked },
        { id: 'unlock', label: t('解锁加密文档...'), run: () => commands.unlock(), enabled: !!s().is_locked },
        { id: 'lock', label: t('锁定加密文档'), run: () => commands.lock(), enabled: !!s().is_encrypted && !s().is_locked },
        'separator',
        { id: 'reload', label: t('从磁盘重新加载'), run: () => commands.reload(), enabled: !!s().file_path && !s().is_big_file },
        'separator',
        { id: 'close', label: t('关闭当前标签'), hint: 'Ctrl+W', run: () => commands.close() },
        { id: 'closeOthers', label: t('关闭其它标签'), run: () => commands.closeOthers() },
        { id: 'closeAll', label: t('关闭全部标签'), run: commands.closeAll },
        'separator',
        { id: 'exit', label: t('退出'), run: commands.exit },
      ],
    },
    {
      id: 'edit',
      label: () => t('编辑'),
      items: () => [
        { id: 'undo', label: t('撤销'), hint: 'Ctrl+Z', run: () => undo(ui.view) },
        { id: 'redo', label: t('重做'), hint: 'Ctrl+Y', run: () => redo(ui.view) },
        'separator',
        { id: 'selectAll', label: t('全选'), hint: 'Ctrl+A', run: () => selectAll(ui.view) },
        { id: 'nextOccurrence', label: t('选择下一个匹配项'), hint: 'Ctrl+D', run: () => selectNextOccurrence(ui.view) },
        'separator',
        { id: 'pin', label: t('固定标签'), checked: !!s().is_pinned, run: () => commands.togglePin() },
        { id: 'readOnly', label: t('只读'), checked: !!s().is_read_only, enabled: !s().is_big_file && !s().is_locked, run: () => commands.toggleReadOnly() },
      ],
    },
    {
      id: 'encoding',
      label: () => t('编码'),
      items: () => [
        { header: t('用编码重新打开') },
        ...app.encodings.map((e) => ({ id: `reopen:${e.id}`, label: i18n.name(e.name), checked: s().encoding === e.id, run: () => commands.reinterpret(e.id), enabled: !s().is_big_file && !s().is_locked })),
        'separator',
        { header: t('用编码保存') },
        ...app.encodings.map((e) => ({ id: `convert:${e.id}`, label: i18n.name(e.name), checked: s().encoding === e.id, run: () => commands.convertEncoding(e.id), enabled: !s().is_big_file && !s().is_locked })),
        'separator',
        { header: t('换行符') },
        ...['LF', 'CRLF', 'CR'].map((eol) => ({ id: `eol:${eol}`, label: eol, checked: s().eol === eol, run: () => commands.convertEol(eol), enabled: !s().is_big_file && !s().is_locked })),
      ],
    },
    {
      id: 'language',
      label: () => t('语言'),
      items: () => app.languages.map((l) => ({ id: `lang:${l.id}`, label: i18n.name(l.name), checked: s().lang_id === l.id, run: () => commands.setLanguage(l.id) })),
    },
    {
      id: 'view',
      label: () => t('视图'),
      items: () => {
        const c = app.config;
        return [
          { id: 'wordWrap', label: t('自动换行'), checked: c.word_wrap, run: () => changeConfig({ word_wrap: !c.word_wrap }) },
          { id: 'showWhitespace', label: t('显示空白符'), checked: c.show_whitespace, run: () => changeConfig({ show_whitespace: !c.show_whitespace }) },
          { id: 'showEol', label: t('显示换行符'), checked: c.show_eol, run: () => changeConfig({ show_eol: !c.show_eol }) },
          { id: 'lineNumbers', label: t('显示行号'), checked: c.show_line_numbers, run: () => changeConfig({ show_line_numbers: !c.show_line_numbers }) },
          'separator',
          { id: 'themeDark', label: t('深色主题'), checked: c.theme !== 'light', run: () => changeConfig({ theme: 'dark' }) },
          { id: 'themeLight', label: t('浅色主题'), checked: c.theme === 'light', run: () => changeConfig({ theme: 'light' }) },
          { id: 'fontLarger', label: t('放大字体'), hint: 'Ctrl+=', run: () => changeConfig({ font_size: Math.min(28, c.font_size + 1) }) },
          { id: 'fontSmaller', label: t('缩小字体'), hint: 'Ctrl+-', run: () => changeConfig({ font_size: Math.max(10, c.font_size - 1) }) },
          'separator',
          { id: 'topMost', label: t('窗口置顶'), checked: !!app.topMost, run: () => commands.topMost(!app.topMost) },
          { id: 'sidebar', label: t('工作区侧栏'), checked: !ui.workspace.el.hidden, run: () => showSidebar(ui.workspace.el.hidden) },
          { id: 'docMap', label: t('文档缩略图'), checked: ui.docMap.shown, run: () => ui.docMap.toggle() },
          {
            id: 'uiLang',
            label: t('界面语言'),
            submenu: () => [
              { label: t('跟随系统'), checked: i18n.setting === 'auto', run: () => setUiLanguage('') },
              { label: '中文', checked: i18n.setting === 'zh', run: () => setUiLanguage('zh') },
              { label: 'English', checked: i18n.setting === 'en', run: () => setUiLanguage('en') },
            ],
          },
        ];
      },
    },
    {
      id: 'search',
      label: () => t('搜索'),
      items: () => [
        { id: 'find', label: t('查找...'), hint: 'Ctrl+F', run: () => ui.find.open(false) },
        { id: 'replace', label: t('替换...'), hint: 'Ctrl+H', run: () => ui.find.open(true) },
        { id: 'findInFiles', label: t('在文件中查找...'), hint: 'Ctrl+Shift+F', run: () => ui.files.open() },
        { id: 'matchBracket', label: t('跳到匹配的括号'), hint: 'Ctrl+]', run: () => ui.find.matchBracket() },
        'separator',
        { header: t('书签') },
        { id: 'bmToggle', label: t('切换书签'), hint: 'Ctrl+F2', run: () => ui.bookmarks.toggle() },
        { id: 'bmNext', label: t('下一个书签'), hint: 'F2', run: () => ui.bookmarks.go(1) },
        { id: 'bmPrev', label: t('上一个书签'), hint: 'Shift+F2', run: () => ui.bookmarks.go(-1) },
        { id: 'bmClear', label: t('清除所有书签'), run: () => ui.bookmarks.clear() },
        { id: 'bmMark', label: t('标记匹配行'), run: () => ui.bookmarks.markMatching() },
        { id: 'bmExtract', label: t('复制书签行'), run: () => ui.bookmarks.lineOp('extract_bookmarked') },
        { id: 'bmRemove', label: t('删除书签行'), run: () => ui.bookmarks.lineOp('remove_bookmarked') },
        { id: 'bmRemoveOthers', label: t('删除未加书签的行'), run: () => ui.bookmarks.lineOp('remove_unbookmarked') },
        { id: 'bmBlank', label: t('清空书签行内容'), run: () => ui.bookmarks.lineOp('clear_bookmarked_content') },
      ],
    },
    {
      id: 'tools',
      label: () => t('工具'),
      items: () => {
        const comment = ui.tools.lineComment(tabNow());
        return [
          { id: 'lineOps', label: t('行操作'), submenu: () => kLineOps.map((o) => ({ id: `line:${o.op}`, label: t(o.label), run: () => ui.tools.lineOp(o.op) })) },
          { id: 'caseOps', label: t('大小写转换'), submenu: () => kCaseModes.map(([mode, label]) => ({ id: `case:${mode}`, label: t(label), run: () => ui.tools.caseOp(mode) })) },
          { id: 'tabsToSpaces', label: t('Tab 转空格'), run: () => ui.tools.tabSpaceOp('tabs_to_spaces') },
          { id: 'spacesToTabs', label: t('行首空格转 Tab'), run: () => ui.tools.tabSpaceOp('spaces_to_tabs') },
          { id: 'toggleComment', label: t('切换行注释'), hint: 'Ctrl+/', enabled: !!comment, run: () => ui.tools.toggleComment() },
          'separator',
          { id: 'codec', label: t('编码/解码/格式化'), submenu: () => kCodecOps.map((op) => ({ id: `codec:${op}`, label: t(kCodecLabels[op]), run: () => ui.tools.codec(op) })) },
          { id: 'hexView', label: t('十六进制视图'), run: () => ui.tools.hexView() },
          { id: 'hashes', label: t('校验和'), run: () => ui.tools.hashes(false) },
          { id: 'hashesPerLine', label: t('逐行校验和'), run: () => ui.tools.hashes(true) },
          { id: 'compare', label: t('比较...'), run: () => ui.tools.compare() },
          'separator',
          { id: 'columnEditor', label: t('列编辑...'), hint: 'Alt+C', run: () => ui.tools.columnEditor() },
          { id: 'redact', label: t('脱敏...'), run: () => ui.tools.redact() },
          { id: 'restore', label: t('还原脱敏'), run: () => ui.tools.restore() },
        ];
      },
    },
    {
      id: 'macro',
      label: () => t('宏'),
      items: () => [
        ...app.macros.map((m) => ({ id: `macro:${m.id}`, label: i18n.name(m.name), hint: m.shortcut, run: () => ui.tools.runMacro(m) })),
        'separator',
        { id: 'macroRun', label: t('运行宏（可重复）...'), run: () => ui.tools.runMacroAsk() },
        { id: 'macroNew', label: t('新建宏...'), run: () => ui.tools.saveMacro() },
        {
          id: 'macroDelete',
          label: t('删除宏'),
          submenu: () => {
            const user = app.macros.filter((m) => !m.builtin);
            return user.length ? user.map((m) => ({ id: `macroDel:${m.id}`, label: i18n.name(m.name), run: () => ui.tools.deleteMacro(m) })) : [{ label: t('没有自定义宏'), enabled: false }];
          },
        },
      ],
    },
    {
      id: 'help',
      label: () => t('帮助'),
      items: () => [{ id: 'checkUpdate', label: t('检查更新...'), run: () => checkUpdate(ctx) }],
    },
  ];
}

// focusEditor gives the keyboard back to the editor after a command that left it on no control (on the page
// itself, where typed keys go nowhere and Ctrl+A selects the page); a dialog or panel that took it keeps it.
function focusEditor() {
  const el = document.activeElement;
  if (ui.dialogs.open || (el && el !== document.body && el !== document.documentElement)) return;
  ui.view.focus();
}

// Keys the page handles itself (the editor's own keys are in its keymap).
function onKeyDown(e) {
  if (e.defaultPrevented) return;
  if (!ui.dialogs.open && pageKey(e)) {
    e.preventDefault();
    return;
  }
  const mod = e.ctrlKey || e.metaKey;
  if (!mod || e.altKey) return;
  const key = e.key.toLowerCase();
  const actions = {
    n: commands.newTab,
    o: commands.open,
    s: () => (e.shiftKey ? commands.saveAs() : commands.save()),
    w: () => commands.close(),
    '=': () => changeConfig({ font_size: Math.min(28, app.config.font_size + 1) }),
    '-': () => changeConfig({ font_size: Math.max(10, app.config.font_size - 1) }),
  };
  // X sends Shift+Tab as ISO_Left_Tab: the physical key tells it apart.
  if (key === 'tab' || e.code === 'Tab') {
    e.preventDefault();
    return commands.nextTab(e.shiftKey ? -1 : 1);
  }
  if (ui.dialogs.open) return;
  const action = actions[key];
  if (!action) return;
  e.preventDefault();
  action();
}

// pageKey runs the panels' keys and the macros' shortcuts; true when the key was one of them.
function pageKey(e) {
  const mod = e.ctrlKey || e.metaKey;
  const code = e.code || '';
  if (code === 'F2' && !e.altKey) {
    if (mod) ui.bookmarks.toggle();
    else ui.bookmarks.go(e.shiftKey ? -1 : 1);
    return true;
  }
  if (e.altKey && !mod && !e.shiftKey && code === 'KeyC') {
    ui.tools.columnEditor();
    return true;
  }
  if (mod && !e.altKey) {
    if (code === 'KeyF') {
      if (e.shiftKey) ui.files.open();
      else ui.find.open(false);
      return true;
    }
    if (code === 'KeyH' && !e.shiftKey) {
      ui.find.open(true);
      return true;
    }
    if (code === 'KeyP' && !e.shiftKey) {
      ui.workspace.quickOpen();
      return true;
    }
  }
  return macroKey(e);
}

function macroKey(e) {
  const macro = app.macros.find((m) => shortcutMatches(e, m.shortcut));
  if (!macro) return false;
  ui.tools.runMacro(macro);
  return true;
}

// The window chrome: own title bar, buttons and resize edges (unless the host draws native chrome).

function buildChrome() {
  const edges = ['l', 'r', 't', 'b', 'tl', 'tr', 'bl', 'br'];
  ui.edges = edges.map((edge) =>
    h(`div.fv-edge.fv-edge-${edge}`, {
      dataset: { edge },
      onmousedown: (e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        bridge.call('win.resize', { edge }).catch(reportError);
      },
    }),
  );
  const buttons = h(
    'div.fv-window-buttons',
    null,
    h('button.fv-window-button', { type: 'button', title: t('最小化'), text: '—', dataset: { action: 'min' }, onclick: () => bridge.call('win.min').catch(reportError) }),
    h('button.fv-window-button', { type: 'button', title: t('最大化'), text: '☐', dataset: { action: 'max' }, onclick: () => bridge.call('win.max').catch(reportError) }),
    h('button.fv-window-button.close', { type: 'button', title: t('关闭'), text: '✕', dataset: { action: 'close' }, onclick: commands.exit }),
  );
  ui.menuRoot = h('div.fv-menubar', { role: 'menubar' });
  ui.title = h('div.fv-title-text');
  const drag = h('div.fv-drag', {
    onmousedown: (e) => {
      if (e.button !== 0 || e.detail > 1) return;
      e.preventDefault();
      bridge.call('win.drag').catch(reportError);
    },
    ondblclick: () => bridge.call('win.max').catch(reportError),
  }, ui.title);
  ui.titleBar = h('div.fv-titlebar', null, h('div.fv-app-mark', { text: '墨' }), ui.menuRoot, drag, app.nativeChrome ? null : buttons);
  return [ui.titleBar, ...(app.nativeChrome ? [] : ui.edges)];
}

function buildLayout() {
  ui.tabs = h('div.fv-tabs', { role: 'tablist', onwheel: scrollTabs });
  ui.lockBar = h('div.fv-bar.fv-lock-bar', { hidden: true });
  ui.reloadBar = h('div.fv-bar.fv-reload-bar', { hidden: true });
  ui.noticeBar = h('div.fv-bar.fv-reload-bar', { hidden: true, dataset: { bar: 'notice' } });
  ui.bigBar = h('div.fv-bar.fv-big-bar', { hidden: true });
  ui.editorHost = h('div.fv-editor');
  ui.find = new FindPanel(ctx);
  ui.pane = new BottomPane(ctx);
  ui.tools = new Tools(ctx);
  ui.bookmarks = new Bookmarks(ctx);
  ui.workspace = new Workspace(ctx);
  ui.files = new FilesSearch(ctx);
  ui.editorRow = h('div.fv-editor-row', null, ui.editorHost);
  const main = h('div.fv-main', null, ui.find.el, ui.editorRow, ui.pane.el);
  const body = h('div.fv-body', null, ui.workspace.el, main);
  ui.statusMessage = h('span.fv-status-message');
  ui.statusCursor = h('span.fv-status-item', { dataset: { status: 'cursor' } });
  const keepFocus = (e) => e.preventDefault();
  ui.statusLang = h('button.fv-status-item', { type: 'button', dataset: { status: 'language' }, onmousedown: keepFocus, onclick: () => ui.menuBar.open(3) });
  ui.statusEncoding = h('button.fv-status-item', { type: 'button', dataset: { status: 'encoding' }, onmousedown: keepFocus, onclick: () => ui.menuBar.open(2) });
  ui.statusEol = h('button.fv-status-item', { type: 'button', dataset: { status: 'eol' }, onmousedown: keepFocus, onclick: () => ui.menuBar.open(2) });
  ui.statusMode = h('span.fv-status-item', { dataset: { status: 'mode' } });
  const status = h('div.fv-statusbar', null, ui.statusMessage, h('span.fv-spacer'), ui.statusMode, ui.statusCursor, ui.statusLang, ui.statusEncoding, ui.statusEol);
  ui.dialogRoot = h('div.fv-dialog-layer', { hidden: true });
  const root = document.getElementById('app');
  clear(root).append(...buildChrome(), ui.tabs, ui.lockBar, ui.reloadBar, ui.noticeBar, ui.bigBar, body, status, ui.dialogRoot);
  ui.dialogs = new Dialogs(ui.dialogRoot, i18n);
  ui.menuBar = new MenuBar(ui.menuRoot, menuDefinitions(), focusEditor);
  ui.view = new EditorView({ parent: ui.editorHost, state: createState('', { readOnly: true }) });
  ui.docMap = new DocMap(ui.view, (shown) => changeConfig({ show_minimap: shown }));
  ui.editorRow.append(ui.docMap.el);
}

// Start-up.

function guardNavigation() {
  // Nothing dropped or clicked takes the page away from itself.
  document.addEventListener('dragover', (e) => e.preventDefault());
  document.addEventListener('drop', onDomDrop);
  document.addEventListener('click', (e) => {
    const link = e.target.closest && e.target.closest('a');
    if (!link) return;
    e.preventDefault();
    // A web link opens in the browser; the native side accepts only http and https.
    const href = link.getAttribute('href') || '';
    if (/^https?:\/\//.test(href)) bridge.call('folvia.openUrl', { url: href }).catch(() => {});
  });
  document.addEventListener('auxclick', (e) => e.preventDefault());
}

async function start() {
  mirrorInlineStyles();
  guardNavigation();
  if (!bridge.available) {
    document.getElementById('app').textContent = 'window.velora is not available';
    return;
  }
  bridge.on('folvia.filesDropped', onFilesDropped);
  const chrome = await bridge.call('win.chrome').catch(() => null);
  app.nativeChrome = !!(chrome && chrome.native === true);
  const lang = await bridge.call('app.i18n').catch(() => null);
  i18n.apply(lang);
  document.documentElement.lang = i18n.lang === 'en' ? 'en' : 'zh';
  const stamp = sync.stamp();
  const state = await bridge.call('folvia.state').catch((error) => (reportError(error), null));
  buildLayout();
  if (isObject(state)) {
    app.languages = Array.isArray(state.languages) ? state.languages.filter((l) => isObject(l) && typeof l.id === 'string' && typeof l.name === 'string') : [];
    app.encodings = Array.isArray(state.encodings) ? state.encodings.filter((e) => isObject(e) && typeof e.id === 'string' && typeof e.name === 'string') : [];
    applyAnswer({ answer: { ok: true, config: state.config, recentFiles: state.recentFiles, session: state.session }, stamp });
    setMacros(state.macros);
    ui.workspace.take(state.workspace);
  } else if (state !== null) reportUnexpected();
  renderAll();
  // A "--diff" start shows the diff view in the first screen, so the page says it is ready after it.
  if (isObject(state) && state.initialViewMode === 'diff') await startDiff(state.diffTabIds).catch(() => reportUnexpected());
  document.addEventListener('keydown', onKeyDown);
  window.addEventListener('blur', () => flushAll());
  window.addEventListener('focus', () => checkModified());
  setInterval(checkModified, kModifiedPollMs);
  app.ready = true;
  afterFirstFrame(() => {
    bridge.call('win.ready').catch(() => {});
    ui.view.focus();
    document.body.dataset.ready = 'true';
  });
}

// startDiff shows the diff view of the last two tabs (the two files of a "--diff" start).
async function startDiff(ids) {
  const tabs = ctx.tabs();
  if (tabs.length < 2) return;
  // The tabs the command line opened or found, when it named them; else the last two.
  const named = Array.isArray(ids) && ids.length === 2 ? ids.map((id) => app.tabs.get(id)) : [];
  const [a, b] = named.length === 2 && named[0] && named[1] ? named : tabs.slice(-2);
  const left = await textOf(a);
  const right = await textOf(b);
  if (left === null || right === null) return;
  await ui.tools.showDiff(left, right, a.summary.title, b.summary.title);
}

// afterFirstFrame runs |fn| once the first frame with the page's content is painted. A view whose window is not
// shown yet paints no frames (and the host shows the window only on "win.ready"), so a short timer stands in
// when no frame comes.
function afterFirstFrame(fn) {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    fn();
  };
  requestAnimationFrame(() => requestAnimationFrame(once));
  setTimeout(once, kFirstFrameWaitMs);
}

// The test driver of the gui tests reads the page through this (the program adds it only when a test asks).
window.__folviaPage = { app, ui, commands, flushAll, sync, bookmarkLines, isDirty };

start();
