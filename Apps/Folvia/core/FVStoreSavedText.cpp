// Recording and comparing the text a tab's file holds. See FVStoreSavedText.h.
#include "Apps/Folvia/core/FVStoreSavedText.h"

#include <cstring>

#include "Apps/Folvia/core/FVStore.h"
#include "velora/VClasses/Crypto/Symmetric/VSha256.h"

static_assert(sizeof(FVSavedText::digest) == kVSha256DigestLength, "the saved text's digest is a SHA-256");

namespace {

// HasSavedText tells whether |tab| is a kind of document whose file text is recorded at all.
bool HasSavedText(const FVTab &tab) {
    return !tab.is_big_file && !tab.is_encrypted && !tab.is_binary;
}

// SameWriteForm tells whether a save of |tab| would write its text as the recorded one was written.
bool SameWriteForm(const FVTab &tab, const FVSavedText &saved) {
    return tab.encoding == saved.encoding && tab.eol == saved.eol &&
           tab.utf16_without_mark == saved.utf16_without_mark;
}

// IsSavedText tells whether |tab|'s content is the recorded text. The length and the checksum rule out
// almost every other text at once; the digest is computed only for a text that passes both.
bool IsSavedText(const FVTab &tab, const FVSavedText &saved) {
    const VStringA &text = tab.content;
    if (text.GetLength() != saved.length || FVStore::ContentSum(text) != saved.sum)
        return false;
    uint8_t digest[kVSha256DigestLength];
    VSha256(text.CStr(), text.GetLength(), digest);
    return memcmp(digest, saved.digest, sizeof digest) == 0;
}

} // namespace

namespace FVStore {

void NoteSavedText(FVTab &tab, const uint8_t *contentDigest) {
    AssertLockHeldFor(tab);
    FVSavedText saved;
    if (HasSavedText(tab)) {
        const VStringA text = tab.file_path.IsEmpty() ? VStringA() : tab.content;
        saved.known = 1;
        saved.length = text.GetLength();
        saved.sum = ContentSum(text);
        if (contentDigest && !tab.file_path.IsEmpty())
            memcpy(saved.digest, contentDigest, sizeof saved.digest);
        else
            VSha256(text.CStr(), text.GetLength(), saved.digest);
        saved.encoding = tab.encoding;
        saved.utf16_without_mark = tab.utf16_without_mark;
        saved.eol = tab.eol;
    }
    tab.saved = saved;
}

void FollowSavedText(FVTab &tab) {
    AssertLockHeldFor(tab);
    const FVSavedText &saved = tab.saved;
    const bool clean = saved.known && HasSavedText(tab) && !tab.disk_gone && SameWriteForm(tab, saved) &&
                       IsSavedText(tab, saved);
    tab.is_dirty = clean ? 0 : 1;
}

} // namespace FVStore
