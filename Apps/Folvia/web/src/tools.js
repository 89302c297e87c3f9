// The text tools, column editor, bookmarks, redaction and macros. Tools that store their result into the tab
// always get the whole document (a partial text would replace the whole stored document); a selection goes
// through the tools that only answer ("updateTab":false for the case, line and tab/space tools, "folvia.codecOp"
// with "applyToTab":false), is spliced in locally and then flushed. Every change lands in the editor as one step.

import { h, clear } from './dom.js';
import { isObject } from './shapes.js';
import { selectionSplice, blocksSplice } from './textedit.js';
import { bookmarkLines } from './editor.js';
import { docText } from './docs.js';
import {
  kLineOps,
  kCaseModes,
  kCodecOps,
  kCodecLabels,
  kRedactSwitches,
  redactCountLabel,
  kHashRows,
  kMacroOps,
  kMaxMacroSteps,
  lineOpRequest,
  toggleCommentRequest,
  selectionRect,
  selectedLineBlocks,
  columnRequest,
  redactRequest,
  validMappings,
  stepsJson,
  shortcutOfEvent,
  shortcutProblem,
} from './toolrequests.js';

const kDiffLineLimit = 600;

// The result pane under the editor: one titled view at a time (codec results, hex view, hashes, diff, find in
// files results).
export class BottomPane {
  constructor(ctx) {
    this.ctx = ctx;
    this.el = h('div.fv-pane', { hidden: true });
    this.kind = '';
    this.about = '';
  }

  // show replaces what the pane shows with a view of |kind|. Its maker may then set |about| to name what the
  // view stands for, so that closeIf can take it away once that is over.
  show(kind, title, ...body) {
    this.kind = kind;
    this.about = '';
    this.el.hidden = false;
    this.el.dataset.kind = kind;
    this.el.classList.toggle('tall', kind === 'diff');
    clear(this.el).append(
      h('div.fv-pane-head', null, h('span.fv-pane-title', { text: title }), h('span.fv-spacer'), h('button.fv-button', { type: 'button', text: '✕', dataset: { action: 'paneClose' }, onclick: () => this.close() })),
      h('div.fv-pane-body', null, body),
    );
  }

  // closeIf closes the pane when its view stands for |about|.
  closeIf(about) {
    if (about && this.about === about) this.close();
  }

  close() {
    // The keyboard goes back to the editor rather than nowhere when it was in the pane.
    const hadFocus = this.el.contains(document.activeElement);
    this.kind = '';
    this.about = '';
    this.el.hidden = true;
    clear(this.el);
    if (hadFocus) this.ctx.view().focus();
  }
}

export class Tools {
  constructor(ctx) {
    this.ctx = ctx;
    this.redactions = new Map(); // tab id -> mappings of its last redaction (page memory only)
  }

  get t() {
    return this.ctx.t;
  }

  // prepare flushes and returns {tab, text} for a tool that stores into the tab, or null when the tab cannot
  // be changed.
  async prepare() {
    const tab = this.ctx.activeTab();
    if (!tab || !this.ctx.editable(tab)) return null;
    await this.ctx.flushAll();
    return { tab, text: docText(this.ctx.view().state.doc) };
  }

  // storeTool runs a method that stores its "content" into the tab and applies it.
  async storeTool(method, build, cursor) {
    const ready = await this.prepare();
    if (!ready) return null;
    const request = build(ready.tab, ready.text);
    if (!request) return null;
    const result = await this.ctx.call(method, request, { flush: false });
    if (!result) return null;
    const a = result.answer;
    if (!isObject(a) || typeof a.content !== 'string') return this.ctx.reportUnexpected();
    if (a.ok !== true) return this.ctx.notify(this.ctx.i18n.native(a.error), true);
    this.ctx.applyStored(ready.tab, result, a.content, cursor);
    return a;
  }

  async lineOp(op) {
    const spec = kLineOps.find((o) => o.op === op) || { op };
    const t = this.t;
    let values = {};
    if (spec.ask === 'delimiter') {
      values = await this.ctx.dialogs.form(t(spec.label.replace('...', '')), [{ name: 'delimiter', label: t('分隔符'), value: spec.fallback }]);
      if (!values) return;
    } else if (spec.ask === 'numbers') {
      values = await this.ctx.dialogs.form(t('插入行号'), [
        { name: 'startNum', label: t('起始值'), type: 'number', value: 1 },
        { name: 'stepNum', label: t('步长'), type: 'number', value: 1 },
        { name: 'padWidth', label: t('补零位数'), type: 'number', value: 2 },
        { name: 'prefixSep', label: t('行号后的分隔'), value: '. ' },
      ]);
      if (!values) return;
    }
    await this.onLinesOrDocument('folvia.lineOp', (tabId, text) => lineOpRequest(tabId, text, op, values));
  }

