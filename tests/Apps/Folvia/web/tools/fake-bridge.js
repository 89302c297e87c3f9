// A stand-in for the host's bridge, for looking at the page in a plain browser or web view without the native
// program: it defines window.velora as the host's bootstrap does (invoke, on, __h) and answers the editor's
// methods from a small in-memory store. Test and development use only; never part of the built page.
(function () {
  'use strict';
  const delay = Number(new URLSearchParams(location.search).get('delay') || 0);
  const kw = /\b(int|return|const|auto|void|class|struct|namespace|if|else|for|while|include|using|template|typename|static|uint64_t|uint32_t|uint8_t|size_t|bool|char)\b/g;
  const esc = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  function highlight(text, lang) {
    if (lang !== 'cpp' && lang !== 'c') return esc(text);
    let out = '';
    for (const line of text.split('\n')) {
      if (out) out += '\n';
      if (/^\s*#/.test(line)) { out += '<span class="fv-pre">' + esc(line) + '</span>'; continue; }
      const c = line.indexOf('//');
      const code = c >= 0 ? line.slice(0, c) : line;
      let last = 0;
      let piece = '';
      code.replace(/"[^"]*"|\b\d+\b|\b[A-Za-z_]\w*(?=\()|\b[A-Za-z_]\w*\b/g, (m, at) => {
        let cls = '';
        if (m[0] === '"') cls = 'fv-str';
        else if (/^\d/.test(m)) cls = 'fv-num';
        else if (kw.test(m)) cls = /^(int|void|auto|bool|char|uint\w*|size_t)$/.test(m) ? 'fv-type' : 'fv-kw';
        else if (code[at + m.length] === '(') cls = 'fv-fn';
        kw.lastIndex = 0;
        piece += esc(code.slice(last, at)) + (cls ? '<span class="' + cls + '">' + esc(m) + '</span>' : esc(m));
        last = at + m.length;
      });
      piece += esc(code.slice(last));
      if (c >= 0) piece += '<span class="fv-cmt">' + esc(line.slice(c)) + '</span>';
      out += piece;
    }
    return out;
  }
  // sum stands in for the store's checksum of a text (any value that names the text will do here).
  function sum(text) {
    let h = 0x811c9dc5;
    for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193) >>> 0;
    return h;
  }
  let seq = 1000;
  const store = {
    config: { theme: 'dark', lang: 'auto', font_size: 14, tab_size: 4, insert_spaces: true, word_wrap: false, show_whitespace: false, show_eol: false, show_line_numbers: true, show_minimap: false, show_function_list: false, show_workspace_sidebar: true, auto_save_session: true, default_encoding: 'UTF-8', default_eol: 'LF', active_workspace_dir: '' },
    tabs: [],
    active: '',
    recent: ['/home/user/notes.md', '/home/user/src/engine.cpp'],
    files: {},
  };
  function newTab(title, content, lang, extra) {
    const tab = Object.assign({ id: 'tab_' + ++seq, title: title || String(seq - 1000), file_path: '', lang_id: lang || 'plaintext', encoding: 'UTF-8', eol: 'LF', is_dirty: false, is_pinned: false, is_read_only: false, is_big_file: false, big_file_size: 0, big_chunk_offset: 0, big_chunk_len: 0, is_encrypted: false, is_locked: false, cursor_line: 1, cursor_col: 1, content: content || '' }, extra || {});
    store.tabs.push(tab);
    store.active = tab.id;
    return tab;
  }
  const find = (id) => store.tabs.find((t) => t.id === (id || store.active));
  function summary(t) {
    const s = Object.assign({}, t);
    delete s.content;
    s.lang_name = t.lang_id;
    s.bookmark_count = 0;
    s.lines = t.content.split('\n').length;
    s.bytes = t.content.length;
    s.chars = t.content.length;
    return s;
  }
  function payload(t) {
    if (!t) return {};
    const large = t.is_big_file || t.content.length > 524288;
    const p = summary(t);
    p.large_file = large;
    p.content = t.content;
    p.content_sum = sum(t.content);
    p.highlighted_html = large || t.is_locked ? '' : highlight(t.content, t.lang_id);
    p.bookmarks = [];
    p.symbols = [];
    p.folds = [];
    const stack = [];
    t.content.split('\n').forEach((line, i) => {
      for (const ch of line) {
        if (ch === '{') stack.push(i + 1);
        else if (ch === '}' && stack.length) { const s = stack.pop(); if (s < i + 1) p.folds.push({ startLine: s, endLine: i + 1, start_line: s, end_line: i + 1, level: stack.length, summary: '' }); }
      }
    });
    p.stats = { bytes: t.content.length, chars: t.content.length, lines: p.lines, non_empty_lines: 0, words: 0, cjk_chars: 0, selection_bytes: 0 };
    return p;
  }
  const session = () => ({ active_tab_id: store.active, tabs: store.tabs.map(summary), active_tab: payload(find()) });
  const methods = {
    'win.chrome': () => ({ native: false }),
    'win.ready': () => true, 'win.drag': () => true, 'win.min': () => true, 'win.max': () => true, 'win.close': () => true, 'win.resize': () => true,
    'app.i18n': () => ({ lang: store.config.lang, eff: store.config.lang === 'en' ? 'en' : 'zh', dict: {} }),
    'app.setLang': (a) => { store.config.lang = a.lang || 'auto'; return methods['app.i18n'](); },
    'folvia.state': () => ({ app: 'Penmora', displayName: '墨舟', version: '1.0.12', lang: store.config.lang, initialViewMode: '', dataDir: '/tmp', sampleWorkspaceDir: '/tmp/s', config: store.config, session: session(), languages: [['plaintext', 'Plain Text'], ['cpp', 'C++'], ['c', 'C'], ['markdown', 'Markdown'], ['json', 'JSON'], ['log', 'Log']].map(([id, name]) => ({ id, name, lineComment: '', blockStart: '', blockEnd: '', extensions: '' })), encodings: ['UTF-8', 'UTF-8-BOM', 'UTF-16LE', 'UTF-16BE', 'GBK', 'Big5', 'Shift-JIS', 'ISO-8859-1'].map((id) => ({ id, name: id })), workspace: null, recentFiles: store.recent, macros: [] }),
    'folvia.newTab': (a) => { const t = newTab(a.title, a.content, a.langId); return { ok: true, tabId: t.id, session: session() }; },
    'folvia.openFile': (a) => { const f = store.files[a.path]; if (!f) return { ok: false, tabId: '', error: 'File does not exist', session: session(), recentFiles: store.recent }; const t = newTab(a.path.split('/').pop(), f.content, f.lang, Object.assign({ file_path: a.path }, f.extra || {})); return { ok: true, tabId: t.id, session: session(), recentFiles: store.recent }; },
    'folvia.pickAndOpenFile': () => ({ cancelled: true }),
    'folvia.updateContent': (a) => { const t = find(a.tabId); if (!t || t.is_read_only) return { ok: false, tab: payload(t), tabs: store.tabs.map(summary) }; if (t.content !== a.content) { t.content = a.content; t.is_dirty = true; } return { ok: true, sum: sum(t.content), tab: payload(t), tabs: store.tabs.map(summary) }; },
    'folvia.applyEdits': (a) => {
      const t = find(a.tabId);
      if (!t || t.is_read_only) return { ok: false, stale: false, tabs: store.tabs.map(summary) };
      if (t.content.length !== a.baseUnits || sum(t.content) !== a.baseSum) return { ok: false, stale: true, tabs: store.tabs.map(summary) };
      let out = '';
      let at = 0;
      for (const [from, to, text] of a.edits) { out += t.content.slice(at, from) + text; at = to; }
      t.content = out + t.content.slice(at);
      if (a.edits.length) t.is_dirty = true;
      return { ok: true, stale: false, sum: sum(t.content), tabs: store.tabs.map(summary) };
    },
    'folvia.getTabContent': (a) => ({ ok: true, tab: payload(find(a.tabId) || find()) }),
    'folvia.activateTab': (a) => { const t = store.tabs.find((x) => x.id === a.tabId); if (t) store.active = t.id; return { ok: !!t, session: session() }; },
    'folvia.closeTab': (a) => { const t = find(a.tabId); store.tabs = store.tabs.filter((x) => x !== t); if (!store.tabs.length) newTab(); if (!find()) store.active = store.tabs[0].id; return { ok: !!t, session: session() }; },
    'folvia.saveTab': (a) => { const t = find(a.tabId); if (!t.file_path) return { cancelled: true }; t.is_dirty = false; return { ok: true, session: session(), recentFiles: store.recent, workspace: null }; },
    'folvia.setLanguage': (a) => { const t = find(a.tabId); t.lang_id = a.langId || 'plaintext'; return { ok: true, session: session() }; },
    'folvia.convertEncoding': (a) => { const t = find(a.tabId); t.encoding = a.encoding; t.is_dirty = true; return { ok: true, session: session() }; },
    'folvia.convertEol': (a) => { const t = find(a.tabId); t.eol = a.eol; t.is_dirty = true; return { ok: true, session: session() }; },
    'folvia.saveConfig': (a) => { const map = { fontSize: 'font_size', tabSize: 'tab_size', wordWrap: 'word_wrap', showWhitespace: 'show_whitespace', showEol: 'show_eol', showLineNumbers: 'show_line_numbers', showMinimap: 'show_minimap', showWorkspaceSidebar: 'show_workspace_sidebar', theme: 'theme', lang: 'lang' }; for (const k of Object.keys(a)) if (map[k]) store.config[map[k]] = a[k]; return { ok: true, config: store.config }; },
    'folvia.checkFileModified': () => ({ ok: true, exists: true, mtime: 1, size: 1 }),
    'folvia.setTopMost': (a) => ({ ok: true, topMost: !!a.topMost }),
    'folvia.bigFileLoadChunk': (a) => { const t = find(a.tabId); t.big_chunk_offset = Math.max(0, Math.min(a.offset, t.big_file_size - 262144)); return { ok: true, session: session() }; },
  };
  const handlers = Object.create(null);
  window.__fakeStore = store;
  window.__fakeNewTab = newTab;
  window.velora = {
    __h: handlers,
    invoke(name, args) {
      const text = JSON.stringify({ t: 'req', id: 0, m: name, a: args || {} });
      return new Promise((resolve, reject) => {
        setTimeout(() => {
          const a = JSON.parse(text).a;
          const fn = methods[name];
          if (!fn) { const e = new Error('no such method'); e.code = 'ENOMETHOD'; reject(e); return; }
          resolve(JSON.parse(JSON.stringify(fn(a))));
        }, delay);
      });
    },
    on(name, handler) { (handlers[name] || (handlers[name] = [])).push(handler); return window.velora; },
  };
})();
