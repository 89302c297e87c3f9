// The stale-answer guard. One clock numbers every local edit of any tab; each tab remembers the number of its
// newest edit and the number whose text it last sent to the store. Every request is stamped with the clock's
// number when it is sent. An answer may replace a tab's text only when no edit of that tab came after its
// stamp: otherwise the keystrokes typed meanwhile would be lost. The answer's metadata (flags, encoding, line
// ends, language) applies either way.

export class EditClock {
  constructor() {
    this.serial = 0;
  }

  // stamp returns the number to attach to a request being sent now.
  stamp() {
    return this.serial;
  }

  // noteEdit records one local change of the tab that |track| follows.
  noteEdit(track) {
    track.lastEdit = ++this.serial;
  }
}

// TextTrack follows one tab's text between the editor and the store.
export class TextTrack {
  constructor() {
    this.lastEdit = 0; // clock number of the newest local edit
    this.flushed = 0; // clock number of the newest edit whose text was sent to the store
  }

  // unsent tells whether the editor holds edits the store has not been sent yet.
  unsent() {
    return this.lastEdit > this.flushed;
  }

  // markSent records that the text as of |stamp| is on its way to the store.
  markSent(stamp) {
    if (stamp > this.flushed) this.flushed = stamp;
  }

  // mayReplaceText tells whether an answer to a request stamped |stamp| may replace the editor's text.
  mayReplaceText(stamp) {
    return this.lastEdit <= stamp;
  }

  // settle makes the track agree with a text just taken from the store.
  settle() {
    this.flushed = this.lastEdit;
  }
}
