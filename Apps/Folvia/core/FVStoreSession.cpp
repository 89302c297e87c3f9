// The store's files: settings, session with hot backups, recent-files list and macros.
//
// Each file is read once at start-up and rewritten whole, through the atomic writer, by the operations that
// change it. The session file lists the open tabs without their texts; the text of every dirty or untitled
// tab lives in its hot backup, backup/<id>.bak, which the session writer refreshes only when the tab's text
// changed since its last backup (FVTab::backup_text keeps the text last written, sharing the content's block
// while it is unchanged). Restoring reads the session back tab by tab and finds each text again from the
// encrypted file, the backup, the big file or the file on disk, in that order.
#include "Apps/Folvia/core/FVStoreSession.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "Apps/Folvia/core/FVDocumentWrite.h"
#include "Apps/Folvia/core/FVEncoding.h"
#include "Apps/Folvia/core/FVEncryptedDocument.h"
#include "Apps/Folvia/core/FVEol.h"
#include "Apps/Folvia/core/FVFolderChain.h"
#include "Apps/Folvia/core/FVLanguage.h"
#include "Apps/Folvia/core/FVRegularFile.h"
#include "Apps/Folvia/core/FVSessionWriter.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreBigFile.h"
#include "Apps/Folvia/core/FVStoreDataFile.h"
#include "Apps/Folvia/core/FVStoreLoad.h"
#include "Apps/Folvia/core/FVStoreSavedText.h"
#include "Apps/Folvia/core/FVStoreWorkspace.h"
#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VDirWalker.h"
#include "velora/VClasses/Base/VFile.h"
#include "velora/VClasses/Base/VHexDigit.h"
#include "velora/VClasses/Base/VI18n.h"
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VLog.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VClasses/Base/VSmallFile.h"

