// The reload copies of the store's documents, in its backup folder (FVStoreCopies.h).
#include "Apps/Folvia/core/FVStoreCopies.h"

#include <cerrno>
#include <cstring>

#include "Apps/Folvia/core/FVKeptCopies.h"
#include "Apps/Folvia/core/FVStore.h"
#include "velora/VClasses/Base/VDirWalker.h"
#include "velora/VClasses/Base/VGrowArray.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VClasses/Base/VRandom.h"

namespace {

// kReloadKeptSuffix names the copy of a tab's unsaved text that a reload kept in the backup folder.
constexpr const char *kReloadKeptSuffix = ".before-reload";
// kCopyRecordSuffix names, beside a copy, the record of the file it belongs to.
constexpr const char *kCopyRecordSuffix = ".from";

// BackupFolderFile returns the path of the file |name| + |suffix| in the store's backup folder.
VStringA BackupFolderFile(const VStringA &name, const char *suffix) {
    return FVBackupFolderFile(FVStore::State().backup_dir, name, suffix);
}

} // namespace

namespace {

// ReloadCopy is one reload copy of a document found in the backup folder.
struct ReloadCopy {
    VStringA copy;       // the copy
    uint64_t serial = 0; // its place among the document's copies: later copies have larger numbers
};

// kReloadCopiesListed bounds how many reload copies of one document a listing gathers: far more than the
// bound kept per document, so that copies left by older builds or other runs are still all found.
constexpr int32_t kReloadCopiesListed = 1 << 16;

// ReloadCopyList gathers the reload copies whose record names |path|, or (when |owner| is not empty) whose
// record names |owner| as the tab and run that made them.
struct ReloadCopyList {
    VStringA path;
    VStringA owner;
    VGrowArray<ReloadCopy> items{kReloadCopiesListed};
};

// EndsWith tells whether |text| ends with |suffix|.
bool EndsWith(const char *text, const char *suffix) {
    const size_t length = strlen(text);
    const size_t tail = strlen(suffix);
    return length >= tail && memcmp(text + length - tail, suffix, tail) == 0;
}

// CollectReloadCopy is the walker's callback: it takes every record of a reload copy that names the list's
// document. A record whose copy is gone (deleted by the user) goes too.
bool CollectReloadCopy(const VDirEntry *entry, void *user) {
    ReloadCopyList *list = static_cast<ReloadCopyList *>(user);
    if (!entry->isRegular || !EndsWith(entry->name, ".before-reload.from"))
        return true;
    const VStringA record(entry->path);
    VStringA text;
    if (!FVReadCopyRecord(record, &text))
        return true;
    // The record's lines: the document's path, the serial, the tab and run that made the copy.
    const char *serial = strchr(text.CStr(), '\n');
    const char *owner = serial ? strchr(serial + 1, '\n') : nullptr;
    if (!serial || !owner)
        return true;
    ++serial;
    ++owner;
    const char *ownerEnd = strchr(owner, '\n');
    const int ownerLength = ownerEnd ? static_cast<int>(ownerEnd - owner) : static_cast<int>(strlen(owner));
    const bool byPath = !list->path.IsEmpty() &&
                        static_cast<int>(serial - 1 - text.CStr()) == list->path.GetLength() &&
                        memcmp(text.CStr(), list->path.CStr(), list->path.GetLength()) == 0;
    const bool byOwner = !list->owner.IsEmpty() && ownerLength == list->owner.GetLength() &&
                         memcmp(owner, list->owner.CStr(), ownerLength) == 0;
    if (!byPath && !byOwner)
        return true;
    ReloadCopy item;
    item.copy = VStringA(record.CStr(), record.GetLength() - static_cast<int>(strlen(kCopyRecordSuffix)));
    if (!FVBackupFileExists(item.copy)) {
        VDeleteFile(record);
        return true;
    }
    FVReadRecordNumber(&serial, &item.serial);
    return list->items.Append(static_cast<ReloadCopy &&>(item));
}

// RunMark returns the mark of this run of the program that reload copies' records carry beside the tab id:
// random, made once, so that a copy a tab made in this run is known as that tab's also after the tab took
// another file's name (Save As), while a tab of a later run that gets the same id is not taken for its maker.
// Empty when no random bytes could be had: copies are then known by their document's path alone.
const VStringA &RunMark() {
    static VStringA mark;
    static bool made = false;
    if (!made) {
        made = true;
        uint8_t bytes[8];
        if (VRandomBytes(bytes, sizeof bytes)) {
            static const char kHex[] = "0123456789abcdef";
            char hex[17];
            for (int i = 0; i < 8; ++i) {
                hex[2 * i] = kHex[bytes[i] >> 4];
                hex[2 * i + 1] = kHex[bytes[i] & 15];
            }
            hex[16] = 0;
            mark = VStringA(hex);
        }
    }
    return mark;
}

// OwnerOf returns the owner line of the copies |tab| makes in this run: its id and the run's mark; empty
// without a mark.
VStringA OwnerOf(const FVTab &tab) {
    if (RunMark().IsEmpty())
        return VStringA();
    VStringA owner = tab.id;
    owner += " ";
    owner += RunMark();
    return owner;
}

// ListReloadCopies fills |list| with the reload copies of the document |path| and, when |owner| is not
// empty, those |owner| made.
void ListReloadCopies(const VStringA &path, const VStringA &owner, ReloadCopyList *list) {
    list->path = path;
    list->owner = owner;
    VDirWalker walker;
    walker.SetMaxDepth(1);
    walker.Walk(FVStore::State().backup_dir.CStr(), CollectReloadCopy, list);
}

} // namespace

