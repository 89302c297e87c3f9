// The editing surface: CodeMirror extensions for one tab's state. Each tab has its own EditorState (own undo
// history); the native highlighter's colours and the native fold ranges are kept in state fields as ranges on
// the document, mapped through every edit until the next answer replaces them.

import { EditorState, StateEffect, StateField, Compartment, EditorSelection, RangeSet, RangeValue } from '@codemirror/state';
import {
  EditorView,
  Decoration,
  WidgetType,
  ViewPlugin,
  keymap,
  lineNumbers,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  highlightWhitespace,
  drawSelection,
  dropCursor,
  rectangularSelection,
  crosshairCursor,
  gutter,
  GutterMarker,
} from '@codemirror/view';
import { defaultKeymap, history, historyKeymap, indentWithTab, invertedEffects, isolateHistory } from '@codemirror/commands';
import { codeFolding, foldGutter, foldKeymap, foldService, indentUnit } from '@codemirror/language';

// Colours.

export const setHighlight = StateEffect.define();

// highlightField holds the mark decorations of the native colours.
export const highlightField = StateField.define({
  create: () => Decoration.none,
  update(value, tr) {
    for (const effect of tr.effects) if (effect.is(setHighlight)) return effect.value;
    return tr.docChanged ? value.map(tr.changes) : value;
  },
  provide: (field) => EditorView.decorations.from(field),
});

const markCache = new Map();
function markFor(cls) {
  let mark = markCache.get(cls);
  if (!mark) {
    mark = Decoration.mark({ class: cls });
    markCache.set(cls, mark);
  }
  return mark;
}

// highlightSet turns class runs (sorted, UTF-16 offsets into a document of |length| units) into decorations.
export function highlightSet(spans, length) {
  const ranges = [];
  for (const span of spans) {
    const from = Math.max(0, span.from);
    const to = Math.min(length, span.to);
    if (to > from) ranges.push(markFor(span.cls).range(from, to));
  }
  return Decoration.set(ranges, true);
}

// Folds.

class FoldRange extends RangeValue {}
const foldValue = new FoldRange();

export const setFolds = StateEffect.define();

// foldField holds the native fold ranges: each range runs from the end of its first line to where the fold
// stops, and moves with the text.
export const foldField = StateField.define({
  create: () => RangeSet.empty,
  update(value, tr) {
    for (const effect of tr.effects) if (effect.is(setFolds)) return effect.value;
    return tr.docChanged ? value.map(tr.changes) : value;
  },
});

// foldSet builds the fold ranges of 1-based {startLine, endLine} pairs on |doc|. A block opened by a bracket
// keeps its closing line visible; a Markdown section folds through its last line.
export function foldSet(doc, lines, langId) {
  const ranges = [];
  const throughLastLine = langId === 'markdown';
  for (const { startLine, endLine } of lines) {
    if (endLine > doc.lines || startLine >= endLine) continue;
    const from = doc.line(startLine).to;
    let to;
    if (throughLastLine) {
      to = doc.line(endLine).to;
    } else {
      const last = doc.line(endLine);
      const indent = /^[ \t]*/.exec(last.text)[0].length;
      to = last.from + indent;
    }
    if (to > from) ranges.push(foldValue.range(from, to));
  }
  ranges.sort((a, b) => a.from - b.from || a.to - b.to);
  return RangeSet.of(ranges);
}

const nativeFolds = foldService.of((state, lineStart, lineEnd) => {
  let found = null;
  state.field(foldField, false)?.between(lineStart, lineEnd, (from, to) => {
    if (from >= lineStart && from <= lineEnd && (!found || to > found.to)) found = { from, to };
  });
  return found;
});

// How a save writes the tab: its encoding and line ends, {encoding, eol}. A change of them is a step of the
// undo history like an edit of the text: undoing it gives an effect back to the form it had before, which the
// page then asks the store for.

export const setWriteForm = StateEffect.define(); // {from: {encoding, eol}, to: {encoding, eol}}

const writeFormHistory = invertedEffects.of((tr) =>
  tr.effects.filter((e) => e.is(setWriteForm)).map((e) => setWriteForm.of({ from: e.value.to, to: e.value.from })),
);

