// The text a tab's file holds, as the store last read or wrote it (FVSavedText in FVStoreState.h): recorded
// when a tab is read from or written to its file, and compared whenever the tab's text, encoding or line
// ends change, so that the modified flag follows the text back to what the file holds (an undo to the saved
// text leaves the tab clean, also after a restart) instead of staying set from the first change on.
#pragma once

#include <cstdint>

#include "Apps/Folvia/core/FVStoreState.h"

namespace FVStore {

// FVStore::NoteSavedText records the content, encoding and line ends of |tab| as what its file holds (the
// empty text for an untitled tab, whose text is saved nowhere). Nothing is recorded (|saved| unknown) for a
// big file's chunk, an encrypted document, whose plaintext no digest may outlive, or a binary file. Lock
// held when |tab| is a slot of the store. The text is held as it is (it shares the content's block), not
// hashed: most texts are never compared with an edit of the same length.
void NoteSavedText(FVTab &tab);

// FVStore::FollowSavedText sets the tab's dirty flag after a change of its text, encoding or line ends: clear
// when they are again exactly what its file holds (as NoteSavedText recorded), set otherwise, and always set
// while the file is shown as deleted or nothing is recorded. Lock held when |tab| is a slot of the store.
void FollowSavedText(FVTab &tab);

// FVStore::LetGoOldTexts lets go of the texts |tab| holds for its file (the saved text, the text standing
// for its bytes) whose block its content no longer shares, keeping their checksum and digests instead, made
// now: an edited tab keeps one text alive, not two. Lock held when |tab| is a slot of the store.
void LetGoOldTexts(FVTab &tab);

} // namespace FVStore
