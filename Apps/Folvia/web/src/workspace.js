// The workspace side bar (folder tree, outline), quick open (Ctrl+P), find and replace in files, and the update
// check. Names, paths and previews from the native side enter the page as text only.

import { h, clear, icon } from './dom.js';
import { isObject } from './shapes.js';
import { searchOptions, filesBoundsText, folderChangedText, relativePath, replaceQuestionText } from './search.js';
import { treeRows, nameCollator } from './wstree.js';

const isStr = (v) => typeof v === 'string';

// validTree keeps the well-formed entries of a "folvia.workspaceTree" answer, or returns null.
export function validTree(tree) {
  if (!isObject(tree) || !isStr(tree.root_path) || !Array.isArray(tree.entries)) return null;
  const entries = tree.entries.filter((e) => isObject(e) && isStr(e.name) && isStr(e.path) && isStr(e.rel_path) && Number.isInteger(e.depth));
  // Entries the native side could not list (a name that is not UTF-8), with their bad bytes as \xHH.
  const passed = Array.isArray(tree.passed_over) ? tree.passed_over.filter((e) => isObject(e) && isStr(e.path) && isStr(e.name)) : [];
  const passedTotal = Math.max(Number(tree.passed_over_total) || 0, passed.length);
  // A root that leads elsewhere now (moved, swapped for a link, gone): the native side's words, no entries.
  const rootChanged = isStr(tree.root_changed) ? tree.root_changed : '';
  // Entries the tree's limit left out: how many (counted up to a bound; "more" when there are more still).
  const notListed = tree.truncated === true ? Math.max(Number(tree.not_listed) || 0, 0) : 0;
  const notListedMore = tree.not_listed_more === true;
  // The identity of the root as listed (each entry carries its own as "id"): an act hands them back.
  const rootId = isStr(tree.root_id) ? tree.root_id : '';
  // A folder given as the workspace whose path passes a link another account put in the way: the native
  // side's words; the workspace stayed as it was.
  const chosenRefused = isStr(tree.chosen_refused) ? tree.chosen_refused : '';
  return { root: tree.root_path, name: isStr(tree.root_name) ? tree.root_name : '', entries, passed, passedTotal, rootChanged, notListed, notListedMore, rootId, chosenRefused };
}

// listedIds returns what the tree |tree| showed of the entry at |rel| ('' for the root) and of the folders
// above it, as the native side compares an act with it: the root's identity, then each folder's on the way and
// the entry's, joined by "/". '' when any of them was not listed with one: the act is then refused.
export function listedIds(tree, rel) {
  if (!tree || !tree.rootId) return '';
  const ids = [tree.rootId];
  if (!rel) return tree.rootId;
  const byRel = new Map(tree.entries.map((e) => [e.rel_path, e]));
  const names = rel.split('/');
  for (let i = 1; i <= names.length; i++) {
    const e = byRel.get(names.slice(0, i).join('/'));
    if (!e || !isStr(e.id) || !e.id) return '';
    ids.push(e.id);
  }
  return ids.join('/');
}

// parentRel returns the relative path of the folder holding the entry at |rel| ('' for the root).
export function parentRel(rel) {
  const cut = rel.lastIndexOf('/');
  return cut > 0 ? rel.slice(0, cut) : '';
}

// unlistedText says why the contents of the folder |e| of the tree are not listed, or listed only in part
// (its "unlisted" word); empty when they are listed. |listed| is how many entries the tree lists.
export function unlistedText(t, e, listed) {
  switch (e.is_dir ? e.unlisted : undefined) {
    case 'limit':
      return t('内容未列出：工作区树最多列出 {n} 项', { n: listed });
    case 'cut':
      return t('只列出了部分内容：工作区树最多列出 {n} 项', { n: listed });
    case 'depth':
      return t('内容未列出：工作区树只显示 {n} 层', { n: e.depth });
    case 'skipped':
      return t('内容未列出：此名称的文件夹不展开');
    case 'swapped':
      return t('内容未列出：列出后它被换成了链接或另一个文件夹');
    default:
      return '';
  }
}

// notShownText says how many entries the tree's limit left out, or nothing when it listed them all.
export function notShownText(t, tree) {
  if (!tree.notListed) return '';
  const fields = { n: tree.notListed, max: tree.entries.length };
  return tree.notListedMore ? t('另有超过 {n} 项未显示：工作区树最多列出 {max} 项', fields) : t('另有 {n} 项未显示：工作区树最多列出 {max} 项', fields);
}