// writeFormStep returns the transaction spec that records a change of the write form from |from| to |to| as
// one undo step of its own, never merged with the edits around it.
export function writeFormStep(from, to) {
  return { effects: setWriteForm.of({ from, to }), annotations: isolateHistory.of('full') };
}

// Search hits: marks on every listed hit of the last find, moved with edits until the next find replaces them.

export const setSearchHits = StateEffect.define();
const hitMark = Decoration.mark({ class: 'cm-fv-hit' });

export const searchHitField = StateField.define({
  create: () => Decoration.none,
  update(value, tr) {
    for (const effect of tr.effects) if (effect.is(setSearchHits)) return effect.value;
    return tr.docChanged ? value.map(tr.changes) : value;
  },
  provide: (field) => EditorView.decorations.from(field),
});

// The current hit (the hit the main selection covers exactly) is marked apart from the others, so that it
// stands out more than by the selection's tint under the hit colour.
const currentHitMark = Decoration.mark({ class: 'cm-fv-hit-current' });
const currentHit = EditorView.decorations.compute([searchHitField, 'selection'], (state) => {
  const main = state.selection.main;
  if (main.empty) return Decoration.none;
  let found = false;
  const hits = state.field(searchHitField, false);
  if (!hits) return Decoration.none;
  hits.between(main.from, main.to, (from, to) => {
    if (from === main.from && to === main.to) found = true;
    return !found;
  });
  return found ? Decoration.set([currentHitMark.range(main.from, main.to)]) : Decoration.none;
});

// hitSet builds the marks of sorted, non-overlapping-or-not {from, to} ranges on a document of |length| units.
export function hitSet(ranges, length) {
  const marks = [];
  for (const r of ranges) if (r.to > r.from && r.to <= length) marks.push(hitMark.range(r.from, r.to));
  return Decoration.set(marks, true);
}

// Bookmarks: the store keeps them as line numbers; the editor keeps them as positions at line starts, so they
// move with typing until the next answer brings the store's list.

class BookmarkMarker extends GutterMarker {
  toDOM() {
    const dot = document.createElement('span');
    dot.className = 'cm-fv-bookmark';
    return dot;
  }
}
const bookmarkMarker = new BookmarkMarker();

export const setBookmarks = StateEffect.define();

export const bookmarkField = StateField.define({
  create: () => RangeSet.empty,
  update(value, tr) {
    for (const effect of tr.effects) if (effect.is(setBookmarks)) return effect.value;
    return tr.docChanged ? value.map(tr.changes) : value;
  },
});

// bookmarkSet builds the markers of 1-based line numbers on |doc| (lines beyond the text are left out).
export function bookmarkSet(doc, lines) {
  const starts = [];
  for (const n of lines) if (Number.isInteger(n) && n >= 1 && n <= doc.lines) starts.push(doc.line(n).from);
  starts.sort((a, b) => a - b);
  return RangeSet.of(starts.map((from) => bookmarkMarker.range(from)));
}

// bookmarkLines returns the 1-based line numbers of the bookmarks of |state|.
export function bookmarkLines(state) {
  const lines = [];
  const set = state.field(bookmarkField, false);
  if (set) set.between(0, state.doc.length, (from) => void lines.push(state.doc.lineAt(from).number));
  return lines;
}

// bookmarkGutter shows the bookmarks; a click on a line's gutter calls onToggle(line number).
export function bookmarkGutter(onToggle) {
  return [
    bookmarkField,
    gutter({
      class: 'cm-fv-bookmarks',
      markers: (view) => view.state.field(bookmarkField),
      initialSpacer: () => bookmarkMarker,
      domEventHandlers: {
        mousedown(view, line) {
          onToggle(view.state.doc.lineAt(line.from).number);
          return true;
        },
      },
    }),
  ];
}

// Line ends shown as a small mark after each line.

class EolWidget extends WidgetType {
  toDOM() {
    const span = document.createElement('span');
    span.className = 'fv-eol-mark';
    span.textContent = '¬';
    return span;
  }
  eq() {
    return true;
  }
}
const eolWidget = Decoration.widget({ widget: new EolWidget(), side: 1 });