namespace {

using FVStore::JsonDoc;
using FVStore::MoveAside;
using FVStore::NumberToInt;
using FVStore::ParseNumberedId;
using FVStore::ReadJsonFile;

// Macros.

// Session.

// NeedsBackup tells whether |tab| must have a hot backup: a dirty or untitled text that is neither an
// encrypted document (its plaintext never goes to disk unencrypted) nor a big-file chunk.
bool NeedsBackup(const FVTab &tab) {
    return !tab.is_encrypted && !tab.is_big_file && (tab.is_dirty || tab.file_path.IsEmpty());
}

// BackupUpToDate tells whether the text last backed up equals the tab's content. A null |backup_text| means
// nothing was backed up (an empty text backed up is recorded as an empty string that is not null), so the
// common case costs one pointer comparison: an unchanged content still shares the recorded block.
bool BackupUpToDate(const FVTab &tab) {
    if (tab.backup_text.IsNull())
        return false;
    if (tab.backup_text.CStr() == tab.content.CStr())
        return true;
    return tab.backup_text.Equals(tab.content);
}

VStringA BackupPathFor(const FVStoreState &s, const VStringA &id) {
    VStringA name = id;
    name += ".bak";
    return VPathNormalize(VPathJoin(s.backup_dir, name));
}

// RecordBackupText remembers |text| as the text last written to the tab's backup.
void RecordBackupText(FVTab &tab, const VStringA &text) {
    tab.backup_text = text.IsNull() ? VStringA("") : text;
}

// SessionBackupWrite is one backup a batch writes: the tab's id and backup path and the text, shared with
// the tab's content when the batch was noted.
struct SessionBackupWrite {
    VStringA tabId;
    VStringA path;
    VStringA text;
    bool written = false;
};

// SessionBatch is one note of what to write: the session file's path and text, and the backups whose text
// changed since they were last written, numbered by the generation it was noted in.
struct SessionBatch {
    uint64_t generation = 0;
    VStringA sessionPath;
    VStringA sessionText;
    SessionBackupWrite backups[kFVMaxTabs];
    int32_t backupCount = 0;
    int failure = 0; // errno of the first write that failed, 0 when every write succeeded
};

// NoteBackup brings the tab's backup bookkeeping up to date for |batch|: a tab that needs no backup loses the
// one it had; one that needs it gets its path, and its text is noted for writing when the path is new or
// the text changed since its last backup. Lock held.
void NoteBackup(FVStoreState &s, FVTab &tab, SessionBatch *batch) {
    if (!NeedsBackup(tab)) {
        FVStore::DropBackup(tab);
        return;
    }
    bool newPath = tab.backup_path.IsEmpty();
    if (newPath)
        tab.backup_path = BackupPathFor(s, tab.id);
    if (!newPath && BackupUpToDate(tab))
        return;
    SessionBackupWrite &write = batch->backups[batch->backupCount++];
    write.tabId = tab.id;
    write.path = tab.backup_path;
    write.text = tab.content.IsNull() ? VStringA("") : tab.content;
}

// kFolderIdFields is how many strings "folder_ids" holds per folder: device, inode, owner, birth time,
// permission bits.
constexpr uint64_t kFolderIdFields = 5;

// kNotRecordedText stands for a birth time or permission bits not recorded.
constexpr const char *kNotRecordedText = "none";

// AppendFolderChain writes the recorded chain of the file's folder, when there is one: "folder_path" (its
// real path) and "folder_ids", the whole identity of each folder along it from "/" down (device, inode,
// owner, birth time in nanoseconds or "none", permission bits or "none"), as a flat array of decimal
// strings. Older builds wrote "folder_chain" (device and inode only): an entry with that alone is read as
// one from an older build, and the folder is recorded anew from the file.
void AppendFolderChain(VJsonWriter *entry, const FVFolderChain &chain) {
    if (chain.path.IsEmpty() || chain.count < 1)
        return;
    VJsonWriter::FieldString(entry, "folder_path", chain.path.CStr());
    VJsonWriter::Key(entry, "folder_ids");
    VJsonWriter::BeginArray(entry);
    for (int32_t i = 0; i < chain.count; ++i) {
        const FVFolderId &id = chain.ids[i];
        VJsonWriter::AppendString(entry, VStringA::FromUInt64(id.device).CStr());
        VJsonWriter::AppendString(entry, VStringA::FromUInt64(id.inode).CStr());
        VJsonWriter::AppendString(entry, VStringA::FromUInt64(id.owner).CStr());
        VJsonWriter::AppendString(entry,
                                  id.birthNs == kFVBirthNotRecorded
                                      ? kNotRecordedText
                                      : VStringA::FromUInt64(static_cast<uint64_t>(id.birthNs)).CStr());
        VJsonWriter::AppendString(entry, id.mode == kFVModeNotRecorded
                                             ? kNotRecordedText
                                             : VStringA::FromUInt64(static_cast<uint64_t>(id.mode)).CStr());
    }
    VJsonWriter::EndArray(entry);
}

// AppendDiskFacts writes, when they are known, the facts of the tab's file as last read or written by the
// store, as "disk": {"size","mtime_ns","ctime_ns","device","inode"}, each number in decimal digits inside a
// string (a time in nanoseconds does not fit the exact range of a JSON number), so that a tab restored with
// unsaved text still tells a file another program changed while the editor was closed. With them go "link"
// (the path the name led to through a link, when it did), "folder_device" and "folder_inode" (the folder the
// file was in, when known) and "sha256" (the bytes' digest in hexadecimal, when made: NoteSession makes it
// for every tab a restart restores from its backup, the only ones that read it back).
void AppendDiskFacts(VJsonWriter *entry, const FVTab &tab) {
    const FVDiskFacts &disk = tab.disk;
    if (!disk.known)
        return;
    VJsonWriter::Key(entry, "disk");
    VJsonWriter::BeginObject(entry);
    VJsonWriter::FieldString(entry, "size", VStringA::FromUInt64(static_cast<uint64_t>(disk.size)).CStr());
    VJsonWriter::FieldString(entry, "mtime_ns",
                             VStringA::FromUInt64(static_cast<uint64_t>(disk.mtimeNs)).CStr());
    if (disk.ctimeNs >= 0)
        VJsonWriter::FieldString(entry, "ctime_ns",
                                 VStringA::FromUInt64(static_cast<uint64_t>(disk.ctimeNs)).CStr());
    VJsonWriter::FieldString(entry, "device", VStringA::FromUInt64(disk.device).CStr());
    VJsonWriter::FieldString(entry, "inode", VStringA::FromUInt64(disk.inode).CStr());
    if (disk.mode >= 0)
        VJsonWriter::FieldString(entry, "mode",
                                 VStringA::FromUInt64(static_cast<uint64_t>(disk.mode)).CStr());
    VJsonWriter::FieldString(entry, "link", tab.disk_link.CStr());
    if (tab.disk_folder.known) {
        VJsonWriter::FieldString(entry, "folder_device", VStringA::FromUInt64(tab.disk_folder.device).CStr());
        VJsonWriter::FieldString(entry, "folder_inode", VStringA::FromUInt64(tab.disk_folder.inode).CStr());
        AppendFolderChain(entry, tab.disk_chain);
    }
    if (tab.disk_sum_known && tab.disk_sum_made) {
        static const char kHex[] = "0123456789abcdef";
        char hex[sizeof tab.disk_sum * 2 + 1];
        for (size_t i = 0; i < sizeof tab.disk_sum; ++i) {
            hex[2 * i] = kHex[tab.disk_sum[i] >> 4];
            hex[2 * i + 1] = kHex[tab.disk_sum[i] & 15];
        }
        hex[sizeof hex - 1] = 0;
        VJsonWriter::FieldString(entry, "sha256", hex);
    }
    VJsonWriter::EndObject(entry);
}

bool ParseDecimal(const VStringA &text, uint64_t *out);

// ReadDecimal reads the member |name| of |object|, a string of 1 to 20 decimal digits, into |*out|; false
// for anything else, a value past 64 bits included.
bool ReadDecimal(const VJsonValue *object, const char *name, uint64_t *out) {
    return ParseDecimal(VJsonFieldString(object, name, ""), out);
}

// ReadIdField reads the string |at| of the array |ids| as decimal digits into |*out|, or, with |optional|,
// "none" as |notRecorded|; false for anything else or a value above |max|.
bool ReadIdField(const VJsonValue *ids, uint64_t at, bool optional, int64_t notRecorded, uint64_t max,
                 int64_t *out) {
    const VJsonValue *field = VJsonArrayAt(ids, at);
    if (VJsonGetType(field) != kJsonString)
        return false;
    const VStringA text(VJsonGetString(field));
    if (optional && text.Equals(kNotRecordedText)) {
        *out = notRecorded;
        return true;
    }
    uint64_t value = 0;
    if (!ParseDecimal(text, &value) || value > max)
        return false;
    *out = static_cast<int64_t>(value);
    return true;
}

// ReadFolderChain reads the chain AppendFolderChain wrote in a session entry's "disk"; an empty chain when it
// is missing (an older build's entry) or any part of it is not as written (the folder is then never made
// again).
FVFolderChain ReadFolderChain(const VJsonValue *entry) {
    FVFolderChain chain;
    const VJsonValue *disk = VJsonObjectGet(entry, "disk");
    const VStringA path = VJsonFieldString(disk, "folder_path", "");
    const VJsonValue *ids = VJsonObjectGet(disk, "folder_ids");
    const uint64_t size = VJsonArraySize(ids);
    if (path.IsEmpty() || path[0] != '/' || VJsonGetType(ids) != kJsonArray || size < kFolderIdFields ||
        size % kFolderIdFields != 0 || size > kFolderIdFields * static_cast<uint64_t>(kFVMaxFolderDepth))
        return chain;
    FVFolderChain read;
    read.path = path;
    for (uint64_t i = 0; i < size; i += kFolderIdFields) {
        FVFolderId &id = read.ids[i / kFolderIdFields];
        const VJsonValue *device = VJsonArrayAt(ids, i);
        const VJsonValue *inode = VJsonArrayAt(ids, i + 1);
        int64_t owner = 0, birth = 0, mode = 0;
        if (VJsonGetType(device) != kJsonString || VJsonGetType(inode) != kJsonString ||
            !ParseDecimal(VStringA(VJsonGetString(device)), &id.device) ||
            !ParseDecimal(VStringA(VJsonGetString(inode)), &id.inode) ||
            !ReadIdField(ids, i + 2, false, 0, UINT32_MAX, &owner) ||
            !ReadIdField(ids, i + 3, true, kFVBirthNotRecorded, INT64_MAX, &birth) ||
            !ReadIdField(ids, i + 4, true, kFVModeNotRecorded, 07777, &mode))
            return chain;
        id.owner = static_cast<uint32_t>(owner);
        id.birthNs = birth;
        id.mode = static_cast<int32_t>(mode);
    }
    read.count = static_cast<int32_t>(size / kFolderIdFields);
    return read;
}

// ParseDecimal reads |text|, 1 to 20 decimal digits, into |*out|; false for anything else, a value past 64
// bits included.
bool ParseDecimal(const VStringA &text, uint64_t *out) {
    if (text.IsEmpty() || text.GetLength() > 20)
        return false;
    uint64_t value = 0;
    for (int i = 0; i < text.GetLength(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

// ReadDiskFacts reads the "disk" member of a session entry; unknown facts when it is missing or any part of
// it is not as AppendDiskFacts writes it.
FVDiskFacts ReadDiskFacts(const VJsonValue *entry) {
    FVDiskFacts facts;
    const VJsonValue *disk = VJsonObjectGet(entry, "disk");
    if (VJsonGetType(disk) != kJsonObject)
        return facts;
    uint64_t size = 0, mtime = 0, device = 0, inode = 0;
    if (!ReadDecimal(disk, "size", &size) || !ReadDecimal(disk, "mtime_ns", &mtime) ||
        !ReadDecimal(disk, "device", &device) || !ReadDecimal(disk, "inode", &inode) || size > INT64_MAX ||
        mtime > INT64_MAX)
        return facts;
    facts.known = true;
    facts.size = static_cast<int64_t>(size);
    facts.mtimeNs = static_cast<int64_t>(mtime);
    facts.device = device;
    facts.inode = inode;
    // A session of an older build has no change time: the facts then never match, and the bytes tell.
    uint64_t ctime = 0;
    if (ReadDecimal(disk, "ctime_ns", &ctime) && ctime <= INT64_MAX)
        facts.ctimeNs = static_cast<int64_t>(ctime);
    uint64_t mode = 0;
    if (ReadDecimal(disk, "mode", &mode) && mode <= 07777)
        facts.mode = static_cast<int32_t>(mode);
    return facts;
}

// ReadDiskFolder reads the folder of a session entry's "disk" ("folder_device", "folder_inode"); unknown when
// either is missing or malformed (a session of an older build).
FVDiskFacts ReadDiskFolder(const VJsonValue *entry) {
    FVDiskFacts folder;
    const VJsonValue *disk = VJsonObjectGet(entry, "disk");
    uint64_t device = 0, inode = 0;
    if (VJsonGetType(disk) != kJsonObject || !ReadDecimal(disk, "folder_device", &device) ||
        !ReadDecimal(disk, "folder_inode", &inode))
        return folder;
    folder.known = true;
    folder.device = device;
    folder.inode = inode;
    return folder;
}

// ReadDiskSeen reads the "sha256" member of a session entry's "disk" into |tab|; a digest that is not 64
// hexadecimal digits is not known. A digest read back is compared with the file at the first look, since
// nothing tells how soon after the file's last write its facts were taken. The link is settled by
// LookAtRestoredName.
void ReadDiskSeen(const VJsonValue *entry, FVTab &tab) {
    const VJsonValue *disk = VJsonObjectGet(entry, "disk");
    if (VJsonGetType(disk) != kJsonObject || !tab.disk.known)
        return;
    VStringA hex = VJsonFieldString(disk, "sha256", "");
    if (hex.GetLength() != static_cast<int>(sizeof tab.disk_sum) * 2)
        return;
    for (size_t i = 0; i < sizeof tab.disk_sum; ++i) {
        const int high = VHexDigitValue(static_cast<unsigned char>(hex[2 * i]));
        const int low = VHexDigitValue(static_cast<unsigned char>(hex[2 * i + 1]));
        if (high < 0 || low < 0)
            return;
        tab.disk_sum[i] = static_cast<uint8_t>(high * 16 + low);
    }
    tab.disk_sum_known = 1;
    tab.disk_sum_made = 1;
    tab.disk_racy = 1;
}

// AppendSessionEntry writes the tab's session record as the next value of |entry|.
void AppendSessionEntry(VJsonWriter *entry, const FVTab &tab) {
    // The loader reads these names back: they are the session file's format.
    VJsonWriter::BeginObject(entry);
    VJsonWriter::FieldString(entry, "id", tab.id.CStr());
    VJsonWriter::FieldString(entry, "title", tab.title.CStr());
    VJsonWriter::FieldString(entry, "file_path", tab.file_path.CStr());
    VJsonWriter::FieldString(entry, "backup_path", tab.backup_path.CStr());
    VJsonWriter::FieldString(entry, "lang_id", tab.lang_id.CStr());
    VJsonWriter::FieldString(entry, "encoding", FVEncodingName(tab.encoding));
    VJsonWriter::FieldBool(entry, "utf16_without_mark", tab.utf16_without_mark);
    VJsonWriter::FieldString(entry, "eol", FVEolName(tab.eol));
    VJsonWriter::FieldBool(entry, "is_dirty", tab.is_dirty);
    VJsonWriter::FieldBool(entry, "is_pinned", tab.is_pinned);
    VJsonWriter::FieldBool(entry, "is_read_only", tab.is_read_only);
    VJsonWriter::FieldInt(entry, "cursor_line", tab.cursor_line);
    VJsonWriter::FieldInt(entry, "cursor_col", tab.cursor_col);
    // Why a tab never loaded its file's text: a restart that brings back text typed into it keeps it so.
    if (!tab.held.IsEmpty())
        VJsonWriter::FieldString(entry, "held", tab.held.CStr());
    AppendDiskFacts(entry, tab);
    VJsonWriter::Key(entry, "bookmarks");
    VJsonWriter::BeginArray(entry);
    for (int i = 0; i < tab.bookmark_count; ++i)
        VJsonWriter::AppendInt(entry, tab.bookmarks[i]);
    VJsonWriter::EndArray(entry);
    VJsonWriter::EndObject(entry);
}

// NoteSession fills |batch| with the session file's text and the backups to write, and numbers it; false
// (nothing to write) while automatic session saving is off. Lock held.
bool NoteSession(FVStoreState &s, SessionBatch *batch) {
    // Every change of a text is followed by a note: texts the tabs no longer show go here, also while
    // nothing is written.
    for (int i = 0; i < s.tab_count; ++i)
        FVStore::LetGoOldTexts(s.tabs[i]);
    if (!s.config.auto_save_session)
        return false;
    VJsonWriter text;
    VJsonWriter::BeginObject(&text);
    VJsonWriter::FieldString(&text, "active_tab_id", s.active_tab_id.CStr());
    VJsonWriter::FieldUInt(&text, "untitled_seq", s.untitled_seq);
    VJsonWriter::Key(&text, "tabs");
    VJsonWriter::BeginArray(&text);
    for (int i = 0; i < s.tab_count; ++i) {
        FVTab &tab = s.tabs[i];
        NoteBackup(s, tab, batch);
        // A tab with a backup is restored from it, and compares its file with the digest recorded here.
        if (!tab.backup_path.IsEmpty())
            FVStore::DiskSum(tab);
        AppendSessionEntry(&text, tab);
    }
    VJsonWriter::EndArray(&text);
    VJsonWriter::EndObject(&text);
    // An incomplete text (memory ran out) would replace the session with a broken file: the old one stays.
    if (!text.failed)
        batch->sessionText = text.text;
    batch->sessionPath = FVStore::DataFile(kFVSessionFileName);
    // Numbered last: a backup dropped while noting is older than this batch.
    batch->generation = FVStore::NextSessionGeneration();
    return true;
}

// NoteFailure keeps the reason of the batch's first failed write.
void NoteFailure(SessionBatch *batch, int reason) {
    if (batch->failure == 0)
        batch->failure = reason != 0 ? reason : EIO;
}

// WriteBatchFiles writes the batch's backups, then the session file that names them. Files lock held.
void WriteBatchFiles(SessionBatch *batch) {
    for (int32_t i = 0; i < batch->backupCount; ++i) {
        SessionBackupWrite &write = batch->backups[i];
        errno = 0;
        write.written = VWritePrivateStringAtomic(write.path, write.text);
        if (!write.written)
            NoteFailure(batch, errno);
    }
    errno = 0;
    if (!batch->sessionText.IsEmpty() && !VWritePrivateStringAtomic(batch->sessionPath, batch->sessionText))
        NoteFailure(batch, errno);
}

// RecordBatch remembers, for each backup the batch wrote, the text now in the file, unless a newer batch or
// a deleted backup came after it (its own record then holds). A failed write forgets the tab's last backup
// text, so that the next write tries again, and leaves its reason for the page; a batch that wrote every
// file clears it (a failed backup is always in the next batch, so that batch covers it). Lock held.
void RecordBatch(FVStoreState &s, const SessionBatch &batch) {
    if (batch.failure != 0)
        s.session_write_error = VStringA(strerror(batch.failure));
    else
        s.session_write_error.Release();
    const bool latest = FVStore::IsLatestSessionGeneration(batch.generation);
    for (int32_t i = 0; i < batch.backupCount; ++i) {
        const SessionBackupWrite &write = batch.backups[i];
        int32_t slot = FVStore::FindTab(write.tabId.CStr());
        if (slot < 0 || !s.tabs[slot].backup_path.Equals(write.path))
            continue;
        if (!write.written)
            s.tabs[slot].backup_text.Release();
        else if (latest)
            RecordBackupText(s.tabs[slot], write.text);
    }
}

// SanitizeId keeps the letters, digits, '-' and '_' among the first kFVSessionIdChars bytes of |stored|.
VStringA SanitizeId(const VStringA &stored) {
    VStringA id("");
    int length = stored.GetLength() < kFVSessionIdChars ? stored.GetLength() : kFVSessionIdChars;
    for (int i = 0; i < length; ++i) {
        char c = stored[i];
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_';
        if (keep)
            id += c;
    }
    return id;
}

// CountRestoredId moves the tab counter past a restored id: tab_<n> sets it to max(counter, n) + 1, any
// other id advances it by one, so that ids made later never collide.
void CountRestoredId(FVStoreState &s, const VStringA &id) {
    uint32_t number = 0;
    if (!ParseNumberedId(id.CStr(), "tab_", &number)) {
        ++s.tab_seq;
        return;
    }
    s.tab_seq = (number > s.tab_seq ? number : s.tab_seq) + 1;
}

bool HasRestoredId(const FVStoreState &s, const VStringA &id) {
    for (int i = 0; i < s.tab_count; ++i) {
        if (s.tabs[i].id.Equals(id))
            return true;
    }
    return false;
}

// ReadBookmarks fills the tab's bookmarks from the numbers above 0 of |list|, ascending and without repeats
// (a hand-edited list may be neither), at most kFVMaxBookmarks.
void ReadBookmarks(const VJsonValue *list, FVTab &tab) {
    tab.bookmark_count = 0;
    uint64_t count = VJsonArraySize(list);
    for (uint64_t i = 0; i < count && tab.bookmark_count < kFVMaxBookmarks; ++i) {
        const VJsonValue *element = VJsonArrayAt(list, i);
        if (VJsonGetType(element) != kJsonNumber)
            continue;
        int32_t line = NumberToInt(VJsonGetNumber(element), 0);
        if (line <= 0)
            continue;
        int at = tab.bookmark_count;
        while (at > 0 && tab.bookmarks[at - 1] > line)
            --at;
        if (at > 0 && tab.bookmarks[at - 1] == line)
            continue;
        memmove(&tab.bookmarks[at + 1], &tab.bookmarks[at], sizeof(int32_t) * (tab.bookmark_count - at));
        tab.bookmarks[at] = line;
        ++tab.bookmark_count;
    }
}

// RestoredName is what the name of a restored tab's file stands for, against what the tab read through it.
struct RestoredName {
    bool asRead = true;   // the name leads to what the tab read: a save may write through it
    VStringA link;        // the path the tab read through a link (empty: the name was the file itself)
    VStringA target;      // the file the tab read, to be read without following a link: |link|, or the name
    bool recorded = true; // the session recorded what the tab read through a link (the link, or the file)
};

// LookAtRestoredName looks at the file name |filePath| of the session entry |entry| without following it and
// settles what the tab read through it. A name that is no link is the file itself (a change of that file is
// told by its facts, as always). A link is what the tab read when the session names the path it led to and
// it leads there still; a session of an older start, which wrote no "link", is settled by the file the link
// leads to: it is what the tab read when it is the file (device and inode) the session recorded. Any other
// link, one that appeared while the editor was closed or that leads elsewhere now, is not what the tab read:
// the tab keeps the session's link, so that its name is told as replaced and never written through until a
// reload reads what the link leads to now.
RestoredName LookAtRestoredName(const VJsonValue *entry, const VStringA &filePath) {
    RestoredName name;
    name.target = filePath;
    FVNameLook look;
    FVLookAtName(filePath.CStr(), &look);
    if (look.kind != kFVNameLink)
        return name;
    const VJsonValue *disk = VJsonObjectGet(entry, "disk");
    const VJsonValue *stored = VJsonGetType(disk) == kJsonObject ? VJsonObjectGet(disk, "link") : nullptr;
    if (VJsonGetType(stored) == kJsonString) {
        name.link = VJsonFieldString(disk, "link", "");
        name.asRead = !name.link.IsEmpty() && name.link.Equals(look.linkTarget) && look.facts.known;
    } else {
        const FVDiskFacts recorded = ReadDiskFacts(entry);
        name.recorded = recorded.known;
        name.asRead = recorded.known && look.facts.known && recorded.device == look.facts.device &&
                      recorded.inode == look.facts.inode;
        if (name.asRead)
            name.link = look.linkTarget;
    }
    if (name.asRead)
        name.target = name.link;
    return name;
}

// NoteFileText records the text of the file |target| (read without following a link), decoded in the
// tab's encoding, as what the file of |tab| holds, so that the tab becomes clean when its text is edited back
// to it. Nothing is recorded for a file whose text a save would not write back as it is (binary, bytes the
// encoding cannot carry, mixed line ends), nor for an encrypted one.
void NoteFileText(FVTab &tab, const VStringA &target) {
    FVTab file;
    file.file_path = tab.file_path;
    FVLoadRequest request;
    request.mode = kFVLoadWhole;
    request.encoding = static_cast<FVEncoding>(tab.encoding);
    if (!FVStore::LoadDocument(target, request, file, nullptr, nullptr) || file.is_encrypted ||
        file.is_binary || file.mixed_eol)
        return;
    FVStore::NoteSavedText(file);
    tab.saved = file.saved;
    // The file's text is not the tab's: it is kept by its checksum and digest, not held beside the text.
    FVStore::LetGoOldTexts(tab);
}

// FileHoldsText tells whether |onDisk|, the bytes of a tab's file, are exactly those a save of |tab| would
// write.
bool FileHoldsText(const VBuffer &onDisk, const FVTab &tab) {
    VBuffer saved;
    if (!FVEncodeTextInto(tab.content, static_cast<FVEncoding>(tab.encoding), static_cast<FVEol>(tab.eol),
                          !tab.utf16_without_mark, &saved))
        return false;
    return onDisk.GetSize() == saved.GetSize() &&
           (saved.GetSize() == 0 ||
            memcmp(onDisk.Data(), saved.Data(), static_cast<size_t>(saved.GetSize())) == 0);
}

// IsLinkName tells whether |path| is a symbolic link itself, whatever it leads to.
bool IsLinkName(const VStringA &path) {
    FVNameLook look;
    FVLookAtName(path.CStr(), &look);
    return look.kind == kFVNameLink;
}

// The places a restored tab's text comes from, in the order they are tried.
// A tab held back (kSourceHeld) shows no text: its name no longer leads to the file it read, and it has no
// backup.
enum TextSource {
    kSourceEncrypted,
    kSourceBackup,
    kSourceBigFile,
    kSourceFile,
    kSourceUntitled,
    kSourceHeld
};

// The words a restored tab shows in place of its file's text.
constexpr const char *kHeldNotLoaded = "The text was not loaded: ";

// HeldFolderText is why a restored tab shows no text of |written| when the folder it is in now is not the
// one the tab read it in.
VStringA HeldFolderText(const VStringA &written) {
    VStringA text(kHeldNotLoaded);
    text += "the file's folder ";
    text += FVFolderNowText(written);
    text += ", not the folder it was read in";
    return text;
}

// HeldReason says why the name |filePath| of the session entry |entry| (|name|: what it stands for against
// what the tab read through it) does not lead to a file of the tab's, in the words the tab shows in place of
// a text; empty when it does. Compared with what the session recorded: the name (a link that appeared or
// leads elsewhere) and the folder the file was read in (device and inode, and its whole identity where the
// chain records it; the path's folder is looked at once, links followed, as the tab's name means it). Another
// regular file at the name in that folder (one another program saved by rename, or deleted and made again,
// while the editor was closed) is the tab's file now, as it is while the editor runs: it is read. What an
// older session did not record is not compared.
VStringA HeldReason(const VJsonValue *entry, const VStringA &filePath, const RestoredName &name) {
    VStringA text(kHeldNotLoaded);
    FVNameLook look;
    if (!name.asRead && name.recorded) {
        FVLookAtName(filePath.CStr(), &look);
        text += "the file's name now stands for ";
        text += FVNameNowText(look);
        text += ", not the file that was read";
        return text;
    }
    const VStringA &written = name.link.IsEmpty() ? filePath : name.link;
    const FVDiskFacts folder = ReadDiskFolder(entry);
    if (folder.known) {
        const FVFolderChain chain = ReadFolderChain(entry);
        const bool whole = chain.count > 0 && chain.ids[chain.count - 1].device == folder.device &&
                           chain.ids[chain.count - 1].inode == folder.inode;
        FVFolderId now;
        const bool same = FVFolderIdOfPath(VPathParent(written).CStr(), &now) &&
                          now.device == folder.device && now.inode == folder.inode &&
                          (!whole || FVSameFolderId(now, chain.ids[chain.count - 1]));
        if (!same)
            return HeldFolderText(written);
    }
    return VStringA();
}

// OpenSessionFolder opens the folder the session entry |entry| records for the file |written| (the name, or
// the path its link led to), compared with the record as HeldReason compares it, so that the file is read
// through that folder and not through a name swapped since the look. True with |*folder| open, or -1 when the
// session records no folder (an older build: the file is read by its path as before); false when the folder
// |written| is in now is not the one recorded.
bool OpenSessionFolder(const VJsonValue *entry, const VStringA &written, int *folder) {
    *folder = -1;
    const FVDiskFacts stored = ReadDiskFolder(entry);
    if (!stored.known)
        return true;
    const FVFolderChain chain = ReadFolderChain(entry);
    const bool whole = chain.count > 0 && chain.ids[chain.count - 1].device == stored.device &&
                       chain.ids[chain.count - 1].inode == stored.inode;
    *folder = FVOpenRecordedFolder(VPathParent(written).CStr(), stored,
                                   whole ? &chain.ids[chain.count - 1] : nullptr);
    return *folder >= 0;
}

// LoadedFolder is what the restore found of the file on disk now, when it is there: its facts and its folder.
struct LoadedFolder {
    FVDiskFacts file;
    FVDiskFacts folder;
    FVFolderChain chain;
};

// SettleFolder gives the restored |tab| its folder in every branch, the file gone included: the folder the
// session recorded (the one the tab last read or wrote the file in, not the one there now) with its chain,
// when the session holds the whole chain of that folder and it agrees with the file's path
// (FVChainAgreesWithFile: the path's folder is the chain's, and the chain's folder, where it is there as
// recorded, holds the file). Any other entry (a session of an older build, which recorded no folder or no
// whole identity, or a record edited or a level short) is read as one from an older build: the tab takes
// the folder of its file now (|loaded|, or recorded from the file for a tab restored from its backup) only
// when that file is still the one recorded, or was read just now; otherwise its folder cannot be confirmed
// and stays unknown, which a save treats as a folder it may not make again.
void SettleFolder(const VJsonValue *entry, TextSource source, const LoadedFolder &loaded, FVTab &tab) {
    const FVDiskFacts stored = ReadDiskFolder(entry);
    const FVDiskFacts recorded = ReadDiskFacts(entry);
    tab.disk_folder = FVDiskFacts();
    tab.disk_chain = FVFolderChain();
    const VStringA &written = tab.disk_link.IsEmpty() ? tab.file_path : tab.disk_link;
    if (stored.known) {
        const FVFolderChain chain = ReadFolderChain(entry);
        if (chain.count > 0 && chain.ids[chain.count - 1].device == stored.device &&
            chain.ids[chain.count - 1].inode == stored.inode &&
            FVChainAgreesWithFile(chain, written.CStr())) {
            tab.disk_folder = stored;
            tab.disk_chain = chain;
            return;
        }
    }
    if (source == kSourceHeld) {
        // Nothing was read: the folder the session recorded is kept as it is, never the one the name leads
        // to now.
        if (stored.known)
            tab.disk_folder = stored;
        return;
    }
    if (!loaded.folder.known) {
        // A tab restored from its backup read only its file's head: its folder is recorded from the file,
        // opened without following a link, while that is still the file recorded.
        FVDiskFacts folder;
        FVFolderChain chain;
        if (source == kSourceBackup && recorded.known &&
            FVRecordFileFolder(written.CStr(), recorded, &folder, &chain)) {
            tab.disk_folder = folder;
            tab.disk_chain = chain;
        }
        return;
    }
    const bool readNow = source != kSourceBackup;
    if (readNow || FVSameFile(recorded, loaded.file)) {
        tab.disk_folder = loaded.folder;
        tab.disk_chain = loaded.chain;
    }
}

// RestoreTab restores the session entry |entry| into the next slot; false when the entry gives no tab.
bool RestoreTab(FVStoreState &s, const VJsonValue *entry) {
    VStringA storedPath = VJsonFieldString(entry, "file_path", "");
    // A ".." after a linked folder is taken from where the link leads, as the system opens the path.
    VStringA filePath =
        !VPathIsAbsolute(storedPath) ? storedPath : FVAbsolutePath(storedPath.CStr(), nullptr);
    // An older start kept paths as typed. Relative to a working folder no longer known, the path could name
    // another file: it is dropped (the tab comes back untitled with its hot backup, or not at all), as is
    // one the system refuses now.
    bool relativeDropped = !storedPath.IsEmpty() && (filePath.IsEmpty() || !VPathIsAbsolute(filePath));
    if (relativeDropped) {
        VLogPrint(kVLogInfo, "Folvia", __FILE__, __LINE__, "session: relative path dropped: %s\n",
                  storedPath.CStr());
        filePath = VStringA();
        if (VJsonFieldString(entry, "backup_path", "").IsEmpty())
            return false;
    }
    // Tabs of the sample workspace are never restored: its files are rewritten at every start.
    if (!filePath.IsEmpty() && FVPathIsInside(filePath.CStr(), s.sample_workspace_dir.CStr()))
        return false;

    VStringA id = SanitizeId(VJsonFieldString(entry, "id", ""));
    if (id.IsEmpty())
        id = FVStore::NextTabId();
    else
        CountRestoredId(s, id);
    bool hadBackup = !VJsonFieldString(entry, "backup_path", "").IsEmpty();
    VStringA backupToRead = hadBackup ? BackupPathFor(s, id) : VStringA();
    // A damaged session may list one id twice; the second tab gets an id (and so a backup file) of its own,
    // one whose backup is not on disk already: such a file belongs to another entry or an older session.
    bool duplicate = HasRestoredId(s, id);
    if (duplicate) {
        do
            id = FVStore::NextTabId();
        while (VPathExists(BackupPathFor(s, id)));
    }

    bool fileExists = !filePath.IsEmpty() && VPathExists(filePath) && !VIsDirectory(filePath);
    FVEncoding storedEncoding = FVEncodingFromName(VJsonFieldString(entry, "encoding", "UTF-8").CStr());
    bool storedDirty = VJsonFieldBool(entry, "is_dirty", false);
    bool backupExists = !backupToRead.IsEmpty() && VPathExists(backupToRead);
    if (!fileExists && !backupExists && !filePath.IsEmpty())
        return false; // the file is gone and there is no backup

    FVTab &tab = s.tabs[s.tab_count];
    tab.Reset();
    tab.id = id;
    tab.title = VJsonFieldString(entry, "title", "new 1");
    tab.file_path = filePath;
    tab.lang_id = VJsonFieldString(entry, "lang_id", "");
    tab.encoding = storedEncoding < 0 ? kFVEncodingUtf8 : storedEncoding;
    // A tab restored from its backup is written as its file was read: a UTF-16 file without a mark stays so.
    tab.utf16_without_mark = VJsonFieldBool(entry, "utf16_without_mark", false);
    tab.eol = FVEolFromName(VJsonFieldString(entry, "eol", "LF").CStr());
    tab.is_read_only = VJsonFieldBool(entry, "is_read_only", false);

    // The file is opened once: an encrypted document wins over any backup (its plaintext never had one);
    // with a backup only its head is read, else its text (a big file's first chunk).
    TextSource source = filePath.IsEmpty() ? kSourceUntitled : kSourceFile;
    RestoredName name;
    LoadedFolder found;
    // A name that no longer leads to the file the tab read gives no text, not even its head: nothing of what
    // it leads to now is read.
    VStringA held;
    if (fileExists) {
        name = LookAtRestoredName(entry, filePath);
        held = HeldReason(entry, filePath, name);
    }
    // The file is read through the folder the session recorded, opened and compared again, so that a folder
    // swapped after the look above is not read either.
    const VStringA written = name.link.IsEmpty() ? filePath : name.link;
    int folder = -1;
    if (fileExists && held.IsEmpty() && name.asRead && !OpenSessionFolder(entry, written, &folder))
        held = HeldFolderText(written);
    if (fileExists && held.IsEmpty()) {
        FVLoadRequest request;
        request.mode = backupExists ? kFVLoadHeadOnly : kFVLoadBySize;
        request.encoding = storedEncoding;
        request.folder = folder;
        request.link = name.link;
        request.folderFacts = ReadDiskFolder(entry);
        FVLoadFacts facts;
        bool loaded = FVStore::LoadDocument(folder >= 0 ? written : filePath, request, tab, &facts, nullptr);
        if (folder >= 0)
            VOsClose(folder);
        if (facts.kind == kFVDocumentEncrypted) {
            source = kSourceEncrypted;
        } else if (backupExists) {
            source = kSourceBackup;
        } else if (facts.kind == kFVDocumentBig) {
            source = kSourceBigFile;
            if (!loaded) {
                // Without its chunk the tab still stands for a big file: it must never be saved over it.
                tab.is_big_file = 1;
                tab.is_read_only = 1;
                tab.big_file_size = facts.size;
            }
        } else if (!loaded) {
            return false;
        }
        tab.disk_link = name.link;
        found.file = tab.disk;
        found.folder = tab.disk_folder;
        found.chain = tab.disk_chain;
    } else if (backupExists) {
        source = kSourceBackup;
    } else if (!held.IsEmpty()) {
        source = kSourceHeld;
    }
    if (source != kSourceEncrypted && source != kSourceBigFile && hadBackup)
        tab.backup_path = BackupPathFor(s, id);

    switch (source) {
    case kSourceEncrypted:
    case kSourceBigFile:
    case kSourceFile:
        tab.is_dirty = 0;
        break;
    case kSourceHeld:
        // The file as the session recorded it, and the name's link as it was: the first look tells what the
        // name stands for now, and no save writes there. The tab says why it is empty.
        tab.disk = ReadDiskFacts(entry);
        ReadDiskSeen(entry, tab);
        tab.disk_link = name.link;
        tab.held = held;
        tab.is_dirty = 0;
        break;
    case kSourceBackup: {
        // Any backup a document can have is read whole, also one over 8 MiB: a tab that came back empty, or
        // from its older file, would write over the unsaved text at the next session write.
        VBuffer bytes;
        if (!FVStore::ReadDocumentBytes(backupToRead, &bytes, nullptr))
            return false; // unreadable: the backup stays on disk untouched
        const char *text = reinterpret_cast<const char *>(bytes.Data());
        int length = bytes.GetSize();
        bool hasCr = length > 0 && memchr(text, '\r', static_cast<size_t>(length)) != nullptr;
        tab.content = hasCr ? FVNormalizeEol(text, length) : VStringA(text, length);
        // The backup's text is unsaved unless the file holds it: the stored flag alone may be older than the
        // backup (a session write that failed while the backup's succeeded), and a tab shown clean would
        // then close without a question. An untitled text is unsaved whatever the flag says.
        tab.is_dirty = storedDirty;
        if (fileExists) {
            // The file as the tab last read or wrote it, before the editor was closed: a change since is
            // told by the next look and refused by the next save. Without stored facts (an older session)
            // the save refuses to write over the file until the user says so.
            tab.disk = ReadDiskFacts(entry);
            ReadDiskSeen(entry, tab);
            tab.disk_link = name.link;
            // A backup whose text the file holds is saved, whatever the stored flag says (a save whose
            // session write was lost): the tab holds the file as it is now, so its facts are taken anew (no
            // change to tell), and editing back to it leaves the tab clean. Any other is unsaved, and
            // editing it back to the file's text makes it clean. A name that no longer leads to what the
            // tab read, in a folder that is not the one recorded or to another file, holds no text of the
            // tab's file: it is not read, and the tab stays unsaved.
            VBuffer onDisk;
            FVDiskFacts read;
            const bool readable =
                name.asRead && held.IsEmpty() &&
                FVReadFileNoFollow(name.target.CStr(), kFVMaxWholeFileBytes, &onDisk, &read);
            if (readable && FileHoldsText(onDisk, tab)) {
                tab.is_dirty = 0;
                FVStore::NoteSavedText(tab);
                const void *bytes = onDisk.GetSize() > 0 ? static_cast<const void *>(onDisk.Data()) : "";
                FVStore::NoteFileSeen(tab, read, bytes, onDisk.GetSize(), name.link);
            } else {
                tab.is_dirty = 1;
                if (readable)
                    NoteFileText(tab, name.target);
            }
        } else if (filePath.IsEmpty()) {
            if (!tab.content.IsEmpty())
                tab.is_dirty = 1;
        } else if (IsLinkName(filePath)) {
            // The tab read its file through a link that leads nowhere now (its target renamed away or
            // removed): the name is the link the user opened, told at once as one that no longer leads to
            // what the tab read, and never written through until a reload.
            tab.disk = ReadDiskFacts(entry);
            ReadDiskSeen(entry, tab);
            tab.disk_link = LookAtRestoredName(entry, filePath).link;
            if (tab.disk_link.IsEmpty())
                tab.disk_link = VJsonFieldString(VJsonObjectGet(entry, "disk"), "link", "");
            tab.is_dirty = 1;
        } else {
            // The file went while the editor was closed: the tab shows it as deleted, with its text unsaved.
            // It knows the file as the session recorded it, so that a save that makes it again gives it the
            // permission bits it had.
            tab.disk = ReadDiskFacts(entry);
            ReadDiskSeen(entry, tab);
            tab.disk_gone = kFVGoneMissing;
            tab.is_dirty = 1;
        }
        // Text typed into a tab that never loaded its file is still not the file's: the tab keeps saying so,
        // and no save writes over the file unasked (the file holding exactly that text made it clean above).
        if (tab.is_dirty && !tab.file_path.IsEmpty()) {
            const VStringA storedHeld = VJsonFieldString(entry, "held", "");
            if (!storedHeld.IsEmpty())
                tab.held = held.IsEmpty() ? storedHeld : held;
        }
        if (!duplicate && !hasCr)
            RecordBackupText(tab, tab.content); // the file already holds this text
        break;
    }
    case kSourceUntitled:
        tab.is_dirty = storedDirty;
        break;
    }
    if (!tab.file_path.IsEmpty())
        SettleFolder(entry, source, found, tab);
    // What the file holds, read just now (an untitled tab's file text is the empty one): editing back to
    // it makes the tab clean again.
    if (source == kSourceFile || tab.file_path.IsEmpty())
        FVStore::NoteSavedText(tab);
    if (tab.lang_id.IsEmpty())
        tab.lang_id = FVDetectLanguage(tab.file_path.CStr(), tab.content.CStr());

    tab.is_pinned = VJsonFieldBool(entry, "is_pinned", false);
    int32_t line = NumberToInt(VJsonFieldNumber(entry, "cursor_line", 1), 1);
    int32_t column = NumberToInt(VJsonFieldNumber(entry, "cursor_col", 1), 1);
    tab.cursor_line = line > 0 ? line : 1;
    tab.cursor_col = column > 0 ? column : 1;
    ReadBookmarks(VJsonObjectGet(entry, "bookmarks"), tab);
    ++s.tab_count;
    return true;
}

bool RestoreTabs(FVStoreState &s) {
    JsonDoc doc;
    if (!ReadJsonFile(kFVSessionFileName, kFVSessionFileCap, kJsonObject, &doc))
        return false;
    const VJsonValue *tabs = VJsonObjectGet(&doc.value, "tabs");
    if (VJsonGetType(tabs) != kJsonArray) {
        MoveAside(kFVSessionFileName);
        return false;
    }
    VStringA activeId = VJsonFieldString(&doc.value, "active_tab_id", "");
    int32_t untitled = NumberToInt(VJsonFieldNumber(&doc.value, "untitled_seq", 1), 1);
    if (untitled > 0 && static_cast<uint32_t>(untitled) > s.untitled_seq)
        s.untitled_seq = static_cast<uint32_t>(untitled);

    s.tab_count = 0;
    uint64_t count = VJsonArraySize(tabs);
    for (uint64_t i = 0; i < count && s.tab_count < kFVMaxTabs; ++i) {
        const VJsonValue *entry = VJsonArrayAt(tabs, i);
        if (VJsonGetType(entry) == kJsonObject)
            RestoreTab(s, entry);
    }
    if (s.tab_count == 0)
        return false;
    s.active_tab_id = HasRestoredId(s, activeId) ? activeId : s.tabs[0].id;
    return true;
}

bool NoteBackupNumber(const VDirEntry *entry, void *user) {
    uint32_t *highest = static_cast<uint32_t *>(user);
    VStringA name(entry->name);
    if (entry->isFolder || !name.EndsWith(".bak"))
        return true;
    uint32_t number = 0;
    if (ParseNumberedId(name.Left(name.GetLength() - 4).CStr(), "tab_", &number) && number > *highest)
        *highest = number;
    return true;
}

// SkipPastLeftoverBackups moves the tab counter past every backup/tab_<n>.bak left on disk by a session
// that was not restored, so that a new tab never writes its backup over one of them.
void SkipPastLeftoverBackups(FVStoreState &s) {
    uint32_t highest = 0;
    VDirWalker walker;
    walker.SetMaxDepth(1);
    walker.Walk(s.backup_dir.CStr(), NoteBackupNumber, &highest);
    if (highest > s.tab_seq)
        s.tab_seq = highest;
}

} // namespace

namespace FVStore {

// Settings.

// Session and hot backups.

void WriteSession() {
    AssertLockHeld();
    if (SessionWriterRunning()) {
        RequestSessionWrite();
        return;
    }
    WriteSessionInPlace();
}

void WriteSessionInPlace() {
    AssertLockHeld();
    FVStoreState &s = State();
    SessionBatch batch;
    if (!NoteSession(s, &batch)) {
        s.session_write_error.Release(); // nothing is written, so nothing failed
        return;
    }
    {
        VMutexLocker files(&SessionFilesLock());
        WriteBatchFiles(&batch);
    }
    RecordBatch(s, batch);
}

bool WriteSessionBatch() {
    VAssert(!State().lock.IsHeldByCaller());
    FVStoreState &s = State();
    SessionBatch batch;
    {
        VMutexLocker hold(&s.lock);
        if (!NoteSession(s, &batch)) {
            s.session_write_error.Release(); // nothing is written, so nothing failed
            return true;
        }
    }
    {
        VMutexLocker files(&SessionFilesLock());
        if (!IsLatestSessionGeneration(batch.generation))
            return false;
        WriteBatchFiles(&batch);
    }
    VMutexLocker hold(&s.lock);
    RecordBatch(s, batch);
    return true;
}

bool SaveSession() {
    VMutexLocker hold(&State().lock);
    WriteSessionInPlace();
    return true;
}

bool LoadSession() {
    AssertLockHeld();
    FVStoreState &s = State();
    // With automatic session saving off the session file and backups on disk are stale: restoring them would
    // bring back old texts that a later save would write over newer files.
    if (s.config.auto_save_session && RestoreTabs(s))
        return true;
    SkipPastLeftoverBackups(s);
    return false;
}

void DropBackup(FVTab &tab) {
    AssertLockHeld();
    if (!tab.backup_path.IsEmpty()) {
        // Waits for a write in hand, then outdates every batch noted before: none writes this backup again.
        VMutexLocker files(&SessionFilesLock());
        NextSessionGeneration();
        VDeleteFile(tab.backup_path);
    }
    tab.backup_path.Release();
    tab.backup_text.Release();
}

bool HasUnsavedText(const FVTab &tab) {
    return !tab.is_big_file && !tab.is_locked &&
           (tab.is_dirty || (tab.file_path.IsEmpty() && !tab.content.IsEmpty()));
}

bool HasCurrentBackup(const FVTab &tab) {
    AssertLockHeldFor(tab);
    return State().config.auto_save_session && NeedsBackup(tab) && !tab.backup_path.IsEmpty() &&
           BackupUpToDate(tab);
}

int32_t UnbackedTabIds(VStringA *ids, int32_t capacity) {
    FVStoreState &s = State();
    VMutexLocker hold(&s.lock);
    int32_t count = 0;
    for (int32_t i = 0; i < s.tab_count && count < capacity; ++i) {
        if (HasUnsavedText(s.tabs[i]) && !HasCurrentBackup(s.tabs[i]))
            ids[count++] = s.tabs[i].id;
    }
    return count;
}

VStringA SessionWriteError() {
    VMutexLocker hold(&State().lock);
    return State().session_write_error;
}

bool SessionWriteFailed() {
    VMutexLocker hold(&State().lock);
    return !State().session_write_error.IsEmpty();
}

// Recent files.

// Macros.

} // namespace FVStore