// passedOverText says which files the last find or replace in files (|answer|) passed over and why: those whose
// names are not UTF-8 (written with their bad bytes as \xHH), and, after a replacement, each file with matches
// that was left unchanged, one a line with the native side's reason (its bytes would not survive re-encoding,
// another program changed it after it was read, its tab is read-only, no permission to write it...), each
// folder it did not enter because it had been swapped after it was listed, and each file written whose write
// met another program's write (or that is another name of a file written), with what became of those bytes.
// Empty when there were none.
export function passedOverText(t, i18n, answer, replacing) {
  const listed = (list) => (Array.isArray(list) ? list.filter((e) => isObject(e) && isStr(e.path)) : []);
  const parts = [];
  const bad = listed(answer.passed_over);
  const badTotal = Math.max(Number(answer.passed_over_total) || 0, bad.length);
  // One line per reason (a name that is not UTF-8, a folder swapped while the walk went on); those beyond the
  // listed ones are counted on the last line.
  const reasons = [...new Set(bad.map((e) => (isStr(e.reason) ? e.reason : '')))];
  reasons.forEach((reason, i) => {
    const group = bad.filter((e) => (isStr(e.reason) ? e.reason : '') === reason);
    const last = i === reasons.length - 1;
    const n = last ? group.length + (badTotal - bad.length) : group.length;
    const vars = { n, reason: reason ? i18n.native(reason) : '', names: group.map((e) => e.path).join(', ') };
    const said = replacing ? t('跳过 {n} 项（{reason}），其中未作替换：{names}', vars) : t('跳过 {n} 项（{reason}），未在其中查找：{names}', vars);
    parts.push(last && badTotal > bad.length ? `${said} ${t('（另有 {n} 个）', { n: badTotal - bad.length })}` : said);
  });
  const skipped = replacing ? listed(answer.skipped) : [];
  // Files with matches left as they were, and folders the walk listed but did not enter because they had been
  // swapped (for a link or another folder) by the time it came to them: nothing in them was read or written.
  const kept = skipped.filter((e) => e.is_dir !== true);
  const folders = skipped.filter((e) => e.is_dir === true);
  const why = (e) => (isStr(e.reason) && e.reason ? t('{path}（{reason}）', { path: e.path, reason: i18n.native(e.reason) }) : e.path);
  if (kept.length) parts.push([t('{n} 个文件有匹配但未改动：', { n: kept.length }), ...kept.map(why)].join('\n'));
  // The files a replacement did not search once its limit stopped it: any of them may hold matches.
  const unsearched = replacing ? listed(answer.unsearched) : [];
  const unsearchedTotal = Math.max(Number(answer.unsearched_files) || 0, unsearched.length);
  if (unsearched.length) {
    const rest = unsearchedTotal - unsearched.length;
    const more = answer.unsearched_files_at_least === true ? t('（至少另有 {n} 个）', { n: rest }) : rest > 0 ? t('（另有 {n} 个）', { n: rest }) : '';
    parts.push([t('{n} 个文件在替换达到上限后未搜索：', { n: unsearchedTotal }), ...unsearched.map((e) => e.path), ...(more ? [more] : [])].join('\n'));
  }
  if (folders.length) parts.push([t('{n} 个文件夹在列出后被替换，未进入：', { n: folders.length }), ...folders.map(why)].join('\n'));
  const noticed = replacing ? listed(answer.files).filter((e) => isStr(e.notice) && e.notice) : [];
  for (const e of noticed) parts.push(t('{path}：{notice}', { path: e.path, notice: i18n.native(e.notice) }));
  return parts.join('\n');
}

// deleteQuestionText is the tree's question before it deletes |name|, saying when it is open with unsaved
// edits in the tabs titled |unsaved|: their text stays in them, unsaved, after the file is gone.
export function deleteQuestionText(t, name, unsaved) {
  const question = t('删除“{name}”？此操作不能撤销。', { name });
  if (!unsaved.length) return question;
  return `${question}\n${t('它在 {n} 个标签页中打开且有未保存的修改（{tabs}）；这些文本会留在标签页中，仍为未保存。', { n: unsaved.length, tabs: unsaved.join(', ') })}`;
}

