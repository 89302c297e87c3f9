// The stale-answer guard: an answer older than the newest keystroke of a tab never replaces its text.
import test from 'node:test';
import assert from 'node:assert/strict';
import { EditClock, TextTrack } from '../../../../../Apps/Folvia/web/src/guard.js';

test('answers stamped before a later keystroke keep the typed text', () => {
  const clock = new EditClock();
  const a = new TextTrack();
  const b = new TextTrack();
  clock.noteEdit(a);
  const flushStamp = clock.stamp(); // "updateContent" for a is sent
  a.markSent(flushStamp);
  assert.equal(a.unsent(), false);
  clock.noteEdit(a); // typed while the request is in flight
  assert.equal(a.mayReplaceText(flushStamp), false);
  assert.equal(a.unsent(), true); // and it is flushed later
  // Edits of another tab do not make a's answers stale.
  const later = clock.stamp();
  clock.noteEdit(b);
  assert.equal(a.mayReplaceText(later), true);
  assert.equal(b.mayReplaceText(later), false);
  assert.equal(b.mayReplaceText(clock.stamp()), true);
});

test('settling with the store text clears the unsent state', () => {
  const clock = new EditClock();
  const t = new TextTrack();
  clock.noteEdit(t);
  clock.noteEdit(t);
  assert.equal(t.unsent(), true);
  t.markSent(1); // an older send never moves the mark back or past the newest edit
  assert.equal(t.unsent(), true);
  t.settle();
  assert.equal(t.unsent(), false);
  t.markSent(0);
  assert.equal(t.flushed, 2);
});