  // onLinesOrDocument runs a line tool on the whole lines the selection covers (each block of them, all put in
  // place as one step) or, when nothing is selected, on the whole document.
  async onLinesOrDocument(method, build) {
    const tab = this.ctx.activeTab();
    if (!tab) return;
    const blocks = selectedLineBlocks(this.ctx.view().state);
    if (!blocks.length) return this.storeTool(method, (tab, text) => build(tab.id, text));
    if (!this.ctx.editable(tab)) return;
    await this.spliceBlocks(tab, blocks, method, (text) => ({ ...build(tab.id, text), updateTab: false }));
  }

  // spliceBlocks sends each block's text through |method| (which only answers), puts the answers in place of
  // the blocks in one step and flushes. Nothing changes when the user typed meanwhile or a block was refused.
  async spliceBlocks(tab, blocks, method, build) {
    const view = this.ctx.view();
    const doc = view.state.doc;
    const results = [];
    for (const block of blocks) {
      const result = await this.ctx.call(method, build(doc.sliceString(block.from, block.to)), { flush: false });
      if (!result) return false;
      const a = result.answer;
      if (!isObject(a) || typeof a.content !== 'string') return this.ctx.reportUnexpected();
      if (a.ok !== true) return this.ctx.notify(this.ctx.i18n.native(a.error), true);
      results.push(a.content);
    }
    if (view.state.doc !== doc || this.ctx.activeTab() !== tab) {
      this.ctx.notify(this.t('文档在操作期间已修改，结果未应用'), true);
      return false;
    }
    view.dispatch(blocksSplice(blocks, results));
    await this.ctx.flushTab(tab);
    return true;
  }

  // caseOp converts the selection (answered only, spliced in here) or, without one, the whole document.
  async caseOp(mode) {
    const tab = this.ctx.activeTab();
    if (!tab || !this.ctx.editable(tab)) return;
    const view = this.ctx.view();
    const main = view.state.selection.main;
    if (main.empty) return this.storeTool('folvia.caseOp', (tab, text) => ({ tabId: tab.id, text, mode, updateTab: true }));
    await this.spliceSelection('folvia.caseOp', (text) => ({ tabId: tab.id, text, mode, updateTab: false }), (a) => a.content);
  }

  // spliceSelection sends the main selection's text, puts the answer's text in its place and flushes.
  async spliceSelection(method, build, pick) {
    const tab = this.ctx.activeTab();
    const view = this.ctx.view();
    const { from, to } = view.state.selection.main;
    const selected = view.state.sliceDoc(from, to);
    const result = await this.ctx.call(method, build(selected), { flush: false });
    if (!result) return false;
    const a = result.answer;
    if (!isObject(a)) return this.ctx.reportUnexpected();
    if (a.ok !== true) {
      this.ctx.notify(this.ctx.i18n.native(a.error), true);
      return false;
    }
    const text = pick(a);
    if (typeof text !== 'string') return this.ctx.reportUnexpected();
    if (view.state.sliceDoc(from, to) !== selected || this.ctx.activeTab() !== tab) {
      this.ctx.notify(this.t('文档在操作期间已修改，结果未应用'), true);
      return false;
    }
    view.dispatch(selectionSplice(from, to, text));
    await this.ctx.flushTab(tab);
    return true;
  }

  async tabSpaceOp(mode) {
    const tabSize = this.ctx.config().tab_size;
    await this.onLinesOrDocument('folvia.tabSpaceOp', (tabId, text) => ({ tabId, text, mode, tabSize }));
  }

  async toggleComment() {
    const tab = this.ctx.activeTab();
    const comment = this.lineComment(tab);
    if (!comment) return this.ctx.notify(this.t('此语言没有行注释'), true);
    const state = this.ctx.view().state;
    const { from, to } = state.selection.main;
    const startLine = state.doc.lineAt(from).number;
    let endLine = state.doc.lineAt(to).number;
    if (to > from && to === state.doc.line(endLine).from && endLine > startLine) endLine--;
    await this.storeTool('folvia.toggleComment', (tab, text) => toggleCommentRequest(tab.id, text, startLine, endLine, comment));
  }

