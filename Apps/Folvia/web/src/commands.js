// The commands of the menus, keys and bars: each asks the store, then applies its answer.

import { chosenFileQuestions, closeQuestionWords, conflictQuestionWords, fileStandsAtName } from './closequestion.js';
import { isWrongPassword } from './i18n.js';
import { isObject } from './shapes.js';
import { bridge, i18n, t, app, ui, activeTab, openTabs, notify, reportUnexpected, clearErrorStatus, statusEnds, statusUntilEdit } from './page.js';
import { call, applyAnswer, flushAll, isDirty, textOf, goToLine, writeFormOf, recordWriteForm, closeWord, handOverLast } from './session.js';
import { hideReloadBar, lookBeforeClose, offerSaveAs, clearFailedSave, showNotSaved, showDeleted, showSavedNotice, clearSavedNotice } from './bars.js';

// saveThrough saves |tab| through the store's |method|: a save that failed offers Save As with the reason; one
// refused because another program changed the file asks what to do, and one that found the file gone shows
// the tab as deleted (saving again writes it anew).
async function saveThrough(tab, method, args) {
  let conflict = null;
  let held = null;
  app.savesInFlight++;
  try {
    const result = await call(method, args);
    const answer = result && result.answer;
    held = isObject(answer) && answer.ok === false && (isObject(answer.heldBy) || isObject(answer.replaces)) && typeof answer.path === 'string' ? answer : null;
    conflict = isObject(answer) && answer.ok === false && typeof answer.conflict === 'string' ? answer : null;
    // An existing file the chosen name took, or a file another tab holds with unsaved edits: nothing was
    // written, and the questions below come first.
    const ok = !held && applyAnswer(result);
    if (ok) delete ui.noticeBar.dataset.failedTabId;
    if (ok) afterSave(tab, answer);
    else if (!conflict && !held) offerSaveAs(tab, result);
  } finally {
    app.savesInFlight--;
  }
  if (held) await settleHeldFile(tab, held, method, args);
  else if (conflict && conflict.conflict === 'deleted') showDeleted(tab);
  else if (conflict) await settleConflict(tab, conflict);
}

// settleHeldFile asks before a save writes over a file: the existing file a save dialog's choice took (the
// dialog itself asks nothing: the store names the file it took, in the folder it is really in), and a file
// that another tab holds with unsaved edits (a plain save asked nothing either), one question at a time
// (chosenFileQuestions). Cancel of either writes nothing; once every one is answered the save goes ahead, the
// path confirmed: the choice the dialog's answer took (|answer.chosen|), which the store held meanwhile, or a
// plain save's own file. The other tab keeps its text, still unsaved, with its file changed under it.
async function settleHeldFile(tab, answer, method, args) {
  for (const question of chosenFileQuestions(t, answer)) {
    if (!(await ui.dialogs.confirm(question.title, question.body, question.button, true))) return;
  }
  if (method === 'folvia.saveTab' && answer.chosen !== true) await saveThrough(tab, method, { ...args, confirmHeld: answer.path });
  else await saveThrough(tab, 'folvia.saveTabAs', { tabId: tab.id, confirmPath: answer.path });
}

// settleConflict asks what to do with a tab whose file another program changed since the tab read or wrote
// it (or, for a tab that never loaded its file's text, whatever its file holds now): write over it, reload it (asked again: the unsaved text goes to a copy the question names), save the
// text elsewhere, or compare the two texts first; a choice the store could not carry out (Overwrite of a name
// that stands for something else now, Compare without the text on disk, Reload where no file stands at the
// name) is not offered
// (conflictQuestionWords). Nothing is written until the user chooses.
async function settleConflict(tab, answer) {
  const name = tab.summary.title;
  const nameNow = typeof answer.nameNow === 'string' ? i18n.native(answer.nameNow) : '';
  const { title, body, buttons } = conflictQuestionWords(t, name, nameNow, typeof answer.diskText === 'string', fileStandsAtName(answer.nameNow), answer.neverRead === true);
  const choice = await ui.dialogs.choose(title, body, buttons);
  if (choice === 'overwrite') return saveThrough(tab, 'folvia.saveTab', { tabId: tab.id, overwrite: true });
  if (choice === 'reload') return commands.reload(tab);
  if (choice === 'saveAs') return commands.saveAs(tab);
  if (choice !== 'compare') return;
  await ui.tools.showDiff(await textOf(tab), answer.diskText, name, t('{name}（磁盘上）', { name }), diskComparison(tab));
}