// validRecent keeps the well-formed entries of an answer's "recentFiles" ([{path, name, exists}], the latest
// first) as {path, name, exists}; anything else gives an empty list.
export function validRecent(list) {
  if (!Array.isArray(list)) return [];
  return list
    .filter((e) => isObject(e) && isStr(e.path) && e.path !== '')
    .map((e) => ({ path: e.path, name: isStr(e.name) ? e.name : e.path, exists: e.exists !== false }));
}

// kTipDelayMs is how long the pointer rests on a row of the tree before its path is shown.
const kTipDelayMs = 600;

export class Workspace {
  constructor(ctx) {
    this.ctx = ctx;
    this.tree = null; // {root, name, entries}
    this.selected = '';
    this.collapsed = new Set();
    this.view = 'tree'; // or 'outline'
    this.el = h('div.fv-sidebar', { hidden: true });
    // The paths of the tree's rows are shown by the page, not as the window's tooltips: the window keeps a
    // tooltip's text while the pointer rests, also after the tree under it was drawn anew for another
    // workspace, whereas the page's goes with the rows it was shown for.
    this.tip = h('div.fv-tooltip', { hidden: true, dataset: { tooltip: 'tree' } });
    this.tipTimer = 0;
  }

  // tipFor makes |row| show |text| under it while the pointer rests on it.
  tipFor(row, text) {
    row.addEventListener('mouseenter', () => {
      clearTimeout(this.tipTimer);
      this.tipTimer = setTimeout(() => {
        if (!row.isConnected) return;
        const r = row.getBoundingClientRect();
        this.tip.textContent = text;
        this.tip.style.left = `${Math.round(r.left + 12)}px`;
        this.tip.style.top = `${Math.round(r.bottom + 2)}px`;
        this.tip.hidden = false;
      }, kTipDelayMs);
    });
    row.addEventListener('mouseleave', () => this.hideTip());
  }

  hideTip() {
    clearTimeout(this.tipTimer);
    this.tip.hidden = true;
    this.tip.textContent = '';
  }

  get t() {
    return this.ctx.t;
  }

  toggle(force) {
    this.el.hidden = force === undefined ? !this.el.hidden : !force;
    this.render();
  }

  take(tree) {
    const valid = validTree(tree);
    if (!valid) return false;
    this.tree = valid;
    this.render();
    if (valid.chosenRefused) this.ctx.notify(this.ctx.i18n.native(valid.chosenRefused), true);
    return true;
  }

  async refresh(path = '') {
    const result = await this.ctx.call('folvia.workspaceTree', { path }, { flush: false });
    if (!result) return;
    if (!this.take(result.answer)) this.ctx.reportUnexpected();
  }

  // adopt shows |tree|, the tree of a folder opened by path (a later start's folder, a folder dropped on the
  // window), as the workspace, with the side bar open, as a folder chosen in the dialog is.
  adopt(tree) {
    if (!this.take(tree)) return this.ctx.reportUnexpected();
    this.ctx.showSidebar(true);
  }

  async openFolder() {
    const result = await this.ctx.call('folvia.pickWorkspaceDir', {}, { flush: false });
    if (!result || !isObject(result.answer) || result.answer.cancelled) return;
    if (!this.take(result.answer.workspace)) this.ctx.reportUnexpected();
    this.ctx.showSidebar(true);
  }

  async sample() {
    const t = this.t;
    if (!(await this.ctx.dialogs.confirm(t('示例工作区'), t('打开示例工作区会恢复缺失或改动过的示例文件，确定继续吗？'), t('确定')))) return;
    await this.refresh('@sample');
    this.ctx.showSidebar(true);
  }

  selectedEntry() {
    return this.tree && this.tree.entries.find((e) => e.path === this.selected);
  }

  // targetDir is where a new item goes: the selected folder, the selected file's folder, or the root; with
  // what the tree showed of that folder and the folders above it (listedIds).
  targetDir() {
    const e = this.selectedEntry();
    if (!e) return { path: this.tree ? this.tree.root : '', listed: listedIds(this.tree, '') };
    if (e.is_dir) return { path: e.path, listed: listedIds(this.tree, e.rel_path) };
    const cut = e.path.lastIndexOf('/');
    const rel = parentRel(e.rel_path);
    return { path: cut > 0 && rel ? e.path.slice(0, cut) : this.tree.root, listed: listedIds(this.tree, rel) };
  }

