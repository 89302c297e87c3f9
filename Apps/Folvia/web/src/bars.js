// The bars above the editor: the locked document's, the file changed or deleted on disk (and the poll that finds
// it), and the notice bar with a failed save's reason; the large-file bar has a module of its own.
//
// A tab has one bar about its file at a time: the changed-file bar and the notice bar each say what is now,
// so the newer one takes the place of the other (a failed save's reason is dropped when the bar tells a newer
// state of the file, and the bar goes when a save's refusal says it); the store's standing notice of the file
// (binary, not writable...) waits while the changed-file bar is shown.

import { isObject } from './shapes.js';
import { h, clear, icon } from './dom.js';
import { i18n, t, app, ui, activeTab, notify, clearErrorStatus } from './page.js';
import { call, applyAnswer, isDirty } from './session.js';
import { commands } from './commands.js';
import { renderBigBar } from './bigfile.js';
import { diskKey, reloadBarWords } from './diskbar.js';

export function buildBars() {
  ui.lockBar = h('div.fv-bar.fv-lock-bar', { hidden: true });
  ui.reloadBar = h('div.fv-bar.fv-reload-bar', { hidden: true });
  ui.noticeBar = h('div.fv-bar.fv-reload-bar', { hidden: true, dataset: { bar: 'notice' } });
  ui.bigBar = h('div.fv-bar.fv-big-bar', { hidden: true });
  ui.backupBar = h('div.fv-bar.fv-reload-bar', { hidden: true, dataset: { bar: 'backup' } });
  ui.endBar = h('div.fv-bar.fv-reload-bar', { hidden: true, dataset: { bar: 'lastEnd' } });
  return [ui.endBar, ui.backupBar, ui.lockBar, ui.reloadBar, ui.noticeBar, ui.bigBar];
}

// showEndWithoutPage says, at start-up, that the last run ended while the page had stopped answering for
// |silentMs| (0: not known), without the edits it may still have held: the last keys typed before that end
// may be missing. It stays until the user closes it.
export function showEndWithoutPage(silentMs) {
  const seconds = Math.round(silentMs / 1000);
  const text =
    seconds > 0
      ? t('上次结束时，编辑页面已有 {s} 秒没有响应，程序没有再等它可能仍持有的输入：结束前最后键入的内容可能缺失。', { s: seconds })
      : t('上次结束时，编辑页面没有响应，程序没有再等它可能仍持有的输入：结束前最后键入的内容可能缺失。');
  ui.endBar.hidden = false;
  clear(ui.endBar).append(
    h('span', { text, dataset: { notice: 'lastEnd' } }),
    h('button.fv-button', { type: 'button', text: t('关闭'), dataset: { action: 'closeEndBar' }, onclick: () => ((ui.endBar.hidden = true), clear(ui.endBar)) }),
  );
}

// Files changed by other programs.

