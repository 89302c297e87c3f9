// The gui tests' window into the page. The program adds this script after the page's own only when a test
// starts it so; it prints the page's state as one "FVTEST {json}" console line whenever the state changes, with
// the centres of the controls a test clicks (in page pixels), so a test acts as a user would (xdotool keys and
// clicks) and reads what the page shows.
(function () {
  'use strict';
  let last = '';
  const kFullText = 65536; // documents up to this length are sent whole; longer ones by length and hash

  function fnv1a(text) {
    let h = 0x811c9dc5;
    for (let i = 0; i < text.length; i++) {
      h ^= text.charCodeAt(i);
      h = Math.imul(h, 0x01000193) >>> 0;
    }
    return h.toString(16);
  }

  function centre(el) {
    const r = el.getBoundingClientRect();
    if (!r.width || !r.height) return null;
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  }

  function rect(el) {
    const r = el.getBoundingClientRect();
    return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
  }

  // visibleLines returns the first and last line (from 1) the editor shows.
  function visibleLines(view) {
    const scroller = view.scrollDOM;
    const at = (y) => view.state.doc.lineAt(view.lineBlockAtHeight(Math.max(0, y)).from).number;
    return [at(scroller.scrollTop), at(scroller.scrollTop + scroller.clientHeight - 1)];
  }

  function targets() {
    const out = {};
    const add = (key, el) => {
      const c = centre(el);
      if (c && !(key in out)) out[key] = c;
    };
    for (const el of document.querySelectorAll('[data-menu].fv-menu-title')) add('menu:' + el.dataset.menu, el);
    for (const el of document.querySelectorAll('.fv-menu [data-item]')) add('item:' + el.dataset.item, el);
    for (const el of document.querySelectorAll('[data-action]')) add('action:' + el.dataset.action, el);
    for (const el of document.querySelectorAll('[data-status]')) add('status:' + el.dataset.status, el);
    for (const el of document.querySelectorAll('.fv-tab[data-tab-id]')) add('tab:' + el.dataset.tabId, el);
    document.querySelectorAll('.fv-big-hit').forEach((el, i) => add('hit:' + i, el));
    document.querySelectorAll('.fv-big-bar input').forEach((el, i) => add('bigInput:' + i, el));
    // The first lines' start and end, where a test clicks to place cursors.
    const view = window.__folviaPage && window.__folviaPage.ui.view;
    if (view) {
      const doc = view.state.doc;
      for (let n = 1; n <= Math.min(doc.lines, 20); n++) {
        const line = doc.line(n);
        const start = view.coordsAtPos(line.from);
        const end = view.coordsAtPos(line.to);
        if (start) out['line:' + n] = [Math.round(start.left + 1), Math.round((start.top + start.bottom) / 2)];
        if (end) out['lineEnd:' + n] = [Math.round(end.left + 1), Math.round((end.top + end.bottom) / 2)];
      }
    }
    const content = document.querySelector('.cm-content');
    if (content) add('editor', content);
    const dialogButtons = document.querySelectorAll('.fv-dialog button');
    dialogButtons.forEach((el) => add('dialog:' + el.textContent, el));
    document.querySelectorAll('.fv-dialog input').forEach((el, i) => add('dialogInput:' + i, el));
    for (const el of document.querySelectorAll('[data-field]')) add('field:' + el.dataset.field, el);
    for (const el of document.querySelectorAll('.fv-tree-item[data-rel]')) add('tree:' + el.dataset.rel, el);
    document.querySelectorAll('.fv-files-hit').forEach((el, i) => add('fileHit:' + i, el));
    document.querySelectorAll('.fv-quick-item').forEach((el, i) => add('quick:' + i, el));
    document.querySelectorAll('.fv-menu .fv-menu-item').forEach((el) => {
      const label = el.querySelector('.fv-menu-label');
      if (label) add('menuText:' + label.textContent, el);
    });
    return out;
  }

  // panels returns what the find bar, the result pane, the gutter and the side bar show.
  function panels(page) {
    const ui = page.ui;
    if (!ui.find) return null;
    const state = ui.view.state;
    const bookmarks = page.bookmarkLines ? page.bookmarkLines(state) : [];
    const pane = ui.pane.el;
    return {
      find: {
        open: !ui.find.el.hidden,
        query: ui.find.query.value,
        replacement: ui.find.replacement.value,
        total: ui.find.state.total,
        count: ui.find.state.count,
        ranges: ui.find.state.ranges.slice(0, 600).map((r) => [r.from, r.to]),
        marks: document.querySelectorAll('.cm-fv-hit').length,
        message: ui.find.message,
        error: ui.find.isError,
      },
      pane: pane.hidden ? null : { kind: ui.pane.kind, text: pane.textContent.slice(0, 20000) },
      bookmarks,
      sidebar: ui.workspace.el.hidden ? null : [...document.querySelectorAll('.fv-tree-item[data-rel]')].map((el) => el.dataset.rel),
      macros: page.app.macros.map((m) => m.id),
      fields: Object.fromEntries([...document.querySelectorAll('input[data-field], textarea[data-field]')].map((el) => [el.dataset.field, el.type === 'checkbox' ? el.checked : el.value])),
      files: ui.files.results ? ui.files.results.matches.map((m) => [m.path, m.line]) : null,
      docMap: ui.docMap && ui.docMap.shown ? rect(ui.docMap.canvas) : null,
    };
  }

  function snapshot() {
    const page = window.__folviaPage;
    if (!page || !page.ui.view) return null;
    const { app, ui } = page;
    const state = ui.view.state;
    const doc = state.doc.toString();
    const tab = app.tabs.get(app.shownId);
    const m = tab && tab.meta;
    let marks = 0;
    const highlight = [];
    for (const el of document.querySelectorAll('.cm-content [class^="fv-"]')) {
      marks++;
      if (highlight.length < 40) highlight.push([el.className, el.textContent, centre(el), getComputedStyle(el).color]);
    }
    return {
      ready: app.ready,
      active: app.activeId,
      shown: app.shownId,
      tabs: app.order.map((id) => {
        const t = app.tabs.get(id);
        const s = t.summary || {};
        return {
          id,
          title: s.title,
          path: s.file_path,
          dirty: page.isDirty ? page.isDirty(t) : !!(s.is_dirty || t.track.unsent()),
          encrypted: s.is_encrypted,
          locked: s.is_locked,
          big: s.is_big_file,
          readOnly: s.is_read_only,
          encoding: s.encoding,
          eol: s.eol,
          lang: s.lang_id,
        };
      }),
      text: doc.length <= kFullText ? doc : null,
      textLength: doc.length,
      textHash: fnv1a(doc),
      selections: state.selection.ranges.map((r) => [r.from, r.to]),
      visibleLines: visibleLines(ui.view),
      selectedText: state.selection.ranges.map((r) => state.sliceDoc(r.from, r.to).slice(0, 400)),
      big: m && m.is_big_file ? { offset: m.big_chunk_offset, length: m.big_chunk_len, size: m.big_file_size } : null,
      search: app.bigSearch ? { total: app.bigSearch.total, truncated: app.bigSearch.truncated, lines: app.bigSearch.matches.map((h) => h.line), offsets: app.bigSearch.matches.map((h) => h.offset) } : null,
      dialog: ui.dialogRoot.hidden ? null : ui.dialogRoot.textContent,
      dialogError: (document.querySelector('.fv-dialog-error') || {}).textContent || '',
      message: ui.statusMessage.textContent,
      messageError: !!ui.statusMessage.textContent && ui.statusMessage.classList.contains('error'),
      reloadBar: !ui.reloadBar.hidden,
      reloadText: ui.reloadBar.hidden ? '' : ui.reloadBar.textContent,
      notice: ui.noticeBar && !ui.noticeBar.hidden ? ui.noticeBar.textContent : '',
      tooltip: (document.querySelector('.fv-tooltip:not([hidden])') || {}).textContent || '',
      backupBar: ui.backupBar && !ui.backupBar.hidden ? ui.backupBar.textContent : '',
      endBar: ui.endBar && !ui.endBar.hidden ? ui.endBar.textContent : '',
      // The texts of the bars and the status line that are cut off where they are shown (wider than their box).
      clipped: [...document.querySelectorAll('.fv-bar:not([hidden]) > span, .fv-status-message')].filter((el) => el.scrollWidth > el.clientWidth + 1).map((el) => el.textContent),
      // The page has looked at the shown file once (the store's comparison leaves watchKey set, null or not).
      watched: !!(tab && (tab.watch || tab.watchKey !== undefined)),
      // The page's look has found the shown file changed (the change it told stays noted until it is over).
      changeSeen: !!(tab && tab.watchKey),
      lockBar: !ui.lockBar.hidden,
      menuOpen: !!document.querySelector('body > .fv-menu'),
      menus: [...document.querySelectorAll('body > .fv-menu')].map(rect),
      // Each open menu's rows as [label, hint], outermost menu first.
      menuRows: [...document.querySelectorAll('body > .fv-menu .fv-menu-item')].map((el) => [(el.querySelector('.fv-menu-label') || {}).textContent || '', (el.querySelector('.fv-menu-hint') || {}).textContent || '']),
      // The items of the open menus shown disabled.
      disabledItems: [...document.querySelectorAll('body > .fv-menu .fv-menu-item.disabled[data-item]')].map((el) => el.dataset.item),
      statusTexts: Object.fromEntries([...document.querySelectorAll('[data-status]')].map((el) => [el.dataset.status, el.textContent])),
      // The first line's height as the editor counts it (gutter rows follow it) and as drawn.
      lineHeights: document.querySelector('.cm-line') ? [ui.view.lineBlockAt(0).height, document.querySelector('.cm-line').getBoundingClientRect().height] : null,
      tabStrip: ui.tabs ? [...rect(ui.tabs), ui.tabs.scrollLeft, ui.tabs.scrollWidth] : null,
      marks,
      highlight,
      focused: document.activeElement ? document.activeElement.className : '',
      // The gutter's number of the caret's line, the maximise button's tooltip, the current find hit and the
      // colours of the current and the other hits.
      gutterActive: (document.querySelector('.cm-activeLineGutter') || {}).textContent || '',
      maxTitle: (document.querySelector('[data-action="max"]') || {}).title || '',
      currentHits: [...document.querySelectorAll('.cm-fv-hit-current')].map((el) => el.textContent),
      hitColours: [document.querySelector('.cm-fv-hit-current'), document.querySelector('.cm-fv-hit:not(.cm-fv-hit-current)')].map((el) => (el ? getComputedStyle(el).backgroundColor : '')),
      tabFolders: [...document.querySelectorAll('.fv-tab')].map((el) => (el.querySelector('.fv-tab-folder') || {}).textContent || ''),
      // Whether the redaction preview's Apply button is the element drawn at its centre (in view, not scrolled
      // away under the pane's edge).
      applyInView: (() => {
        const el = document.querySelector('[data-action="redactApply"]');
        const c = el && centre(el);
        const top = c && document.elementFromPoint(c[0], c[1]);
        return !!(top && el.contains(top));
      })(),
      // The label of a focused button (the one Enter presses).
      focusedLabel: document.activeElement && document.activeElement.tagName === 'BUTTON' ? document.activeElement.textContent : '',
      panels: panels(page),
      targets: targets(),
    };
  }

  function tick() {
    let text;
    try {
      text = JSON.stringify(snapshot());
    } catch (error) {
      text = JSON.stringify({ driverError: String(error) });
    }
    if (text !== last) {
      last = text;
      console.log('FVTEST ' + text);
    }
  }
  setInterval(tick, 100);
})();