  // afterChange applies a create/rename/delete answer: the tree, the session, or the store's error. The answer
  // carries the tree listed again, also after a refusal: what the page shows is then what is there now.
  afterChange(result) {
    if (!result) return false;
    const a = result.answer;
    if (!isObject(a)) return this.ctx.reportUnexpected();
    if (a.workspace) this.take(a.workspace);
    return this.ctx.applyAnswer(result);
  }

  async create(isDir) {
    if (!this.tree) return;
    const t = this.t;
    const name = await this.ctx.dialogs.prompt(isDir ? t('新建文件夹') : t('新建文件'), t('名称'), '');
    if (!name) return;
    const target = this.targetDir();
    const result = await this.ctx.call('folvia.wsCreateItem', { parentDir: target.path, listed: target.listed, name, isDir: !!isDir });
    if (this.afterChange(result) && isStr(result.answer.path)) this.selected = result.answer.path;
    this.render();
  }

  async rename() {
    const e = this.selectedEntry();
    if (!e) return;
    const t = this.t;
    const name = await this.ctx.dialogs.prompt(t('重命名'), t('新名称'), e.name);
    if (!name || name === e.name) return;
    const result = await this.ctx.call('folvia.wsRenameItem', { oldPath: e.path, listed: listedIds(this.tree, e.rel_path), newName: name });
    if (this.afterChange(result) && isStr(result.answer.path)) this.selected = result.answer.path;
    this.render();
  }

  async remove() {
    const e = this.selectedEntry();
    if (!e) return;
    const t = this.t;
    const unsaved = this.ctx.unsavedTabsUnder(e.path);
    if (!(await this.ctx.dialogs.confirm(t('删除'), deleteQuestionText(t, e.name, unsaved), t('删除'), true))) return;
    const result = await this.ctx.call('folvia.wsDeleteItem', { path: e.path, listed: listedIds(this.tree, e.rel_path) });
    if (this.afterChange(result)) this.selected = '';
    this.render();
  }

  // open opens the file |e| the tree listed, as the tree listed it (listedIds): a name that stands for
  // another file or folder now is refused in the native side's words, and the tree is drawn as listed again.
  async open(e) {
    const result = await this.ctx.call('folvia.openFile', { path: e.path, listed: listedIds(this.tree, e.rel_path) });
    if (!result) return;
    const a = result.answer;
    if (!isObject(a)) return this.ctx.reportUnexpected();
    if (a.workspace) this.take(a.workspace);
    this.ctx.applyAnswer(result);
  }

  async reveal() {
    const e = this.selectedEntry();
    await this.ctx.call('folvia.revealPath', { path: e ? e.path : '' }, { flush: false });
  }

  async copyPath() {
    const e = this.selectedEntry();
    if (!e) return;
    await this.ctx.call('folvia.copyClipboard', { text: e.path }, { flush: false });
    this.ctx.notify(this.t('路径已复制'));
  }

