// The menu bar's menus as data (ids, labels, hints, checks and what each item runs), and the keys the page
// handles itself.

import { undo, redo, selectAll } from '@codemirror/commands';
import { selectNextOccurrence, kEditorKeymap } from './editor.js';
import { kLineOps, kCaseModes, kCodecOps, kCodecLabels, shortcutMatches, shortcutId, keymapShortcutId } from './toolrequests.js';
import { i18n, t, app, ui, activeTab } from './page.js';
import { changeConfig, showSidebar, setUiLanguage } from './session.js';
import { commands } from './commands.js';

// recentItem is the Open Recent row of entry |index| of the recent list: its path, marked when the file was
// gone when the list was last sent.
function recentItem(entry, index) {
  return { id: `recent:${index}`, label: entry.path, hint: entry.exists ? '' : t('文件已不存在'), run: () => commands.openPath(entry.path) };
}

// menuDefinitions returns the menus; |checkForUpdates| runs the Help menu's update check.
export function menuDefinitions(checkForUpdates) {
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
              ? [...app.recentFiles.map(recentItem), 'separator', { id: 'clearRecent', label: t('清除最近文件列表'), run: commands.clearRecent }]
              : [{ label: t('无最近文件'), enabled: false }],
        },
        'separator',
        { id: 'save', label: t('保存'), hint: 'Ctrl+S', run: () => commands.save(), enabled: !s().is_big_file && !s().is_locked },
        { id: 'saveAs', label: t('另存为...'), hint: 'Ctrl+Shift+S', run: () => commands.saveAs(), enabled: !s().is_big_file && !s().is_locked },
        { id: 'saveAll', label: t('全部保存'), run: commands.saveAll },
        { id: 'saveEncrypted', label: t('加密保存...'), run: () => commands.saveEncrypted(), enabled: !s().is_big_file && !s().is_locked && !s().is_binary },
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
      items: () => [{ id: 'checkUpdate', label: t('检查更新...'), run: checkForUpdates }],
    },
  ];
}

// focusEditor gives the keyboard back to the editor after a command that left it on no control (on the page
// itself, where typed keys go nowhere and Ctrl+A selects the page); a dialog or panel that took it keeps it.
export function focusEditor() {
  const el = document.activeElement;
  if (ui.dialogs.open || (el && el !== document.body && el !== document.documentElement)) return;
  ui.view.focus();
}

// The keys the page handles itself (onKeyDown and pageKey below; Ctrl with N, O and W acts with or without
// Shift), and the keys of the menus' hints.
const kPageShortcuts = [
  'Ctrl+N',
  'Ctrl+Shift+N',
  'Ctrl+O',
  'Ctrl+Shift+O',
  'Ctrl+S',
  'Ctrl+Shift+S',
  'Ctrl+W',
  'Ctrl+Shift+W',
  'Ctrl+=',
  'Ctrl+-',
  'Ctrl+Tab',
  'Ctrl+Shift+Tab',
  'F2',
  'Shift+F2',
  'Ctrl+F2',
  'Ctrl+Shift+F2',
  'Alt+C',
  'Ctrl+F',
  'Ctrl+Shift+F',
  'Ctrl+H',
  'Ctrl+P',
  'Ctrl+Z',
  'Ctrl+Y',
  'Ctrl+A',
  'Ctrl+D',
  'Ctrl+/',
  'Ctrl+]',
];

// takenShortcuts returns the shortcutId forms of every key the page or the editor takes, which a macro's
// shortcut may not be: the page would never see the key, or would do two things at once.
export function takenShortcuts() {
  const taken = new Set(kPageShortcuts.map(shortcutId));
  for (const binding of kEditorKeymap) {
    const name = binding.linux || binding.key;
    if (!name) continue;
    taken.add(keymapShortcutId(name));
    if (binding.shift) taken.add(keymapShortcutId(`Shift-${name}`));
  }
  taken.delete('');
  return taken;
}

// Keys the page handles itself (the editor's own keys are in its keymap).
export function onKeyDown(e) {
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
    // A dialog speaks of the tab it was opened over: the tabs do not change under it.
    if (ui.dialogs.open) return;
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
