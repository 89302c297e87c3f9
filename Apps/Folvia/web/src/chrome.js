// The window chrome and the status bar: the own title bar with the menus, the window buttons and resize edges
// (unless the host draws native chrome), the title, and the status items.

import { h } from './dom.js';
import { codePointCount } from './offsets.js';
import { bridge, i18n, t, app, ui, activeTab, reportError } from './page.js';
import { renderTabs } from './tabs.js';
import { renderBars } from './bars.js';
import { chunkFirstLine } from './bigfile.js';
import { commands } from './commands.js';

export function renderAll() {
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

export function renderStatus() {
  const tab = activeTab();
  const m = tab && (tab.meta || tab.summary);
  const lang = m && app.languages.find((l) => l.id === m.lang_id);
  ui.statusLang.textContent = m ? (lang ? i18n.name(lang.name) : m.lang_id) : '';
  ui.statusEncoding.textContent = m ? m.encoding : '';
  ui.statusEol.textContent = m ? m.eol : '';
  ui.statusMode.textContent = !m ? '' : m.is_locked ? t('已锁定') : m.is_big_file ? t('超大文件') : m.is_read_only ? t('只读模式') : '';
  renderCursor();
}

export function renderCursor() {
  if (!ui.view || !app.shownId) {
    ui.statusCursor.textContent = '';
    return;
  }
  const state = ui.view.state;
  const head = state.selection.main.head;
  const line = state.doc.lineAt(head);
  const col = codePointCount(line.text, 0, head - line.from) + 1;
  const selections = state.selection.ranges.length;
  // A large file's chunk: the file's own line number when known, else a number that says it counts within
  // the chunk (never one that looks like the file's).
  const tab = app.tabs.get(app.shownId);
  const meta = tab && tab.meta;
  const first = chunkFirstLine(meta);
  const text =
    meta && meta.is_big_file && !first
      ? t('本块第 {line} 行，列 {col}', { line: line.number, col })
      : t('行 {line}，列 {col}', { line: line.number + (first || 1) - 1, col });
  ui.statusCursor.textContent = text + (selections > 1 ? ` (${selections})` : '');
}

// The window chrome: own title bar, buttons and resize edges (unless the host draws native chrome).

export function buildChrome() {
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
    (ui.maxButton = h('button.fv-window-button', { type: 'button', title: t('最大化'), text: '☐', dataset: { action: 'max' }, onclick: () => bridge.call('win.max').catch(reportError) })),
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
  if (!app.nativeChrome) {
    // Maximising or restoring resizes the page: the button then asks the window which one it now offers.
    let asked = 0;
    window.addEventListener('resize', () => {
      cancelAnimationFrame(asked);
      asked = requestAnimationFrame(showWindowState);
    });
    showWindowState();
  }
  return [ui.titleBar, ...(app.nativeChrome ? [] : ui.edges)];
}

// showWindowState shows restore on the maximise button while the window is maximised, maximise otherwise.
async function showWindowState() {
  const chrome = await bridge.call('win.chrome').catch(() => null);
  const maximized = !!(chrome && chrome.maximized === true);
  ui.maxButton.textContent = maximized ? '❐' : '☐';
  ui.maxButton.title = maximized ? t('还原') : t('最大化');
  ui.maxButton.setAttribute('aria-label', ui.maxButton.title);
  ui.maxButton.classList.toggle('restore', maximized);
}

// buildStatusBar makes the status bar: the message, the mode, the caret, and the language, encoding and line-end
// items that open their menus.
export function buildStatusBar() {
  ui.statusMessage = h('span.fv-status-message');
  ui.statusCursor = h('span.fv-status-item', { dataset: { status: 'cursor' } });
  const keepFocus = (e) => e.preventDefault();
  ui.statusLang = h('button.fv-status-item', { type: 'button', dataset: { status: 'language' }, onmousedown: keepFocus, onclick: () => ui.menuBar.open(3) });
  ui.statusEncoding = h('button.fv-status-item', { type: 'button', dataset: { status: 'encoding' }, onmousedown: keepFocus, onclick: () => ui.menuBar.open(2) });
  ui.statusEol = h('button.fv-status-item', { type: 'button', dataset: { status: 'eol' }, onmousedown: keepFocus, onclick: () => ui.menuBar.open(2) });
  ui.statusMode = h('span.fv-status-item', { dataset: { status: 'mode' } });
  return h('div.fv-statusbar', null, ui.statusMessage, h('span.fv-spacer'), ui.statusMode, ui.statusCursor, ui.statusLang, ui.statusEncoding, ui.statusEol);
}