  render() {
    // A path shown for a row of the tree drawn before says nothing of the one drawn now.
    this.hideTip();
    if (this.el.hidden) return;
    const t = this.t;
    const button = (action, label, title, run) => h('button.fv-button.small', { type: 'button', text: typeof label === 'string' ? label : undefined, title, dataset: { action }, onclick: run }, typeof label === 'string' ? null : label);
    const tabs = h(
      'div.fv-side-tabs',
      null,
      h(`button.fv-side-tab${this.view === 'tree' ? '.active' : ''}`, { type: 'button', text: t('工作区'), dataset: { action: 'sideTree' }, onclick: () => ((this.view = 'tree'), this.render()) }),
      h(`button.fv-side-tab${this.view === 'outline' ? '.active' : ''}`, { type: 'button', text: t('大纲'), dataset: { action: 'sideOutline' }, onclick: () => ((this.view = 'outline'), this.render()) }),
    );
    if (this.view === 'outline') {
      clear(this.el).append(tabs, this.outline());
      return;
    }
    const tools = h(
      'div.fv-side-tools',
      null,
      button('wsOpen', '📂', t('打开文件夹作为工作区'), () => this.openFolder()),
      // A refresh lists the workspace folder as it was opened: it never chooses the folder at the path again.
      button('wsRefresh', '⟳', t('刷新'), () => this.refresh('')),
      button('wsNewFile', '+', t('新建文件'), () => this.create(false)),
      button('wsNewDir', '+▢', t('新建文件夹'), () => this.create(true)),
      button('wsRename', '✎', t('重命名'), () => this.rename()),
      button('wsDelete', '🗑', t('删除'), () => this.remove()),
      button('wsReveal', '↗', t('在文件管理器中显示'), () => this.reveal()),
      button('wsCopyPath', icon('copy'), t('复制路径'), () => this.copyPath()),
      button('wsSample', '★', t('示例工作区'), () => this.sample()),
    );
    const list = h('div.fv-tree', { role: 'tree' });
    if (!this.tree) {
      list.append(h('div.fv-tree-empty', { text: t('未打开工作区') }));
    } else {
      const root = h('div.fv-tree-root', { text: this.tree.name || this.tree.root });
      this.tipFor(root, this.tree.root);
      list.append(root);
      // What the limit left out is said at the top, where it is seen without scrolling the tree.
      const notShown = notShownText(t, this.tree);
      if (notShown) list.append(h('div.fv-tree-passed', { text: notShown, dataset: { status: 'treeNotShown' } }));
      if (this.tree.rootChanged) list.append(h('div.fv-tree-changed', { text: this.ctx.i18n.native(this.tree.rootChanged), dataset: { status: 'treeRootChanged' } }));
      for (const { entry: e, depth } of treeRows(this.tree.entries, this.tree.root, nameCollator(this.ctx.i18n.lang), this.collapsed)) {
        const closed = e.is_dir && this.collapsed.has(e.path);
        // A folder whose contents the tree did not list is never drawn as an empty folder.
        const unlisted = unlistedText(t, e, this.tree.entries.length);
        const row = h(
          `div.fv-tree-item${e.path === this.selected ? '.selected' : ''}${e.is_dir ? '.dir' : ''}`,
          {
            role: 'treeitem',
            dataset: { rel: e.rel_path },
            onmousedown: (ev) => ev.preventDefault(), // the keyboard stays with the editor
            onclick: () => {
              this.selected = e.path;
              if (e.is_dir) {
                if (closed) this.collapsed.delete(e.path);
                else this.collapsed.add(e.path);
              } else this.open(e);
              this.render();
            },
          },
          h('span.fv-tree-icon', { text: e.is_dir ? (closed || (unlisted && e.unlisted !== 'cut') ? '▸' : '▾') : '·' }),
          h('span.fv-tree-name', { text: e.name }),
          unlisted ? h('span.fv-tree-unlisted', { text: e.unlisted === 'cut' ? t('（部分列出）') : t('（未列出）'), dataset: { unlisted: e.unlisted } }) : null,
        );
        row.style.paddingLeft = `${6 + depth * 12}px`;
        this.tipFor(row, unlisted ? `${e.path}\n${unlisted}` : e.path);
        list.append(row);
      }
      if (this.tree.passedTotal > 0) {
        const p = this.tree.passed;
        const reason = isStr(p[0] && p[0].reason) ? this.ctx.i18n.native(p[0].reason) : '';
        const more = this.tree.passedTotal > p.length ? ' ' + t('（另有 {n} 个）', { n: this.tree.passedTotal - p.length }) : '';
        const note = h('div.fv-tree-passed', {
          text: t('未列出 {n} 项（{reason}）：{names}', { n: this.tree.passedTotal, reason, names: p.map((e) => e.name).join(', ') }) + more,
          dataset: { status: 'treePassed' },
        });
        this.tipFor(note, p.map((e) => e.path).join('\n'));
        list.append(note);
      }
    }
    clear(this.el).append(tabs, tools, list, this.tip);
  }