// settleUnsaved asks, when some of the tabs about to close have unsaved changes, whether to save them first, as
// closing one tab does; |words| ({question, notes, buttons}, closeQuestionWords) are the program's close
// question about some of them, else the question says how many of |closing| have unsaved changes and offers
// to save them all. It resolves null to keep every tab open: cancelled, or a save failed or was cancelled
// (that tab's Save As, say), so nothing unsaved goes without the user's word. Otherwise it resolves the tabs
// whose unsaved text the user chose to drop (Don't Save), empty when every one was saved or none had unsaved
// text.
async function settleUnsaved(closing, words = null) {
  if (!words) await lookBeforeClose(closing);
  const dirty = closing.filter(isDirty);
  if (!dirty.length) return [];
  const { question, notes, buttons } = words || {
    question: t('{count} 个要关闭的标签有未保存的修改，关闭前要保存吗？', { count: dirty.length }),
    notes: [],
    buttons: [
      { label: t('取消'), value: 'cancel' },
      { label: t('不保存'), value: 'discard', danger: true },
      { label: t('全部保存'), value: 'save', primary: true },
    ],
  };
  const choice = await ui.dialogs.choose(t('有未保存的修改'), [question, ...notes], buttons);
  if (choice === 'cancel') return null;
  if (choice !== 'save') return dirty;
  for (const tab of dirty) {
    await commands.save(tab);
    if (isDirty(tab)) return null;
  }
  return [];
}

// closeQuestion returns the words of the question the program's close asks about |unbacked| (the tabs the
// store listed as having no backup), with the other tabs with unsaved changes counted and why each has none.
function closeQuestion(unbacked) {
  const others = [...app.tabs.values()].filter((tab) => !unbacked.includes(tab) && isDirty(tab)).length;
  const tabs = unbacked.map((tab) => ({ name: tab.summary.title, encrypted: !!tab.summary.is_encrypted, dirty: isDirty(tab) }));
  const autoSaveOff = !!app.config && app.config.auto_save_session === false;
  const backupError = app.backupError ? i18n.native(app.backupError) : '';
  return closeQuestionWords(t, tabs, others, autoSaveOff, backupError);
}

// discardAtClose closes |tabs| in the store without saving them, as the close question's Don't Save asked: their
// hot backups go with them, so the next start does not bring back text the user chose to drop.
async function discardAtClose(tabs) {
  for (const tab of tabs) {
    clearTimeout(app.flushTimers.get(tab.id));
    tab.track.settle();
    applyAnswer(await call('folvia.closeTab', { tabId: tab.id }, { flush: false }));
  }
}

// exitAsking is set while a close asks about unsaved text: a second close request leaves that question alone.
let exitAsking = false;

// confirmReload asks before a reload replaces the tab's unsaved text, naming the file the store keeps it in
// (|copyPath|), or saying plainly that no copy is kept (an encrypted document). Cancel is the default.
function confirmReload(tab, copyPath) {
  const name = tab.summary.title || t('未命名');
  const text = copyPath
    ? t('“{name}”有未保存的修改。重新加载会用磁盘上的文件替换它们；这些修改会保存在 {path}。', { name, path: copyPath })
    : t('“{name}”有未保存的修改。重新加载会用磁盘上的文件替换它们，且不会保留这些修改的副本。', { name });
  return ui.dialogs.confirm(t('有未保存的修改'), text, t('重新加载'), true);
}

