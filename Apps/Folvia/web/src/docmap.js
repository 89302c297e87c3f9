// The document map: a narrow picture of the shown document beside the editor, each line drawn as short bars
// where its text has ink (in the native highlighter's colours), with the part in view framed. A click or a drag
// on the map scrolls the editor there. It is painted into one canvas, and only while it is shown, so typing
// costs one small repaint at most every kDocMapTypingDelayMs.

import { highlightField, searchHitField } from './editor.js';
import { h } from './dom.js';

export const kDocMapLinePx = 3; // css pixels per document line (2 of ink, 1 of gap)
export const kDocMapColumnPx = 1; // css pixels per text column
const kDocMapTypingDelayMs = 120;
const kHitTickPx = 4;

// isWide tells whether code point |cp| takes two columns (CJK, Hangul, full-width forms, most emoji).
function isWide(cp) {
  return (
    (cp >= 0x1100 && cp <= 0x115f) ||
    (cp >= 0x2e80 && cp <= 0xa4cf) ||
    (cp >= 0xac00 && cp <= 0xd7a3) ||
    (cp >= 0xf900 && cp <= 0xfaff) ||
    (cp >= 0xfe30 && cp <= 0xfe4f) ||
    (cp >= 0xff00 && cp <= 0xff60) ||
    (cp >= 0xffe0 && cp <= 0xffe6) ||
    (cp >= 0x1f300 && cp <= 0x1faff) ||
    (cp >= 0x20000 && cp <= 0x3fffd)
  );
}

// lineSegments returns the inked runs of one line as [{col, len, cls}] in columns: tabs move to the next tab
// stop, wide characters take two columns, a run ends at white space or where its colour class changes, and
// nothing reaches past |maxCols|. |marks| are the line's colour ranges [{from, to, cls}] in UTF-16 offsets from
// the line start, sorted by |from|; unmarked text has the class ''.
export function lineSegments(text, tabSize, maxCols, marks = []) {
  const out = [];
  let col = 0;
  let run = null;
  let mark = 0;
  for (let i = 0; i < text.length && col < maxCols; ) {
    const cp = text.codePointAt(i);
    const units = cp > 0xffff ? 2 : 1;
    if (cp === 9) {
      col += tabSize - (col % tabSize);
      run = null;
      i++;
      continue;
    }
    if (cp === 32 || cp === 0x3000 || cp < 32) {
      col += cp === 0x3000 ? 2 : 1;
      run = null;
      i++;
      continue;
    }
    while (mark < marks.length && marks[mark].to <= i) mark++;
    const cls = mark < marks.length && marks[mark].from <= i ? marks[mark].cls : '';
    const width = Math.min(isWide(cp) ? 2 : 1, maxCols - col);
    if (run && run.cls === cls && run.col + run.len === col) run.len += width;
    else out.push((run = { col, len: width, cls }));
    col += width;
    i += units;
  }
  return out;
}

// docMapLayout places the map over a document of |lines| lines, of which |visibleLines| from the 0-based line
// |firstVisible| are in view, on a map |mapHeight| pixels tall. A document that fits is drawn from its first
// line; a longer one scrolls with the editor, so the first line drawn moves from the top to the last screenful
// as the view goes from the top to the end. It returns the first line drawn (|top|), how many lines fit
// (|capacity|) and the frame of the part in view in map pixels (|boxTop|, |boxHeight|).
export function docMapLayout({ lines, firstVisible, visibleLines, mapHeight, linePx = kDocMapLinePx }) {
  const capacity = Math.max(1, Math.floor(mapHeight / linePx));
  let top = 0;
  if (lines > capacity) {
    const scrollable = Math.max(1, lines - visibleLines);
    const ratio = Math.min(1, Math.max(0, firstVisible / scrollable));
    top = Math.floor(ratio * (lines - capacity));
  }
  const boxTop = (firstVisible - top) * linePx;
  const boxHeight = Math.max(linePx, Math.min(visibleLines, lines) * linePx);
  return { top, capacity, boxTop, boxHeight };
}

// docMapLineAt returns the 0-based document line drawn at map height |y| under |layout|, within the document.
export function docMapLineAt(layout, y, lines, linePx = kDocMapLinePx) {
  const line = layout.top + Math.floor(Math.max(0, y) / linePx);
  return Math.max(0, Math.min(lines - 1, line));
}

// marksByLine collects the colour classes of a state field's mark decorations over the lines [first, last]
// (1-based), as line-relative ranges per line number.
function marksByLine(state, field, first, last) {
  const out = new Map();
  const set = state.field(field, false);
  if (!set) return out;
  const doc = state.doc;
  const from = doc.line(first).from;
  const to = doc.line(last).to;
  set.between(from, to, (a, b, value) => {
    const cls = (value.spec && value.spec.class) || '';
    for (let n = doc.lineAt(a).number; n <= last; n++) {
      const line = doc.line(n);
      if (line.from >= b) break;
      if (!out.has(n)) out.set(n, []);
      out.get(n).push({ from: Math.max(a, line.from) - line.from, to: Math.min(b, line.to) - line.from, cls });
    }
  });
  return out;
}