  lineComment(tab) {
    const langId = tab && ((tab.meta && tab.meta.lang_id) || (tab.summary && tab.summary.lang_id));
    const lang = this.ctx.languages().find((l) => l.id === langId);
    return lang && typeof lang.lineComment === 'string' ? lang.lineComment : '';
  }

  // codec runs an encoder, decoder or formatter on the selection (or the document) and shows the result with
  // buttons that put it in place.
  async codec(op) {
    const tab = this.ctx.activeTab();
    if (!tab) return;
    const view = this.ctx.view();
    const main = view.state.selection.main;
    const onSelection = !main.empty;
    const source = onSelection ? view.state.sliceDoc(main.from, main.to) : docText(view.state.doc);
    const result = await this.ctx.call('folvia.codecOp', { tabId: tab.id, text: source, op, applyToTab: false }, { flush: false });
    if (!result) return;
    const a = result.answer;
    if (!isObject(a) || typeof a.result !== 'string') return this.ctx.reportUnexpected();
    const t = this.t;
    const title = kCodecLabels[op] ? t(kCodecLabels[op]) : op;
    if (a.ok !== true) {
      this.ctx.pane.show('codec', title, h('div.fv-pane-error', { text: this.ctx.i18n.native(a.error) }));
      return;
    }
    const output = h('pre.fv-pane-text', { text: a.result, dataset: { pane: 'codecResult' } });
    const apply = h('button.fv-button.primary', {
      type: 'button',
      text: onSelection ? t('应用到选区') : t('应用到文档'),
      dataset: { action: 'codecApply' },
      disabled: !this.ctx.editable(tab),
      onclick: () => this.putResult(tab, onSelection ? main : null, source, a.result),
    });
    this.ctx.pane.show('codec', title, h('div.fv-pane-actions', null, apply, h('button.fv-button', { type: 'button', text: t('复制'), onclick: () => this.ctx.call('folvia.copyClipboard', { text: a.result }, { flush: false }) })), output);
  }

  // putResult puts a codec result in place of |range| (or of the whole document) when that part still holds
  // |source|, then flushes.
  async putResult(tab, range, source, result) {
    const view = this.ctx.view();
    if (this.ctx.activeTab() !== tab || !this.ctx.editable(tab)) return;
    const from = range ? range.from : 0;
    const to = range ? range.to : view.state.doc.length;
    if (view.state.sliceDoc(from, to) !== source) return this.ctx.notify(this.t('文档在操作期间已修改，结果未应用'), true);
    view.dispatch(selectionSplice(from, to, result));
    this.ctx.pane.close();
    await this.ctx.flushTab(tab);
  }

  // hexView shows the document (or selection) as a hex dump that can be edited and parsed back.
  async hexView() {
    const tab = this.ctx.activeTab();
    if (!tab) return;
    const view = this.ctx.view();
    const main = view.state.selection.main;
    const range = main.empty ? null : { from: main.from, to: main.to };
    const source = range ? view.state.sliceDoc(range.from, range.to) : docText(view.state.doc);
    const result = await this.ctx.call('folvia.codecOp', { tabId: tab.id, text: source, op: 'hex_dump', applyToTab: false }, { flush: false });
    if (!result || !isObject(result.answer) || typeof result.answer.result !== 'string') return result && this.ctx.reportUnexpected();
    const t = this.t;
    const area = h('textarea.fv-input.fv-hex', { spellcheck: 'false', dataset: { field: 'hexDump' } });
    area.value = result.answer.result;
    const apply = async () => {
      const parsed = await this.ctx.call('folvia.codecOp', { tabId: tab.id, text: area.value, op: 'hex_dump_parse', applyToTab: false }, { flush: false });
      if (!parsed || !isObject(parsed.answer) || typeof parsed.answer.result !== 'string') return parsed && this.ctx.reportUnexpected();
      if (parsed.answer.ok !== true) return this.ctx.notify(this.ctx.i18n.native(parsed.answer.error), true);
      await this.putResult(tab, range, source, parsed.answer.result);
    };
    this.ctx.pane.show(
      'hex',
      t('十六进制视图'),
      h('div.fv-pane-actions', null, h('button.fv-button.primary', { type: 'button', text: t('解析并应用'), dataset: { action: 'hexApply' }, disabled: !this.ctx.editable(tab), onclick: apply })),
      area,
    );
  }

