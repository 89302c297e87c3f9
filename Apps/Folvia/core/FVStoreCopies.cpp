// The kept copies of in-place saves and the reload copies, in the store's backup folder (FVStoreCopies.h).
#include "Apps/Folvia/core/FVStoreCopies.h"

#include <cerrno>
#include <cstring>

#include "Apps/Folvia/core/FVStore.h"
#include "velora/VClasses/Base/VAtomicWrite.h"
#include "velora/VClasses/Base/VDirWalker.h"
#include "velora/VClasses/Base/VGrowArray.h"
#include "velora/VClasses/Base/VHexDigit.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VClasses/Base/VRandom.h"
#include "velora/VClasses/Crypto/Symmetric/VSha256.h"

namespace {

// kKeptOldSuffix names the copy of a file's old bytes kept in the backup folder during an in-place save.
constexpr const char *kKeptOldSuffix = ".before-save";
// kReloadKeptSuffix names the copy of a tab's unsaved text that a reload kept in the backup folder.
constexpr const char *kReloadKeptSuffix = ".before-reload";
// kOutsideWriteSuffix names the copy of the bytes another program wrote into a file in the last moments of a
// save, which the save's rename then parted from the file's name.
constexpr const char *kOutsideWriteSuffix = ".outside-write";
// kCopyRecordSuffix names, beside a copy, the record of the file it belongs to.
constexpr const char *kCopyRecordSuffix = ".from";
// kLeftMark begins the line of a kept copy's record that tells what a failed attempt left in the file.
constexpr const char *kLeftMark = "left ";
// kNoDigest stands in that line for the digest of bytes that could not be read.
constexpr const char *kNoDigest = "-";
// kErrOldKeptIn goes before the copy of the file's contents before a failed save, in its error.
constexpr const char *kErrOldKeptIn = "; its previous contents are kept in ";
// kErrVersionsKeptAlready follows the count of a file's kept copies when no more can be made.
constexpr const char *kErrVersionsKeptAlready = " earlier versions are kept already; the file is unchanged)";
// kErrEarlierKeptIn goes before the copies of the versions before the newest one in a save's error.
constexpr const char *kErrEarlierKeptIn = "; earlier contents are kept in ";
// kRecordCap is the most of a record that is read: a path and a few numbers.
constexpr uint64_t kRecordCap = 65536;

// BackupFolderFile returns the path of the file |name| + |suffix| in the backup folder.
VStringA BackupFolderFile(const VStringA &name, const char *suffix) {
    VStringA file = name;
    file += suffix;
    return VPathNormalize(VPathJoin(FVStore::State().backup_dir, file));
}

// RecordOf returns the name of the record beside the copy |copy|.
VStringA RecordOf(const VStringA &copy) {
    VStringA record = copy;
    record += kCopyRecordSuffix;
    return record;
}

// Exists tells whether anything is at |path| (a link not followed).
bool Exists(const VStringA &path) {
    VFileStat facts;
    return VOsLStat(path.CStr(), &facts);
}

// ReadRecord reads the record |record| into |text| (NUL-terminated); false when it is missing or no regular
// file.
bool ReadRecord(const VStringA &record, VStringA *text) {
    VBuffer bytes;
    if (!FVReadRegularFile(record.CStr(), kRecordCap, &bytes))
        return false;
    *text = VStringA(reinterpret_cast<const char *>(bytes.Data()), static_cast<int>(bytes.GetSize()));
    return true;
}

// RecordNames tells whether |text|, a record, begins with the line |path|; |*rest| then points after it.
bool RecordNames(const VStringA &text, const VStringA &path, const char **rest) {
    const int length = path.GetLength();
    if (text.GetLength() <= length || memcmp(text.CStr(), path.CStr(), length) != 0 ||
        text.CStr()[length] != '\n')
        return false;
    *rest = text.CStr() + length + 1;
    return true;
}

// ReadNumber reads the decimal number at |*at| (after spaces), leaving |*at| past it; false when there is
// none.
bool ReadNumber(const char **at, uint64_t *value) {
    const char *p = *at;
    while (*p == ' ')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    uint64_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        n = n * 10 + static_cast<uint64_t>(*p - '0');
    *value = n;
    *at = p;
    return true;
}

// FactsText returns |facts| as the words "size mtime device inode".
VStringA FactsText(const FVDiskFacts &facts) {
    VStringA out = VStringA::FromUInt64(static_cast<uint64_t>(facts.size));
    out += " ";
    out += VStringA::FromUInt64(static_cast<uint64_t>(facts.mtimeNs));
    out += " ";
    out += VStringA::FromUInt64(facts.device);
    out += " ";
    out += VStringA::FromUInt64(facts.inode);
    return out;
}

// ReadFacts reads the words FactsText wrote at |*at| into |facts|; false when they are not there.
bool ReadFacts(const char **at, FVDiskFacts *facts) {
    uint64_t size = 0, mtime = 0, device = 0, inode = 0;
    if (!ReadNumber(at, &size) || !ReadNumber(at, &mtime) || !ReadNumber(at, &device) ||
        !ReadNumber(at, &inode))
        return false;
    *facts = FVDiskFacts();
    facts->known = true;
    facts->size = static_cast<int64_t>(size);
    facts->mtimeNs = static_cast<int64_t>(mtime);
    facts->device = device;
    facts->inode = inode;
    return true;
}

// DigestOf sets |sum| to the SHA-256 of |length| bytes at |data|.
void DigestOf(const void *data, int64_t length, uint8_t sum[32]) {
    VSha256(length > 0 ? data : "", length, sum);
}

// KeptCopyLeft is what a kept copy's record says a failed attempt left in the file.
struct KeptCopyLeft {
    bool known = false;  // the record has the line
    FVDiskFacts facts;   // the file's facts after the attempt
    bool summed = false; // |sum| holds the digest of its bytes
    uint8_t sum[32] = {};
};

// ReadLeft reads the "left" line of a kept copy's record from |rest| (after the path line) into |left|.
void ReadLeft(const char *rest, KeptCopyLeft *left) {
    const char *line = strstr(rest, "\n");
    if (!line)
        return;
    ++line; // past the line of the copy's own facts
    const size_t mark = strlen(kLeftMark);
    if (strncmp(line, kLeftMark, mark) != 0)
        return;
    const char *at = line + mark;
    if (!ReadFacts(&at, &left->facts))
        return;
    left->known = true;
    while (*at == ' ')
        ++at;
    for (int i = 0; i < 32; ++i) {
        const int high = VHexDigitValue(static_cast<unsigned char>(at[2 * i]));
        const int low = high < 0 ? -1 : VHexDigitValue(static_cast<unsigned char>(at[2 * i + 1]));
        if (low < 0)
            return;
        left->sum[i] = static_cast<uint8_t>(high << 4 | low);
    }
    left->summed = true;
}

// KeptCopyName returns the name of copy slot |slot| of the file |path|: the copy of FVStore::KeptCopyPath
// for slot 0, numbered from 2 for the later ones.
VStringA KeptCopyName(const VStringA &path, int32_t slot) {
    VStringA first = FVStore::KeptCopyPath(path);
    if (slot == 0)
        return first;
    VStringA name(first.CStr(), first.GetLength() - static_cast<int>(strlen(kKeptOldSuffix)));
    name += "-";
    name += VStringA::FromUInt64(static_cast<uint64_t>(slot) + 1);
    name += kKeptOldSuffix;
    return name;
}

// WritePrivate writes |length| bytes at |data| to |path| atomically, readable by this user only; false with
// errno set.
bool WritePrivate(const VStringA &path, const void *data, int64_t length) {
    errno = 0;
    return VWriteFileAtomicWithMode(path.CStr(), data, static_cast<uint32_t>(length), kVPrivateFileMode);
}

// WriteLeft rewrites the record of the newest copy of |copies| with the line of what a failed attempt left:
// |facts| and, when |sum| is not null, the digest of the bytes.
void WriteLeft(const FVKeptCopies &copies, const FVDiskFacts &facts, const uint8_t *sum) {
    if (copies.count == 0 || !facts.known)
        return;
    const VStringA record = RecordOf(copies.names[copies.count - 1]);
    VStringA text;
    const char *rest = nullptr;
    if (!ReadRecord(record, &text) || !RecordNames(text, copies.path, &rest))
        return;
    const char *end = strstr(rest, "\n");
    if (!end)
        return;
    VStringA out(text.CStr(), static_cast<int>(end + 1 - text.CStr()));
    out += kLeftMark;
    out += FactsText(facts);
    out += " ";
    if (sum) {
        static const char kHex[] = "0123456789abcdef";
        char hex[65];
        for (int i = 0; i < 32; ++i) {
            hex[2 * i] = kHex[sum[i] >> 4];
            hex[2 * i + 1] = kHex[sum[i] & 15];
        }
        hex[64] = 0;
        out += hex;
    } else {
        out += kNoDigest;
    }
    out += "\n";
    // A record that cannot be written leaves the old line, or none: the next attempt then keeps the file's
    // bytes once more.
    WritePrivate(record, out.CStr(), out.GetLength());
}

// StillAsLeft tells whether the file open as |fd| holds what |left| says a failed attempt left there.
bool StillAsLeft(const KeptCopyLeft &left, int fd) {
    FVDiskFacts now;
    if (!left.known || !FVDiskFactsOfDescriptor(fd, &now) || !FVSameDiskFacts(now, left.facts))
        return false;
    if (!FVDiskFactsRacy(left.facts))
        return true;
    if (!left.summed)
        return false;
    VBuffer bytes;
    if (!FVReadOpenFile(fd, kFVMaxWholeFileBytes, &bytes))
        return false;
    uint8_t sum[32];
    DigestOf(bytes.Data(), bytes.GetSize(), sum);
    return memcmp(sum, left.sum, sizeof sum) == 0;
}

} // namespace

