// Tabs as the page holds them: each tab's editor state, its last metadata from the store, and the tracking of
// its text between editor and store. DocSync decides what a store answer may change: the text only when no
// keystroke came after the request (the stale-answer guard), colours and folds only when they describe a text
// the page can place (the editor's text, or the text last sent, mapped through the edits typed since).

import { ChangeSet, Text } from '@codemirror/state';
import { Decoration } from '@codemirror/view';
import { EditClock, TextTrack } from './guard.js';
import { parseHighlight, matchHighlight } from './highlight.js';
import { isTabPayload, foldLines } from './shapes.js';
import { codePointCount } from './offsets.js';
import { setHighlight, setFolds, highlightSet, foldSet } from './editor.js';
import { RangeSet } from '@codemirror/state';

export class TabDoc {
  constructor(id) {
    this.id = id;
    this.meta = null; // the store's fields of the tab, without its text
    this.state = null; // the editor state while the tab is not shown (the view holds the shown one)
    this.track = new TextTrack();
    this.sentDoc = null; // the text last sent to the store (a CodeMirror Text)
    this.changesSince = null; // changes from sentDoc to the editor's text
    // The store's checksum of sentDoc, once an answer said the store holds exactly it (null: not known, the
    // next flush sends the whole text), and the number of the last flush, so that only its answer sets it.
    this.storeSum = null;
    this.flushSerial = 0;
    this.unsentSince = 0; // when the oldest edit not yet sent was made (Date.now()), 0 when none waits
  }
}

// kEditsMinLength is the text length (UTF-16 units) from which edits are sent as changes: more units than the
// store's bound in bytes for colours and folds (524288), so the text is sure to get none and an answer without
// the text loses nothing; shorter texts are cheap to send whole, and their answer brings the colours.
// kMaxEdits is the most changes one request carries (the store's bound); more go as the whole text.
export const kEditsMinLength = 524289;
export const kMaxEdits = 4096;

// DocSync works through a host: {stateOf(tab), update(tab, spec), replace(tab, state), makeState(tab, text)}.
export class DocSync {
  constructor(host) {
    this.host = host;
    this.clock = new EditClock();
  }

  stamp() {
    return this.clock.stamp();
  }

  // noteTransaction records an editor transaction of |tab|.
  noteTransaction(tab, tr) {
    if (!tr.docChanged) return;
    this.clock.noteEdit(tab.track);
    if (tab.changesSince) tab.changesSince = tab.changesSince.compose(tr.changes);
  }

  // takeFlush returns the request for the tab's unsent edits, or null when there are none (|whole|: even
  // then): {method, args, serial}. A long text the store is known to hold goes as its changes
  // ("folvia.applyEdits"), anything else as the whole text ("folvia.updateContent"). The text is counted as
  // sent from here on.
  takeFlush(tab, { whole = false } = {}) {
    const state = this.host.stateOf(tab);
    if (!state || (!whole && !tab.track.unsent())) return null;
    const edits = whole ? null : editsOf(tab, state.doc);
    const stamp = this.clock.stamp();
    tab.track.markSent(stamp);
    const base = tab.sentDoc;
    const baseSum = tab.storeSum;
    tab.sentDoc = state.doc;
    tab.changesSince = ChangeSet.empty(state.doc.length);
    tab.storeSum = null;
    const serial = ++tab.flushSerial;
    const cursor = cursorOf(state);
    if (edits) return { method: 'folvia.applyEdits', serial, args: { tabId: tab.id, baseUnits: base.length, baseSum, edits, ...cursor } };
    return { method: 'folvia.updateContent', serial, args: { tabId: tab.id, content: docText(state.doc), ...cursor } };
  }

  // cursorReport returns the request that tells the store where the caret of |tab| is, for a caret moved
  // without an edit: the edits request with no edits against the text the store holds, so that only the
  // caret travels and the text stays as it is. Null while edits are unsent (their flush carries the caret) or
  // the store's text is not known (a flush is on its way, or the store has not said which text it holds).
  cursorReport(tab) {
    const state = this.host.stateOf(tab);
    if (!state || tab.track.unsent() || tab.storeSum === null || !tab.sentDoc || !tab.sentDoc.eq(state.doc)) return null;
    return { method: 'folvia.applyEdits', args: { tabId: tab.id, baseUnits: tab.sentDoc.length, baseSum: tab.storeSum, edits: [], ...cursorOf(state) } };
  }

  // noteStored records the checksum an answer gave for the text sent by the flush numbered |serial|: later
  // edits of that text may go as changes. An answer to an older flush says nothing of the text sent since.
  noteStored(tab, serial, sum) {
    if (serial === tab.flushSerial && Number.isInteger(sum) && sum >= 0) tab.storeSum = sum;
  }