  async hashes(perLine) {
    const view = this.ctx.view();
    const main = view.state.selection.main;
    const text = main.empty ? docText(view.state.doc) : view.state.sliceDoc(main.from, main.to);
    const result = await this.ctx.call('folvia.computeHashes', { text, perLine: !!perLine }, { flush: false });
    if (!result) return;
    const a = result.answer;
    if (!isObject(a)) return this.ctx.reportUnexpected();
    const rows = kHashRows.filter(([k]) => k in a).map(([k, label]) => h('tr', null, h('th', { text: this.t(label) }), h('td.fv-mono', { text: String(a[k]) })));
    const body = [h('table.fv-table', { dataset: { pane: 'hashes' } }, rows)];
    if (Array.isArray(a.lineHashes)) {
      body.push(
        h(
          'table.fv-table',
          null,
          h('tr', null, h('th', { text: this.t('行') }), h('th', { text: 'MD5' }), h('th', { text: 'SHA-256' })),
          a.lineHashes.filter(isObject).map((r) => h('tr', null, h('td', { text: String(r.line) }), h('td.fv-mono', { text: String(r.md5) }), h('td.fv-mono', { text: String(r.sha256) }))),
        ),
      );
    }
    this.ctx.pane.show('hashes', main.empty ? this.t('校验和（整个文档）') : this.t('校验和（选区）'), body);
  }

  // compare asks for the other side (an open tab or pasted text) and shows the line diff.
  async compare() {
    const tab = this.ctx.activeTab();
    if (!tab) return;
    const t = this.t;
    const others = this.ctx.tabs().filter((o) => o !== tab);
    const values = await this.ctx.dialogs.form(t('比较'), [
      { name: 'other', label: t('与此比较'), type: 'select', value: others[0] ? others[0].id : '', options: [...others.map((o) => [o.id, o.summary.title || t('未命名')]), ['', t('粘贴的文本')]] },
      { name: 'pasted', label: t('粘贴的文本'), type: 'textarea', value: '' },
    ]);
    if (!values) return;
    const left = docText(this.ctx.view().state.doc);
    let right = values.pasted;
    let rightTitle = t('粘贴的文本');
    if (values.other) {
      const other = others.find((o) => o.id === values.other);
      right = await this.ctx.textOf(other);
      if (right === null) return;
      rightTitle = other.summary.title;
    }
    await this.showDiff(left, right, tab.summary.title || t('未命名'), rightTitle);
  }

  // showDiff shows the line diff of |left| and |right|; |about| names what the comparison stands for (a
  // tab's text against its file on disk), for the pane to close once that is over.
  async showDiff(left, right, leftTitle, rightTitle, about = '') {
    const result = await this.ctx.call('folvia.diffTexts', { leftText: left, rightText: right }, { flush: false });
    if (!result) return;
    const a = result.answer;
    if (!isObject(a) || !Array.isArray(a.rows)) return this.ctx.reportUnexpected();
    const t = this.t;
    const lines = (s) => (s === '' ? 0 : s.split('\n').length);
    const cut = lines(left) > kDiffLineLimit || lines(right) > kDiffLineLimit;
    const rows = a.rows.filter(isObject).map((r) => {
      const op = r.op === 'insert' || r.op === 'delete' ? r.op : 'equal';
      const text = String(r.text ?? '');
      const leftCell = op === 'insert' ? '' : text;
      const rightCell = op === 'delete' ? '' : text;
      const num = (n) => (Number.isInteger(n) && n > 0 ? String(n) : '');
      return h(`div.fv-diff-row.${op}`, null, h('span.fv-diff-num', { text: num(r.leftLine) }), h('span.fv-diff-cell', { text: leftCell }), h('span.fv-diff-num', { text: num(r.rightLine) }), h('span.fv-diff-cell', { text: rightCell }));
    });
    const summary = t('新增 {a} 行，删除 {d} 行，相同 {u} 行，相似度 {p}%', { a: Number(a.addedCount ?? a.added) || 0, d: Number(a.removedCount ?? a.deleted) || 0, u: Number(a.unchangedCount ?? a.unchanged) || 0, p: Number(a.similarityPct) || 0 });
    this.ctx.pane.show(
      'diff',
      `${leftTitle} ↔ ${rightTitle}`,
      h('div.fv-diff-summary', { text: summary, dataset: { pane: 'diffSummary' } }),
      cut ? h('div.fv-diff-note', { text: t('只比较每边的前 {n} 行', { n: kDiffLineLimit }) }) : null,
      h('div.fv-diff', { dataset: { pane: 'diff' } }, h('div.fv-diff-row.head', null, h('span.fv-diff-num'), h('span.fv-diff-cell', { text: leftTitle }), h('span.fv-diff-num'), h('span.fv-diff-cell', { text: rightTitle })), rows),
    );
    this.ctx.pane.about = about;
  }