void FVLookAtKeptCopies(const VStringA &path, int fd, FVKeptCopies *out) {
    *out = FVKeptCopies();
    out->path = path;
    KeptCopyLeft left;
    for (int32_t slot = 0; slot < kFVKeptCopiesPerFile; ++slot) {
        const VStringA name = KeptCopyName(path, slot);
        if (!Exists(name))
            continue;
        // A name of the row that is not this file's copy (a record of another path, or none) is never
        // replaced or deleted.
        VStringA text;
        const char *rest = nullptr;
        if (!ReadRecord(RecordOf(name), &text) || !RecordNames(text, path, &rest)) {
            out->foreign = true;
            return;
        }
        out->names[out->count++] = name;
        out->nextSlot = slot + 1;
        left = KeptCopyLeft();
        ReadLeft(rest, &left);
    }
    out->asLeft = out->count > 0 && StillAsLeft(left, fd);
}

bool FVKeepFileBytes(FVKeptCopies *copies, int fd, const FVDiskFacts &facts, VStringA *made) {
    made->Release();
    if (copies->nextSlot >= kFVKeptCopiesPerFile) {
        errno = ENOSPC;
        return false;
    }
    VBuffer old;
    errno = 0;
    if (!FVReadOpenFile(fd, kFVMaxWholeFileBytes, &old)) {
        if (errno == 0)
            errno = EIO;
        return false;
    }
    const VStringA name = KeptCopyName(copies->path, copies->nextSlot);
    const VStringA record = RecordOf(name);
    VStringA text = copies->path;
    text += "\n";
    text += FactsText(facts);
    text += "\n";
    if (!WritePrivate(record, text.CStr(), text.GetLength()))
        return false;
    if (!WritePrivate(name, old.Data(), old.GetSize())) {
        const int reason = errno;
        VDeleteFile(record);
        errno = reason;
        return false;
    }
    copies->names[copies->count++] = name;
    copies->nextSlot += 1;
    *made = name;
    return true;
}

