// The kept copies of in-place writes and the outside-write copies, in the backup folder (FVKeptCopies.h).
#include "Apps/Folvia/core/FVKeptCopies.h"

#include <cerrno>
#include <cstring>

#include "velora/VClasses/Base/VAtomicWrite.h"
#include "velora/VClasses/Base/VDirWalker.h"
#include "velora/VClasses/Base/VGrowArray.h"
#include "velora/VClasses/Base/VHexDigit.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VClasses/Crypto/Symmetric/VSha256.h"

namespace {

// kKeptOldSuffix names the copy of a file's old bytes kept in the backup folder during an in-place save.
constexpr const char *kKeptOldSuffix = ".before-save";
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
// kErrVersionsKeptIn goes before the copies of a file whose full count of versions is kept, newest first.
constexpr const char *kErrVersionsKeptIn = "; the versions kept, newest first, are in ";
// kErrEarlierKeptIn goes before the copies of the versions before the newest one in a save's error.
constexpr const char *kErrEarlierKeptIn = "; earlier contents are kept in ";
// kRecordCap is the most of a record that is read: a path and a few numbers.
constexpr uint64_t kRecordCap = 65536;

// RecordNames tells whether |text|, a record, begins with the line |path|; |*rest| then points after it.
bool RecordNames(const VStringA &text, const VStringA &path, const char **rest) {
    const int length = path.GetLength();
    if (text.GetLength() <= length || memcmp(text.CStr(), path.CStr(), length) != 0 ||
        text.CStr()[length] != '\n')
        return false;
    *rest = text.CStr() + length + 1;
    return true;
}

} // namespace