// checkModified looks at the shown tab's file, and at whether the store's hot backups are being written (the
// poll runs for an untitled tab too, so a failed backup is told while the user types into one).
export async function checkModified() {
  const tab = app.tabs.get(app.shownId);
  if (!app.ready || !tab || !tab.summary || app.savesInFlight > 0 || document.hidden) return;
  const path = tab.summary.file_path;
  // A large file shown a chunk at a time is watched as every other file: a change by another program offers the
  // reload, which reads its size and chunk anew.
  const watched = !!path;
  const look = ++looks;
  const result = await call('folvia.checkFileModified', watched ? { path, tabId: tab.id } : {}, { flush: false });
  if (!result || !isObject(result.answer)) return;
  noteBackupError(result.answer.backupError);
  if (!watched || app.savesInFlight > 0) return;
  const { exists, mtime, size } = result.answer;
  if (typeof exists !== 'boolean') return;
  const seen = { path, exists, mtime: Number(mtime) || 0, size: Number(size) || 0 };
  // The store compares with the file as it read or wrote it. Each state of the file is told until the user
  // ignores it; a bar taken away by a switch to another tab comes back when this tab is shown again.
  if (typeof result.answer.changed === 'boolean') {
    const deleted = result.answer.deleted === true;
    const differs = result.answer.changed || deleted;
    // A file found gone, or a name that no longer stands for it, makes the tab modified: the answer carries the
    // new state.
    if (deleted || isObject(result.answer.session)) markDeleted(tab, result);
    // A newer look (the tab shown again meanwhile) tells what is now.
    if (look !== looks) return;
    const nameNow = typeof result.answer.nameNow === 'string' ? result.answer.nameNow : '';
    const key = diskKey(path, result.answer);
    const known = tab.watchKey;
    tab.watchKey = differs ? key : null;
    tab.disk = differs ? { key, deleted, nameNow } : null;
    if (differs) {
      if (tab.ignoredKey !== key && app.shownId === tab.id) showReloadBar(tab);
      return;
    }
    // The file is again the one the tab read (its folder moved back, say): what the bar, or a save refused
    // meanwhile, said of it no longer holds, and a save writes it as before.
    tab.ignoredKey = null;
    if (known || reloadBarAbout(tab)) {
      if (reloadBarAbout(tab)) hideReloadBar();
      dropFailedSave(tab);
    }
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

// looks counts the page's looks at the shown file: only the newest one's answer is told.
let looks = 0;
// lastShown is the tab shown at the last rendering of the bars: a tab shown anew is looked at at once.
let lastShown = null;

// lookBeforeClose looks once at the file of each clean tab of |tabs| before a close decides about them: a tab
// whose file is gone, or whose name stands for something else now, holds the last copy of its text and becomes
// modified (the store's answer carries the new state), so the close asks instead of dropping it unseen, also
// for a tab closed before the regular look reached it.
export async function lookBeforeClose(tabs) {
  for (const tab of tabs) {
    const path = tab.summary && tab.summary.file_path;
    if (!path || isDirty(tab)) continue;
    const result = await call('folvia.checkFileModified', { path, tabId: tab.id }, { flush: false });
    if (result && isObject(result.answer) && (result.answer.deleted === true || isObject(result.answer.session))) markDeleted(tab, result);
  }
}

// markDeleted takes the store's word that the tab's file is gone: the tab is modified now (its text is no
// longer on disk), so closing it asks and its text stays in the hot backup.
function markDeleted(tab, result) {
  tab.saved = null;
  if (isObject(result.answer.session)) applyAnswer(result);
}

// showDeleted shows the tab as deleted after a save found its file gone; saving again writes it anew.
export function showDeleted(tab) {
  tab.saved = null;
  tab.watchKey = null;
  tab.disk = { key: null, deleted: true, nameNow: '' };
  if (tab.id === app.shownId) showReloadBar(tab);
}

export function renderBars() {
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
  renderBackupBar();
  if (ui.reloadBar.dataset.tabId && ui.reloadBar.dataset.tabId !== app.shownId) hideReloadBar();
  // The bar says what the tab holds now (typed into since, say).
  else if (tab && reloadBarAbout(tab)) showReloadBar(tab);
  if (app.ready && app.shownId !== lastShown) {
    lastShown = app.shownId;
    setTimeout(checkModified, 0);
  }
}

// showReloadBar offers to reload the tab whose file changed on disk, in words of what is true now (reloadBarWords):
// what the page's last look found (|tab.disk|: deleted, or what the name stands for when that is no longer the
// file the tab read, which no save writes through and no reload reads) and what the tab holds (typed text, or
// none of its file's text for a restored tab held back). A bar that already says so is left as it is.
function showReloadBar(tab) {
  const words = barWords(tab);
  const said = JSON.stringify(words);
  if (reloadBarAbout(tab) && ui.reloadBar.dataset.said === said) return;
  ui.reloadBar.hidden = false;
  ui.reloadBar.dataset.tabId = tab.id;
  ui.reloadBar.dataset.said = said;
  dropFailedSave(tab);
  renderNoticeBar(activeTab());
  clear(ui.reloadBar).append(h('span', { text: words.text, dataset: { notice: words.notice } }), ...barButtons(tab, words.actions, 'reloadBar'));
}

// barButtons makes the buttons of |actions| (reloadBarWords) for |tab|, the first one the primary; |bar| names
// the bar they are in, in the actions of Save As and Ignore.
function barButtons(tab, actions, bar) {
  const make = {
    saveDeleted: (look) => h(look, { type: 'button', text: t('保存'), dataset: { action: 'saveDeleted' }, onclick: () => commands.save(tab) }),
    reload: (look) => h(look, { type: 'button', text: t('重新加载'), dataset: { action: 'reload' }, onclick: () => commands.reload(tab) }),
    saveAs: (look) => h(look, { type: 'button', text: t('另存为...'), dataset: { action: `${bar}SaveAs` }, onclick: () => commands.saveAs(tab) }),
    ignore: (look) => h(look, { type: 'button', text: t('忽略'), dataset: { action: `${bar}Ignore` }, onclick: () => ignoreReloadBar(tab) }),
  };
  return actions.map((a, i) => make[a](i === 0 && a !== 'ignore' ? 'button.fv-button.primary' : 'button.fv-button'));
}

// barWords is what the changed-file bar says of |tab| now.
function barWords(tab) {
  const disk = tab.disk || { deleted: false, nameNow: '' };
  return reloadBarWords(t, {
    name: tab.summary.title,
    deleted: disk.deleted,
    nameNow: disk.nameNow ? i18n.native(disk.nameNow) : '',
    held: !!(tab.meta && tab.meta.held === true),
    dirty: isDirty(tab),
  });
}

// ignoreReloadBar takes the bar of |tab| away for the state of the file it told; a later state is told again.
function ignoreReloadBar(tab) {
  tab.ignoredKey = tab.disk ? tab.disk.key : null;
  hideReloadBar();
}

// The notice bar: what the store says of the shown tab's file (binary, not writable, mixed line ends), or why
// its last save failed, with the way out at hand: the encodings that can hold the text when the tab's own
// cannot (Save As would be refused the same way), else Save As (none for a tab that holds nothing to save); or what its last save noticed (another
// program's bytes kept in a copy, named whole), until the user closes it.
function renderNoticeBar(tab) {
  if (tab && reloadBarAbout(tab)) {
    ui.noticeBar.hidden = true;
    return;
  }
  const failed = tab && ui.noticeBar.dataset.failedTabId === tab.id ? ui.noticeBar.dataset.failed : '';
  const saved = !failed && tab && ui.noticeBar.dataset.savedTabId === tab.id ? ui.noticeBar.dataset.saved : '';
  const notice = tab && tab.meta && typeof tab.meta.notice === 'string' ? tab.meta.notice : '';
  // A restored tab held back says what stands at its name now, as the page's last look found it, rather than
  // what stood there when it was restored.
  const held = notice && tab.meta.held === true && tab.disk && !tab.disk.deleted ? barWords(tab) : null;
  const text = failed || saved || (held && held.text) || (notice ? i18n.native(notice) : '');
  ui.noticeBar.hidden = !text;
  if (!text) return;
  if (saved) {
    clear(ui.noticeBar).append(h('span', { text, dataset: { notice: 'saved' } }), h('button.fv-button', { type: 'button', text: t('关闭'), dataset: { action: 'closeSavedNotice' }, onclick: () => clearSavedNotice(tab) }));
    return;
  }
  const encodings = failed && ui.noticeBar.dataset.encodings ? ui.noticeBar.dataset.encodings.split(',') : [];
  // The held words offer the ways out of that state, as the changed-file bar does (its Ignore aside).
  const way = encodings.length
    ? encodingChoices(tab, encodings)
    : !failed && held
      ? barButtons(tab, held.actions.filter((a) => a !== 'ignore'), 'notice')
      : holdsNothing(tab)
        ? []
        : [saveAsButton(tab)];
  clear(ui.noticeBar).append(h('span', { text, dataset: { notice: 'text' } }), ...way);
}

// holdsNothing tells whether |tab| never loaded its file's text (a restored tab held back) and was not typed
// into: it has no text of its own, so no save of it writes anything, under any name.
function holdsNothing(tab) {
  return !!(tab && tab.meta && tab.meta.held === true && !isDirty(tab));
}

// showSavedNotice keeps what a save of |tab| noticed (|text|: another program wrote to the file meanwhile, and
// where its bytes are kept) in the notice bar, where it is read whole, however long the copy's name.
export function showSavedNotice(tab, text) {
  ui.noticeBar.dataset.savedTabId = tab.id;
  ui.noticeBar.dataset.saved = text;
  renderNoticeBar(activeTab());
}

// clearSavedNotice takes what a save of |tab| noticed off the notice bar (closed, or a later save of the tab).
export function clearSavedNotice(tab) {
  if (ui.noticeBar.dataset.savedTabId !== tab.id) return;
  delete ui.noticeBar.dataset.savedTabId;
  delete ui.noticeBar.dataset.saved;
  renderNoticeBar(activeTab());
}

function saveAsButton(tab) {
  return h('button.fv-button.primary', { type: 'button', text: t('另存为...'), dataset: { action: 'noticeSaveAs' }, onclick: () => commands.saveAs(tab) });
}

// encodingChoices offers each encoding of |names| as Save with encoding: the tab takes that encoding (one
// undo step, as from the Encoding menu) and is saved.
function encodingChoices(tab, names) {
  const label = (name) => {
    const known = app.encodings.find((e) => e.id === name);
    return known ? i18n.name(known.name) : name;
  };
  return [
    h('span', { text: t('用编码保存：') }),
    ...names.map((name) =>
      h('button.fv-button', {
        type: 'button',
        text: label(name),
        dataset: { action: `noticeEncoding:${name}` },
        onmousedown: (e) => e.preventDefault(), // the keyboard stays with the editor, as the bar goes
        onclick: async () => {
          if (await commands.convertEncoding(name, tab)) await commands.save(tab);
        },
      }),
    ),
  ];
}

// offerSaveAs keeps a failed save's reason in the notice bar beside its way out (a cancelled dialog is no
// failure).
export function offerSaveAs(tab, result) {
  const answer = result && result.answer;
  if (!isObject(answer) || answer.ok !== false || answer.cancelled === true) return;
  // The refusal says what became of the file now: a bar about an earlier look at it goes, and that state of
  // the file is told.
  if (reloadBarAbout(tab)) {
    tab.ignoredKey = tab.watchKey;
    hideReloadBar();
  }
  ui.noticeBar.dataset.failedTabId = tab.id;
  // A save to a name chosen in a dialog (Save As) names that name, which is what the refusal is about; a save
  // of the tab's own file names the tab.
  const name = typeof answer.path === 'string' && answer.path ? answer.path : tab.summary.title;
  ui.noticeBar.dataset.failed = `${name}: ${i18n.native(typeof answer.error === 'string' ? answer.error : '')}`;
  const encodings = Array.isArray(answer.encodings) ? answer.encodings.filter((e) => typeof e === 'string' && /^[\w-]+$/.test(e)) : [];
  ui.noticeBar.dataset.encodings = encodings.join(',');
  renderNoticeBar(activeTab());
}

// clearFailedSave takes a failed save's reason of |tab| off the notice bar, and a failure about the tab off
// the status line: a good save (or the tab's end) makes them untrue.
export function clearFailedSave(tab) {
  clearErrorStatus(tab.id);
  dropFailedSave(tab);
}

// dropFailedSave takes a failed save's reason of |tab| off the notice bar.
function dropFailedSave(tab) {
  const about = ui.noticeBar.dataset.failedTabId;
  if (about && about !== tab.id) return;
  delete ui.noticeBar.dataset.failedTabId;
  delete ui.noticeBar.dataset.failed;
  delete ui.noticeBar.dataset.encodings;
  renderNoticeBar(activeTab());
}

// reloadBarAbout reports whether the changed-file bar is shown about |tab|.
function reloadBarAbout(tab) {
  return !ui.reloadBar.hidden && ui.reloadBar.dataset.tabId === tab.id;
}

// showNotSaved names every file "Save All" could not save, with its folder and the reason of each, in a
// dialog (a list of any length, each reason whole); the first one's reason also stays in the notice bar.
export function showNotSaved(result) {
  const answer = result && result.answer;
  if (!isObject(answer) || !Array.isArray(answer.failed)) return;
  const failed = answer.failed.filter((f) => isObject(f) && typeof f.tabId === 'string');
  const items = failed.map((f) => {
    const summary = (app.tabs.get(f.tabId) || {}).summary || {};
    return { name: summary.title || f.tabId, detail: summary.file_path || '', reason: i18n.native(typeof f.error === 'string' ? f.error : '') };
  });
  notify(t('{n} 个文件未保存', { n: items.length }), true, { about: '' });
  ui.dialogs.message(t('未保存的文件'), t('全部保存时，下列文件未能保存：'), items);
  const first = failed[0] && app.tabs.get(failed[0].tabId);
  if (first) offerSaveAs(first, { answer: { ok: false, error: failed[0].error } });
}

export function hideReloadBar() {
  ui.reloadBar.hidden = true;
  delete ui.reloadBar.dataset.tabId;
  delete ui.reloadBar.dataset.said;
  clear(ui.reloadBar);
  renderNoticeBar(activeTab());
}

// The backup bar: the store could not write the hot backups of unsaved text or the session (a full disk). It
// stays, whatever tab is shown, until a write succeeds (the store tries again on its own).

// noteBackupError takes the store's word on its last write of the backups: a reason, or empty when it succeeded.
export function noteBackupError(reason) {
  if (typeof reason !== 'string' || reason === app.backupError) return;
  app.backupError = reason;
  renderBackupBar();
}

function renderBackupBar() {
  const reason = app.backupError || '';
  ui.backupBar.hidden = !reason;
  clear(ui.backupBar);
  if (!reason) return;
  ui.backupBar.append(h('span', { text: t('无法写入未保存修改的备份（{reason}）：关闭程序前请保存它们，或腾出磁盘空间。', { reason: i18n.native(reason) }), dataset: { notice: 'backup' } }));
}