void FVNoteKeptCopyLeft(const FVKeptCopies &copies, int fd) {
    FVDiskFacts facts;
    if (!FVDiskFactsOfDescriptor(fd, &facts))
        return;
    VBuffer bytes;
    uint8_t sum[32];
    const bool read = FVReadOpenFile(fd, kFVMaxWholeFileBytes, &bytes);
    if (read)
        DigestOf(bytes.Data(), bytes.GetSize(), sum);
    WriteLeft(copies, facts, read ? sum : nullptr);
}

void FVNoteKeptCopyLeftWritten(const FVKeptCopies &copies, const FVDiskFacts &facts, const void *data,
                               int32_t length) {
    uint8_t sum[32];
    DigestOf(data, length, sum);
    WriteLeft(copies, facts, sum);
}

VStringA FVOutsideWriteCopyPath(const VStringA &path) {
    const VStringA stem = FVStore::PathDigestName(path);
    VStringA copy = BackupFolderFile(stem, kOutsideWriteSuffix);
    for (uint32_t n = 2; Exists(copy); ++n) {
        VStringA numbered = stem;
        numbered += "-";
        numbered += VStringA::FromUInt64(n);
        copy = BackupFolderFile(numbered, kOutsideWriteSuffix);
    }
    return copy;
}

void FVDropKeptCopy(const VStringA &name) {
    if (name.IsEmpty())
        return;
    VDeleteFile(name);
    VDeleteFile(RecordOf(name));
}