  // Column editor (Alt+C): the block is the rectangular selection (or the caret's column on its line).
  async columnEditor() {
    const tab = this.ctx.activeTab();
    if (!tab) return;
    const t = this.t;
    const rect = selectionRect(this.ctx.view().state);
    const values = await this.ctx.dialogs.form(
      t('列编辑'),
      [
        { name: 'kind', label: t('操作'), type: 'choice', value: 'text', options: [['text', t('插入文本')], ['numbers', t('插入序号')], ['delete', t('删除列')], ['extract', t('提取列到剪贴板')]] },
        { name: 'insertText', label: t('插入的文本'), value: '' },
        { name: 'initVal', label: t('起始值'), type: 'number', value: 1 },
        { name: 'stepVal', label: t('步长'), type: 'number', value: 1 },
        { name: 'repeatCount', label: t('重复次数'), type: 'number', value: 1 },
        { name: 'padZeros', label: t('补零位数'), type: 'number', value: 0 },
        { name: 'format', label: t('进制'), type: 'choice', value: 'dec', options: [['dec', t('十进制')], ['hex', 'hex'], ['HEX', 'HEX'], ['oct', t('八进制')], ['bin', t('二进制')]] },
        { name: 'prefix', label: t('前缀'), value: '' },
        { name: 'suffix', label: t('后缀'), value: '' },
      ],
      t('执行'),
      t('行 {a}–{b}，列 {c}–{d}', { a: rect.startLine, b: rect.endLine, c: rect.startCol, d: rect.endCol }),
    );
    if (!values) return;
    if (values.kind === 'extract') {
      const text = docText(this.ctx.view().state.doc);
      const [method, request] = columnRequest('extract', tab.id, text, rect);
      const result = await this.ctx.call(method, request, { flush: false });
      if (!result || !isObject(result.answer) || typeof result.answer.extracted !== 'string') return result && this.ctx.reportUnexpected();
      this.ctx.notify(result.answer.extracted ? t('已复制到剪贴板') : t('没有可提取的内容'), !result.answer.extracted);
      return;
    }
    const ready = await this.prepare();
    if (!ready) return;
    const [method, request] = columnRequest(values.kind, tab.id, ready.text, rect, values);
    const result = await this.ctx.call(method, request, { flush: false });
    if (!result) return;
    const a = result.answer;
    if (!isObject(a) || typeof a.content !== 'string') return this.ctx.reportUnexpected();
    this.ctx.applyStored(tab, result, a.content, { line: rect.startLine, col: values.kind === 'delete' ? rect.startCol : rect.column });
  }

  // Redaction: preview and counts first; the mappings stay in page memory only.
  async redact() {
    const tab = this.ctx.activeTab();
    if (!tab || !this.ctx.editable(tab)) return;
    const t = this.t;
    const chosen = await this.ctx.dialogs.form(
      t('脱敏'),
      kRedactSwitches.map(([key, label]) => ({ name: key, label: t(label), type: 'checkbox', value: true })),
      t('预览'),
    );
    if (!chosen) return;
    const text = docText(this.ctx.view().state.doc);
    const preview = await this.ctx.call('folvia.redactText', redactRequest(tab.id, text, chosen, false), { flush: false });
    if (!preview) return;
    const p = preview.answer;
    if (!isObject(p) || typeof p.redacted !== 'string') return this.ctx.reportUnexpected();
    const counts = isObject(p.counts) ? Object.entries(p.counts).map(([kind, v]) => `${t(redactCountLabel(kind))}: ${Number(v) || 0}`).join(', ') : '';
    const unmapped = Number(p.unmapped) || 0;
    this.ctx.pane.show(
      'redact',
      t('脱敏预览'),
      h('div.fv-pane-actions', null,
        h('button.fv-button.primary', { type: 'button', text: t('应用脱敏'), dataset: { action: 'redactApply' }, onclick: () => this.applyRedaction(tab, text, chosen) }),
        h('span', { text: t('共 {n} 处', { n: Number(p.total) || 0 }) + (counts ? ` (${counts})` : ''), dataset: { pane: 'redactCounts' } })),
      unmapped > 0 ? h('div.fv-pane-error', { text: t('有 {n} 个值超出映射上限，无法还原', { n: unmapped }) }) : null,
      h('pre.fv-pane-text', { text: p.redacted, dataset: { pane: 'redactPreview' } }),
    );
  }