  // outline lists the symbols of the shown tab; a click goes to the symbol's line.
  outline() {
    const tab = this.ctx.activeTab();
    const symbols = tab && tab.meta && Array.isArray(tab.meta.symbols) ? tab.meta.symbols.filter((s) => isObject(s) && isStr(s.name) && Number.isInteger(s.line)) : [];
    const list = h('div.fv-tree');
    if (!symbols.length) list.append(h('div.fv-tree-empty', { text: this.t('没有符号') }));
    for (const s of symbols) {
      list.append(
        h('div.fv-tree-item', { onclick: () => this.ctx.goToLine(s.line) }, h('span.fv-tree-icon', { text: String(s.kind || '').slice(0, 1) }), h('span.fv-tree-name', { text: s.name }), h('span.fv-tree-line', { text: String(s.line) })),
      );
    }
    return list;
  }

  // quickOpen lists the workspace's files with a filter; Enter opens the first one shown.
  async quickOpen() {
    const result = await this.ctx.call('folvia.listWorkspaceFiles', { maxFiles: 8000 }, { flush: false });
    if (!result) return;
    const a = result.answer;
    if (!isObject(a) || !Array.isArray(a.files)) return this.ctx.reportUnexpected();
    if (isStr(a.root_changed) && a.root_changed) return this.ctx.notify(this.ctx.i18n.native(a.root_changed));
    const files = a.files.filter((f) => isObject(f) && isStr(f.path) && isStr(f.rel_path));
    const t = this.t;
    const path = await this.ctx.dialogs.show((close) => {
      const input = h('input.fv-input', { type: 'text', autocomplete: 'off', placeholder: t('输入文件名筛选'), dataset: { field: 'quickOpen' } });
      const list = h('div.fv-quick-list');
      let shown = [];
      const render = () => {
        const q = input.value.toLowerCase();
        shown = files.filter((f) => f.rel_path.toLowerCase().includes(q)).slice(0, 200);
        clear(list).append(...shown.map((f) => h('div.fv-quick-item', { text: f.rel_path, title: f.path, onclick: () => close(f.path) })));
      };
      input.addEventListener('input', render);
      render();
      return {
        title: t('快速打开') + (a.truncated === true ? ` (${t('结果已截断')})` : ''),
        body: [input, list],
        buttons: [{ label: t('取消'), value: null }, { label: t('打开'), primary: true, submit: true }],
        cancelValue: null,
        submit: () => close(shown.length ? shown[0].path : null),
      };
    });
    if (path) await this.ctx.openPath(path);
  }
}

// Find and replace in files, in the result pane.
export class FilesSearch {
  constructor(ctx) {
    this.ctx = ctx;
    this.root = '';
    this.mask = '*.*';
    this.recursive = true;
    this.query = '';
    this.replacement = '';
    this.options = searchOptions({}); // the pane's own switches: normal mode, any case, any part of a word
    this.results = null; // the last find answer
    this.message = '';
    this.passed = ''; // what the last find or replace passed over, and why
    this.lastFind = null; // {request, answer} of the last find, which Replace in Files' question is built from
  }

  get t() {
    return this.ctx.t;
  }

  open() {
    if (!this.root) this.root = this.ctx.workspaceRoot();
    this.render();
    const q = this.ctx.pane.el.querySelector('[data-field="filesQuery"]');
    if (q) q.focus();
  }

  fields() {
    const el = this.ctx.pane.el;
    const v = (name) => el.querySelector(`[data-field="${name}"]`);
    if (!v('filesQuery')) return;
    this.root = v('filesRoot').value;
    this.mask = v('filesMask').value || '*.*';
    this.recursive = v('filesRecursive').checked;
    this.query = v('filesQuery').value;
    this.replacement = v('filesReplacement').value;
    this.options = { ...this.options, caseSensitive: v('filesCase').checked, wholeWord: v('filesWholeWord').checked };
  }

  request() {
    return { rootDir: this.root, fileMask: this.mask, recursive: this.recursive, query: this.query, ...searchOptions(this.options) };
  }