void FVDropKeptCopies(const FVKeptCopies &copies) {
    for (int32_t i = 0; i < copies.count; ++i)
        FVDropKeptCopy(copies.names[i]);
}

bool FVKeptCopiesFull(const FVKeptCopies &copies) {
    return !copies.foreign && !copies.asLeft && copies.nextSlot >= kFVKeptCopiesPerFile;
}

void FVKeptCopiesFullText(const FVKeptCopies &copies, VStringA *text) {
    *text += " (";
    *text += VStringA::FromUInt64(static_cast<uint64_t>(copies.count));
    *text += kErrVersionsKeptAlready;
    FVKeptCopiesText(copies, text);
}

void FVKeptCopiesText(const FVKeptCopies &copies, VStringA *text) {
    if (copies.count == 0)
        return;
    *text += kErrOldKeptIn;
    *text += copies.names[copies.count - 1];
    for (int32_t i = copies.count - 2; i >= 0; --i) {
        *text += i == copies.count - 2 ? kErrEarlierKeptIn : ", ";
        *text += copies.names[i];
    }
}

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
    if (!ReadRecord(record, &text))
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
    if (!Exists(item.copy)) {
        VDeleteFile(record);
        return true;
    }
    ReadNumber(&serial, &item.serial);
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

VStringA PathDigestName(const VStringA &filePath) {
    static const char kHex[] = "0123456789abcdef";
    uint8_t sum[32];
    VSha256(filePath.CStr(), filePath.GetLength(), sum);
    char name[33];
    for (int i = 0; i < 16; ++i) {
        name[2 * i] = kHex[sum[i] >> 4];
        name[2 * i + 1] = kHex[sum[i] & 15];
    }
    name[32] = 0;
    return VStringA(name);
}

VStringA KeptCopyPath(const VStringA &filePath) {
    return BackupFolderFile(PathDigestName(filePath), kKeptOldSuffix);
}

VStringA ReloadCopyPath(const FVTab &tab) {
    if (tab.is_encrypted || tab.is_big_file)
        return VStringA();
    VStringA path = BackupFolderFile(tab.id, kReloadKeptSuffix);
    for (uint32_t n = 2; Exists(path) || Exists(RecordOf(path)); ++n) {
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
    if (!WritePrivate(RecordOf(copy), record.CStr(), record.GetLength()))
        return false;
    if (WritePrivate(copy, tab.content.CStr(), tab.content.GetLength()))
        return true;
    const int reason = errno;
    VDeleteFile(RecordOf(copy));
    errno = reason;
    return false;
}

void DropReloadCopy(const VStringA &copy) {
    if (copy.IsEmpty())
        return;
    VDeleteFile(copy);
    VDeleteFile(RecordOf(copy));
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