  async applyRedaction(tab, text, chosen) {
    if (this.ctx.activeTab() !== tab) return;
    await this.ctx.flushAll();
    if (docText(this.ctx.view().state.doc) !== text) return this.ctx.notify(this.t('文档在操作期间已修改，结果未应用'), true);
    const result = await this.ctx.call('folvia.redactText', redactRequest(tab.id, text, chosen, true), { flush: false });
    if (!result) return;
    const a = result.answer;
    if (!isObject(a) || !isObject(a.result) || typeof a.result.redacted !== 'string') return this.ctx.reportUnexpected();
    if (!this.ctx.applyStored(tab, result, a.result.redacted)) return;
    this.redactions.set(tab.id, validMappings(a.result.mappings));
    this.ctx.pane.close();
    this.ctx.notify(this.t('已脱敏 {n} 处', { n: Number(a.result.total) || 0 }));
  }

  async restore() {
    const tab = this.ctx.activeTab();
    const mappings = tab && this.redactions.get(tab.id);
    if (!mappings || !mappings.length) return this.ctx.notify(this.t('此标签页没有可还原的脱敏记录'), true);
    const result = await this.storeTool2('folvia.restoreRedacted', (tab, text) => ({ tabId: tab.id, text, mappingsJson: JSON.stringify(mappings), applyToTab: true }), 'restored');
    if (result) this.ctx.notify(this.t('已还原'));
  }

  // storeTool2 is storeTool for answers whose stored text is under another key.
  async storeTool2(method, build, key) {
    const ready = await this.prepare();
    if (!ready) return null;
    const result = await this.ctx.call(method, build(ready.tab, ready.text), { flush: false });
    if (!result) return null;
    const a = result.answer;
    if (!isObject(a) || typeof a[key] !== 'string') return this.ctx.reportUnexpected();
    return this.ctx.applyStored(ready.tab, result, a[key]) ? a : null;
  }

  // Macros.

  async runMacro(macro, repeatCount = 1) {
    const ready = await this.prepare();
    if (!ready) return;
    const result = await this.ctx.call('folvia.runMacro', { tabId: ready.tab.id, macroId: macro.id, repeatCount, content: ready.text }, { flush: false });
    if (!result) return;
    const a = result.answer;
    if (!isObject(a)) return this.ctx.reportUnexpected();
    if (a.ok !== true) {
      this.ctx.applyAnswer(result);
      return this.ctx.notify(this.t('宏执行失败'), true);
    }
    const session = a.session;
    const content = isObject(session) && isObject(session.active_tab) && session.active_tab.id === ready.tab.id ? session.active_tab.content : null;
    if (typeof content !== 'string') return this.ctx.reportUnexpected();
    if (this.ctx.applyStored(ready.tab, result, content)) this.ctx.notify(this.t('已执行宏：{name}', { name: this.ctx.i18n.name(macro.name) }));
  }

  async runMacroAsk() {
    const macros = this.ctx.macros();
    if (!macros.length) return;
    const t = this.t;
    const values = await this.ctx.dialogs.form(t('运行宏'), [
      { name: 'id', label: t('宏'), type: 'select', value: macros[0].id, options: macros.map((m) => [m.id, this.ctx.i18n.name(m.name)]) },
      { name: 'repeat', label: t('重复次数'), type: 'number', value: 1 },
    ]);
    if (!values) return;
    const macro = macros.find((m) => m.id === values.id);
    if (macro) await this.runMacro(macro, Math.max(1, Math.min(100, Math.trunc(Number(values.repeat)) || 1)));
  }