const showEolPlugin = ViewPlugin.fromClass(
  class {
    constructor(view) {
      this.decorations = this.build(view);
    }
    update(update) {
      if (update.docChanged || update.viewportChanged) this.decorations = this.build(update.view);
    }
    build(view) {
      const marks = [];
      for (const { from, to } of view.visibleRanges) {
        for (let pos = from; pos <= to; ) {
          const line = view.state.doc.lineAt(pos);
          if (line.number < view.state.doc.lines) marks.push(eolWidget.range(line.to));
          pos = line.to + 1;
        }
      }
      return Decoration.set(marks);
    }
  },
  { decorations: (plugin) => plugin.decorations },
);

// Next occurrence: the word at the cursor first, then each further occurrence of the main selection's text.

export function selectNextOccurrence({ state, dispatch }) {
  const ranges = state.selection.ranges;
  const main = state.selection.main;
  if (main.empty) {
    const word = state.wordAt(main.head);
    if (!word) return false;
    dispatch(state.update({ selection: state.selection.replaceRange(EditorSelection.range(word.from, word.to)), scrollIntoView: true }));
    return true;
  }
  const needle = state.sliceDoc(main.from, main.to);
  if (ranges.some((r) => state.sliceDoc(r.from, r.to) !== needle)) return false;
  const text = state.doc.toString();
  const last = ranges.reduce((a, r) => Math.max(a, r.to), 0);
  let at = text.indexOf(needle, last);
  if (at < 0) at = text.indexOf(needle);
  while (at >= 0 && ranges.some((r) => r.from === at)) {
    at = text.indexOf(needle, at + 1);
    if (at < 0 || at >= last) return false;
  }
  if (at < 0) return false;
  const selection = EditorSelection.create([...ranges, EditorSelection.range(at, at + needle.length)], ranges.length);
  dispatch(state.update({ selection, scrollIntoView: true }));
  return true;
}

// Typing on a very long line. The editor draws such a line only around the part in view, and the browser's
// own insertion at a caret beside the undrawn part is read back thousands of characters too early (with a
// stray character), so on those lines the editor inserts typed text itself.
const kLongLineChars = 10000;
const longLineTyping = EditorView.domEventHandlers({
  beforeinput(event, view) {
    if (event.inputType !== 'insertText' || event.isComposing || !event.data || view.state.readOnly) return false;
    if (view.state.doc.lineAt(view.state.selection.main.head).length < kLongLineChars) return false;
    event.preventDefault();
    view.dispatch(view.state.replaceSelection(event.data), { userEvent: 'input.type', scrollIntoView: true });
    return true;
  },
});

// The editor's look, from the page's theme variables (the page switches themes by changing the variables).
const pageTheme = EditorView.theme({
  '&': { height: '100%', backgroundColor: 'var(--bg)', color: 'var(--text)' },
  '&.cm-focused': { outline: 'none' },
  '.cm-scroller': { fontFamily: 'var(--fv-mono-font)', lineHeight: '1.5' },
  '.cm-content': { caretColor: 'var(--text)', userSelect: 'text' },
  '.cm-cursor, .cm-dropCursor': { borderLeft: '2px solid var(--accent)' },
  '.cm-gutters': { backgroundColor: 'var(--bg)', color: 'var(--gutter)', borderRight: '1px solid var(--border)' },
  '.cm-activeLine': { backgroundColor: 'var(--bg-active-line)' },
  '.cm-activeLineGutter': { backgroundColor: 'var(--bg-active-line)', color: 'var(--text)' },
  '.cm-selectionBackground, &.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground': {
    backgroundColor: 'var(--bg-selection)',
  },
  '.cm-foldPlaceholder': { backgroundColor: 'var(--bg-hover)', border: '1px solid var(--border)', color: 'var(--text-dim)' },
  '.cm-foldGutter .cm-gutterElement': { padding: '0 4px', cursor: 'pointer' },
  '.cm-highlightSpace': { backgroundImage: 'radial-gradient(circle at 50% 55%, var(--gutter) 12%, transparent 12%)' },
});

const kDefaultFontSize = 14; // pixels, until the settings say otherwise
const fontThemes = new Map(); // font size -> its theme, one per size