  render() {
    const t = this.t;
    // Typed values are kept as they change, so drawing the pane again never loses them.
    const input = (name, value, placeholder, cls = '') => {
      const el = h(`input.fv-input${cls}`, { type: 'text', autocomplete: 'off', placeholder, dataset: { field: name }, oninput: () => this.fields() });
      el.value = value;
      return el;
    };
    const query = input('filesQuery', this.query, t('查找内容'));
    query.addEventListener('keydown', (e) => e.key === 'Enter' && !e.isComposing && (e.preventDefault(), this.find()));
    const check = (name, checked, label) => h('label.fv-check', null, h('input', { type: 'checkbox', checked, dataset: { field: name }, onchange: () => this.fields() }), h('span', { text: label }));
    const mode = h(
      'div.fv-choice',
      null,
      [
        ['normal', t('普通')],
        ['extended', t('扩展')],
        ['regex', t('正则表达式')],
      ].map(([value, label]) =>
        h(`button.fv-button.small${value === this.options.mode ? '.pressed' : ''}`, {
          type: 'button',
          text: label,
          dataset: { action: `filesMode:${value}` },
          onclick: () => {
            this.fields();
            this.options = { ...this.options, mode: value };
            this.render();
          },
        }),
      ),
    );
    const results = h('div.fv-files-results', { dataset: { pane: 'filesResults' } });
    const r = this.results;
    if (r) {
      for (const m of r.matches) {
        results.append(
          h('div.fv-files-hit', { title: m.path, onclick: () => this.ctx.openAt(m.path, m.line) }, h('span.fv-files-path', { text: `${relativePath(r.root, m.path)}:${m.line}` }), h('span.fv-files-preview', { text: m.preview })),
        );
      }
    }
    this.ctx.pane.show(
      'files',
      t('在文件中查找'),
      h(
        'div.fv-files-form',
        null,
        input('filesRoot', this.root, t('目录'), '.wide'),
        h('button.fv-button', { type: 'button', text: '...', title: t('选择目录'), dataset: { action: 'filesPick' }, onclick: () => this.pick() }),
        input('filesMask', this.mask, '*.*', '.small'),
        h('label.fv-check', null, h('input', { type: 'checkbox', checked: this.recursive, dataset: { field: 'filesRecursive' }, onchange: () => this.fields() }), h('span', { text: t('包含子目录') })),
        mode,
        check('filesCase', this.options.caseSensitive, t('区分大小写')),
        check('filesWholeWord', this.options.wholeWord, t('全字匹配')),
      ),
      h(
        'div.fv-files-form',
        null,
        query,
        h('button.fv-button.primary', { type: 'button', text: t('查找'), dataset: { action: 'filesFind' }, onclick: () => this.find() }),
        input('filesReplacement', this.replacement, t('替换为')),
        h('button.fv-button', { type: 'button', text: t('在文件中替换'), dataset: { action: 'filesReplace' }, onclick: () => this.replace() }),
        h('span.fv-files-status', { text: this.message, dataset: { status: 'files' } }),
      ),
      this.passed ? h('div.fv-files-passed', { text: this.passed, dataset: { status: 'filesPassed' } }) : null,
      results,
    );
  }

  async pick() {
    this.fields();
    const result = await this.ctx.call('folvia.pickSearchDir', {}, { flush: false });
    if (!result || !isObject(result.answer) || result.answer.cancelled) return;
    // A folder whose path passes a link another account put in the way is not taken: the words say so.
    if (result.answer.ok === false) this.message = this.ctx.i18n.native(result.answer.error);
    if (isStr(result.answer.path)) this.root = result.answer.path;
    this.render();
  }

  async find() {
    this.fields();
    if (!this.query) return;
    const result = await this.ctx.call('folvia.findInFiles', this.request(), { flush: false });
    if (!result) return;
    const a = result.answer;
    if (!isObject(a) || !Array.isArray(a.matches)) return this.ctx.reportUnexpected();
    const t = this.t;
    this.passed = '';
    this.lastFind = { request: JSON.stringify(this.request()), answer: a };
    if (a.ok !== true) {
      this.results = null;
      this.message = a.folderChanged === true ? folderChangedText(t, a, false) : this.ctx.i18n.native(a.error);
    } else {
      this.passed = passedOverText(t, this.ctx.i18n, a, false);
      const matches = a.matches.filter((m) => isObject(m) && isStr(m.path) && Number.isInteger(m.line)).map((m) => ({ path: m.path, name: isStr(m.name) ? m.name : m.path, line: m.line, preview: String(m.preview ?? '') }));
      // Lines name the file below the searched folder, so that files of one name in several folders differ.
      this.results = { matches, total: Number(a.total) || 0, root: isStr(a.root) ? a.root : this.root };
      this.message = t('{total} 处匹配，{files} 个文件（共扫描 {scanned} 个）', { total: Number(a.total) || 0, files: Number(a.matched_files) || 0, scanned: Number(a.scanned_files) || 0 }) + filesBoundsText(t, a, false);
    }
    this.render();
  }