  // saveMacro opens the step editor: a name, a shortcut and up to 16 steps of op and two arguments. The
  // shortcut field records the keys pressed; a shortcut the editor or another macro has is refused.
  async saveMacro() {
    const t = this.t;
    const values = await this.ctx.dialogs.show((close) => {
      const name = h('input.fv-input', { type: 'text', value: '', dataset: { field: 'macroName' } });
      const error = h('div.fv-dialog-error', { role: 'alert' });
      const shortcut = this.shortcutField(error);
      const list = h('div.fv-steps');
      const rows = [];
      const addRow = () => {
        if (rows.length >= kMaxMacroSteps) return;
        const op = h('select.fv-input', { dataset: { field: `stepOp${rows.length}` } }, kMacroOps.map((o) => h('option', { value: o.op, text: t(o.label) })));
        const arg1 = h('input.fv-input.small', { type: 'text', dataset: { field: `stepArg1_${rows.length}` } });
        const arg2 = h('input.fv-input.small', { type: 'text', dataset: { field: `stepArg2_${rows.length}` } });
        // Each argument field says what the chosen op reads from it; an op that reads none leaves it off.
        const label = () => {
          const spec = kMacroOps.find((o) => o.op === op.value);
          [arg1, arg2].forEach((field, i) => {
            const what = spec && spec.args[i];
            field.disabled = !what;
            field.placeholder = what ? t(what) : '';
            field.title = field.placeholder;
            if (!what) field.value = '';
          });
        };
        op.addEventListener('change', label);
        label();
        const row = { op, arg1, arg2, el: h('div.fv-step', null, op, arg1, arg2) };
        row.el.append(h('button.fv-button', { type: 'button', text: '✕', onclick: () => { rows.splice(rows.indexOf(row), 1); row.el.remove(); } }));
        rows.push(row);
        list.append(row.el);
      };
      addRow();
      return {
        title: t('新建宏'),
        body: [
          h('label.fv-field', null, h('span', { text: t('名称') }), name),
          h('label.fv-field', null, h('span', { text: t('快捷键') }), shortcut),
          error,
          list,
          h('button.fv-button', { type: 'button', text: t('添加步骤'), dataset: { action: 'addStep' }, onclick: addRow }),
        ],
        buttons: [{ label: t('取消'), value: null }, { label: t('保存'), primary: true, submit: true }],
        cancelValue: null,
        submit: () => {
          const problem = this.shortcutMessage(shortcut.value);
          if (problem) {
            error.textContent = problem;
            return shortcut.focus();
          }
          close({ name: name.value.trim(), shortcut: shortcut.value, stepsJson: stepsJson(rows.map((r) => ({ op: r.op.value, arg1: r.arg1.value, arg2: r.arg2.value }))) });
        },
      };
    });
    if (!values) return;
    if (!values.name) return this.ctx.notify(t('名称不能为空'), true);
    const result = await this.ctx.call('folvia.saveMacro', values, { flush: false });
    this.takeMacros(result, t('宏已保存'), t('宏未保存（最多 32 个）'));
  }

  // shortcutField returns the macro editor's shortcut field: it shows the keys pressed while it has the focus
  // ("Ctrl+Alt+1"), and Backspace or Delete empties it; Tab, Enter and Escape keep their work in the dialog.
  // What is wrong with the keys is said in |error| at once.
  shortcutField(error) {
    const field = h('input.fv-input', { type: 'text', value: '', readOnly: true, placeholder: this.t('按下快捷键'), dataset: { field: 'macroShortcut' } });
    field.addEventListener('keydown', (e) => {
      const plain = !e.ctrlKey && !e.metaKey && !e.altKey;
      if (plain && (e.key === 'Tab' || e.key === 'Escape' || e.key === 'Enter')) return;
      e.preventDefault();
      e.stopPropagation();
      if (plain && !e.shiftKey && (e.key === 'Backspace' || e.key === 'Delete')) {
        field.value = '';
        error.textContent = '';
        return;
      }
      const keys = shortcutOfEvent(e);
      if (!keys) return;
      field.value = keys;
      error.textContent = this.shortcutMessage(keys);
    });
    return field;
  }

  // shortcutMessage returns why |keys| cannot be a macro's shortcut, or '' when they can.
  shortcutMessage(keys) {
    const problem = shortcutProblem(keys, this.ctx.takenShortcuts(), this.ctx.macros());
    if (!problem) return '';
    if (problem.reason === 'modifier') return this.t('快捷键须包含 Ctrl 或 Alt（功能键 F1–F24 除外）');
    if (problem.reason === 'editor') return this.t('{keys} 已是编辑器的按键，请换一个', { keys });
    return this.t('{keys} 已是宏“{name}”的快捷键，请换一个', { keys, name: this.ctx.i18n.name(problem.macro.name) });
  }

