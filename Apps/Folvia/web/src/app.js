// The editor page's start-up: it builds the page from its parts (the window chrome and status bar, the tab
// strip, the bars, the editor and the panels), hands each panel the few services it uses, loads the store's state
// and starts listening. The host defines window.velora before this script runs; the page only uses it.

import { EditorView } from '@codemirror/view';
import { createState, bookmarkLines } from './editor.js';
import { FindPanel } from './findpanel.js';
import { Tools, Bookmarks, BottomPane } from './tools.js';
import { Workspace, FilesSearch, checkUpdate } from './workspace.js';
import { DocMap } from './docmap.js';
import { isObject } from './shapes.js';
import { h, clear } from './dom.js';
import { MenuBar } from './menus.js';
import { Dialogs } from './dialogs.js';
import { mirrorInlineStyles } from './styles.js';
import { bridge, i18n, t, app, ui, activeTab, openTabs, notify, reportError, reportUnexpected } from './page.js';
import {
  sync,
  call,
  applyAnswer,
  applyStored,
  flushAll,
  flushTab,
  handOverAtClose,
  isDirty,
  editable,
  textOf,
  goToLine,
  setMacros,
  showSidebar,
  changeConfig,
} from './session.js';
import { commands, openAt, reloadChanged, startDiff } from './commands.js';
import { buildTabStrip } from './tabs.js';
import { buildBars, checkModified, showEndWithoutPage } from './bars.js';
import { buildChrome, buildStatusBar, renderAll } from './chrome.js';
import { menuDefinitions, focusEditor, onKeyDown, takenShortcuts } from './menudata.js';
import { onFilesDropped, guardNavigation } from './drops.js';
import { kPanelServices, servicesFor } from './services.js';

const kModifiedPollMs = 3000; // how often the shown file is checked for changes by other programs
const kFirstFrameWaitMs = 100; // the longest wait for a first frame before telling the host the page is ready
// When the program is asked to end, keys typed before may still be on their way from the window (one at a time,
// each after the page took the one before): the close goes on once none came for kCloseGraceMs, and at the
// latest kCloseGraceMaxMs after the request (a key held down keeps typing).
const kCloseGraceMs = 200;
const kCloseGraceMaxMs = 2000;

// What the panels may ask of the page. Each panel is handed only the entries services.js names for it.
const services = {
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
  tabs: () => openTabs(),
  // The titles of the open tabs with unsaved edits whose file is |path| or lies below it.
  unsavedTabsUnder: (path) =>
    openTabs()
      .filter((tab) => tab.summary.file_path && (tab.summary.file_path === path || tab.summary.file_path.startsWith(`${path}/`)) && isDirty(tab))
      .map((tab) => tab.summary.title || tab.summary.file_path),
  config: () => app.config,
  languages: () => app.languages,
  macros: () => app.macros,
  setMacros,
  takenShortcuts,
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

const updateCheckServices = servicesFor(services, kPanelServices.updateCheck);

function buildLayout() {
  const tabs = buildTabStrip();
  const bars = buildBars();
  ui.editorHost = h('div.fv-editor');
  ui.find = new FindPanel(servicesFor(services, kPanelServices.find));
  ui.pane = new BottomPane(servicesFor(services, kPanelServices.pane));
  ui.tools = new Tools(servicesFor(services, kPanelServices.tools));
  ui.bookmarks = new Bookmarks(servicesFor(services, kPanelServices.bookmarks));
  ui.workspace = new Workspace(servicesFor(services, kPanelServices.workspace));
  ui.files = new FilesSearch(servicesFor(services, kPanelServices.files));
  ui.editorRow = h('div.fv-editor-row', null, ui.editorHost);
  const main = h('div.fv-main', null, ui.find.el, ui.editorRow, ui.pane.el);
  const body = h('div.fv-body', null, ui.workspace.el, main);
  const status = buildStatusBar();
  ui.dialogRoot = h('div.fv-dialog-layer', { hidden: true });
  const root = document.getElementById('app');
  clear(root).append(...buildChrome(), tabs, ...bars, body, status, ui.dialogRoot);
  ui.dialogs = new Dialogs(ui.dialogRoot, i18n);
  ui.menuBar = new MenuBar(ui.menuRoot, menuDefinitions(() => checkUpdate(updateCheckServices)), focusEditor);
  ui.view = new EditorView({ parent: ui.editorHost, state: createState('', { readOnly: true }) });
  ui.docMap = new DocMap(ui.view, (shown) => changeConfig({ show_minimap: shown }));
  ui.editorRow.append(ui.docMap.el);
}

// Start-up.

async function start() {
  mirrorInlineStyles();
  guardNavigation();
  if (!bridge.available) {
    document.getElementById('app').textContent = 'window.velora is not available';
    return;
  }
  bridge.on('folvia.filesDropped', onFilesDropped);
  // The program is asked to end (its window closed by the desktop, a log-out): the unsent edits go to the
  // store at once, then the page ends the program as its own close button does. Keys typed the moment before
  // the request may still be on their way from the window; they are let in first, and the program waits for
  // them as long as the page answers.
  bridge.on('folvia.closeRequested', (data) => {
    handOverAtClose(isObject(data) ? data.ask : 0);
    const asked = Date.now();
    const afterKeys = () => {
      const now = Date.now();
      const quiet = now - Math.max(asked, app.lastEditAt);
      if (quiet >= kCloseGraceMs || now - asked >= kCloseGraceMaxMs) commands.exit();
      else setTimeout(afterKeys, kCloseGraceMs - quiet);
    };
    setTimeout(afterKeys, kCloseGraceMs);
  });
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
    // The last run ended without the edits a page that had stopped answering may have held.
    if (Number.isInteger(state.pageSilentAtEndMs) && state.pageSilentAtEndMs >= 0) showEndWithoutPage(state.pageSilentAtEndMs);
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
