// Find and replace in files: one walk on the caller's thread hands the candidate files to a bounded pool of
// workers that read, decode and search them; the walking thread takes them back in walk order, so counts,
// lists, the match limit and errors come out exactly as a one-file-at-a-time run would give them. Reading,
// decoding and searching reuse the document search and the encoding services. Writing happens on the walking
// thread, only after the file's bytes have been shown to round-trip through decoding and encoding, and takes
// the road every save of a person's file takes (FVDocumentWrite.h): a file to be replaced is read through a
// descriptor of its folder without following a link, and the write compares that folder, that file's facts
// and, where the facts cannot tell, its bytes with what it finds; a file that is not as read is left alone.
#include "Apps/Folvia/core/FVFindInFiles.h"

#include <cstring>
#include <vector>

#include "Apps/Folvia/core/FVDocumentWrite.h"
#include "Apps/Folvia/core/FVEncoding.h"
#include "Apps/Folvia/core/FVEol.h"
#include "Apps/Folvia/core/FVFolderChain.h"
#include "Apps/Folvia/core/FVOrderedWork.h"
#include "Apps/Folvia/core/FVPassedOver.h"
#include "Apps/Folvia/core/FVRegularFile.h"
#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VClasses/Base/VThread.h"

namespace {

const char kNoDirectory[] = "Directory does not exist";
// kOutOfMemory is the error of a run whose answer could not be written whole.
const char kOutOfMemory[] = "out of memory";
const char *const kSkippedDirs[] = {".git", ".svn", ".hg", "node_modules", "build", ".vs", "__pycache__"};

// Why a file with matches was left as it is: the "reason" of its entry in the answer's "skipped" list. A
// write that failed for another reason gives the write's own error text.
const char kSkipNotRoundTrip[] = "its bytes would not survive being written back in their encoding";
const char kSkipChanged[] = "changed by another program after it was read";
const char kSkipNameMoved[] = "its name no longer stands for the file that was read";
const char kSkipFolderMoved[] = "its folder is no longer the folder it was read in";
const char kSkipDenied[] = "no permission to write this file";
const char kSkipWriteFailed[] = "Failed to write file atomically";
const char kSkipReadOnlyTab[] = "its open tab is marked read-only";
// The notice of a second name of a file this run has already written through another name.
const char kSameFileAs[] = "the same file as ";
// Why a run passed over a folder or file at one of its bounds (the passed-over list).
// Levels are counted as the run's depth counts them: the searched folder's own entries are level 1, and a
// folder at the last level searched is listed but not entered (what it holds would be one level deeper).
const char kTooDeep[] = "at level 16, the last level searched (the folder's own entries are level 1); it was "
                        "not entered";
static_assert(kFVFindInFilesRecursiveDepth == 16, "kTooDeep names the depth of a recursive run");
const char kTooLarge[] = "larger than 8 MiB; it was not searched";
static_assert(kFVFindInFilesMaxFileSize == 8u << 20, "kTooLarge names the largest file searched");

// kOpenFoldersInFlight bounds the descriptors of listed folders kept open for files still being read.
constexpr int32_t kOpenFoldersInFlight = 64;

// kFilesWeightInFlight bounds the memory of the files being read and searched at once: each counts its size
// (three times when replacing: the bytes read, the text and the bytes to write), plus kFileJobOverhead.
constexpr uint64_t kFilesWeightInFlight = 64ull << 20;
constexpr uint64_t kFileJobOverhead = 4096;

// FolderRef is a folder the walk listed, held open (a second descriptor of the walk's own) while files of it
// are being read: each is read by name through it, never by a path looked up again. |facts| is which folder
// the walk listed (device and inode), the folder a write compares with. Counted and released on the walking
// thread only.
struct FolderRef {
    int fd = -1;
    FVDiskFacts facts;
    uint64_t listing = 0;
    int32_t refs = 0;
};

// WrittenFile is a file this run wrote that has other names: a second name met later is the same file.
struct WrittenFile {
    uint64_t device;
    uint64_t inode;
    VStringA path;
};

// WalkContext is one run. The search settings are shared read-only with the workers; the counters, lists and
// error belong to the walking thread, which takes the files back in walk order.
struct WalkContext {
    VStringA keptFolder; // replacing: where the road keeps old bytes of an in-place write and outside writes
    VStringA mask;
    VStringA query;
    VStringA replacement;
    FVSearchOptions options;
    uint8_t replacing = 0;
    int32_t limit = 0;
    int32_t total = 0;
    int32_t files = 0;
    int32_t scanned = 0;
    VJsonWriter items;   // the array of listed matches or replaced files
    VJsonWriter skipped; // replacing: the array of files left untouched
    FVPassedOver passed; // entries whose names are not UTF-8: neither searched nor written
    int32_t maxDepth = 0;
    bool recursive = false;
    // The bounds of the run, said in the answer: the match or replacement limit ended the search (later
    // files are then only counted, up to kFVCountedAfterLimit entries), the matches found but not listed,
    // the files not searched for it (replacing: the first kFVPassedOverListed of them named in
    // |unsearchedList|), and the folders not entered for the depth bound. Finding, |fileMatches| counts
    // the matches of each file with matches, in walk order: what a replacement of the same request would
    // meet, so that its question can say where its limit will stop it.
    bool stoppedAtLimit = false;
    int32_t unlistedMatches = 0;
    VJsonWriter fileMatches;
    int32_t unsearchedFiles = 0;
    VJsonWriter unsearchedList;
    int32_t lookedAfterLimit = 0;
    bool unsearchedAtLeast = false; // the count of files not searched stopped at its own bound
    int32_t tooDeep = 0;
    VStringA error;
    FVOrderedWork *work = nullptr;
    VDirWalker *walker = nullptr;
    bool stopped = false;        // the limit or an error ended the run: later files are dropped unseen
    FolderRef *folder = nullptr; // the folder being listed, once a file of it was handed on
    int32_t openFolders = 0;     // FolderRefs open
    const FVHeldFiles *readOnly = nullptr; // replacing: files whose open tabs are marked read-only
    std::vector<WrittenFile> written;      // replacing: files written that have other names
};

// FileJob is one candidate file: filled in on a worker, then counted and listed by the walking thread.
struct FileJob {
    VStringA path;
    VStringA name;
    FolderRef *folder = nullptr; // the folder the walk listed the file in, read through by |name|
    uint8_t scanned = 0;         // read whole and not binary data
    VStringA error;              // the search failed in this file
    int32_t found = 0;           // matches (finding) or replacements (replacing)
    int32_t listed = 0;          // finding: the match objects in |items|
    VStringA items[kFVFindInFilesPerFile];
    uint8_t keep = 0;  // replacing: matches left untouched, so the file goes to "skipped"
    uint8_t write = 0; // replacing: |encoded| is to be written
    VBuffer encoded;
    // Replacing: the file as read, for the write to compare with: its facts and its folder's, from the
    // descriptors the bytes were read through, and the bytes themselves only where the facts were taken
    // within the file system's time step of the file's last write (FVDiskFactsRacy), the one case in which
    // the write compares bytes; for every other file the facts tell a change alone.
    FVDiskFacts facts;
    VBuffer read;
};

bool WildcardMatch(const char *name, int32_t nameLength, const char *pattern, int32_t patternLength) {
    int32_t n = 0, p = 0, star = -1, resume = 0;
    while (n < nameLength) {
        if (p < patternLength &&
            (pattern[p] == '?' || (pattern[p] != '*' && VAsciiLower((unsigned char)pattern[p]) ==
                                                            VAsciiLower((unsigned char)name[n])))) {
            ++n;
            ++p;
        } else if (p < patternLength && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < patternLength && pattern[p] == '*')
        ++p;
    return p == patternLength;
}

// FileItem writes the answer object of one file: its path and name, and the members |members| adds.
template <typename Members> VStringA FileItem(const VStringA &path, const VStringA &name, Members members) {
    VJsonWriter item;
    VJsonWriter::BeginObject(&item);
    VJsonWriter::FieldString(&item, "path", path.CStr());
    VJsonWriter::FieldString(&item, "name", name.CStr());
    members(&item);
    VJsonWriter::EndObject(&item);
    return item.failed ? VStringA() : item.text;
}

// AppendItem adds one item object to a list; an item that could not be written fails the list.
void AppendItem(VJsonWriter *list, const VStringA &item) {
    if (item.IsEmpty())
        list->failed = true;
    else
        VJsonWriter::AppendRaw(list, item.CStr());
}

bool AddFile(const VDirEntry *entry, void *user);
bool PassOverBadName(const VDirEntry *entry, void *user);
void PassOverFolder(const VDirEntry *entry, VDirPassOver reason, void *user);

// ReleaseFolder drops one reference to |folder|, closing it when nothing refers to it any more.
void ReleaseFolder(WalkContext *c, FolderRef *folder) {
    if (!folder || --folder->refs > 0)
        return;
    VOsClose(folder->fd);
    c->openFolders--;
    delete folder;
}

void RunFileJob(void *item, void *context);
bool CommitFile(WalkContext *c, const FileJob &job);

// CountUnsearched counts a file the masks take that the run did not search because it stopped at its limit;
// replacing, the first ones are named too, since any of them may hold matches that are left.
void CountUnsearched(WalkContext *c, const char *path, const char *name) {
    if (c->replacing && c->unsearchedFiles < kFVPassedOverListed)
        AppendItem(&c->unsearchedList, FileItem(VStringA(path), VStringA(name), [](VJsonWriter *) {}));
    c->unsearchedFiles++;
}

// TakeBackFile counts a file the workers have finished and releases it; once the run has ended (the limit or
// an error), the workers are stopped and later files are released unseen.
void TakeBackFile(WalkContext *c, FileJob *job) {
    if (c->stopped && c->stoppedAtLimit) {
        // Handed on before the limit was reached, never counted, listed or written.
        CountUnsearched(c, job->path.CStr(), job->name.CStr());
    } else if (!c->stopped && !CommitFile(c, *job)) {
        c->stopped = true;
        c->work->Stop();
    }
    ReleaseFolder(c, job->folder);
    delete job;
}

// RunWalk walks the folder open as |rootFolder|, whose entries are named below |root|, searching the files
// on a pool of workers and counting them in walk order. The root is that folder, not what |root| leads to:
// every folder below it is opened from its parent's descriptor.
void RunWalk(int rootFolder, const VStringA &root, bool recursive, WalkContext *context) {
    FVOrderedWork work(RunFileJob, context, VThreadProcessorCount(), kFilesWeightInFlight);
    context->work = &work;
    VDirWalker walker;
    context->walker = &walker;
    walker.SetFollowLinks(false);
    walker.SetSkipHidden(true);
    walker.SetRootFolder(rootFolder);
    walker.SetTellNotEntered(true);
    context->recursive = recursive;
    context->maxDepth = recursive ? kFVFindInFilesRecursiveDepth : 1;
    walker.SetMaxDepth(context->maxDepth);
    walker.SetDirFilter(FVSearchSkipDir, nullptr);
    walker.SetBadNameCallback(PassOverBadName, context);
    walker.SetPassedOverCallback(PassOverFolder, context);
    walker.Walk(root.CStr(), AddFile, context);
    ReleaseFolder(context, context->folder);
    context->folder = nullptr;
    while (void *item = work.TakeNext())
        TakeBackFile(context, static_cast<FileJob *>(item));
    context->work = nullptr;
    context->walker = nullptr;
}

// EncodesLosslessly tells whether |encoded| (|text| encoded in |encoding|) decodes back to exactly |text|
// with LF line ends.
bool EncodesLosslessly(const VStringA &text, const VBuffer &encoded, FVEncoding encoding) {
    FVEncoding used = encoding;
    bool bom = false;
    VStringA decoded = FVDecodeText(encoded.Data(), encoded.GetSize(), encoding, &used, &bom);
    return FVNormalizeEol(decoded.CStr(), decoded.GetLength()).Equals(text);
}

// HoldFolder returns the open FolderRef of the folder |entry| was listed in, making it (a second descriptor
// of the walk's own) at the first file of each listing, after finished files have been taken back while too
// many folders are open. Null when the run has stopped or no descriptor is left (the file is not read).
FolderRef *HoldFolder(WalkContext *c, const VDirEntry *entry) {
    if (c->folder && c->folder->listing == entry->listing)
        return c->folder;
    ReleaseFolder(c, c->folder);
    c->folder = nullptr;
    while (c->openFolders >= kOpenFoldersInFlight) {
        void *item = c->work->TakeNext();
        if (!item)
            break;
        TakeBackFile(c, static_cast<FileJob *>(item));
        if (c->stopped)
            return nullptr;
    }
    const int fd = VOsDuplicate(entry->folderFd);
    if (fd < 0)
        return nullptr;
    FolderRef *folder = new FolderRef;
    folder->fd = fd;
    folder->facts.known = true;
    folder->facts.device = entry->folderDevice;
    folder->facts.inode = entry->folderInode;
    folder->listing = entry->listing;
    folder->refs = 1; // the walk's own, while it lists this folder
    c->openFolders++;
    c->folder = folder;
    return folder;
}

// IsCandidate tells whether the run searches the file |entry|: a file (no link) of at most
// kFVFindInFilesMaxFileSize bytes whose name fits the masks.
bool IsCandidate(const WalkContext *c, const VDirEntry *entry) {
    return !entry->isFolder && !entry->isReparsePoint && !entry->isOffline &&
           entry->size <= kFVFindInFilesMaxFileSize && FVMatchFileMask(entry->name, c->mask.CStr());
}

// NoteBound lists the entry |entry| when the run passes it over at one of its bounds: a folder the walk
// would have entered but for the depth of a recursive run, or a file the masks take that is too large to be
// searched.
void NoteBound(WalkContext *c, const VDirEntry *entry) {
    if (entry->isReparsePoint || entry->isOffline)
        return;
    if (entry->isFolder) {
        if (!c->recursive || entry->depth < c->maxDepth || !FVSearchSkipDir(entry, nullptr))
            return;
        c->tooDeep++;
        FVPassedOverAddWithReason(&c->passed, entry, kTooDeep);
        return;
    }
    if (entry->size > kFVFindInFilesMaxFileSize && FVMatchFileMask(entry->name, c->mask.CStr()))
        FVPassedOverAddWithReason(&c->passed, entry, kTooLarge);
}

// CountAfterLimit is the walk's callback once the run has ended: after its limit it goes on through the tree
// without reading anything, counting by name the files the masks take (a file too large to be searched counts
// too: it is not searched either), at most kFVCountedAfterLimit entries, beyond which the count is a lower
// bound, so that the answer says how much was left. False ends the walk: after an error at once.
bool CountAfterLimit(WalkContext *c, const VDirEntry *entry) {
    if (!c->stoppedAtLimit)
        return false;
    // Counting needs names only: the files' facts are no longer read.
    c->walker->SetFilesByNameOnly(true);
    if (++c->lookedAfterLimit > kFVCountedAfterLimit) {
        c->unsearchedAtLeast = true;
        return false;
    }
    if (IsCandidate(c, entry))
        CountUnsearched(c, entry->path, entry->name);
    return true;
}

// AddFile is the walk's callback: a candidate file becomes a job for the workers, after finished jobs have
// been taken back while too much is in flight. False stops the walk.
bool AddFile(const VDirEntry *entry, void *user) {
    WalkContext *c = (WalkContext *)user;
    if (c->stopped)
        return CountAfterLimit(c, entry);
    if (!IsCandidate(c, entry)) {
        NoteBound(c, entry);
        return true;
    }
    while (c->work->Full()) {
        TakeBackFile(c, static_cast<FileJob *>(c->work->TakeNext()));
        if (c->stopped)
            return CountAfterLimit(c, entry);
    }
    FolderRef *folder = HoldFolder(c, entry);
    if (!folder)
        return c->stopped ? CountAfterLimit(c, entry) : true;
    FileJob *job = new FileJob;
    job->path = entry->path;
    job->name = entry->name;
    job->folder = folder;
    folder->refs++;
    const uint64_t weight = entry->size * (c->replacing ? 3 : 1) + kFileJobOverhead;
    c->work->Add(job, weight);
    return true;
}

// PassOverBadName is the walk's word of an entry whose name is not UTF-8: a file the masks take, or a folder
// the run would have entered, goes to the passed-over list, so that the answer says what was not searched.
bool PassOverBadName(const VDirEntry *entry, void *user) {
    WalkContext *c = (WalkContext *)user;
    const bool wouldEnter = entry->isFolder && !entry->isReparsePoint && entry->depth < c->maxDepth;
    const bool wouldSearch = !entry->isFolder && !entry->isReparsePoint &&
                             entry->size <= kFVFindInFilesMaxFileSize &&
                             FVMatchFileMask(entry->name, c->mask.CStr());
    if (wouldEnter || wouldSearch)
        FVPassedOverAdd(&c->passed, entry);
    return true;
}

// PassOverFolder is the walk's word of a folder it listed and then did not enter, because its name stood for
// a link or another folder by the time it was opened: nothing in it is searched or written. Replacing, it
// is named in "skipped" with the reason; finding, in the passed-over list.
void PassOverFolder(const VDirEntry *entry, VDirPassOver reason, void *user) {
    WalkContext *c = (WalkContext *)user;
    if (c->stopped)
        return; // the run has ended: nothing below it would have been read
    const char *words = FVFolderPassOverReason(reason);
    if (!c->replacing) {
        FVPassedOverAddWithReason(&c->passed, entry, words);
        return;
    }
    AppendItem(&c->skipped,
               FileItem(VStringA(entry->path), VStringA(entry->name), [words](VJsonWriter *item) {
                   VJsonWriter::FieldBool(item, "is_dir", true);
                   VJsonWriter::FieldString(item, "reason", words);
               }));
}

// FindInText lists the first matches of the file's text (|length| bytes and a NUL byte) as answer objects.
void FindInText(const WalkContext *c, FileJob *job, const char *text, int32_t length) {
    FVSearchMatch matches[kFVFindInFilesPerFile];
    job->found =
        FVFindAllIn(text, length, c->query, &c->options, matches, kFVFindInFilesPerFile, &job->error);
    if (job->error.GetLength() > 0 || job->found <= 0)
        return;
    job->listed = job->found < kFVFindInFilesPerFile ? job->found : kFVFindInFilesPerFile;
    for (int32_t i = 0; i < job->listed; ++i) {
        const FVSearchMatch &m = matches[i];
        job->items[i] = FileItem(job->path, job->name, [&m](VJsonWriter *item) {
            VJsonWriter::FieldInt(item, "line", m.line);
            VJsonWriter::FieldInt(item, "column", m.column);
            VJsonWriter::FieldInt(item, "start", m.start);
            VJsonWriter::FieldInt(item, "end", m.end);
            VJsonWriter::FieldString(item, "match", m.match.CStr());
            VJsonWriter::FieldString(item, "preview", m.preview.CStr());
        });
    }
}

// ReplaceInText replaces in the file's text and decides whether the result may be written: only when the
// unchanged text encodes back to exactly the bytes read, so nothing outside the matches can change, and the
// replaced text survives the file's encoding too (a replacement the encoding cannot hold would be written as
// substitutes). Otherwise the file is kept as it is.
void ReplaceInText(const WalkContext *c, FileJob *job, const VStringA &text, const uint8_t *bytes,
                   int32_t size, FVEncoding used, FVEol eol) {
    VStringA replaced = FVReplaceAll(text, c->query, c->replacement, &c->options, &job->found, &job->error);
    if (job->error.GetLength() > 0 || job->found <= 0)
        return;
    VBuffer original = FVEncodeText(text, used, eol);
    job->encoded = FVEncodeText(replaced, used, eol);
    const bool originalKept =
        original.GetSize() == size && (size == 0 || memcmp(original.Data(), bytes, (size_t)size) == 0);
    if (!originalKept || !EncodesLosslessly(replaced, job->encoded, used)) {
        job->keep = 1;
        return;
    }
    job->write = !(job->encoded.GetSize() == 0 && replaced.GetLength() > 0);
}

// SearchFileBytes passes over binary data, decodes, and searches or replaces in the |size| bytes of a file
// (a NUL byte after them).
void SearchFileBytes(const WalkContext *c, FileJob *job, const uint8_t *bytes, int32_t size) {
    if (size > 0 && FVLooksBinary(bytes, size))
        return;
    job->scanned = 1;
    // Most files are UTF-8 (or ASCII) without a mark, a zero byte or a CR: decoding would copy them
    // unchanged, so they are searched where they were read.
    if (!c->replacing && FVDetectEncoding(bytes, size, nullptr) == kFVEncodingUtf8 &&
        !memchr(bytes, '\r', (size_t)size)) {
        FindInText(c, job, (const char *)bytes, size);
        return;
    }
    FVEncoding used = kFVEncodingUtf8;
    bool bom = false;
    const VStringA decoded = FVDecodeText(bytes, size, kFVEncodingDetect, &used, &bom);
    // Most files have LF line ends already: their decoded text is searched as it is, without a copy.
    const bool hasCr = memchr(decoded.CStr(), '\r', (size_t)decoded.GetLength()) != nullptr;
    const VStringA text = hasCr ? FVNormalizeEol(decoded.CStr(), decoded.GetLength()) : decoded;
    if (!c->replacing) {
        FindInText(c, job, text.CStr(), text.GetLength());
        return;
    }
    const FVEol eol = FVDetectEol(decoded.CStr(), decoded.GetLength(), nullptr);
    ReplaceInText(c, job, text, bytes, size, used, eol);
}

// RunFileJob is a worker's part: read the file into the thread's buffer and search it. Every file is read by
// its name through the folder the walk listed it in, without following a link at the name. Only regular
// files are read: a FIFO or device in the tree would block the run for good, so it is passed over like a
// binary file. A file that may be replaced keeps the facts the write compares, taken from the descriptor it
// was read through; its bytes are kept for the write only where those facts cannot tell a change.
void RunFileJob(void *item, void *context) {
    FileJob *job = static_cast<FileJob *>(item);
    const WalkContext *c = static_cast<const WalkContext *>(context);
    thread_local FVReadScratch scratch;
    int32_t size = 0;
    if (!FVReadFileInFolderInto(job->folder->fd, job->name.CStr(), kFVFindInFilesMaxFileSize, &scratch, &size,
                                c->replacing ? &job->facts : nullptr))
        return;
    SearchFileBytes(c, job, scratch.data, size);
    if (job->write && FVDiskFactsRacy(job->facts)) {
        job->read = VBuffer(size, false);
        if (job->read.GetSize() == size)
            memcpy(job->read.Data(), scratch.data, (size_t)size);
        else
            job->write = 0; // no memory for the copy: the file is left, and named, for want of memory
    }
    scratch.Trim();
}

// SkipReason says why the write |write| of a file left it as it is, with |error| the write's own text.
VStringA SkipReason(const FVDocumentWrite &write, const VStringA &error) {
    if (write.folderMoved)
        return VStringA(kSkipFolderMoved);
    if (write.replaced) {
        // The write found the file or its name not as read: the same file written since, or another one.
        FVNameLook now;
        FVLookAtName(write.target.CStr(), &now);
        const bool sameFile = now.kind == kFVNameRegular && FVSameFile(now.facts, write.expected);
        return VStringA(sameFile ? kSkipChanged : kSkipNameMoved);
    }
    if (write.denied)
        return VStringA(kSkipDenied);
    return error.IsEmpty() ? VStringA(kSkipWriteFailed) : error;
}

// SkipFile lists a file with matches that was left as it is, with |reason|.
void SkipFile(WalkContext *c, const FileJob &job, const VStringA &reason) {
    AppendItem(&c->skipped, FileItem(job.path, job.name, [&reason](VJsonWriter *item) {
        VJsonWriter::FieldString(item, "reason", reason.CStr());
    }));
}

// WriteFile writes a replaced file back through the road of FVDocumentWrite.h, compared with the file as
// read; false with the reason it was left as it is. |notice| says what happened to another program's write
// that landed in the last moments of this one (empty: none).
bool WriteFile(const WalkContext *c, const FileJob &job, VStringA *reason, VStringA *notice) {
    FVDocumentWrite write;
    write.target = job.path;
    write.expected = job.facts;
    write.expectedKind = kFVNameRegular;
    write.expectedBytes = job.read.GetSize() == job.facts.size && job.facts.size > 0 ? &job.read : nullptr;
    write.folder = job.folder->facts;
    write.keptFolder = c->keptFolder;
    if (g_fvBeforeReplaceWriteForTest)
        g_fvBeforeReplaceWriteForTest(job.path.CStr());
    VStringA error;
    const void *bytes = job.encoded.GetSize() > 0 ? static_cast<const void *>(job.encoded.Data()) : "";
    if (!FVWriteDocument(bytes, job.encoded.GetSize(), &write, &error)) {
        *reason = SkipReason(write, error);
        return false;
    }
    if (write.outsideWrite)
        *notice = FVOutsideWriteNotice(write);
    return true;
}

// HeldReadOnly tells whether |job| is a file whose open tab the person marked read-only: the same file as
// the tab read (device and inode), or, where the tab's facts are unknown, the same path.
bool HeldReadOnly(const WalkContext *c, const FileJob &job) {
    if (!c->readOnly)
        return false;
    for (int32_t i = 0; i < c->readOnly->count; ++i) {
        const FVDiskFacts &facts = c->readOnly->facts[i];
        if (facts.known ? FVSameFile(facts, job.facts) : c->readOnly->paths[i].Equals(job.path))
            return true;
    }
    return false;
}

// WrittenBefore returns the path through which this run already wrote the file |job| (another name of it),
// or null.
const VStringA *WrittenBefore(const WalkContext *c, const FileJob &job) {
    if (job.facts.links < 2)
        return nullptr;
    for (const WrittenFile &w : c->written)
        if (w.device == job.facts.device && w.inode == job.facts.inode)
            return &w.path;
    return nullptr;
}

// ListSameFile lists a second name of a file already written in this run: its bytes are the ones written
// through |first|, so nothing more is written and it counts as no other file.
void ListSameFile(WalkContext *c, const FileJob &job, const VStringA &first) {
    VStringA notice(kSameFileAs);
    notice += first;
    AppendItem(&c->items, FileItem(job.path, job.name, [&notice](VJsonWriter *item) {
        VJsonWriter::FieldInt(item, "replaced", 0);
        VJsonWriter::FieldString(item, "notice", notice.CStr());
    }));
}

// UnderLimit tells whether the run goes on after a file: false once the listed matches (finding) or the
// replacements (replacing) reached the run's limit, which it notes. The file that reached it was handled
// whole, also where its replacements took the total past the limit: no file is ever written in part.
bool UnderLimit(WalkContext *c) {
    if (c->total < c->limit)
        return true;
    c->stoppedAtLimit = true;
    return false;
}

// CommitFile counts and lists one finished file in walk order and writes a replaced file back; false ends
// the run (the match limit reached, or a search error, which leaves its file unwritten).
bool CommitFile(WalkContext *c, const FileJob &job) {
    if (!job.scanned)
        return true;
    ++c->scanned;
    if (job.error.GetLength() > 0) {
        c->error = job.error;
        return false;
    }
    if (!c->replacing) {
        if (job.found > 0) {
            ++c->files;
            int32_t appended = 0;
            for (; appended < job.listed && c->total < c->limit; ++appended) {
                AppendItem(&c->items, job.items[appended]);
                ++c->total;
            }
            c->unlistedMatches += job.found - appended;
            AppendItem(&c->fileMatches, FileItem(job.path, job.name, [&job](VJsonWriter *item) {
                VJsonWriter::FieldInt(item, "matches", job.found);
            }));
        }
        return UnderLimit(c);
    }
    // A second name of a file written already: found before the write (its facts have changed since) or
    // after it (its matches are the replacement's own); either way the file holds the replacement once.
    if (const VStringA *first = WrittenBefore(c, job)) {
        ListSameFile(c, job, *first);
        return true;
    }
    if (job.found <= 0)
        return UnderLimit(c);
    // A file with matches that is not rewritten is always named, with the reason.
    if (HeldReadOnly(c, job)) {
        SkipFile(c, job, VStringA(kSkipReadOnlyTab));
        return true;
    }
    if (job.keep) {
        SkipFile(c, job, VStringA(kSkipNotRoundTrip));
        return true;
    }
    if (!job.write) {
        SkipFile(c, job, VStringA(kOutOfMemory));
        return true;
    }
    VStringA reason, notice;
    if (!WriteFile(c, job, &reason, &notice)) {
        SkipFile(c, job, reason);
        return true;
    }
    ++c->files;
    c->total += job.found;
    if (job.facts.links > 1)
        c->written.push_back({job.facts.device, job.facts.inode, job.path});
    AppendItem(&c->items, FileItem(job.path, job.name, [&job, &notice](VJsonWriter *item) {
        VJsonWriter::FieldInt(item, "replaced", job.found);
        if (!notice.IsEmpty())
            VJsonWriter::FieldString(item, "notice", notice.CStr());
    }));
    return UnderLimit(c);
}

// LeftSomething tells whether the limit that stopped the run left anything: matches found and not listed
// (finding) or files the masks take that were not searched. A run whose limit was met by its last file left
// nothing.
bool LeftSomething(const WalkContext &c) {
    return c.stoppedAtLimit && (c.unlistedMatches > 0 || c.unsearchedFiles > 0 || c.unsearchedAtLeast);
}

// BoundFields writes into the open object |answer| what the run |c| left at its bounds: "limit_reached" (its
// match or replacement limit ended the search and left something), "unlisted_matches" (finding: matches
// found in the files searched and not listed), "unsearched_files" (files the masks take that were not
// searched because of the limit) with "unsearched_files_at_least" (that count stopped at its own bound) and,
// replacing, "unsearched" (the first kFVPassedOverListed of them named), and "too_deep_folders" (folders not
// entered for the depth bound "depth_limit"; each is named in "passed_over").
void BoundFields(VJsonWriter *answer, const WalkContext &c) {
    VJsonWriter::FieldBool(answer, "limit_reached", LeftSomething(c));
    VJsonWriter::FieldInt(answer, "limit", c.limit);
    if (!c.replacing)
        VJsonWriter::FieldInt(answer, "unlisted_matches", c.unlistedMatches);
    VJsonWriter::FieldInt(answer, "unsearched_files", c.unsearchedFiles);
    VJsonWriter::FieldBool(answer, "unsearched_files_at_least", c.unsearchedAtLeast);
    if (c.replacing)
        VJsonWriter::FieldRaw(answer, "unsearched", c.unsearchedList.text.CStr());
    VJsonWriter::FieldInt(answer, "too_deep_folders", c.tooDeep);
    VJsonWriter::FieldInt(answer, "depth_limit", c.maxDepth);
}

// OpenChosenFolder takes the folder |root| leads to now, once, as the folder a run lists (links in the path
// followed here and never again): its descriptor, -1 when |root| is no folder or passes a link another
// account put in a folder others may write (|refused| then says so).
int OpenChosenFolder(const VStringA &root, FVLinkRefusal *refused) {
    FVFolderChain chain;
    if (root.IsEmpty() || !FVRecordFolder(root.CStr(), &chain, refused))
        return -1;
    FVFolderWalk walk;
    FVWalkFolderChain(chain, false, &walk);
    if (walk.reach == kFVFolderThere)
        return walk.folder;
    if (walk.folder >= 0)
        VOsClose(walk.folder);
    return -1;
}

// ErrorAnswer writes {"ok":false,"error":...} with an empty "matches" list when |withMatches| is set.
VStringA ErrorAnswer(const char *error, bool withMatches) {
    VJsonWriter out;
    VJsonWriter::BeginObject(&out);
    VJsonWriter::FieldBool(&out, "ok", false);
    VJsonWriter::FieldString(&out, "error", error);
    if (withMatches) {
        VJsonWriter::Key(&out, "matches");
        VJsonWriter::BeginArray(&out);
        VJsonWriter::EndArray(&out);
    }
    VJsonWriter::EndObject(&out);
    return out.failed ? VStringA() : out.text;
}

} // namespace

void (*g_fvBeforeReplaceWriteForTest)(const char *path) = nullptr;

bool FVMatchFileMask(const char *name, const char *masks) {
    if (!name)
        name = "";
    if (!masks || !*masks || strcmp(masks, "*") == 0 || strcmp(masks, "*.*") == 0)
        return true;
    const int32_t nameLength = (int32_t)strlen(name);
    const char *p = masks;
    while (*p) {
        const char *pieceEnd = p;
        while (*pieceEnd && *pieceEnd != ';' && *pieceEnd != ',')
            ++pieceEnd;
        const char *s = p, *e = pieceEnd;
        while (s < e && (*s == ' ' || *s == '\t'))
            ++s;
        while (e > s && (e[-1] == ' ' || e[-1] == '\t'))
            --e;
        const int32_t n = (int32_t)(e - s);
        if (n > 0) {
            if ((n == 1 && s[0] == '*') || (n == 3 && memcmp(s, "*.*", 3) == 0))
                return true;
            if (WildcardMatch(name, nameLength, s, n))
                return true;
        }
        p = *pieceEnd ? pieceEnd + 1 : pieceEnd;
    }
    return false;
}

bool FVSearchSkipDir(const VDirEntry *entry, void *) {
    if (!entry || !entry->name)
        return true;
    for (const char *skipped : kSkippedDirs)
        if (strcmp(entry->name, skipped) == 0)
            return false;
    return true;
}

VStringA FVFindInFiles(const VStringA &root, const VStringA &fileMask, bool recursive, const VStringA &query,
                       const FVSearchOptions *options, int32_t maxMatches, VStringA *error) {
    FVLinkRefusal refused;
    const int folder = OpenChosenFolder(root, &refused);
    if (!refused.words.IsEmpty()) {
        if (error)
            *error = refused.words;
        return ErrorAnswer(refused.words.CStr(), true);
    }
    const VStringA answer =
        FVFindInFilesIn(folder, root, fileMask, recursive, query, options, maxMatches, error);
    if (folder >= 0)
        VOsClose(folder);
    return answer;
}

VStringA FVFindInFilesIn(int rootFolder, const VStringA &root, const VStringA &fileMask, bool recursive,
                         const VStringA &query, const FVSearchOptions *options, int32_t maxMatches,
                         VStringA *error) {
    if (error)
        error->Empty();
    VJsonWriter answer;
    if (root.GetLength() == 0 || rootFolder < 0) {
        if (error)
            *error = kNoDirectory;
        return ErrorAnswer(kNoDirectory, true);
    }
    if (query.GetLength() == 0) {
        VJsonWriter::BeginObject(&answer);
        VJsonWriter::FieldBool(&answer, "ok", true);
        VJsonWriter::FieldInt(&answer, "total", 0);
        VJsonWriter::FieldInt(&answer, "matched_files", 0);
        VJsonWriter::FieldInt(&answer, "scanned_files", 0);
        VJsonWriter::Key(&answer, "matches");
        VJsonWriter::BeginArray(&answer);
        VJsonWriter::EndArray(&answer);
        VJsonWriter::EndObject(&answer);
        return answer.text;
    }
    WalkContext c;
    c.mask = fileMask.GetLength() > 0 ? fileMask : VStringA("*.*");
    c.query = query;
    if (options)
        c.options = *options;
    c.limit = maxMatches > 0 ? maxMatches : kFVFindInFilesDefaultLimit;
    VJsonWriter::BeginArray(&c.items);
    VJsonWriter::BeginArray(&c.fileMatches);
    RunWalk(rootFolder, root, recursive, &c);
    VJsonWriter::EndArray(&c.items);
    VJsonWriter::EndArray(&c.fileMatches);
    if (c.error.GetLength() == 0 && (c.items.failed || c.fileMatches.failed))
        c.error = kOutOfMemory;
    if (c.error.GetLength() > 0) {
        if (error)
            *error = c.error;
        return ErrorAnswer(c.error.CStr(), true);
    }
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", true);
    VJsonWriter::FieldString(&answer, "root", root.CStr());
    VJsonWriter::FieldString(&answer, "query", query.CStr());
    VJsonWriter::FieldInt(&answer, "total", c.total);
    VJsonWriter::FieldInt(&answer, "matched_files", c.files);
    VJsonWriter::FieldInt(&answer, "scanned_files", c.scanned);
    BoundFields(&answer, c);
    VJsonWriter::FieldRaw(&answer, "matches", c.items.text.CStr());
    VJsonWriter::FieldRaw(&answer, "file_matches", c.fileMatches.text.CStr());
    FVPassedOverFields(&answer, &c.passed);
    VJsonWriter::EndObject(&answer);
    if (answer.failed) {
        if (error)
            *error = kOutOfMemory;
        return ErrorAnswer(kOutOfMemory, true);
    }
    return answer.text;
}

VStringA FVEmptyReplaceAnswer() {
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", true);
    VJsonWriter::FieldInt(&answer, "replaced_total", 0);
    VJsonWriter::FieldInt(&answer, "modified_files", 0);
    VJsonWriter::Key(&answer, "files");
    VJsonWriter::BeginArray(&answer);
    VJsonWriter::EndArray(&answer);
    VJsonWriter::EndObject(&answer);
    return answer.text;
}

VStringA FVReplaceInFiles(const VStringA &root, const VStringA &fileMask, bool recursive,
                          const VStringA &query, const VStringA &replacement, const FVSearchOptions *options,
                          const VStringA &keptFolder, VStringA *error, const FVHeldFiles *readOnly) {
    FVLinkRefusal refused;
    const int folder = OpenChosenFolder(root, &refused);
    if (!refused.words.IsEmpty()) {
        if (error)
            *error = refused.words;
        return ErrorAnswer(refused.words.CStr(), false);
    }
    const VStringA answer = FVReplaceInFilesIn(folder, root, fileMask, recursive, query, replacement, options,
                                               keptFolder, error, readOnly);
    if (folder >= 0)
        VOsClose(folder);
    return answer;
}

VStringA FVReplaceInFilesIn(int rootFolder, const VStringA &root, const VStringA &fileMask, bool recursive,
                            const VStringA &query, const VStringA &replacement,
                            const FVSearchOptions *options, const VStringA &keptFolder, VStringA *error,
                            const FVHeldFiles *readOnly) {
    if (error)
        error->Empty();
    VJsonWriter answer;
    if (root.GetLength() == 0 || rootFolder < 0) {
        if (error)
            *error = kNoDirectory;
        return ErrorAnswer(kNoDirectory, false);
    }
    if (query.GetLength() == 0) {
        return FVEmptyReplaceAnswer();
    }
    WalkContext c;
    c.mask = fileMask.GetLength() > 0 ? fileMask : VStringA("*.*");
    c.query = query;
    c.replacement = replacement;
    c.keptFolder = keptFolder;
    if (options)
        c.options = *options;
    c.replacing = 1;
    c.readOnly = readOnly;
    c.limit = kFVReplaceInFilesLimit;
    VJsonWriter::BeginArray(&c.items);
    VJsonWriter::BeginArray(&c.skipped);
    VJsonWriter::BeginArray(&c.unsearchedList);
    RunWalk(rootFolder, root, recursive, &c);
    VJsonWriter::EndArray(&c.items);
    VJsonWriter::EndArray(&c.skipped);
    VJsonWriter::EndArray(&c.unsearchedList);
    // Files already written stay written; an answer that cannot list them is still reported as a failure.
    if (c.error.GetLength() == 0 && (c.items.failed || c.skipped.failed || c.unsearchedList.failed))
        c.error = kOutOfMemory;
    if (c.error.GetLength() > 0) {
        if (error)
            *error = c.error;
        return ErrorAnswer(c.error.CStr(), false);
    }
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", true);
    VJsonWriter::FieldString(&answer, "root", root.CStr());
    VJsonWriter::FieldInt(&answer, "replaced_total", c.total);
    VJsonWriter::FieldInt(&answer, "modified_files", c.files);
    VJsonWriter::FieldInt(&answer, "scanned_files", c.scanned);
    BoundFields(&answer, c);
    VJsonWriter::FieldRaw(&answer, "files", c.items.text.CStr());
    VJsonWriter::FieldRaw(&answer, "skipped", c.skipped.text.CStr());
    FVPassedOverFields(&answer, &c.passed);
    VJsonWriter::EndObject(&answer);
    if (answer.failed) {
        if (error)
            *error = kOutOfMemory;
        return ErrorAnswer(kOutOfMemory, false);
    }
    return answer.text;
}
