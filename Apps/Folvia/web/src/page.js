// The page's shared state: the bridge to the native side, the texts, what the page knows of the store (app)
// and its elements (ui), and the status line's messages. Every other part of the page reads these from here.

import { Bridge, BridgeError } from './bridge.js';
import { I18n } from './i18n.js';
import { normalizeConfig } from './config.js';

export const bridge = new Bridge(window.velora);
export const i18n = new I18n();
export const t = (key, fields) => i18n.t(key, fields);

export const app = {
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
  flushesInFlight: 0, // flushes sent to the store and not yet answered
  reportedHolds: false, // what the page last told the native side: it holds edits the store has not taken
  closeAsk: 0, // the number of the last close request heard ("folvia.closeRequested")
  lastEditAt: 0, // when (Date.now()) a tab's text was last edited
  backupError: '', // why the store's last write of its hot backups failed; empty while they are written
  bigSearch: null, // {tabId, query, answer}
  macros: [],
  ready: false,
};

// The page's elements, made at start-up.
export const ui = {};

export function activeTab() {
  return app.tabs.get(app.shownId) || app.tabs.get(app.activeId) || null;
}

// openTabs returns the tabs in the store's order.
export function openTabs() {
  return app.order.map((id) => app.tabs.get(id)).filter((tab) => tab && tab.summary);
}

export function reportError(error) {
  if (error instanceof BridgeError && error.code === 'EBUSY') return notify(t('对话框已打开，请先完成它'), true);
  notify(i18n.native(error && error.message), true);
}

export function reportUnexpected() {
  notify(t('意外的应答'), true);
}

// notify shows |text| in the status line for a while. A message is about the tab shown when it came (|about|:
// that tab's id, '' for one about no tab, such as a count of saved files): it goes when another tab is shown,
// so that "Saved" never stands beside another document.
let notifyTimer = 0;
export function notify(text, isError, { about = app.shownId } = {}) {
  ui.statusMessage.textContent = text;
  ui.statusMessage.classList.toggle('error', !!isError);
  ui.statusMessage.dataset.about = about;
  delete ui.statusMessage.dataset.untilEdit;
  clearTimeout(notifyTimer);
  notifyTimer = setTimeout(clearStatus, isError ? 8000 : 3000);
}

function clearStatus() {
  clearTimeout(notifyTimer);
  ui.statusMessage.textContent = '';
  delete ui.statusMessage.dataset.about;
  delete ui.statusMessage.dataset.untilEdit;
}

// statusUntilEdit marks the message shown now as the failure of an action on the tab |tabId| that left the tab
// as it was: it is true only until the tab's next edit or a later success of that action (statusEnds).
export function statusUntilEdit(tabId) {
  if (ui.statusMessage.textContent) ui.statusMessage.dataset.untilEdit = tabId;
}

// statusEnds clears a message marked by statusUntilEdit for the tab |tabId|: what it said is over.
export function statusEnds(tabId) {
  if (ui.statusMessage && ui.statusMessage.dataset.untilEdit === tabId) clearStatus();
}

// clearErrorStatus clears an error status message about the tab |tabId|: the tab has just been read anew, so
// what it said of the tab's file (a refused save, say) is no longer true.
export function clearErrorStatus(tabId) {
  if (ui.statusMessage.classList.contains('error') && ui.statusMessage.dataset.about === tabId) clearStatus();
}

// statusFollowsTab clears a status message about a tab other than the one now shown, |shownId|.
export function statusFollowsTab(shownId) {
  const about = ui.statusMessage && ui.statusMessage.dataset.about;
  if (about && about !== shownId) clearStatus();
}
