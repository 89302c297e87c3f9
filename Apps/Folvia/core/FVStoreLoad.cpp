// The document loader: one open of a regular file, its facts from the open's own check of that descriptor,
// then the whole text or one chunk, into a tab. See FVStoreLoad.h.
#include "Apps/Folvia/core/FVStoreLoad.h"

#include <cstring>

#include "Apps/Folvia/core/FVBigFileReader.h"
#include "Apps/Folvia/core/FVDocumentWrite.h"
#include "Apps/Folvia/core/FVEncryptedDocument.h"
#include "Apps/Folvia/core/FVEol.h"
#include "Apps/Folvia/core/FVErrorText.h"
#include "Apps/Folvia/core/FVFolderChain.h"
#include "Apps/Folvia/core/FVRegularFile.h"
#include "Apps/Folvia/core/FVStoreBigFile.h"
#include "velora/VClasses/Base/VFile.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VClasses/Crypto/Symmetric/VSha256.h"

namespace {

constexpr const char *kErrTooLarge = "File exceeds maximum supported size (64 MiB)";
constexpr const char *kErrReadShort = "Failed to read file contents";

// kHeadBytes is how much of the file's start is read first: the encrypted-document header begins with its
// signature.
constexpr int kHeadBytes = 16;

// ReadAll reads |count| bytes into |out| from the file's position, looping over short reads; false when the
// file ends or a read fails first.
bool ReadAll(VFile *file, uint8_t *out, int64_t count) {
    int64_t got = 0;
    while (got < count) {
        int64_t want = count - got;
        int n = file->ReadInto(out + got, want > (1 << 30) ? (1 << 30) : static_cast<int>(want));
        if (n <= 0)
            return false;
        got += n;
    }
    return true;
}

// ReadWhole reads the whole regular file open in |file| (|size| bytes, from its start) into |bytes|.
bool ReadWhole(VFile *file, int64_t size, VBuffer *bytes, VStringA *error) {
    if (size < 0 || size > kFVMaxWholeFileBytes) {
        FVSetError(error, size < 0 ? kErrReadShort : kErrTooLarge);
        return false;
    }
    if (size == 0) {
        *bytes = VBuffer();
        return true;
    }
    VBuffer read(static_cast<int>(size), false);
    if (read.IsNull() || !file->Seek(0, 0) || !ReadAll(file, static_cast<uint8_t *>(read.Data()), size)) {
        FVSetError(error, kErrReadShort);
        return false;
    }
    *bytes = read;
    return true;
}

// IsEncryptedHead tells whether the |length| bytes at |head| begin with the encrypted-document signature.
bool IsEncryptedHead(const uint8_t *head, int length) {
    return length >= kFVEncMagicLength && memcmp(head, kFVEncMagic, kFVEncMagicLength) == 0;
}

// FillWhole puts the decoded whole text of |bytes| into |tab|, and what the bytes are: a binary file keeps
// its bytes and is read-only, and a file this user may not write (|writeDenied|) is read-only too. A tab made
// read-only by an earlier read of a file that has since become text or writable is editable again. Returns
// whether the tab's content is exactly |bytes| (UTF-8 without a mark, LF line ends), which the comparison
// that decides that the text encodes back has shown already.
bool FillWhole(FVTab &tab, const VBuffer &bytes, FVEncoding encoding, bool writeDenied) {
    FVEncoding used = kFVEncodingUtf8;
    VStringA text = FVDecodeText(bytes.Data(), bytes.GetSize(), encoding, &used, nullptr);
    // A text without CR has LF line ends already: it is taken as it is, without counting or copying it.
    bool hasCr = memchr(text.CStr(), '\r', static_cast<size_t>(text.GetLength())) != nullptr;
    FVEolStats eolStats;
    tab.eol = hasCr ? FVDetectEol(text.CStr(), text.GetLength(), &eolStats) : kFVEolLf;
    tab.mixed_eol = hasCr && eolStats.mixed;
    tab.content = hasCr ? FVNormalizeEol(text.CStr(), text.GetLength()) : text;
    tab.encoding = used;
    const bool utf16 = used == kFVEncodingUtf16Le || used == kFVEncodingUtf16Be;
    tab.utf16_without_mark = utf16 && !FVStartsWithUtf16Mark(bytes.Data(), bytes.GetSize());
    tab.is_big_file = 0;
    tab.big_file_size = 0;
    tab.big_chunk_offset = 0;
    tab.big_chunk_len = 0;
    tab.is_dirty = 0;
    const bool wasForced = tab.is_binary || tab.write_denied;
    // A file with a zero byte, or whose text its encoding does not give back byte for byte (invalid bytes, a
    // code page's second code for a character, an odd last byte of UTF-16), would not be written back as it
    // was. The text is compared with its line ends as read: a file of mixed line ends is told so instead.
    const bool binary = FVIsBinaryDocument(bytes.Data(), bytes.GetSize());
    tab.undecodable =
        !binary && !FVEncodesBackExactly(text, used, !tab.utf16_without_mark, bytes.Data(), bytes.GetSize());
    tab.is_binary = binary || tab.undecodable;
    tab.raw_bytes = tab.is_binary ? bytes : VBuffer();
    tab.write_denied = writeDenied;
    if (tab.is_binary || tab.write_denied)
        tab.is_read_only = 1;
    else if (wasForced)
        tab.is_read_only = 0;
    return !tab.is_binary && !hasCr && used == kFVEncodingUtf8 && tab.content.GetLength() == bytes.GetSize();
}

// ReadChunk reads the chunk |request| asks for (offset 0 and the first chunk's length for kFVLoadBySize).
bool ReadChunk(VFile *file, int64_t size, const FVLoadRequest &request, FVTab &tab, VStringA *error) {
    bool first = request.mode == kFVLoadBySize;
    FVBigChunk chunk;
    if (!FVBigFileReadChunkFrom(file, size, first ? 0 : request.chunkOffset,
                                first ? kFVBigFileFirstChunk : request.chunkLength, request.encoding, &chunk,
                                error))
        return false;
    FVStore::TakeBigChunk(tab, chunk);
    return true;
}

// RecordFolder records in |tab| the folder its file (|facts|, at |link| or the tab's path) is in, and how to
// reach it again (FVTab::disk_chain). A save that wrote into the folder already recorded (|folder|, from the
// descriptor it wrote through) keeps the chain as it is: no path work on an ordinary save. Any other folder
// is recorded from the file itself, opened without following a link and compared with |facts|.
void RecordFolder(FVTab &tab, const FVDiskFacts &facts, const VStringA &link, const FVDiskFacts *folder) {
    if (facts.known && folder && FVSameFile(*folder, tab.disk_folder) && tab.disk_chain.count > 0)
        return;
    const VStringA &path = link.IsEmpty() ? tab.file_path : link;
    FVDiskFacts found;
    FVFolderChain chain;
    if (facts.known)
        FVRecordFileFolder(path.CStr(), facts, &found, &chain);
    tab.disk_chain = chain;
    tab.disk_folder = found;
    // Where no chain can be recorded (no /proc, a folder too deep) the folder's identity is still taken: the
    // one written through, else the one the path leads to now. Such a folder is compared, never made again.
    if (facts.known && !found.known && folder)
        tab.disk_folder = *folder;
    else if (facts.known && !found.known)
        FVFolderFactsOf(path, &tab.disk_folder);
}

} // namespace