  // replace writes files: the native side asks for the folder first unless the user confirmed it before.
  async replace() {
    this.fields();
    if (!this.query) return;
    const t = this.t;
    // A folder not confirmed before in this run is asked for once more in a folder chooser, which opens at
    // this folder: the folder chosen there is the one rewritten, and the question says so.
    // The question promises every match only where the last Find of this same request saw them all; else it
    // says which bound will stop the run and what it will leave (replaceQuestionText).
    const last = this.lastFind && this.lastFind.request === JSON.stringify(this.request()) ? this.lastFind.answer : null;
    const question = replaceQuestionText(t, this.root || t('工作区'), last);
    if (!(await this.ctx.dialogs.confirm(t('在文件中替换'), question, t('替换'), true))) return;
    await this.ctx.flushAll();
    const request = { ...this.request(), replacement: this.replacement };
    let result = await this.ctx.call('folvia.replaceInFiles', request, { flush: false });
    if (!result) return;
    let a = result.answer;
    if (!isObject(a)) return this.ctx.reportUnexpected();
    // The folder confirmed before is not what its path leads to now: nothing was replaced. The person may
    // choose the folder again in the folder chooser.
    if (a.folderChanged === true) {
      const said = folderChangedText(t, a, true);
      if (!(await this.ctx.dialogs.confirm(t('在文件中替换'), `${said}\n${t('要重新选择文件夹吗？')}`, t('重新选择'), true))) {
        this.message = said;
        return this.render();
      }
      result = await this.ctx.call('folvia.replaceInFiles', { ...request, chooseFolder: true }, { flush: false });
      if (!result) return;
      a = result.answer;
      if (!isObject(a)) return this.ctx.reportUnexpected();
    }
    this.passed = '';
    if (a.cancelled === true) {
      this.message = t('已取消');
      return this.render();
    }
    if (a.ok !== true) {
      this.message = a.folderChanged === true ? folderChangedText(t, a, true) : this.ctx.i18n.native(a.error);
      return this.render();
    }
    const files = Array.isArray(a.files) ? a.files.filter((f) => isObject(f) && isStr(f.path)) : [];
    // The panel names the folder that was rewritten: the one chosen in the folder chooser, when it opened.
    if (isStr(a.root) && a.root) this.root = a.root;
    // The matches listed before hold the old lines: they are gone from the files now.
    this.results = null;
    this.lastFind = null;
    this.message = t('已在“{root}”中替换 {n} 处，修改 {files} 个文件', { root: this.root, n: Number(a.replaced_total) || 0, files: Number(a.modified_files) || 0 }) + filesBoundsText(t, a, true);
    this.passed = passedOverText(t, this.ctx.i18n, a, true);
    this.render();
    await this.ctx.reloadChanged(files.map((f) => f.path));
  }
}

// checkUpdate asks the native side only when the user chooses it; a found update offers its download page,
// opened in the browser through "folvia.openUrl".
export async function checkUpdate(ctx) {
  const t = ctx.t;
  if (document.body.classList.contains('fv-busy')) return;
  document.body.classList.add('fv-busy');
  ctx.notify(t('正在检查更新...'));
  let result;
  try {
    result = await ctx.call('folvia.checkUpdate', {}, { flush: false });
  } finally {
    document.body.classList.remove('fv-busy');
  }
  if (!result) return;
  const a = result.answer;
  if (!isObject(a)) return ctx.reportUnexpected();
  if (a.checkedOk !== true) return ctx.dialogs.message(t('检查更新'), t('无法检查更新，请稍后再试。'));
  if (a.hasUpdate !== true) return ctx.dialogs.message(t('检查更新'), t('已是最新版本（{v}）。', { v: String(a.currentVersion ?? a.version ?? '') }));
  const url = isStr(a.downloadUrl) ? a.downloadUrl : '';
  const go = await ctx.dialogs.confirm(t('检查更新'), t('有新版本 {v} 可用。', { v: String(a.latestVersion ?? '') }) + (isStr(a.notes) && a.notes ? `\n\n${a.notes}` : ''), t('下载'));
  if (go && url) await ctx.call('folvia.openUrl', { url }, { flush: false });
}
