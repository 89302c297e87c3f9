// Reading a document file into a tab: the one road from a path to a tab's text, for opening, reloading,
// reinterpreting and restoring a document, and the whole-file read that unlocking an encrypted document uses.
//
// The file is opened once, as a regular file only (FVOpenRegularFile: no FIFO, device or kernel file), and
// every fact about it comes from that descriptor: its size, then its head (the encrypted-document signature),
// then the whole text or one chunk of a big file. A name swapped between two opens can therefore never give
// a tab the size of one file and the text of another.
#pragma once

#include <cstdint>

#include "Apps/Folvia/core/FVEncoding.h"
#include "Apps/Folvia/core/FVRegularFile.h"
#include "Apps/Folvia/core/FVStoreState.h"
#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VStringA.h"

// FVLoadMode says how much of a document file FVStore::LoadDocument reads after its head.
enum FVLoadMode {
    kFVLoadBySize, // a file over kFVBigFileThreshold as its first chunk, any other whole (opening a file)
    kFVLoadWhole, // the whole file whatever its size, up to kFVMaxWholeFileBytes (a tab holding a whole text)
    kFVLoadChunk, // the chunk at the request's offset and length (a big-file tab)
    kFVLoadHeadOnly, // nothing after the head: only an encrypted document changes the tab
};

// FVLoadRequest is what to read: the mode, the encoding to decode with (kFVEncodingDetect: detected), for
// kFVLoadChunk the chunk asked for, and what the caller's own look at the path just before found (then the
// open does not look again; anything but a regular file fails as a file that cannot be opened).
struct FVLoadRequest {
    FVLoadMode mode = kFVLoadBySize;
    FVEncoding encoding = kFVEncodingDetect;
    int64_t chunkOffset = 0;
    int32_t chunkLength = kFVBigFileFirstChunk;
    FVPathLook look = kFVPathNotLooked;
    // A folder the caller opened and compared with its record (-1: none). The file is then the entry named by
    // the path's last part in that folder, opened without following a link (no path is looked up), |link| is
    // the path the tab's name led to through a link (empty: none), and |folderFacts| is that folder: the tab
    // keeps it, and the chain it has recorded for it, as the folder its file was read in.
    int folder = -1;
    VStringA link;
    FVDiskFacts folderFacts;
    // The file the caller expects at the name (device and inode; unknown: any file): another one found there
    // is not read (kFVDocumentOther).
    FVDiskFacts expected;
};

// FVDocumentKind is what a document file turned out to be.
enum FVDocumentKind {
    kFVDocumentUnknown,   // the file could not be opened or its head not read
    kFVDocumentText,      // read whole (or, with kFVLoadHeadOnly, not read)
    kFVDocumentBig,       // read as one chunk
    kFVDocumentEncrypted, // an encrypted document: the tab is locked, nothing decrypted
    kFVDocumentOther,     // not the file the request expected: nothing read
};

// FVLoadFacts are the facts LoadDocument found, also when the read after the head failed.
struct FVLoadFacts {
    FVDocumentKind kind = kFVDocumentUnknown;
    int64_t size = -1;
};

namespace FVStore {

// FVStore::LoadDocument reads the document file |path| as |request| asks and fills |tab| from it:
// - an encrypted document (its head carries the signature), whatever the mode: FVStore::MakeLockedEncrypted;
// - a chunk: the big-file fields, content, encoding and line ends of the chunk, big-file and read-only set;
// - a whole file: the content decoded (LF line ends), the encoding used and the line ends found, the big-file
//   fields cleared;
// - kFVLoadHeadOnly on a file that is not encrypted: the tab unchanged.
// Dirty is cleared whenever the text was read. |facts| (may be null) receives the kind and size found.
// With a folder in |request| the file is read through it as said there.
// A file that is not the one |request| expects is not read: false with kFVDocumentOther in |facts|.
// Returns false with |tab| unchanged and |error| (may be null) set: "Failed to open file for reading",
// "File exceeds maximum supported size (64 MiB)" (a whole read), "Failed to read file contents" and the
// chunk reader's "Failed to open big file". Lock held when |tab| is a slot of the store.
bool LoadDocument(const VStringA &path, const FVLoadRequest &request, FVTab &tab, FVLoadFacts *facts,
                  VStringA *error);

// FVStore::NoteFileSeen records in |tab| the file it has just read or written: its |facts|, taken from the
// descriptor the bytes went through, its |length| bytes at |bytes| (null: the bytes are not known whole, a
// chunk or a file left mixed), and |link|, the path the tab's name led to through a symbolic link (empty:
// the name is the file itself). Bytes that are the tab's content itself (|bytes| is its text, the whole of
// it: a text read or written as it stands) are kept as that text, sharing its block, and hashed only when
// asked (DiskSum); any other bytes are kept as their SHA-256 at once. The folder the file is in is taken too
// (FVTab::disk_folder), with what it takes to reach it again (FVTab::disk_chain), when |facts| are known: a
// save that wrote into the folder already recorded (|folder|, from the descriptor it wrote through) keeps
// them; otherwise they are recorded from the file itself, opened without following a link and compared with
// |facts|. The tab then holds its file's text, or knows what its file is: what a restore held back
// (FVTab::held) no longer stands.
void NoteFileSeen(FVTab &tab, const FVDiskFacts &facts, const void *bytes, int32_t length,
                  const VStringA &link, const FVDiskFacts *folder = nullptr);

// FVStore::DiskSum returns the SHA-256 of the file's bytes as |tab| last read or wrote them, made now from
// the text that stands for them when nobody asked for it before; null when the bytes are not known. Lock held
// when |tab| is a slot of the store (as for the two below).
const uint8_t *DiskSum(FVTab &tab);

// FVStore::DiskBytesAre tells whether the |length| bytes at |bytes| are those |tab| last read or wrote:
// compared with the text that stands for them where the tab holds it, else by their digest. False when the
// tab knows no bytes.
bool DiskBytesAre(FVTab &tab, const void *bytes, int32_t length);

// FVStore::LetGoDiskText makes the digest of the file's bytes from the text that stands for them and lets
// that text go, once the tab's content no longer shares its block: an edited tab does not keep its old
// text alive for a comparison the digest can make.
void LetGoDiskText(FVTab &tab);

// FVStore::ReadDocumentBytes reads the whole file |path| (at most kFVMaxWholeFileBytes) into |bytes|; an
// empty file gives an empty buffer. False with |error| (may be null) set to "Failed to open file for
// reading", "File exceeds maximum supported size (64 MiB)" or "Failed to read file contents"; |bytes| then
// unchanged.
bool ReadDocumentBytes(const VStringA &path, VBuffer *bytes, VStringA *error);

// FVStore::ReadOpenDocument reads the whole regular file open in |file|, |size| bytes from its start (at most
// kFVMaxWholeFileBytes), into |bytes|, for a caller that opened the file itself and checked what it is. False
// with |error| (may be null) set to "File exceeds maximum supported size (64 MiB)" or "Failed to read file
// contents"; |bytes| then unchanged.
bool ReadOpenDocument(VFile *file, int64_t size, VBuffer *bytes, VStringA *error);

// FVStore::MakeLockedEncrypted turns |tab| into a locked encrypted document, the state an encrypted file
// opens or is restored in: password and plaintext wiped, read-only, not dirty, no big-file fields, language
// "plaintext", UTF-8 and LF. Lock held when |tab| is a slot of the store.
void MakeLockedEncrypted(FVTab &tab);

} // namespace FVStore
