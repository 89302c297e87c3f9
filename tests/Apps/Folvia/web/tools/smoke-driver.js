// The smoke test's driver: once the page is up, it calls every bridge name through window.velora with minimal
// arguments, one at a time, and prints each answer as one "FVSMOKE {json}" console line ("FVSMOKE-CALL name"
// before each call, so the test can answer the native dialogs a call opens). The window's own methods come
// last; "win.close" ends the program.
(function () {
  'use strict';
  const log = (tag, value) => console.log(tag + ' ' + JSON.stringify(value));

  async function invoke(name, args) {
    log('FVSMOKE-CALL', name);
    try {
      const answer = await window.velora.invoke(name, args);
      log('FVSMOKE', { name, ok: true, answer });
      return answer;
    } catch (error) {
      log('FVSMOKE', { name, ok: false, code: error && error.code, message: error && error.message });
      return null;
    }
  }

  async function run() {
    const text = 'alpha beta\n(x) alpha\n';
    await invoke('win.chrome', {});
    await invoke('app.i18n', {});
    await invoke('app.setLang', { lang: 'en' });
    const state = await invoke('folvia.state', {});
    const fileTab = state.session.tabs.find((t) => t.file_path);
    const file = fileTab.file_path;
    const dir = file.slice(0, file.lastIndexOf('/'));
    await invoke('folvia.newTab', { title: 'smoke.txt', content: text });
    await invoke('folvia.openFile', { path: file });
    await invoke('folvia.openDroppedFile', { name: 'dropped.txt', base64: btoa('dropped\n') });
    await invoke('folvia.getTabContent', {});
    await invoke('fv.getTabContent', {});
    await invoke('folvia.activateTab', { tabId: fileTab.id });
    await invoke('folvia.updateContent', { content: text });
    await invoke('folvia.applyEdits', { baseUnits: text.length, baseSum: 0, edits: [] });
    await invoke('folvia.togglePinTab', {});
    await invoke('folvia.togglePinTab', {});
    await invoke('folvia.toggleReadOnlyTab', {});
    await invoke('folvia.toggleReadOnlyTab', {});
    await invoke('folvia.setLanguage', { langId: 'cpp' });
    await invoke('folvia.convertEncoding', { encoding: 'UTF-8' });
    await invoke('folvia.reinterpretEncoding', { encoding: 'UTF-8' });
    await invoke('folvia.convertEol', { eol: 'LF' });
    await invoke('folvia.findAll', { text, query: 'alpha' });
    await invoke('folvia.findNext', { text, query: 'alpha', fromOffset: 1 });
    await invoke('folvia.replaceSingle', { text, query: 'alpha', replacement: 'A' });
    await invoke('folvia.replaceAll', { text, query: 'alpha', replacement: 'A' });
    await invoke('folvia.findInFiles', { rootDir: dir, query: 'alpha' });
    await invoke('folvia.replaceInFiles', { rootDir: dir, query: 'zzz-none', replacement: 'y' }); // asks; cancelled
    await invoke('folvia.pickSearchDir', {}); // cancelled
    await invoke('folvia.toggleBookmark', { line: 1 });
    await invoke('folvia.clearBookmarks', {});
    await invoke('folvia.markMatchingLines', { query: 'A' });
    await invoke('folvia.bookmarkLineOp', { op: 'extract_bookmarked' });
    await invoke('folvia.lineOp', { text, op: 'sort_asc', delimiter: ' ' });
    await invoke('folvia.caseOp', { text: 'abc', updateTab: false });
    await invoke('folvia.tabSpaceOp', { text });
    await invoke('folvia.toggleComment', { text, prefix: '//' });
    await invoke('folvia.columnInsertText', { text, insertText: '>' });
    await invoke('folvia.columnInsertNumbers', { text });
    await invoke('folvia.columnDeleteRange', { text });
    await invoke('folvia.columnExtractRange', { text, endCol: 2 });
    await invoke('folvia.codecOp', { text: 'abc' });
    await invoke('folvia.computeHashes', { text: 'abc' });
    await invoke('folvia.diffTexts', { leftText: 'a\nb\nc', rightText: 'a\nx\nc' });
    await invoke('folvia.matchBracket', { text: '(x)', offset: 0 });
    const tree = await invoke('folvia.workspaceTree', { path: dir });
    await invoke('folvia.listWorkspaceFiles', {});
    await invoke('folvia.pickWorkspaceDir', {}); // cancelled
    // The tree's acts hand back the identities the tree listed: the root's, then the entry's (at the root).
    const listed = (t, name) => {
      const e = t && Array.isArray(t.entries) ? t.entries.find((x) => x.rel_path === name) : null;
      return t && e ? `${t.root_id}/${e.id}` : '';
    };
    const made = await invoke('folvia.wsCreateItem', { parentDir: tree.root_path, listed: tree.root_id, name: 'smoke_new.txt' });
    const renamed = await invoke('folvia.wsRenameItem', { oldPath: made.path, listed: listed(made.workspace, 'smoke_new.txt'), newName: 'smoke_renamed.txt' });
    await invoke('folvia.wsDeleteItem', { path: renamed.path, listed: listed(renamed.workspace, 'smoke_renamed.txt') });
    await invoke('folvia.checkFileModified', { path: file });
    await invoke('folvia.clearRecent', {});
    const saved = await invoke('folvia.saveMacro', { name: 'smoke', stepsJson: '[{"op":"upper_case"}]' });
    const user = saved.macros.find((m) => !m.builtin);
    await invoke('folvia.deleteMacro', { macroId: user ? user.id : '' });
    await invoke('folvia.runMacro', { macroId: 'macro_builtin_clean' });
    await invoke('folvia.saveConfig', {});
    await invoke('folvia.copyClipboard', { text: 'smoke' });
    await invoke('folvia.revealPath', { path: 'http://refused' }); // refused: nothing is shown
    await invoke('folvia.openUrl', { url: 'ftp://refused' }); // refused: no browser
    await invoke('folvia.setTopMost', { topMost: false });
    await invoke('folvia.bigFileLoadChunk', {});
    await invoke('folvia.bigFileSearch', { query: 'alpha' });
    await invoke('folvia.bigFileExtractLines', { query: 'zzz-none' });
    await invoke('folvia.redactText', { text: 'mail a@example.com' });
    await invoke('folvia.restoreRedacted', { text: 'x', mappingsJson: '[]', applyToTab: false });
    await invoke('folvia.unlockEncryptedTab', { password: 'x' });
    await invoke('folvia.lockEncryptedTab', {});
    await invoke('folvia.saveTabEncrypted', { password: 'smoke-pw' }); // cancelled
    await invoke('folvia.pickAndOpenFile', {}); // cancelled
    await invoke('folvia.saveTab', { tabId: fileTab.id });
    await invoke('folvia.saveTabAs', { tabId: fileTab.id }); // cancelled
    await invoke('folvia.saveAllTabs', {});
    await invoke('folvia.reloadTab', { tabId: fileTab.id });
    await invoke('folvia.checkClose', {});
    await invoke('folvia.closeCancelled', {});
    await invoke('folvia.unsentEdits', {holds : false});
    await invoke('folvia.closeOtherTabs', {});
    await invoke('folvia.closeTab', {});
    await invoke('folvia.closeAllTabs', {});
    await invoke('folvia.checkUpdate', {});
    await invoke('fv.checkUpdate', {});
    await invoke('app.checkUpdate', { app: 'penmora', dataDir: 'Penmora', version: '1.0.12', build: 10012 });
    await invoke('win.ready', {});
    await invoke('win.max', {});
    await invoke('win.max', {});
    await invoke('win.resize', { edge: 'r' });
    await invoke('win.drag', {});
    await invoke('win.min', {});
    log('FVSMOKE-DONE', true);
    await invoke('win.close', {});
  }

  function start() {
    if (document.body && document.body.dataset.ready === 'true') {
      run().catch((error) => log('FVSMOKE-FAIL', String(error && error.stack)));
      return;
    }
    setTimeout(start, 100);
  }
  start();
})();