// fontTheme returns the editor theme of a font size. The size is a theme rather than a style of the page: a
// changed theme makes the editor measure its lines again, so the gutter follows the new line height at once.
function fontTheme(size) {
  let theme = fontThemes.get(size);
  if (!theme) {
    theme = EditorView.theme({ '&': { fontSize: `${size}px` } });
    fontThemes.set(size, theme);
  }
  return theme;
}

// Switches of the settings and of the tab, each in its own compartment so a change reconfigures only itself.
export const compartments = {
  readOnly: new Compartment(),
  wrap: new Compartment(),
  numbers: new Compartment(),
  whitespace: new Compartment(),
  eol: new Compartment(),
  indent: new Compartment(),
  font: new Compartment(),
};

// Line numbers. A large file's chunk is numbered as the file numbers its lines when the number of its first
// line is known (the field holds it); otherwise the gutter counts from 1 within the chunk.
export const setLineBase = StateEffect.define();
export const lineBaseField = StateField.define({
  create: () => 1,
  update(value, tr) {
    for (const e of tr.effects) if (e.is(setLineBase)) value = e.value;
    return value;
  },
});

function numbersExtension(show) {
  const formatNumber = (n, state) => String(n + (state.field(lineBaseField, false) || 1) - 1);
  return show ? [lineNumbers({ formatNumber }), highlightActiveLineGutter(), foldGutter()] : [foldGutter()];
}

// lineBaseEffects returns the effects that number the shown lines from |first|: the field, and a fresh
// gutter configuration so that the gutter draws its numbers again.
export function lineBaseEffects(first, showNumbers) {
  return [setLineBase.of(first), compartments.numbers.reconfigure(numbersExtension(showNumbers))];
}

// switchExtensions returns, per compartment, the extension for the options {readOnly, wordWrap, lineNumbers,
// showWhitespace, showEol, tabSize, insertSpaces, fontSize}.
export function switchExtensions(o) {
  const unit = o.insertSpaces ? ' '.repeat(Math.max(1, Math.min(16, o.tabSize || 4))) : '\t';
  return {
    readOnly: [EditorState.readOnly.of(!!o.readOnly), EditorView.editable.of(true)],
    wrap: o.wordWrap ? EditorView.lineWrapping : [],
    numbers: numbersExtension(o.lineNumbers),
    whitespace: o.showWhitespace ? highlightWhitespace() : [],
    eol: o.showEol ? showEolPlugin : [],
    indent: [EditorState.tabSize.of(o.tabSize || 4), indentUnit.of(unit)],
    font: fontTheme(o.fontSize || kDefaultFontSize),
  };
}

// reconfigureEffects returns the effects that bring a state's switches to the options.
export function reconfigureEffects(o) {
  const ext = switchExtensions(o);
  return Object.keys(compartments).map((name) => compartments[name].reconfigure(ext[name]));
}

// The editor's own keys (their names as the keymap writes them, "Mod-Shift-k"); a macro's shortcut may not be
// one of them.
export const kEditorKeymap = [{ key: 'Mod-d', run: selectNextOccurrence, preventDefault: true }, ...foldKeymap, ...historyKeymap, indentWithTab, ...defaultKeymap];

// createState makes a tab's state with |text|, the options' switches, the caret at |cursor| (an offset, or
// undefined for the start) and |extra| extensions.
export function createState(text, options, cursor, extra = []) {
  const ext = switchExtensions(options);
  return EditorState.create({
    doc: text,
    selection: Number.isInteger(cursor) ? { anchor: Math.max(0, Math.min(cursor, text.length)) } : undefined,
    extensions: [
      Object.keys(compartments).map((name) => compartments[name].of(ext[name])),
      lineBaseField,
      currentHit,
      history(),
      writeFormHistory,
      drawSelection(),
      dropCursor(),
      EditorState.allowMultipleSelections.of(true),
      rectangularSelection(),
      crosshairCursor(),
      highlightActiveLine(),
      highlightSpecialChars(),
      longLineTyping,
      codeFolding(),
      pageTheme,
      highlightField,
      searchHitField,
      foldField,
      nativeFolds,
      keymap.of(kEditorKeymap),
      extra,
    ],
  });
}