export const commands = {
  async newTab() {
    applyAnswer(await call('folvia.newTab', {}));
  },
  async open() {
    applyAnswer(await call('folvia.pickAndOpenFile', {}, { flush: false }));
  },
  async openPath(path) {
    // A folder becomes the workspace, shown in the side bar at once; a file opens as a tab.
    const result = await call('folvia.openFile', { path });
    if (result && isObject(result.answer) && result.answer.isDir === true) ui.workspace.adopt(result.answer.workspace);
    return applyAnswer(result);
  },
  async save(tab = activeTab()) {
    if (tab) await saveThrough(tab, 'folvia.saveTab', { tabId: tab.id });
  },
  async saveAs(tab = activeTab()) {
    if (tab) await saveThrough(tab, 'folvia.saveTabAs', { tabId: tab.id, defaultName: tab.summary.title || '' });
  },
  async saveAll() {
    app.savesInFlight++;
    try {
      const result = await call('folvia.saveAllTabs', {});
      const ok = applyAnswer(result);
      const answer = result && isObject(result.answer) ? result.answer : {};
      const failed = new Set(Array.isArray(answer.failed) ? answer.failed.map((f) => isObject(f) && f.tabId) : []);
      // A tab that Save All left clean has no failed save to tell of any more.
      if (result) for (const tab of app.tabs.values()) if (!failed.has(tab.id) && !isDirty(tab)) clearFailedSave(tab);
      // Each saved tab's notice (another program's write seen in the save's last moments) goes to the notice
      // bar, as Save shows it: on the shown tab's bar when it is one of them, else on the first one's, each
      // naming its tab when there are several.
      const notices = (Array.isArray(answer.notices) ? answer.notices : []).filter((n) => isObject(n) && typeof n.notice === 'string' && n.notice && app.tabs.has(n.tabId));
      if (!ok) showNotSaved(result);
      else {
        notify(t('已保存 {n} 个文件', { n: Number(answer.savedCount) || 0 }), false, { about: '' });
        for (const tab of app.tabs.values()) tab.watch = null;
      }
      if (notices.length) {
        const owner = app.tabs.get((notices.find((n) => n.tabId === app.activeId) || notices[0]).tabId);
        const said = (n) => i18n.native(n.notice);
        const text = notices.length === 1 ? said(notices[0]) : notices.map((n) => `${app.tabs.get(n.tabId).summary.title}: ${said(n)}`).join('\n');
        showSavedNotice(owner, text);
      }
    } finally {
      app.savesInFlight--;
    }
  },
  async saveEncrypted(tab = activeTab()) {
    if (!tab) return;
    // No encrypted save could write a binary tab (its text is not its bytes) or a big file's (only a window of
    // it is in memory): it is refused before a password or a name is asked.
    const refusal = tab.summary.is_binary ? 'Binary file: opened read-only, it is not saved as text' : tab.summary.is_big_file ? 'Tab is read-only' : '';
    if (refusal) return notify(t('无法加密保存：{reason}', { reason: i18n.native(refusal) }), true);
    let password = await ui.dialogs.password(t('加密保存'), t('输入密码以保存为 AES-256 加密文档 (.zvenc)。'), t('保存'), true);
    if (password === null) return;
    const base = (tab.summary.title || 'secret_note').replace(/\.zvenc$/i, '');
    app.savesInFlight++;
    try {
      await flushAll();
      const request = call('folvia.saveTabEncrypted', { tabId: tab.id, password, defaultName: `${base}.zvenc` }, { flush: false });
      password = null; // the page keeps no copy once the request is sent
      const result = await request;
      const ok = applyAnswer(result);
      if (ok) afterEncryptedSave(tab, result.answer);
    } finally {
      app.savesInFlight--;
    }
  },
  async unlock(tab = activeTab()) {
    if (!tab || !tab.summary.is_encrypted) return;
    // Each password is tried while the dialog stays open: a wrong one is said in the dialog, whose field keeps
    // the focus (keys typed meanwhile stay in it); the right one unlocks the tab even if the dialog was closed
    // meanwhile.
    const tryPassword = async (password) => {
      const result = await call('folvia.unlockEncryptedTab', { tabId: tab.id, password }, { flush: false });
      if (!result || !isObject(result.answer)) return result;
      const error = result.answer.ok === true || typeof result.answer.error !== 'string' ? '' : result.answer.error;
      if (isWrongPassword(error)) return { retry: i18n.native(error) };
      if (result.answer.ok === true && applyAnswer(result)) afterUnlock(tab);
      return result;
    };
    const result = await ui.dialogs.password(t('解锁'), t('输入密码以解锁此文档。'), t('解锁'), false, tryPassword);
    if (!result) return;
    if (!isObject(result.answer)) return reportUnexpected();
    if (result.answer.ok !== true) await ui.dialogs.message(t('错误'), i18n.native(result.answer.error));
  },
  async lock(tab = activeTab()) {
    if (!tab || !tab.summary.is_encrypted || tab.summary.is_locked) return;
    if (isDirty(tab) && !(await ui.dialogs.confirm(t('有未保存的修改'), t('锁定会丢弃未保存的修改，确定锁定吗？'), t('锁定加密文档'), true))) return;
    // The unsent edits are dropped with the lock: they are not sent first.
    clearTimeout(app.flushTimers.get(tab.id));
    tab.track.settle();
    applyAnswer(await call('folvia.lockEncryptedTab', { tabId: tab.id }, { flush: false }));
  },
  // reload reads the tab's file anew. Every road to it (the menu, the changed-file bar, the conflict question,
  // a replacement in files) comes here: the edits go to the store first, and when the store holds unsaved text
  // it answers with the file it will keep that text in, and the user is asked (Cancel the default).
  async reload(tab = activeTab()) {
    if (!tab || !tab.summary.file_path) return;
    let result = await call('folvia.reloadTab', { tabId: tab.id });
    const asked = result && isObject(result.answer) && result.answer.ask === true ? result.answer : null;
    if (asked) {
      if (!(await confirmReload(tab, typeof asked.copyPath === 'string' ? asked.copyPath : ''))) return;
      clearTimeout(app.flushTimers.get(tab.id));
      tab.track.settle();
      result = await call('folvia.reloadTab', { tabId: tab.id, confirmed: true }, { flush: false });
    }
    const ok = applyAnswer(result);
    if (ok) {
      tab.watch = null;
      hideReloadBar();
      // The tab holds what its file holds now: a save refused before the reload says nothing of it.
      clearFailedSave(tab);
      clearErrorStatus(tab.id);
      statusEnds(tab.id);
    } else if (result && isObject(result.answer) && result.answer.ok === false) statusUntilEdit(tab.id);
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
  // convertEncoding and convertEol change how the next save writes the tab; each change is one undo step.
  // They answer whether the store took the change.
  async convertEncoding(encoding, tab = activeTab()) {
    return !!tab && convertWriteForm(tab, 'folvia.convertEncoding', { tabId: tab.id, encoding });
  },
  async convertEol(eol, tab = activeTab()) {
    return !!tab && convertWriteForm(tab, 'folvia.convertEol', { tabId: tab.id, eol });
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
    await lookBeforeClose([tab]);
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
    if (!(await settleUnsaved(closing))) return;
    applyAnswer(await call('folvia.closeOtherTabs', { tabId: tab.id }));
  },
  async closeAll() {
    if (!(await settleUnsaved([...app.tabs.values()]))) return;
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
  // exit ends the program (File > Exit, Ctrl+Q, the window's close, a close signal): the edits go to the store,
  // which writes its hot backups once more; text that none holds (a full disk, an encrypted document, automatic
  // session saving off) would be lost, so the user is asked first, as closing a modified tab asks.
  // While the question is open the program holds the close: every further close request (the window's close
  // button again, a close signal) joins it, and only the user's answer ends the program. An answer that keeps
  // the program running says so, so that the next close request is a new close.
  // The page tells the store, with the close question's request, that it has handed over every edit of the
  // close requests it heard, and sends what came after that right before it ends the program.
  async exit() {
    if (exitAsking) return;
    exitAsking = true;
    try {
      await flushAll();
      const result = await call('folvia.checkClose', closeWord(), { flush: false });
      const ids = result && isObject(result.answer) && Array.isArray(result.answer.unbacked) ? result.answer.unbacked : [];
      if (result) applyAnswer(result);
      const unbacked = ids.map((id) => app.tabs.get(id)).filter(Boolean);
      const discarded = unbacked.length ? await settleUnsaved(unbacked, closeQuestion(unbacked)) : [];
      if (!discarded) {
        await call('folvia.closeCancelled', closeWord(), { flush: false });
        return;
      }
      await discardAtClose(discarded);
    } finally {
      exitAsking = false;
    }
    await handOverLast();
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

// convertWriteForm asks the store through |method| to change how |tab| is saved and, when it did, records the
// change as one step of the tab's undo history.
async function convertWriteForm(tab, method, args) {
  const before = writeFormOf(tab);
  const ok = applyAnswer(await call(method, args));
  if (ok) recordWriteForm(tab, before);
  return ok;
}

// diskComparison names the comparison of |tab|'s text with its file on disk in the result pane.
function diskComparison(tab) {
  return `disk:${tab.id}`;
}

function afterSave(tab, answer) {
  tab.watch = null; // the file on disk is ours again: take a new baseline
  tab.watchKey = null;
  // A bar about the file the tab had before (changed, deleted, a failed save) says nothing of the one saved,
  // nor does a comparison with what was on disk before.
  if (ui.reloadBar.dataset.tabId === tab.id) hideReloadBar();
  clearFailedSave(tab);
  clearSavedNotice(tab);
  ui.pane.closeIf(diskComparison(tab));
  // A save that saw another program's write in its last moments says so and where those bytes are kept, in a
  // bar that shows the copy's whole name and stays until it is closed.
  if (isObject(answer) && typeof answer.notice === 'string' && answer.notice) showSavedNotice(tab, i18n.native(answer.notice));
  else notify(t('已保存'));
}

// afterEncryptedSave says, after a save, where the encrypted text went and whether the plain file the tab had
// is still there: a plain file left beside the encrypted one stays named in the notice bar until it is closed,
// since the user may believe the text exists only encrypted.
function afterEncryptedSave(tab, answer) {
  afterSave(tab, answer);
  const path = isObject(answer) && typeof answer.path === 'string' ? answer.path : '';
  if (isObject(answer) && typeof answer.plainBeside === 'string' && answer.plainBeside)
    showSavedNotice(tab, t('已加密保存为 {path}。未加密的文件 {plain} 仍在，没有被更改。', { path, plain: answer.plainBeside }));
  else if (isObject(answer) && answer.plainReplaced === true) notify(t('已加密保存：{path} 现在只保存加密的文本，没有留下未加密的副本。', { path }));
  else notify(t('已加密保存为 {path}', { path }));
}

// afterUnlock takes what the page knew of a locked document's file as out of date: the store has just read
// it, so a bar about an earlier change of it, and its poll baseline, go.
function afterUnlock(tab) {
  tab.watch = null;
  tab.watchKey = null;
  if (ui.reloadBar.dataset.tabId === tab.id) hideReloadBar();
}

// openAt opens a file and, once its text is shown, goes to a line.
export async function openAt(path, line) {
  if (!(await commands.openPath(path))) return;
  for (let i = 0; i < 50; i++) {
    const tab = app.tabs.get(app.activeId);
    if (tab && app.shownId === tab.id && tab.summary.file_path === path) return goToLine(line);
    await new Promise((resolve) => setTimeout(resolve, 40));
  }
}

// reloadChanged reloads the open tabs of files changed on disk by a replacement (a tab with unsaved edits asks
// first, as every reload does).
export async function reloadChanged(paths) {
  const changed = new Set(paths);
  for (const tab of [...app.tabs.values()]) {
    if (!tab.summary || !changed.has(tab.summary.file_path)) continue;
    await commands.reload(tab);
  }
}

// startDiff shows the diff view of the last two tabs (the two files of a "--diff" start).
export async function startDiff(ids) {
  const tabs = openTabs();
  if (tabs.length < 2) return;
  // The tabs the command line opened or found, when it named them; else the last two.
  const named = Array.isArray(ids) && ids.length === 2 ? ids.map((id) => app.tabs.get(id)) : [];
  const [a, b] = named.length === 2 && named[0] && named[1] ? named : tabs.slice(-2);
  const left = await textOf(a);
  const right = await textOf(b);
  if (left === null || right === null) return;
  await ui.tools.showDiff(left, right, a.summary.title, b.summary.title);
}