  async deleteMacro(macro) {
    const t = this.t;
    if (!(await this.ctx.dialogs.confirm(t('删除宏'), t('删除宏“{name}”？', { name: this.ctx.i18n.name(macro.name) }), t('删除'), true))) return;
    const result = await this.ctx.call('folvia.deleteMacro', { macroId: macro.id }, { flush: false });
    this.takeMacros(result, t('宏已删除'), t('无法删除此宏'));
  }

  takeMacros(result, okText, failText) {
    if (!result) return;
    const a = result.answer;
    if (!isObject(a)) return this.ctx.reportUnexpected();
    if (Array.isArray(a.macros)) this.ctx.setMacros(a.macros);
    this.ctx.notify(a.ok === true ? okText : failText, a.ok !== true);
  }
}

// Bookmarks: the store keeps them per tab; the gutter shows the store's list, moved with typing.
export class Bookmarks {
  constructor(ctx) {
    this.ctx = ctx;
  }

  async toggle(line) {
    const tab = this.ctx.activeTab();
    if (!tab) return;
    if (!line) line = this.ctx.view().state.doc.lineAt(this.ctx.view().state.selection.main.head).number;
    const result = await this.ctx.call('folvia.toggleBookmark', { tabId: tab.id, line });
    if (this.ctx.applyAnswer(result) === false && result && isObject(result.answer) && result.answer.ok === false && !result.answer.error) {
      this.ctx.notify(this.ctx.t('书签已达上限'), true);
    }
  }

  // go moves the caret to the next (or previous) bookmarked line, wrapping around.
  go(step) {
    const view = this.ctx.view();
    const lines = bookmarkLines(view.state);
    if (!lines.length) return this.ctx.notify(this.ctx.t('没有书签'), true);
    const current = view.state.doc.lineAt(view.state.selection.main.head).number;
    const target = step > 0 ? lines.find((n) => n > current) ?? lines[0] : [...lines].reverse().find((n) => n < current) ?? lines[lines.length - 1];
    view.dispatch({ selection: { anchor: view.state.doc.line(target).from }, scrollIntoView: true });
    view.focus();
  }

  async clear() {
    const tab = this.ctx.activeTab();
    if (tab) this.ctx.applyAnswer(await this.ctx.call('folvia.clearBookmarks', { tabId: tab.id }));
  }

  // markMatching bookmarks the lines that match the find panel's query.
  async markMatching() {
    const tab = this.ctx.activeTab();
    const find = this.ctx.find;
    if (!tab) return;
    if (!find.query.value) {
      find.open(true);
      return this.ctx.notify(this.ctx.t('请先输入查找内容'), true);
    }
    const o = find.request({});
    const result = await this.ctx.call('folvia.markMatchingLines', { tabId: tab.id, query: o.query, mode: o.mode, caseSensitive: o.caseSensitive, wholeWord: o.wholeWord });
    if (!this.ctx.applyAnswer(result)) return;
    this.ctx.notify(this.ctx.t('已标记 {n} 行', { n: Number(result.answer.markedLines) || 0 }));
  }

  // lineOp works on the bookmarked lines; the three that cut the document ask first.
  async lineOp(op) {
    const tab = this.ctx.activeTab();
    if (!tab) return;
    const t = this.ctx.t;
    if (op !== 'extract_bookmarked') {
      if (!this.ctx.editable(tab)) return;
      const texts = { remove_bookmarked: t('删除所有书签行？'), remove_unbookmarked: t('删除所有未加书签的行？'), clear_bookmarked_content: t('清空所有书签行的内容？') };
      if (!(await this.ctx.dialogs.confirm(t('书签'), texts[op], t('确定'), true))) return;
    }
    await this.ctx.flushAll();
    const result = await this.ctx.call('folvia.bookmarkLineOp', { tabId: tab.id, op }, { flush: false });
    if (!result) return;
    const a = result.answer;
    if (!isObject(a) || typeof a.extracted !== 'string' || typeof a.result !== 'string') return this.ctx.reportUnexpected();
    if (op === 'extract_bookmarked') {
      this.ctx.applyAnswer(result);
      return this.ctx.notify(a.extracted ? t('书签行已复制到剪贴板') : t('没有书签'), !a.extracted);
    }
    const session = a.session;
    const content = isObject(session) && isObject(session.active_tab) && session.active_tab.id === tab.id ? session.active_tab.content : null;
    if (typeof content !== 'string') return this.ctx.reportUnexpected();
    this.ctx.applyStored(tab, result, content);
  }
}