export class DocMap {
  // |view| is the editor view (the same one for every tab); |onShownChange(shown)| saves the user's choice.
  constructor(view, onShownChange) {
    this.view = view;
    this.onShownChange = onShownChange;
    this.canvas = h('canvas.fv-docmap-canvas', { dataset: { docmap: 'canvas' } });
    this.el = h('div.fv-docmap', { hidden: true }, this.canvas);
    this.layout = null;
    this.frame = 0;
    this.timer = 0;
    this.colours = null;
    this.dragging = false;
    view.scrollDOM.addEventListener('scroll', () => this.schedule());
    new ResizeObserver(() => this.schedule()).observe(this.el);
    this.canvas.addEventListener('mousedown', (e) => this.press(e));
    window.addEventListener('mousemove', (e) => this.dragging && this.scrollTo(e));
    window.addEventListener('mouseup', () => (this.dragging = false));
  }

  get shown() {
    return !this.el.hidden;
  }

  // show shows or hides the map (as the settings say); themeChanged makes the next paint read the colours again.
  show(shown) {
    this.el.hidden = !shown;
    this.colours = null;
    this.schedule();
  }

  toggle() {
    this.show(!this.shown);
    this.onShownChange(this.shown);
  }

  // changed is told of each editor update: typing repaints after a short pause, anything else at the next frame.
  changed(update) {
    if (!this.shown) return;
    if (update.docChanged) {
      if (!this.timer) this.timer = setTimeout(() => ((this.timer = 0), this.schedule()), kDocMapTypingDelayMs);
      return;
    }
    if (update.viewportChanged || update.geometryChanged || update.transactions.some((tr) => tr.effects.length)) this.schedule();
  }

  schedule() {
    if (!this.shown || this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.paint();
    });
  }

  // visible returns the 0-based first line in view (with its fraction) and how many lines fit in the editor.
  visible() {
    const view = this.view;
    const scroller = view.scrollDOM;
    const lineHeight = view.defaultLineHeight || 16;
    const block = view.lineBlockAtHeight(Math.max(0, scroller.scrollTop - view.documentPadding.top));
    const doc = view.state.doc;
    const first = doc.lineAt(block.from).number - 1;
    const within = block.height > 0 ? (scroller.scrollTop - view.documentPadding.top - block.top) / block.height : 0;
    return { first: first + Math.max(0, Math.min(1, within)), count: Math.max(1, scroller.clientHeight / lineHeight) };
  }

  readColours() {
    const style = getComputedStyle(document.body);
    const v = (name) => style.getPropertyValue(name).trim() || '#888';
    const colours = { '': v('--text-dim'), box: v('--text'), hit: v('--fv-warn'), bg: v('--bg-chrome') };
    for (const cls of ['kw', 'type', 'fn', 'str', 'attr', 'num', 'cmt', 'pre', 'err', 'warn', 'info']) colours[`fv-${cls}`] = v(`--fv-${cls}`);
    return colours;
  }

  // canvasContext sizes the canvas to the map's box in device pixels and returns its context in css pixels.
  canvasContext(width, height) {
    const ratio = window.devicePixelRatio || 1;
    const canvas = this.canvas;
    if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
    }
    const g = canvas.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    return g;
  }

  paint() {
    const width = this.el.clientWidth;
    const height = this.el.clientHeight;
    if (!width || !height) return;
    if (!this.colours) this.colours = this.readColours();
    const c = this.colours;
    const g = this.canvasContext(width, height);
    g.fillStyle = c.bg;
    g.fillRect(0, 0, width, height);
    const seen = this.visible();
    const layout = docMapLayout({ lines: this.view.state.doc.lines, firstVisible: seen.first, visibleLines: seen.count, mapHeight: height });
    this.layout = layout;
    this.paintLines(g, width, layout);
    g.globalAlpha = 0.16;
    g.fillStyle = c.box;
    g.fillRect(0, layout.boxTop, width, layout.boxHeight);
    g.globalAlpha = 1;
  }

  // paintLines draws the lines the layout shows: their ink in the highlighter's colours, and a tick at the
  // right edge of each line with a search hit.
  paintLines(g, width, layout) {
    const c = this.colours;
    const state = this.view.state;
    const doc = state.doc;
    const first = layout.top + 1;
    const last = Math.min(doc.lines, layout.top + layout.capacity);
    const colours = marksByLine(state, highlightField, first, last);
    const hits = marksByLine(state, searchHitField, first, last);
    const maxCols = Math.floor((width - kHitTickPx - 2) / kDocMapColumnPx);
    for (let n = first; n <= last; n++) {
      const y = (n - first) * kDocMapLinePx;
      for (const s of lineSegments(doc.line(n).text, state.tabSize, maxCols, colours.get(n))) {
        g.fillStyle = c[s.cls] || c[''];
        g.fillRect(1 + s.col * kDocMapColumnPx, y, s.len * kDocMapColumnPx, kDocMapLinePx - 1);
      }
      if (hits.has(n)) {
        g.fillStyle = c.hit;
        g.fillRect(width - kHitTickPx, y, kHitTickPx, kDocMapLinePx - 1);
      }
    }
  }

  press(e) {
    if (e.button !== 0) return;
    e.preventDefault();
    this.dragging = true;
    this.scrollTo(e);
  }

  // scrollTo brings the line under the pointer to the middle of the editor.
  scrollTo(e) {
    if (!this.layout) return;
    const doc = this.view.state.doc;
    const y = e.clientY - this.canvas.getBoundingClientRect().top;
    const line = doc.line(docMapLineAt(this.layout, y, doc.lines) + 1);
    const scroller = this.view.scrollDOM;
    const block = this.view.lineBlockAt(line.from);
    scroller.scrollTop = Math.max(0, block.top + this.view.documentPadding.top - (scroller.clientHeight - block.height) / 2);
    this.schedule();
  }
}