bool FVReadRecordNumber(const char **at, uint64_t *value) {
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

namespace {

// FactsText returns |facts| as the words "size mtime device inode ctime".
VStringA FactsText(const FVDiskFacts &facts) {
    VStringA out = VStringA::FromUInt64(static_cast<uint64_t>(facts.size));
    out += " ";
    out += VStringA::FromUInt64(static_cast<uint64_t>(facts.mtimeNs));
    out += " ";
    out += VStringA::FromUInt64(facts.device);
    out += " ";
    out += VStringA::FromUInt64(facts.inode);
    out += " ";
    out += VStringA::FromUInt64(static_cast<uint64_t>(facts.ctimeNs < 0 ? 0 : facts.ctimeNs));
    return out;
}

// ReadFacts reads the words FactsText wrote at |*at| into |facts|; false when they are not there (a record
// of an older build, without the change time, reads as not matching: what it kept is kept again).
bool ReadFacts(const char **at, FVDiskFacts *facts) {
    uint64_t size = 0, mtime = 0, device = 0, inode = 0, ctime = 0;
    if (!FVReadRecordNumber(at, &size) || !FVReadRecordNumber(at, &mtime) ||
        !FVReadRecordNumber(at, &device) || !FVReadRecordNumber(at, &inode) ||
        !FVReadRecordNumber(at, &ctime) || ctime > INT64_MAX)
        return false;
    *facts = FVDiskFacts();
    facts->known = true;
    facts->size = static_cast<int64_t>(size);
    facts->mtimeNs = static_cast<int64_t>(mtime);
    facts->device = device;
    facts->inode = inode;
    facts->ctimeNs = static_cast<int64_t>(ctime);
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

// KeptCopyName returns the name of copy slot |slot| of the file |path| in |folder|: the copy of
// FVKeptCopyPath for slot 0, numbered from 2 for the later ones.
VStringA KeptCopyName(const VStringA &folder, const VStringA &path, int32_t slot) {
    VStringA first = FVKeptCopyPath(folder, path);
    if (slot == 0)
        return first;
    VStringA name(first.CStr(), first.GetLength() - static_cast<int>(strlen(kKeptOldSuffix)));
    name += "-";
    name += VStringA::FromUInt64(static_cast<uint64_t>(slot) + 1);
    name += kKeptOldSuffix;
    return name;
}

// WriteLeft rewrites the record of the newest copy of |copies| with the line of what a failed attempt left:
// |facts| and, when |sum| is not null, the digest of the bytes.
void WriteLeft(const FVKeptCopies &copies, const FVDiskFacts &facts, const uint8_t *sum) {
    if (copies.count == 0 || !facts.known)
        return;
    const VStringA record = FVCopyRecordOf(copies.names[copies.count - 1]);
    VStringA text;
    const char *rest = nullptr;
    if (!FVReadCopyRecord(record, &text) || !RecordNames(text, copies.path, &rest))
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
    FVWritePrivateCopy(record, out.CStr(), out.GetLength());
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

void FVLookAtKeptCopies(const VStringA &folder, const VStringA &path, int fd, FVKeptCopies *out) {
    *out = FVKeptCopies();
    out->folder = folder;
    out->path = path;
    KeptCopyLeft left;
    for (int32_t slot = 0; slot < kFVKeptCopiesPerFile; ++slot) {
        const VStringA name = KeptCopyName(folder, path, slot);
        if (!FVBackupFileExists(name))
            continue;
        // A name of the row that is not this file's copy (a record of another path, or none) is never
        // replaced or deleted.
        VStringA text;
        const char *rest = nullptr;
        if (!FVReadCopyRecord(FVCopyRecordOf(name), &text) || !RecordNames(text, path, &rest)) {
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
    const VStringA name = KeptCopyName(copies->folder, copies->path, copies->nextSlot);
    const VStringA record = FVCopyRecordOf(name);
    VStringA text = copies->path;
    text += "\n";
    text += FactsText(facts);
    text += "\n";
    if (!FVWritePrivateCopy(record, text.CStr(), text.GetLength()))
        return false;
    if (!FVWritePrivateCopy(name, old.Data(), old.GetSize())) {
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

void FVDropKeptCopy(const VStringA &name) {
    if (name.IsEmpty())
        return;
    VDeleteFile(name);
    VDeleteFile(FVCopyRecordOf(name));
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
    // The file holds its own bytes still: no copy holds "its previous contents", only earlier versions.
    for (int32_t i = copies.count - 1; i >= 0; --i) {
        *text += i == copies.count - 1 ? kErrVersionsKeptIn : ", ";
        *text += copies.names[i];
    }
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

// OutsideWriteCopies is what the backup folder holds of the outside-write copies of one file: the numbers
// of the names <stem>.outside-write (1) and <stem>-<n>.outside-write (n) that exist, and, of those, the
// copies whose record names the file.
struct OutsideWriteCopies {
    VStringA stem;
    VStringA path;
    VStringA folder;
    uint64_t highest = 0; // the highest number taken by any name, the file's or not
    VGrowArray<uint64_t> owned{1 << 16};
};

// OutsideWriteCopyName returns the name of outside-write copy |number| of the file whose digest name is
// |stem|: <stem>.outside-write for 1, <stem>-<n>.outside-write for later ones.
VStringA OutsideWriteCopyName(const VStringA &folder, const VStringA &stem, uint64_t number) {
    if (number <= 1)
        return FVBackupFolderFile(folder, stem, kOutsideWriteSuffix);
    VStringA numbered = stem;
    numbered += "-";
    numbered += VStringA::FromUInt64(number);
    return FVBackupFolderFile(folder, numbered, kOutsideWriteSuffix);
}

// OutsideWriteNumber reads the number of |name| when it is an outside-write copy's name (or its record's)
// for |stem|; 0 when it is not.
uint64_t OutsideWriteNumber(const char *name, const VStringA &stem) {
    const size_t stemLength = static_cast<size_t>(stem.GetLength());
    if (strncmp(name, stem.CStr(), stemLength) != 0)
        return 0;
    const char *at = name + stemLength;
    uint64_t number = 1;
    if (*at == '-') {
        ++at;
        if (!FVReadRecordNumber(&at, &number) || number < 2)
            return 0;
    }
    const size_t suffixLength = strlen(kOutsideWriteSuffix);
    if (strncmp(at, kOutsideWriteSuffix, suffixLength) != 0)
        return 0;
    at += suffixLength;
    return *at == 0 || strcmp(at, kCopyRecordSuffix) == 0 ? number : 0;
}

// CollectOutsideWriteCopy is the walker's callback: it notes the number of every name of the file's stem,
// and the copies whose record names the file.
bool CollectOutsideWriteCopy(const VDirEntry *entry, void *user) {
    OutsideWriteCopies *copies = static_cast<OutsideWriteCopies *>(user);
    const uint64_t number = OutsideWriteNumber(entry->name, copies->stem);
    if (number == 0)
        return true;
    if (number > copies->highest)
        copies->highest = number;
    const size_t length = strlen(entry->name);
    const size_t tail = strlen(kCopyRecordSuffix);
    const bool isRecord = length > tail && strcmp(entry->name + length - tail, kCopyRecordSuffix) == 0;
    if (!isRecord)
        return true;
    VStringA text;
    const char *rest = nullptr;
    if (FVReadCopyRecord(VStringA(entry->path), &text) && RecordNames(text, copies->path, &rest))
        return copies->owned.Append(static_cast<uint64_t>(number));
    return true;
}

// DropOldestOutsideWriteCopies removes the copies of |copies| with the lowest numbers (the oldest: a new
// copy always takes a number above every name there) until at most kFVOutsideWriteCopiesPerFile are left;
// |newest| is never removed.
void DropOldestOutsideWriteCopies(OutsideWriteCopies *copies, uint64_t newest) {
    for (int32_t over = copies->owned.Count() - kFVOutsideWriteCopiesPerFile; over > 0; --over) {
        int32_t oldest = -1;
        for (int32_t i = 0; i < copies->owned.Count(); ++i) {
            const uint64_t number = copies->owned[i];
            if (number == 0 || number == newest)
                continue;
            if (oldest < 0 || number < copies->owned[oldest])
                oldest = i;
        }
        if (oldest < 0)
            return;
        FVDropKeptCopy(OutsideWriteCopyName(copies->folder, copies->stem, copies->owned[oldest]));
        copies->owned[oldest] = 0;
    }
}

} // namespace

bool FVKeepOutsideWrite(const VStringA &folder, const VStringA &path, const void *data, int64_t length,
                        VStringA *made) {
    made->Release();
    OutsideWriteCopies copies;
    copies.stem = FVPathDigestName(path);
    copies.path = path;
    copies.folder = folder;
    VDirWalker walker;
    walker.SetMaxDepth(1);
    walker.Walk(folder.CStr(), CollectOutsideWriteCopy, &copies);
    uint64_t number = copies.highest + 1;
    VStringA copy = OutsideWriteCopyName(folder, copies.stem, number);
    while (FVBackupFileExists(copy) || FVBackupFileExists(FVCopyRecordOf(copy)))
        copy = OutsideWriteCopyName(folder, copies.stem, ++number);
    VStringA record = path;
    record += "\n";
    if (!FVWritePrivateCopy(FVCopyRecordOf(copy), record.CStr(), record.GetLength()))
        return false;
    if (!FVWritePrivateCopy(copy, length > 0 ? data : "", length)) {
        const int reason = errno;
        VDeleteFile(FVCopyRecordOf(copy));
        errno = reason;
        return false;
    }
    *made = copy;
    if (copies.owned.Append(static_cast<uint64_t>(number)))
        DropOldestOutsideWriteCopies(&copies, number);
    return true;
}

VStringA FVPathDigestName(const VStringA &filePath) {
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

VStringA FVKeptCopyPath(const VStringA &folder, const VStringA &filePath) {
    return FVBackupFolderFile(folder, FVPathDigestName(filePath), kKeptOldSuffix);
}

VStringA FVBackupFolderFile(const VStringA &folder, const VStringA &name, const char *suffix) {
    VStringA file = name;
    file += suffix;
    return VPathNormalize(VPathJoin(folder, file));
}

VStringA FVCopyRecordOf(const VStringA &copy) {
    VStringA record = copy;
    record += kCopyRecordSuffix;
    return record;
}

bool FVBackupFileExists(const VStringA &path) {
    VFileStat facts;
    return VOsLStat(path.CStr(), &facts);
}

bool FVReadCopyRecord(const VStringA &record, VStringA *text) {
    VBuffer bytes;
    if (!FVReadRegularFile(record.CStr(), kRecordCap, &bytes))
        return false;
    *text = VStringA(reinterpret_cast<const char *>(bytes.Data()), static_cast<int>(bytes.GetSize()));
    return true;
}

bool FVWritePrivateCopy(const VStringA &path, const void *data, int64_t length) {
    errno = 0;
    return VWriteFileAtomicWithMode(path.CStr(), data, static_cast<uint32_t>(length), kVPrivateFileMode);
}
