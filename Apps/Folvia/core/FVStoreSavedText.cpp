// Recording and comparing the text a tab's file holds. See FVStoreSavedText.h.
#include "Apps/Folvia/core/FVStoreSavedText.h"

#include <cstring>

#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreLoad.h"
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

// IsSavedText tells whether |tab|'s content is the recorded text: compared with the text itself while it is
// held, else by the length and the checksum, which rule out almost every other text at once, and the digest,
// computed only for a text that passes both.
bool IsSavedText(const FVTab &tab, const FVSavedText &saved) {
    const VStringA &text = tab.content;
    if (text.GetLength() != saved.length)
        return false;
    if (!saved.text.IsNull())
        return text.CStr() == saved.text.CStr() ||
               memcmp(text.CStr(), saved.text.CStr(), static_cast<size_t>(text.GetLength())) == 0;
    if (FVStore::ContentSum(text) != saved.sum)
        return false;
    uint8_t digest[kVSha256DigestLength];
    VSha256(text.CStr(), text.GetLength(), digest);
    return memcmp(digest, saved.digest, sizeof digest) == 0;
}

// MakeSavedSums gives |saved| the checksum and digest of |text|, its text. The digest of the file's bytes is
// taken where they are that very text (the same block), so that one hash serves both.
void MakeSavedSums(FVTab &tab, FVSavedText &saved, const VStringA &text) {
    saved.sum = FVStore::ContentSum(text);
    if (text.GetLength() > 0 && tab.disk_text.CStr() == text.CStr() &&
        tab.disk_text.GetLength() == text.GetLength())
        memcpy(saved.digest, FVStore::DiskSum(tab), sizeof saved.digest);
    else
        VSha256(text.CStr(), text.GetLength(), saved.digest);
}

} // namespace

namespace FVStore {

void NoteSavedText(FVTab &tab) {
    AssertLockHeldFor(tab);
    FVSavedText saved;
    if (HasSavedText(tab)) {
        const VStringA text = tab.file_path.IsEmpty() ? VStringA() : tab.content;
        saved.known = 1;
        saved.length = text.GetLength();
        // An empty text is summed at once, for nothing; any other is held, free while the content is it.
        if (text.GetLength() > 0)
            saved.text = text;
        else
            MakeSavedSums(tab, saved, text);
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

void LetGoOldTexts(FVTab &tab) {
    AssertLockHeldFor(tab);
    FVSavedText &saved = tab.saved;
    if (!saved.text.IsNull() && saved.text.CStr() != tab.content.CStr()) {
        const VStringA text = saved.text;
        MakeSavedSums(tab, saved, text);
        saved.text.Release();
    }
    LetGoDiskText(tab);
}

} // namespace FVStore