  // adoptStored records that the editor's text of |tab| is what the store holds now (a tool stored it and the
  // page put the same text into the editor), so nothing of it is sent again.
  adoptStored(tab) {
    const state = this.host.stateOf(tab);
    if (!state) return;
    tab.track.settle();
    tab.sentDoc = state.doc;
    tab.changesSince = ChangeSet.empty(state.doc.length);
    tab.storeSum = null;
  }

  // applyPayload applies the store's full object of |tab| from an answer to a request stamped |stamp|. It
  // returns {ok, replaced, coloured}; ok is false (and nothing changes) for a payload of an unexpected shape.
  applyPayload(tab, payload, stamp) {
    if (!isTabPayload(payload) || payload.id !== tab.id) return { ok: false };
    const { content, highlighted_html: html, ...meta } = payload;
    tab.meta = meta;
    let state = this.host.stateOf(tab);
    let replaced = false;
    if (!state || (tab.track.mayReplaceText(stamp) && !sameText(state.doc, content))) {
      state = this.host.makeState(tab, content);
      this.host.replace(tab, state);
      tab.track.settle();
      tab.sentDoc = state.doc;
      tab.changesSince = ChangeSet.empty(state.doc.length);
      tab.storeSum = Number.isInteger(payload.content_sum) && payload.content_sum >= 0 ? payload.content_sum : null;
      replaced = true;
    }
    // Where does the store's text sit in the editor now?
    let base = null;
    let mapping = null;
    if (sameText(state.doc, content)) {
      base = state.doc;
    } else if (tab.sentDoc && tab.changesSince && sameText(tab.sentDoc, content)) {
      base = tab.sentDoc;
      mapping = tab.changesSince;
    }
    if (!base) return { ok: true, replaced, coloured: false };
    const effects = [];
    let coloured = false;
    if (!html || payload.large_file || payload.is_locked) {
      effects.push(setHighlight.of(Decoration.none));
    } else {
      const spans = matchHighlight(parseHighlight(html), content);
      if (spans) {
        let set = highlightSet(spans, base.length);
        if (mapping) set = set.map(mapping);
        effects.push(setHighlight.of(set));
        coloured = true;
      }
    }
    let folds = payload.large_file ? RangeSet.empty : foldSet(base, foldLines(payload.folds), payload.lang_id);
    if (mapping) folds = folds.map(mapping);
    effects.push(setFolds.of(folds));
    this.host.update(tab, { effects });
    return { ok: true, replaced, coloured };
  }
}

// cursorOf returns the main caret of |state| as the store counts it: {cursorLine, cursorCol}, both from 1, the
// column in code points.
function cursorOf(state) {
  const head = state.selection.main.head;
  const line = state.doc.lineAt(head);
  return { cursorLine: line.number, cursorCol: codePointCount(line.text, 0, head - line.from) + 1 };
}

// editsOf returns the changes from the text the store holds to |doc| as [[from, to, inserted], ...] in the
// stored text's units, or null when they must go as the whole text (a short text, a stored text not known, too
// many changes).
function editsOf(tab, doc) {
  if (tab.storeSum === null || !tab.sentDoc || !tab.changesSince || doc.length < kEditsMinLength) return null;
  if (tab.meta && tab.meta.is_encrypted) return null; // the store takes an encrypted text only whole
  if (tab.changesSince.length !== tab.sentDoc.length || tab.changesSince.newLength !== doc.length) return null;
  const edits = [];
  tab.changesSince.iterChanges((fromA, toA, fromB, toB, inserted) => edits.push([fromA, toA, inserted.toString()]));
  return edits.length <= kMaxEdits ? edits : null;
}

// The string of the editor text last asked for. Building the string of a large document allocates and copies
// all of it, and the find, tool and store steps of one command ask for the same text several times; one entry
// is enough for that and pins no older text (the undo history keeps many).
const lastText = { doc: null, text: '' };

// docText returns the string of the editor text |doc|, reusing the last one built for the same text.
export function docText(doc) {
  if (lastText.doc !== doc) {
    lastText.text = doc.toString();
    lastText.doc = doc;
  }
  return lastText.text;
}

// noteDocText records that |text| is the string of |doc| (a text just made from it), so docText need not
// build it.
export function noteDocText(doc, text) {
  lastText.doc = doc;
  lastText.text = text;
}

// sameText compares an editor text with a string without building the string when the lengths differ.
export function sameText(doc, text) {
  if (!(doc instanceof Text)) return false;
  return doc.length === text.length && docText(doc) === text;
}
