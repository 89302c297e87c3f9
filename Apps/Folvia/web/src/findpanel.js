// The find and replace panel above the editor (Ctrl+F, Ctrl+H). The native side searches the text the page
// sends and answers UTF-8 byte offsets; the find state turns them into editor ranges of that same text. A
// replacement is stored into the tab by the native side and put into the editor as one change.

import { h, clear } from './dom.js';
import { FindState, searchOptions, findNextSelection, replaceSingleOutcome, bracketTarget } from './search.js';
import { setSearchHits, hitSet } from './editor.js';
import { docText } from './docs.js';
import { EditorSelection } from '@codemirror/state';

export class FindPanel {
  constructor(ctx) {
    this.ctx = ctx;
    this.state = new FindState();
    this.options = searchOptions({});
    this.replaceMode = false;
    this.marked = null; // {doc, key}: the text and request whose hits are marked
    this.message = '';
    this.isError = false;
    this.el = h('div.fv-bar.fv-find-bar', { hidden: true });
    this.query = h('input.fv-input.fv-find-query', { type: 'text', autocomplete: 'off', spellcheck: 'false', dataset: { field: 'findQuery' } });
    this.replacement = h('input.fv-input.fv-find-replacement', { type: 'text', autocomplete: 'off', spellcheck: 'false', dataset: { field: 'findReplacement' } });
    this.query.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.isComposing) {
        e.preventDefault();
        if (e.altKey) this.selectAll();
        else this.search(e.shiftKey);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        this.close();
      }
    });
    // A message about the last search no longer holds once the query changes.
    this.query.addEventListener('input', () => this.show('', false));
    this.replacement.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.isComposing) {
        e.preventDefault();
        this.replaceOne();
      } else if (e.key === 'Escape') {
        e.preventDefault();
        this.close();
      }
    });
    this.render();
  }

  get t() {
    return this.ctx.t;
  }

  get view() {
    return this.ctx.view();
  }

  render() {
    const t = this.t;
    const o = this.options;
    const check = (key, label) =>
      h('label.fv-check', null, h('input', { type: 'checkbox', checked: o[key], dataset: { field: key }, onchange: (e) => (this.options = { ...this.options, [key]: e.target.checked }) }), h('span', { text: label }));
    const mode = h(
      'div.fv-choice',
      null,
      [
        ['normal', t('普通')],
        ['extended', t('扩展')],
        ['regex', t('正则表达式')],
      ].map(([value, label]) =>
        h(`button.fv-button.small${value === o.mode ? '.pressed' : ''}`, {
          type: 'button',
          text: label,
          dataset: { action: `findMode:${value}` },
          onclick: () => {
            this.options = { ...this.options, mode: value };
            this.render();
          },
        }),
      ),
    );
    const button = (action, label, run) => h('button.fv-button', { type: 'button', text: label, dataset: { action }, onclick: run });
    this.status = h('span.fv-find-status', { text: this.message, dataset: { status: 'find' } });
    this.status.classList.toggle('error', this.isError);
    clear(this.el).append(
      h(
        'div.fv-find-row',
        null,
        this.query,
        button('findPrev', '↑', () => this.search(true)),
        button('findNext', '↓', () => this.search(false)),
        button('findAll', t('全部标记'), () => this.findAll()),
        button('selectAll', t('全选匹配'), () => this.selectAll()),
        mode,
        check('caseSensitive', t('区分大小写')),
        check('wholeWord', t('全字匹配')),
        check('wrapAround', t('循环查找')),
        check('dotMatchesNewline', t('. 匹配换行')),
        this.status,
        h('span.fv-spacer'),
        button('findClose', '✕', () => this.close()),
      ),
    );
    // The replace row only in replace mode (append would write a null as the text "null").
    if (this.replaceMode) {
      this.el.append(
        h(
          'div.fv-find-row',
          null,
          this.replacement,
          button('replaceOne', t('替换'), () => this.replaceOne()),
          button('replaceAll', t('全部替换'), () => this.replaceAll()),
          button('markLines', t('标记匹配行'), () => this.ctx.bookmarks.markMatching()),
        ),
      );
    }
  }

  open(replace) {
    this.replaceMode = !!replace;
    this.el.hidden = false;
    this.render();
    const view = this.view;
    const main = view.state.selection.main;
    if (!main.empty && main.to - main.from < 200) {
      const text = view.state.sliceDoc(main.from, main.to);
      if (!text.includes('\n')) this.query.value = text;
    }
    this.query.focus();
    this.query.select();
  }

  close() {
    this.el.hidden = true;
    this.clearHits();
    this.view.focus();
  }

  clearHits() {
    this.state.reset();
    this.marked = null;
    this.view.dispatch({ effects: setSearchHits.of(hitSet([], 0)) });
  }

  show(message, isError) {
    this.message = message;
    this.isError = !!isError;
    if (this.status) {
      this.status.textContent = message;
      this.status.classList.toggle('error', this.isError);
    }
  }

  request(extra) {
    return { query: this.query.value, ...searchOptions(this.options), ...extra };
  }

  // markedNow tells whether the marks on screen are the hits of the query and options as they are now in the
  // editor's text as it is now (the find state then answers for them).
  markedNow() {
    const m = this.marked;
    return !!m && m.doc === this.view.state.doc && m.key === JSON.stringify(this.request());
  }

  // search marks every hit and selects the next one from the caret (backward: the one before it). Marks still
  // standing for the same query in the same text are kept, so stepping through the hits with Enter asks the
  // native side again only when the list cannot answer.
  async search(backward) {
    if (!this.query.value) return;
    const marked = this.markedNow() || (await this.findAll());
    if (marked) await this.findNext(backward);
  }

  // findAll marks every listed hit of the query in the editor's text; it returns false when the pattern was
  // refused or the request failed.
  async findAll() {
    const tab = this.ctx.activeTab();
    if (!tab || !this.query.value) return false;
    this.marked = null;
    const doc = this.view.state.doc;
    const text = docText(doc);
    const key = JSON.stringify(this.request());
    const result = await this.ctx.call('folvia.findAll', this.request({ text }), { flush: false });
    if (!result) return false;
    if (!this.state.takeFindAll(text, result.answer)) {
      this.ctx.reportUnexpected();
      return false;
    }
    if (this.state.error) {
      this.show(this.ctx.i18n.native(this.state.error), true);
      this.clearMarksOnly();
      return false;
    }
    // The user may have typed meanwhile: marks are laid on the text they were found in, or not at all. (Editor
    // texts are immutable: the same object is the same text.)
    if (this.view.state.doc !== doc) return false;
    this.view.dispatch({ effects: setSearchHits.of(hitSet(this.state.ranges, text.length)) });
    this.marked = { doc, key };
    const t = this.t;
    if (this.state.total === 0) this.show(t('无匹配'), true);
    else if (this.state.total > this.state.count) this.show(t('共 {total} 处匹配，标记前 {count} 处', { total: this.state.total, count: this.state.count }));
    else this.show(t('共 {total} 处匹配', { total: this.state.total }));
    return true;
  }

  clearMarksOnly() {
    this.marked = null;
    this.view.dispatch({ effects: setSearchHits.of(hitSet([], 0)) });
  }

  // localNext answers a forward plain-text find from the marked hits: the editor range to select, null for no
  // match, or undefined when the native side must search.
  localNext(backward) {
    if (backward || this.options.mode === 'regex' || !this.markedNow()) return undefined;
    const answer = this.state.nextAfter(this.view.state.selection.main.to, searchOptions(this.options).wrapAround);
    return answer ? answer.range : undefined;
  }

  async findNext(backward) {
    if (!this.query.value) return;
    const view = this.view;
    const local = this.localNext(backward);
    if (local === null) return this.show(this.t('无匹配'), true);
    if (local) return view.dispatch({ selection: EditorSelection.range(local.from, local.to), scrollIntoView: true });
    const doc = view.state.doc;
    const text = docText(doc);
    const main = view.state.selection.main;
    const fromOffset = this.state.byteOf(text, backward ? main.from : main.to);
    const result = await this.ctx.call('folvia.findNext', this.request({ text, fromOffset, backward: !!backward }), { flush: false });
    if (!result) return;
    const range = findNextSelection(this.state, text, result.answer);
    if (range && range.error !== undefined) return this.show(this.ctx.i18n.native(range.error), true);
    if (!range) return this.show(this.t('无匹配'), true);
    if (view.state.doc !== doc) return;
    view.dispatch({ selection: EditorSelection.range(range.from, range.to), scrollIntoView: true });
  }

  // selectAll selects every listed hit at once (multiple selections).
  async selectAll() {
    if (!(await this.findAll()) || !this.state.ranges.length) return;
    const ranges = this.state.ranges.map((r) => EditorSelection.range(r.from, r.to));
    this.view.dispatch({ selection: EditorSelection.create(ranges, 0), scrollIntoView: true });
    this.view.focus();
  }

  // replaceOne replaces the match at or after the selection's start and selects the next one.
  async replaceOne() {
    const tab = this.ctx.activeTab();
    if (!tab || !this.query.value || !this.ctx.editable(tab)) return;
    const view = this.view;
    await this.ctx.flushAll();
    const text = docText(view.state.doc);
    const fromOffset = this.state.byteOf(text, view.state.selection.main.from);
    const result = await this.ctx.call('folvia.replaceSingle', this.request({ tabId: tab.id, text, replacement: this.replacement.value, fromOffset }), { flush: false });
    if (!result) return;
    const out = replaceSingleOutcome(this.state, text, result.answer);
    if (out.error !== undefined) return this.show(this.ctx.i18n.native(out.error), true);
    if (!out.replaced) return this.show(this.t('无匹配'), true);
    if (!this.ctx.applyStored(tab, result, out.content)) return;
    if (out.next) view.dispatch({ selection: EditorSelection.range(out.next.from, out.next.to), scrollIntoView: true });
    await this.findAll();
  }

  async replaceAll() {
    const tab = this.ctx.activeTab();
    if (!tab || !this.query.value || !this.ctx.editable(tab)) return;
    await this.ctx.flushAll();
    const text = docText(this.view.state.doc);
    const result = await this.ctx.call('folvia.replaceAll', this.request({ tabId: tab.id, text, replacement: this.replacement.value }), { flush: false });
    if (!result) return;
    const a = result.answer;
    if (!a || typeof a !== 'object' || typeof a.content !== 'string') return this.ctx.reportUnexpected();
    if (a.ok !== true) return this.show(this.ctx.i18n.native(a.error), true);
    const count = Number(a.replacedCount) || 0;
    if (count === 0) return this.show(this.t('无匹配'), true);
    if (!this.ctx.applyStored(tab, result, a.content)) return;
    this.clearMarksOnly();
    this.state.reset();
    this.show(this.t('已替换 {n} 处', { n: count }));
  }

  // matchBracket moves the caret to the bracket matching the one at (or just before) the caret.
  async matchBracket() {
    const view = this.view;
    const doc = view.state.doc;
    const text = docText(doc);
    const head = view.state.selection.main.head;
    const result = await this.ctx.call('folvia.matchBracket', { text, offset: this.state.byteOf(text, head) }, { flush: false });
    if (!result) return;
    const target = bracketTarget(this.state, text, result.answer);
    if (target < 0) return this.ctx.notify(this.t('没有匹配的括号'), true);
    if (view.state.doc !== doc) return;
    view.dispatch({ selection: { anchor: target }, scrollIntoView: true });
  }
}