namespace FVStore {

bool LoadDocument(const VStringA &path, const FVLoadRequest &request, FVTab &tab, FVLoadFacts *facts,
                  VStringA *error) {
    AssertLockHeldFor(tab);
    FVClearError(error);
    FVLoadFacts found;
    if (facts)
        *facts = found;
    VFile file;
    FVDiskFacts disk;
    const bool throughFolder = request.folder >= 0;
    int writeDenied = 0;
    const bool opened = throughFolder ? FVOpenRegularFileAt(&file, request.folder, VPathFileName(path).CStr(),
                                                            &disk, &writeDenied)
                                      : FVOpenRegularFileLooked(&file, path.CStr(), request.look, &disk);
    if (!opened) {
        FVSetError(error, kFVErrOpenForRead);
        return false;
    }
    if (request.expected.known && !FVSameFile(request.expected, disk)) {
        found.kind = kFVDocumentOther;
        if (facts)
            *facts = found;
        FVSetError(error, kFVErrOpenForRead);
        return false;
    }
    // Read through a folder the caller compared, the tab keeps its link and that folder; no path is looked
    // up for either.
    const VStringA link = throughFolder ? request.link : FVLinkTargetOf(path.CStr());
    const FVDiskFacts *folder = throughFolder ? &request.folderFacts : nullptr;
    found.size = disk.size;
    uint8_t head[kHeadBytes];
    int headLength = 0;
    while (headLength < kHeadBytes) {
        int n = file.ReadInto(head + headLength, kHeadBytes - headLength);
        // A failed read is no short file: an encrypted document whose head went unread would open as bytes.
        if (n < 0) {
            FVSetError(error, kErrReadShort);
            return false;
        }
        if (n == 0)
            break;
        headLength += n;
    }
    bool big =
        request.mode == kFVLoadChunk || (request.mode == kFVLoadBySize && found.size > kFVBigFileThreshold);
    found.kind = IsEncryptedHead(head, headLength) ? kFVDocumentEncrypted
                 : big                             ? kFVDocumentBig
                                                   : kFVDocumentText;
    if (facts)
        *facts = found;
    if (found.kind == kFVDocumentEncrypted) {
        MakeLockedEncrypted(tab);
        NoteFileSeen(tab, disk, nullptr, 0, link, folder);
        return true;
    }
    if (request.mode == kFVLoadHeadOnly)
        return true;
    if (big) {
        if (!ReadChunk(&file, found.size, request, tab, error))
            return false;
        NoteFileSeen(tab, disk, nullptr, 0, link, folder);
        return true;
    }
    VBuffer bytes;
    if (!ReadWhole(&file, found.size, &bytes, error))
        return false;
    const bool denied = throughFolder ? writeDenied != 0 : FVWriteDenied(path.CStr()) != 0;
    const bool contentIsBytes = FillWhole(tab, bytes, request.encoding, denied);
    // A content that is the file's bytes stands for them (NoteFileSeen keeps it instead of a digest). An
    // empty file's bytes are known all the same: none.
    const void *read = contentIsBytes        ? static_cast<const void *>(tab.content.CStr())
                       : bytes.GetSize() > 0 ? static_cast<const void *>(bytes.Data())
                                             : "";
    NoteFileSeen(tab, disk, read, bytes.GetSize(), link, folder);
    return true;
}

void NoteFileSeen(FVTab &tab, const FVDiskFacts &facts, const void *bytes, int32_t length,
                  const VStringA &link, const FVDiskFacts *folder) {
    tab.disk = facts;
    tab.disk_link = link;
    tab.held.Release();
    RecordFolder(tab, facts, link, folder);
    tab.disk_other = FVDiskFacts();
    tab.disk_sum_known = bytes && facts.known ? 1 : 0;
    tab.disk_sum_made = 0;
    tab.disk_text.Release();
    memset(tab.disk_sum, 0, sizeof tab.disk_sum);
    const bool isContent = tab.disk_sum_known && !tab.is_encrypted && length > 0 &&
                           bytes == tab.content.CStr() && length == tab.content.GetLength();
    if (isContent) {
        tab.disk_text = tab.content;
    } else if (tab.disk_sum_known) {
        VSha256(bytes, length, tab.disk_sum);
        tab.disk_sum_made = 1;
    }
    tab.disk_racy = tab.disk_sum_known && FVDiskFactsRacy(facts);
}

const uint8_t *DiskSum(FVTab &tab) {
    AssertLockHeldFor(tab);
    if (!tab.disk_sum_known)
        return nullptr;
    if (!tab.disk_sum_made) {
        VSha256(tab.disk_text.CStr(), tab.disk_text.GetLength(), tab.disk_sum);
        tab.disk_sum_made = 1;
    }
    return tab.disk_sum;
}

bool DiskBytesAre(FVTab &tab, const void *bytes, int32_t length) {
    AssertLockHeldFor(tab);
    if (!tab.disk_sum_known)
        return false;
    if (!tab.disk_text.IsNull())
        return length == tab.disk_text.GetLength() &&
               memcmp(bytes, tab.disk_text.CStr(), static_cast<size_t>(length)) == 0;
    uint8_t sum[kVSha256DigestLength];
    VSha256(length > 0 ? bytes : "", length, sum);
    return memcmp(sum, DiskSum(tab), sizeof sum) == 0;
}

void LetGoDiskText(FVTab &tab) {
    AssertLockHeldFor(tab);
    if (tab.disk_text.IsNull() || tab.disk_text.CStr() == tab.content.CStr())
        return;
    DiskSum(tab);
    tab.disk_text.Release();
}

bool ReadDocumentBytes(const VStringA &path, VBuffer *bytes, VStringA *error) {
    VFile file;
    if (!FVOpenRegularFile(&file, path.CStr())) {
        FVSetError(error, kFVErrOpenForRead);
        return false;
    }
    return ReadWhole(&file, file.GetSize(), bytes, error);
}

bool ReadOpenDocument(VFile *file, int64_t size, VBuffer *bytes, VStringA *error) {
    return ReadWhole(file, size, bytes, error);
}

void MakeLockedEncrypted(FVTab &tab) {
    AssertLockHeldFor(tab);
    tab.password.Wipe();
    tab.content.Wipe();
    tab.is_encrypted = 1;
    tab.is_locked = 1;
    tab.is_read_only = 1;
    tab.is_big_file = 0;
    tab.big_file_size = 0;
    tab.big_chunk_offset = 0;
    tab.big_chunk_len = 0;
    tab.lang_id = "plaintext";
    tab.encoding = kFVEncodingUtf8;
    tab.eol = kFVEolLf;
    tab.is_dirty = 0;
}

} // namespace FVStore