namespace FVStore {

VStringA KeptCopyPath(const VStringA &filePath) {
    return FVKeptCopyPath(State().backup_dir, filePath);
}

VStringA ReloadCopyPath(const FVTab &tab) {
    if (tab.is_encrypted || tab.is_big_file)
        return VStringA();
    VStringA path = BackupFolderFile(tab.id, kReloadKeptSuffix);
    for (uint32_t n = 2; FVBackupFileExists(path) || FVBackupFileExists(FVCopyRecordOf(path)); ++n) {
        VStringA numbered = tab.id;
        numbered += "-";
        numbered += VStringA::FromUInt64(n);
        path = BackupFolderFile(numbered, kReloadKeptSuffix);
    }
    return path;
}

bool KeepReloadCopy(const FVTab &tab, const VStringA &copy) {
    ReloadCopyList list;
    ListReloadCopies(tab.file_path, VStringA(), &list);
    uint64_t serial = 0;
    for (int32_t i = 0; i < list.items.Count(); ++i) {
        if (list.items[i].serial > serial)
            serial = list.items[i].serial;
    }
    VStringA record = tab.file_path;
    record += "\n";
    record += VStringA::FromUInt64(serial + 1);
    record += "\n";
    record += OwnerOf(tab);
    record += "\n";
    if (!FVWritePrivateCopy(FVCopyRecordOf(copy), record.CStr(), record.GetLength()))
        return false;
    if (FVWritePrivateCopy(copy, tab.content.CStr(), tab.content.GetLength()))
        return true;
    const int reason = errno;
    VDeleteFile(FVCopyRecordOf(copy));
    errno = reason;
    return false;
}

void DropReloadCopy(const VStringA &copy) {
    if (copy.IsEmpty())
        return;
    VDeleteFile(copy);
    VDeleteFile(FVCopyRecordOf(copy));
}

void BoundReloadCopies(const VStringA &path, const VStringA &newest) {
    AssertLockHeld();
    ReloadCopyList list;
    ListReloadCopies(path, VStringA(), &list);
    // The oldest go first: repeatedly the copy with the smallest number, until the bound holds.
    for (int32_t over = list.items.Count() - kFVReloadCopiesPerFile; over > 0; --over) {
        int32_t oldest = -1;
        for (int32_t i = 0; i < list.items.Count(); ++i) {
            const ReloadCopy &item = list.items[i];
            if (item.copy.IsEmpty() || item.copy.Equals(newest))
                continue;
            if (oldest < 0 || item.serial < list.items[oldest].serial)
                oldest = i;
        }
        if (oldest < 0)
            return;
        DropReloadCopy(list.items[oldest].copy);
        list.items[oldest].copy.Release();
    }
}

void DropReloadCopies(FVTab &tab, const VStringA &otherPath) {
    AssertLockHeld();
    const VStringA paths[2] = {tab.file_path, otherPath};
    const VStringA owners[2] = {OwnerOf(tab), VStringA()};
    for (int i = 0; i < 2; ++i) {
        if (paths[i].IsEmpty() && owners[i].IsEmpty())
            continue;
        ReloadCopyList list;
        ListReloadCopies(paths[i], owners[i], &list);
        for (int32_t k = 0; k < list.items.Count(); ++k)
            DropReloadCopy(list.items[k].copy);
    }
    if (!tab.reload_kept.IsEmpty())
        DropReloadCopy(tab.reload_kept);
    tab.reload_kept.Release();
}

} // namespace FVStore
