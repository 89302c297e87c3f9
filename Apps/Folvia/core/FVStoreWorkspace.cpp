// The workspace and the sample workspace: choosing the root, the tree and file listings, the confined item
// operations and the path helpers they share (see FVStoreWorkspace.h).
#include "Apps/Folvia/core/FVStoreWorkspace.h"

#include <cerrno>
#include <cstring>

#include "Apps/Folvia/core/FVDocumentWrite.h"
#include "Apps/Folvia/core/FVErrorText.h"
#include "Apps/Folvia/core/FVLanguage.h"
#include "Apps/Folvia/core/FVRegularFile.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreSession.h"
#include "Apps/Folvia/core/FVStoreSettings.h"
#include "Apps/Folvia/core/FVWorkspaceSample.h"
#include "velora/VClasses/Base/VFile.h"
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VLog.h"
#include "velora/VClasses/Base/VOsLayer.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VClasses/Base/VSmallFile.h"

namespace {

// Folder names whose contents the listings never show (build output, tool caches, version control).
const char *const kSkippedFolders[] = {".git", ".svn",        "node_modules", "build", "dist",
                                       ".vs",  "__pycache__", ".next",        "out"};

const char kBadName[] = "名称不合法或包含路径分隔符";
const char kCreateExists[] = "同名文件或目录已存在";
const char kCreateFailed[] = "创建失败，请检查目录写入权限";
const char kDeleteEmptyPath[] = "路径不能为空";
const char kDeleteOutside[] = "仅允许删除当前工作区内的项目";
const char kDeleteMissing[] = "目标不存在";
const char kDeleteFailed[] = "删除失败（目录可能非空或文件被占用）";
const char kRenameBadArgs[] = "参数不合法";
const char kRenameOutside[] = "仅允许重命名当前工作区内的项目";
const char kRenameMissing[] = "源文件不存在";
const char kRenameTargetOutside[] = "目标路径越界";
const char kRenameExists[] = "目标名称已存在";
const char kRenameFailed[] = "重命名失败";

// Words for a workspace folder that leads elsewhere now; the page translates them by their shape.
const char kWorkspaceFolder[] = "The workspace folder ";
const char kOpenAgain[] = "; open a folder again to work in it";
// Words for an entry that is not what the tree showed; the page translates them by their shape too.
const char kNotListed[] = " is not an entry the workspace tree listed";
const char kNothingChanged[] = "; nothing was changed";
const char kNothingOpened[] = "; nothing was opened";

// kNotRecordedBirth stands, in an entry's identity text, for a birth time the file system does not record.
const char kNotRecordedBirth[] = "none";

// kMostListed is how many identities an act hands back at most: the root's and one for each level the tree
// lists.
constexpr int32_t kMostListed = kFVTreeMaxDepth + 1;

void SetText(VStringA *out, const char *text) {
    if (out)
        *out = text;
}

// EntryPath returns the normalised |path| without a trailing separator (the root "/" excepted), the form in
// which the item operations name an entry.
VStringA EntryPath(const char *path) {
    VStringA normal = VPathNormalize(path);
    int length = normal.GetLength();
    while (length > 1 && VPathIsSeparator(normal[length - 1]))
        --length;
    return length == normal.GetLength() ? normal : normal.Left(length);
}

// EntryExists tells whether |path| names an entry of its own, a dangling link included (the sample
// workspace's own files only).
bool EntryExists(const VStringA &path) {
    VFileStat facts;
    return VOsLStat(path.CStr(), &facts);
}

// EntryIdText writes the identity |id| as the tree's answer carries it: "device:inode:owner:birth" for a
// folder (the birth time kNotRecordedBirth where not recorded), "device:inode" for anything else.
VStringA EntryIdText(const FVWorkspaceEntryId &id) {
    VStringA text = VStringA::FromUInt64(id.id.device);
    text += ":";
    text += VStringA::FromUInt64(id.id.inode);
    if (!id.isFolder)
        return text;
    text += ":";
    text += VStringA::FromUInt64(id.id.owner);
    text += ":";
    text += id.id.birthNs == kFVBirthNotRecorded ? VStringA(kNotRecordedBirth)
                                                 : VStringA::FromUInt64(static_cast<uint64_t>(id.id.birthNs));
    return text;
}

// ParseNumber reads the |length| bytes at |text|, 1 to 20 decimal digits, into |*out|; false for anything
// else, a value past |most| included.
bool ParseNumber(const char *text, int length, uint64_t most, uint64_t *out) {
    if (length < 1 || length > 20)
        return false;
    uint64_t value = 0;
    for (int i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        if (value > (most - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

// ParseEntryId reads the |length| bytes at |text|, written by EntryIdText, into |out|; false for anything
// else.
bool ParseEntryId(const char *text, int length, FVWorkspaceEntryId *out) {
    const char *fields[4];
    int lengths[4];
    int count = 0;
    int start = 0;
    for (int i = 0; i <= length; ++i) {
        if (i < length && text[i] != ':')
            continue;
        if (count == 4)
            return false;
        fields[count] = text + start;
        lengths[count++] = i - start;
        start = i + 1;
    }
    if (count != 2 && count != 4)
        return false;
    *out = FVWorkspaceEntryId();
    out->isFolder = count == 4;
    if (!ParseNumber(fields[0], lengths[0], UINT64_MAX, &out->id.device) ||
        !ParseNumber(fields[1], lengths[1], UINT64_MAX, &out->id.inode))
        return false;
    if (!out->isFolder)
        return true;
    uint64_t owner = 0, birth = 0;
    if (!ParseNumber(fields[2], lengths[2], UINT32_MAX, &owner))
        return false;
    out->id.owner = static_cast<uint32_t>(owner);
    if (lengths[3] == static_cast<int>(sizeof kNotRecordedBirth - 1) &&
        memcmp(fields[3], kNotRecordedBirth, sizeof kNotRecordedBirth - 1) == 0)
        return true;
    if (!ParseNumber(fields[3], lengths[3], INT64_MAX, &birth))
        return false;
    out->id.birthNs = static_cast<int64_t>(birth);
    return true;
}

// ListedPath is what the page's tree showed of an entry: the root's identity first, then each folder's on the
// way, the entry's last.
struct ListedPath {
    int32_t count = 0;
    FVWorkspaceEntryId ids[kMostListed];
};

// ParseListed reads the identities an act hands back (ParseEntryId's, joined by "/") into |out|; false when
// any is not as the tree writes it or there are more than kMostListed. An empty text is none.
bool ParseListed(const char *text, ListedPath *out) {
    out->count = 0;
    if (!text || !text[0])
        return true;
    const int length = static_cast<int>(strlen(text));
    int start = 0;
    for (int i = 0; i <= length; ++i) {
        if (i < length && text[i] != '/')
            continue;
        if (out->count == kMostListed || !ParseEntryId(text + start, i - start, &out->ids[out->count]))
            return false;
        ++out->count;
        start = i + 1;
    }
    return true;
}

// SameEntry tells whether the entry found now, |now|, is the one the tree listed, |listed|: both folders and
// one folder (FVSameFolderId), or both other entries with the same device and inode.
bool SameEntry(const FVWorkspaceEntryId &listed, const FVWorkspaceEntryId &now) {
    if (listed.isFolder != now.isFolder)
        return false;
    if (listed.isFolder)
        return FVSameFolderId(listed.id, now.id);
    return listed.id.device == now.id.device && listed.id.inode == now.id.inode;
}

// kWorkspaceRecordKey is the settings file's member holding the workspace folder's record.
const char kWorkspaceRecordKey[] = "active_workspace_folder";

// kRecordIdFields is how many strings the record's "ids" holds per folder: device, inode, owner, birth time.
constexpr uint64_t kRecordIdFields = 4;

// RecordIdField reads the string at |at| of the array |ids| as a number up to |most| into |*out|; false for
// anything else.
bool RecordIdField(const VJsonValue *ids, uint64_t at, uint64_t most, uint64_t *out) {
    const VJsonValue *field = VJsonArrayAt(ids, at);
    if (VJsonGetType(field) != kJsonString)
        return false;
    const char *text = VJsonGetString(field);
    return ParseNumber(text, static_cast<int>(strlen(text)), most, out);
}

// FolderNamesIn counts the names of the absolute path |path| ("/" has none).
int32_t FolderNamesIn(const VStringA &path) {
    int32_t names = 0;
    for (int i = 0; i < path.GetLength(); ++i) {
        if (path[i] != '/' && (i == 0 || path[i - 1] == '/'))
            ++names;
    }
    return names;
}

// ReadFolderRecord reads the workspace folder's record (FVStore::AppendWorkspaceFolderRecord) from |record|
// into |chain|; false when it is missing or any part of it is not as written: a path that is not absolute,
// not one folder per name of the path, a field that is not a number.
bool ReadFolderRecord(const VJsonValue *record, FVFolderChain *chain) {
    const VStringA path(VJsonFieldString(record, "path", ""));
    const VJsonValue *ids = VJsonObjectGet(record, "ids");
    const uint64_t size = VJsonArraySize(ids);
    if (VJsonGetType(record) != kJsonObject || path.IsEmpty() || path[0] != '/' ||
        VJsonGetType(ids) != kJsonArray || size % kRecordIdFields != 0 ||
        size / kRecordIdFields != static_cast<uint64_t>(FolderNamesIn(path)) + 1 ||
        size > kRecordIdFields * static_cast<uint64_t>(kFVMaxFolderDepth))
        return false;
    FVFolderChain read;
    read.path = path;
    for (uint64_t i = 0; i < size; i += kRecordIdFields) {
        FVFolderId &id = read.ids[i / kRecordIdFields];
        uint64_t owner = 0, birth = 0;
        if (!RecordIdField(ids, i, UINT64_MAX, &id.device) ||
            !RecordIdField(ids, i + 1, UINT64_MAX, &id.inode) ||
            !RecordIdField(ids, i + 2, UINT32_MAX, &owner))
            return false;
        id.owner = static_cast<uint32_t>(owner);
        const VJsonValue *born = VJsonArrayAt(ids, i + 3);
        if (VJsonGetType(born) == kJsonString && strcmp(VJsonGetString(born), kNotRecordedBirth) == 0)
            id.birthNs = kFVBirthNotRecorded;
        else if (RecordIdField(ids, i + 3, INT64_MAX, &birth))
            id.birthNs = static_cast<int64_t>(birth);
        else
            return false;
    }
    read.count = static_cast<int32_t>(size / kRecordIdFields);
    *chain = read;
    return true;
}

// RecordRoot records |root| as the workspace folder, for the setting |setting|; false, nothing changed, when
// |root| is no folder that can be recorded, |refusal| (may be null) then taking the words for a link on its
// path that another account put in a folder others may write, which is not followed. Lock held.
bool RecordRoot(const VStringA &setting, const VStringA &root, VStringA *refusal = nullptr) {
    FVFolderChain chain;
    FVLinkRefusal refused;
    const bool recorded = !root.IsEmpty() && FVRecordFolder(root.CStr(), &chain, &refused);
    if (refusal)
        *refusal = refused.words;
    if (!recorded)
        return false;
    FVStoreState &state = FVStore::State();
    state.workspace_setting = setting;
    state.workspace_root = root;
    state.workspace_chain = chain;
    return true;
}

// ChooseWorkspace makes the folder |folder| the person chose the workspace: recorded as the folder it leads
// to now, kept absolute in the setting (which outlives the working folder of this start) and the settings
// written. False, nothing changed and nothing written, when it is no folder or its path passes a link
// another account put in a folder others may write (|refusal|, may be null, then takes the words). Lock
// held.
bool ChooseWorkspace(const char *folder, VStringA *refusal = nullptr) {
    if (!folder || !folder[0])
        return false;
    const VStringA absolute = FVAbsolutePath(folder, nullptr);
    if (absolute.IsEmpty() || !RecordRoot(absolute, absolute, refusal))
        return false;
    FVStore::State().config.active_workspace_dir = absolute;
    FVStore::WriteConfig();
    return true;
}

// Workspace is the workspace folder for one act or listing: the root as the page names it, its recorded
// chain, and the walk down that chain, which holds the folder open when it is still the one recorded.
struct Workspace {
    VStringA root;
    FVFolderChain chain;
    FVFolderWalk walk;
    Workspace() = default;
    Workspace(const Workspace &) = delete;
    Workspace &operator=(const Workspace &) = delete;
    ~Workspace() {
        if (walk.folder >= 0)
            VOsClose(walk.folder);
    }
};

// TakeWorkspace copies the recorded root and chain into |out| (recording the setting first when it changed
// without a record). The root is named by the recorded folder's real path: the path the tree shows and its
// entries carry is that of the folder it lists, whatever the setting's text says (a link on its way, a path
// edited by hand in the settings file); only a root that could not be recorded keeps the setting's. Lock
// held.
void TakeWorkspace(Workspace *out) {
    FVStoreState &state = FVStore::State();
    if (!state.workspace_setting.Equals(state.config.active_workspace_dir))
        FVStore::RecordWorkspaceFolder();
    const FVFolderChain &chain = state.workspace_chain;
    out->root = chain.count > 0 && !chain.path.IsEmpty() ? chain.path : state.workspace_root;
    out->chain = chain;
}

// WorkspaceChangedText says what became of the recorded workspace folder of |ws|, whose walk did not reach
// it: "The workspace folder <path> was moved to <path>", "... is not the folder opened: <path> now stands for
// <what>", "... is gone: <path> no longer exists", "... cannot be opened (<reason>)". The name on the way is
// looked at here for the words only.
VStringA WorkspaceChangedText(const Workspace &ws) {
    const FVFolderWalk &walk = ws.walk;
    VStringA text(kWorkspaceFolder);
    text += ws.chain.path.IsEmpty() ? ws.root : ws.chain.path;
    if (ws.chain.count == 0) {
        text += " cannot be opened: it was not recorded when it was chosen";
    } else if (walk.reach == kFVFolderMoved) {
        text += " was moved to ";
        text += walk.movedTo;
    } else if (walk.reach == kFVFolderMissing) {
        text += " is gone: ";
        text += walk.at;
        text += " no longer exists";
    } else if (walk.reach == kFVFolderOther) {
        FVNameLook look;
        FVLookAtName(walk.at.CStr(), &look);
        text += " is not the folder that was opened: ";
        text += walk.at;
        text += " now stands for ";
        text += look.kind == kFVNameFolder ? VStringA("another folder") : FVNameNowText(look);
    } else {
        text += " cannot be opened";
        text = FVWithReason(text.CStr(), walk.reason);
    }
    text += kOpenAgain;
    return text;
}

// ReachWorkspace walks the chain of |ws| by descriptors, links not followed: true with |ws->walk.folder| open
// when it leads to the recorded folder, else false with |changed| saying what changed.
bool ReachWorkspace(Workspace *ws, VStringA *changed) {
    FVWalkFolderChain(ws->chain, false, &ws->walk);
    if (ws->walk.reach == kFVFolderThere && ws->walk.folder >= 0)
        return true;
    if (ws->walk.folder >= 0)
        VOsClose(ws->walk.folder);
    ws->walk.folder = -1;
    *changed = WorkspaceChangedText(*ws);
    return false;
}

// RelativeInRoot returns the part of |path| below |root| ("" for the root itself); both are normalised and
// |path| lies inside |root| by its text (FVPathIsInside).
VStringA RelativeInRoot(const VStringA &path, const VStringA &root) {
    const VStringA normalPath = VPathNormalize(path);
    const VStringA normalRoot = VPathNormalize(root);
    int at = normalRoot.GetLength();
    while (at < normalPath.GetLength() && normalPath[at] == '/')
        ++at;
    return at >= normalPath.GetLength() ? VStringA("")
                                        : VStringA(normalPath.CStr() + at, normalPath.GetLength() - at);
}

// Names is a path below the root split into its names; the tree lists no deeper than kFVTreeMaxDepth.
struct Names {
    int32_t count = 0;
    VStringA names[kFVTreeMaxDepth];
};

// SplitNames splits |relative| ("a/b"; "" for the root itself) into |out|; false for a ".." name or more
// names than the tree lists.
bool SplitNames(const VStringA &relative, Names *out) {
    out->count = 0;
    int at = 0;
    while (at < relative.GetLength()) {
        int end = at;
        while (end < relative.GetLength() && relative[end] != '/')
            ++end;
        const VStringA name(relative.CStr() + at, end - at);
        at = end + 1;
        if (name.IsEmpty() || name.Equals(VStringA(".")))
            continue;
        if (name.Equals(VStringA("..")) || out->count == kFVTreeMaxDepth)
            return false;
        out->names[out->count++] = name;
    }
    return true;
}

// NamePath returns the path of the first |count| names of |names| below the root |root|, as words name it.
VStringA NamePath(const VStringA &root, const Names &names, int32_t count) {
    VStringA path = root;
    for (int32_t i = 0; i < count; ++i)
        path = VPathJoin(path, names.names[i]);
    return path;
}

// NotListedText is the refusal of an act on |path|, an entry the tree did not list; |tail| says what the act
// did not do.
VStringA NotListedText(const VStringA &path, const char *tail) {
    VStringA text = path;
    text += kNotListed;
    text += tail;
    return text;
}

// GoneText is the refusal of an act through the folder |path| the tree listed, which is not there now.
VStringA GoneText(const VStringA &path, const char *tail) {
    VStringA text("The folder ");
    text += path;
    text += " that the tree listed is gone";
    text += tail;
    return text;
}

// ChangedText is the refusal of an act on or through |path|, listed as |listed|, where |now| stands now: "The
// folder <path> is not the folder the tree listed: it now stands for another folder; nothing was changed"
// ("file" for an entry listed as a file; a link or another kind said as FVNameNowText says it; |tail| in
// place of "; nothing was changed"). The name is looked at again by its path, for the words only.
VStringA ChangedText(const VStringA &path, const FVWorkspaceEntryId &listed, const FVWorkspaceEntryId &now,
                     const char *tail) {
    const char *noun = listed.isFolder ? "folder" : "file";
    VStringA text("The ");
    text += noun;
    text += " ";
    text += path;
    text += " is not the ";
    text += noun;
    text += " the tree listed: it now stands for ";
    FVNameLook look;
    if (!now.isFolder)
        FVLookAtName(path.CStr(), &look);
    if (listed.isFolder && now.isFolder)
        text += "another folder";
    else if (!listed.isFolder && look.kind == kFVNameRegular)
        text += "another file";
    else if (now.isFolder)
        text += "a folder";
    else
        text += FVNameNowText(look);
    text += tail;
    return text;
}

// IsListed tells whether |listed| can be what the tree showed of the entry |names| below the root of |ws|:
// one identity for the root and one for each name, the root's being the recorded root folder's, each one on
// the way a folder's, and the last too unless |lastMayBeFile|.
bool IsListed(const Workspace &ws, const Names &names, const ListedPath &listed, bool lastMayBeFile) {
    if (listed.count != names.count + 1 || ws.chain.count < 1)
        return false;
    for (int32_t i = 0; i < listed.count; ++i) {
        if (!listed.ids[i].isFolder && !(lastMayBeFile && i > 0 && i == listed.count - 1))
            return false;
    }
    FVWorkspaceEntryId root;
    root.isFolder = true;
    root.id = ws.chain.ids[ws.chain.count - 1];
    return SameEntry(listed.ids[0], root);
}

// ItemRefusals are the words an act on an item gives when it cannot reach it.
struct ItemRefusals {
    const char *outside; // outside the root by its text, or the root itself
    const char *missing;
    const char *failed;
    const char *tail; // what the act did not do, after the words of an entry not as the tree listed it
};

// ChainBelow extends |chain|, the record of a folder, by the folder |name| in it, whose identity is |id|;
// a chain that would grow past kFVMaxFolderDepth is emptied (nothing recorded).
void ChainBelow(FVFolderChain *chain, const VStringA &name, const FVFolderId &id) {
    if (chain->count < 1 || chain->count >= kFVMaxFolderDepth) {
        *chain = FVFolderChain();
        return;
    }
    chain->path = VPathJoin(chain->path, name);
    chain->ids[chain->count++] = id;
}

// ReachListedFolder opens, from the root folder |ws| holds open, the folder of the first |depth| names of
// |names|, one folder at a time and never following a link, each compared with the identity the tree listed
// for it (|listed|.ids[1 .. depth]). True with |*out| open (the caller closes it) and |chain| (may be null)
// the record of that folder: the root's chain and each folder reached below it; false with |error| saying
// which folder is not the one listed now (ended with |refusals.tail|), or |refusals.failed| when one cannot
// be opened or looked at.
bool ReachListedFolder(const Workspace &ws, const Names &names, int32_t depth, const ListedPath &listed,
                       const ItemRefusals &refusals, int *out, VStringA *error,
                       FVFolderChain *chain = nullptr) {
    *out = -1;
    const char *failed = refusals.failed;
    int fd = VOsDuplicate(ws.walk.folder);
    if (fd < 0) {
        SetText(error, failed);
        return false;
    }
    if (chain)
        *chain = ws.chain;
    for (int32_t i = 0; i < depth; ++i) {
        const FVWorkspaceEntryId &want = listed.ids[i + 1];
        const char *name = names.names[i].CStr();
        const int next = VOsOpenDirAt(fd, name);
        FVWorkspaceEntryId now;
        now.isFolder = true;
        const bool looked = next >= 0 && FVFolderIdOfDescriptor(next, &now.id);
        if (looked && SameEntry(want, now)) {
            VOsClose(fd);
            fd = next;
            if (chain)
                ChainBelow(chain, names.names[i], now.id);
            continue;
        }
        // A folder that could not be opened is looked at through its parent, for the words.
        bool there = looked;
        if (next < 0)
            there = FVWorkspaceEntryIdAt(fd, name, &now);
        const bool gone = !there && VOsLastError() == ENOENT;
        if (next >= 0)
            VOsClose(next);
        VOsClose(fd);
        const VStringA path = NamePath(ws.root, names, i + 1);
        if (gone)
            SetText(error, GoneText(path, refusals.tail).CStr());
        else if (!there || (next < 0 && SameEntry(want, now)))
            SetText(error, failed);
        else
            SetText(error, ChangedText(path, want, now, refusals.tail).CStr());
        return false;
    }
    *out = fd;
    return true;
}

// ItemPlace is an item of the workspace as an act reaches it: its folder, open, and its name there.
struct ItemPlace {
    int folder = -1;
    VStringA name;
    ItemPlace() = default;
    ItemPlace(const ItemPlace &) = delete;
    ItemPlace &operator=(const ItemPlace &) = delete;
    ~ItemPlace() {
        if (folder >= 0)
            VOsClose(folder);
    }
};

// ReachExistingItem reaches the existing item |path| of the workspace for an act, the one the tree listed
// (|listedText|, the identities the page handed back): it lies inside the root by its text (not the root
// itself), the root folder is still the one recorded, each folder on the way is reached from it by
// descriptors and is the one listed, and the item is there and is the one listed. True with |place| open,
// |entry| the item's path, |found| its identity (a link's own) and |chain| (may be null) the record of the
// folder it is in; false with |error| set. Lock held.
bool ReachExistingItem(const char *path, const char *listedText, const ItemRefusals &refusals, Workspace *ws,
                       VStringA *entry, ItemPlace *place, FVWorkspaceEntryId *found, VStringA *error,
                       FVFolderChain *chain = nullptr) {
    TakeWorkspace(ws);
    *entry = EntryPath(path);
    const VStringA relative = RelativeInRoot(*entry, ws->root);
    if (!FVPathIsInside(entry->CStr(), ws->root.CStr()) || relative.IsEmpty()) {
        SetText(error, refusals.outside);
        return false;
    }
    VStringA changed;
    if (!ReachWorkspace(ws, &changed)) {
        SetText(error, changed.CStr());
        return false;
    }
    Names names;
    ListedPath listed;
    if (!SplitNames(relative, &names) || names.count == 0 || !ParseListed(listedText, &listed) ||
        !IsListed(*ws, names, listed, true)) {
        SetText(error, NotListedText(*entry, refusals.tail).CStr());
        return false;
    }
    if (!ReachListedFolder(*ws, names, names.count - 1, listed, refusals, &place->folder, error, chain))
        return false;
    place->name = names.names[names.count - 1];
    if (!FVWorkspaceEntryIdAt(place->folder, place->name.CStr(), found)) {
        SetText(error, VOsLastError() == ENOENT ? refusals.missing : refusals.failed);
        return false;
    }
    const FVWorkspaceEntryId &want = listed.ids[listed.count - 1];
    if (!SameEntry(want, *found)) {
        SetText(error, ChangedText(*entry, want, *found, refusals.tail).CStr());
        return false;
    }
    return true;
}

// EndEntry counts the entry just written into the walk's array; an entry that could not be written (out of
// memory) ends the walk.
bool EndEntry(FVStore::FVWorkspaceWalk *walk) {
    if (walk->entries.failed)
        return false;
    ++walk->count;
    return true;
}

// EntryStrings holds the name, path, relative path and language of a walked entry.
struct EntryStrings {
    VStringA path, relative, language;
};

EntryStrings DescribeEntry(const VDirEntry *entry, const VStringA &root) {
    EntryStrings out;
    out.path = VPathNormalize(entry->path);
    out.relative = VPathRelative(root, out.path);
    out.language = entry->isFolder ? VStringA("folder") : FVDetectLanguage(entry->name, "");
    return out;
}

// EmptyArray is the JSON text "[]".
VStringA EmptyArray() {
    VJsonWriter empty;
    VJsonWriter::BeginArray(&empty);
    VJsonWriter::EndArray(&empty);
    return empty.text;
}

// EntriesJson closes the walk's array of entries and returns it. A walk whose text could not be written whole
// (out of memory) lists nothing rather than a cut text: its count becomes 0 and the array [].
VStringA EntriesJson(FVStore::FVWorkspaceWalk *walk) {
    VJsonWriter::EndArray(&walk->entries);
    if (!walk->entries.failed)
        return walk->entries.text;
    walk->count = 0;
    return EmptyArray();
}

// ContentsWord is the answer's word for a folder whose contents are not listed (null: they are).
const char *ContentsWord(FVTreeContents contents) {
    switch (contents) {
    case kFVTreeContentsListed:
        return nullptr;
    case kFVTreeContentsLimit:
        return "limit";
    case kFVTreeContentsCut:
        return "cut";
    case kFVTreeContentsDepth:
        return "depth";
    case kFVTreeContentsSkipped:
        return "skipped";
    case kFVTreeContentsSwapped:
        return "swapped";
    }
    return nullptr;
}

// TreeRowsJson writes the tree's rows as a JSON array. Rows that could not all be kept (out of memory) list
// nothing rather than a part: the count becomes 0 and the array [].
VStringA TreeRowsJson(FVStore::FVWorkspaceWalk *walk) {
    VJsonWriter out;
    VJsonWriter::BeginArray(&out);
    for (int32_t i = 0; i < walk->rows.Count() && !walk->rows.Failed(); ++i) {
        const FVTreeRow &row = walk->rows[i];
        VJsonWriter::BeginObject(&out);
        VJsonWriter::FieldString(&out, "name", row.name.CStr());
        VJsonWriter::FieldString(&out, "path", row.path.CStr());
        VJsonWriter::FieldString(&out, "rel_path", row.relative.CStr());
        VJsonWriter::FieldBool(&out, "is_dir", row.isFolder);
        VJsonWriter::FieldInt(&out, "depth", row.depth);
        VJsonWriter::FieldUInt(&out, "size", row.size);
        VJsonWriter::FieldString(&out, "lang_id", row.language.CStr());
        if (row.idKnown)
            VJsonWriter::FieldString(&out, "id", EntryIdText(row.id).CStr());
        const char *unlisted = row.isFolder ? ContentsWord(row.contents) : nullptr;
        if (unlisted)
            VJsonWriter::FieldString(&out, "unlisted", unlisted);
        VJsonWriter::EndObject(&out);
    }
    VJsonWriter::EndArray(&out);
    if (!out.failed && !walk->rows.Failed())
        return out.text;
    walk->count = 0;
    return EmptyArray();
}

// TopFolder returns the folder the tree's walk enters next (the top of the mirrored stack), null when none.
FVTreeFolder *TopFolder(FVStore::FVWorkspaceWalk *walk) {
    return walk->foldersWaiting > 0 ? &walk->folders[walk->foldersWaiting - 1] : nullptr;
}

// SetRowContents gives the row |row| (-1: none) the state |contents|.
void SetRowContents(FVStore::FVWorkspaceWalk *walk, int32_t row, FVTreeContents contents) {
    if (row >= 0 && row < walk->rows.Count())
        walk->rows[row].contents = contents;
}

// BeginListing follows the walk into the listing of the folder |device|/|inode|: the folders above it on the
// mirrored stack were entered before it and listed nothing (empty, or not readable), and its own contents
// are listed when the limit is not reached yet.
void BeginListing(FVStore::FVWorkspaceWalk *walk, uint64_t device, uint64_t inode) {
    walk->listingRow = -1;
    while (FVTreeFolder *top = TopFolder(walk)) {
        --walk->foldersWaiting;
        const bool found = top->device == device && top->inode == inode;
        if (!found) {
            SetRowContents(walk, top->row, kFVTreeContentsListed);
            continue;
        }
        SetRowContents(walk, top->row,
                       walk->count < kFVTreeMaxEntries ? kFVTreeContentsListed : kFVTreeContentsLimit);
        walk->listingRow = top->row;
        return;
    }
}

// TakeRowId takes the identity of the listed |entry| into |out|: a folder's through the folder it was listed
// in, kept only when it is still the folder listed (device and inode); anything else's as listed. False when
// the folder was swapped between its listing and the look.
bool TakeRowId(const VDirEntry *entry, FVWorkspaceEntryId *out) {
    if (!entry->isFolder) {
        out->isFolder = false;
        out->id.device = entry->device;
        out->id.inode = entry->inode;
        return true;
    }
    return FVWorkspaceEntryIdAt(entry->folderFd, entry->name, out) && out->isFolder &&
           out->id.device == entry->device && out->id.inode == entry->inode;
}

// KeepTreeRow keeps |entry| as a row of the tree; false when it cannot be kept (out of memory).
bool KeepTreeRow(FVStore::FVWorkspaceWalk *walk, const VDirEntry *entry) {
    EntryStrings s = DescribeEntry(entry, walk->root);
    FVTreeRow row;
    row.name = entry->name;
    row.path = s.path;
    row.relative = s.relative;
    row.language = s.language;
    row.size = entry->size;
    row.device = entry->device;
    row.inode = entry->inode;
    row.depth = entry->depth;
    row.isFolder = entry->isFolder;
    row.idKnown = TakeRowId(entry, &row.id);
    // A folder's contents count as not listed until the walk lists them.
    row.contents = entry->depth >= kFVTreeMaxDepth ? kFVTreeContentsDepth : kFVTreeContentsLimit;
    if (!walk->rows.Append(static_cast<FVTreeRow &&>(row)))
        return false;
    ++walk->count;
    return true;
}

// TreeEnters is the tree walk's folder filter: the workspace's own (FVStore::WorkspaceSkipDir), and every
// folder the walk will enter pushed on the mirrored stack; a skipped folder's row says so.
bool TreeEnters(const VDirEntry *entry, void *user) {
    FVStore::FVWorkspaceWalk *walk = (FVStore::FVWorkspaceWalk *)user;
    const int32_t last = walk->rows.Count() - 1;
    const bool isLastRow =
        last >= 0 && walk->rows[last].device == entry->device && walk->rows[last].inode == entry->inode;
    const int32_t row = isLastRow ? last : -1;
    if (!FVStore::WorkspaceSkipDir(entry, nullptr)) {
        SetRowContents(walk, row, kFVTreeContentsSkipped);
        return false;
    }
    FVTreeFolder folder;
    folder.device = entry->device;
    folder.inode = entry->inode;
    folder.row = row;
    if (walk->foldersWaiting < walk->folders.Count()) {
        walk->folders[walk->foldersWaiting] = folder;
    } else if (!walk->folders.Append(static_cast<FVTreeFolder &&>(folder))) {
        return false;
    }
    ++walk->foldersWaiting;
    return true;
}

// EndTreeWalk settles the folders still on the mirrored stack: after a walk that ran to its end they were
// entered and listed nothing; after a walk stopped early they were never entered.
void EndTreeWalk(FVStore::FVWorkspaceWalk *walk, bool ranToEnd) {
    while (FVTreeFolder *top = TopFolder(walk)) {
        --walk->foldersWaiting;
        SetRowContents(walk, top->row, ranToEnd ? kFVTreeContentsListed : kFVTreeContentsLimit);
    }
}

// PassOverBadName notes an entry whose name is not UTF-8, which the listing cannot name (links are not listed
// anyway); |foldersToo| says whether the listing lists folders.
void PassOverBadName(FVStore::FVWorkspaceWalk *walk, const VDirEntry *entry, bool foldersToo) {
    if (entry->isReparsePoint || (entry->isFolder && !foldersToo))
        return;
    FVPassedOverAdd(&walk->passed, entry);
}

bool TreeBadName(const VDirEntry *entry, void *user) {
    PassOverBadName((FVStore::FVWorkspaceWalk *)user, entry, true);
    return true;
}

bool FileListBadName(const VDirEntry *entry, void *user) {
    PassOverBadName((FVStore::FVWorkspaceWalk *)user, entry, false);
    return true;
}

// PassOverFolder notes a folder the walk listed and then did not enter because it was swapped since.
void PassOverFolder(const VDirEntry *entry, VDirPassOver why, void *user) {
    FVPassedOverAddWithReason(&((FVStore::FVWorkspaceWalk *)user)->passed, entry,
                              FVFolderPassOverReason(why));
}

// PassOverTreeFolder is PassOverFolder for the tree, whose mirrored stack loses that folder (the one the
// walk was about to enter) and whose row says why its contents are not listed.
void PassOverTreeFolder(const VDirEntry *entry, VDirPassOver why, void *user) {
    FVStore::FVWorkspaceWalk *walk = (FVStore::FVWorkspaceWalk *)user;
    FVTreeFolder *top = TopFolder(walk);
    if (top && top->device == entry->device && top->inode == entry->inode) {
        --walk->foldersWaiting;
        SetRowContents(walk, top->row, kFVTreeContentsSwapped);
    }
    PassOverFolder(entry, why, user);
}

// WalkRoot walks |walk|'s root, the folder open as |rootFolder|, to |depth| with the workspace's settings,
// handing entries to |callback|, folders to |enters| before they are entered, those whose names are not
// UTF-8 to |badName| and folders swapped after they were listed to |passedOver|. True when the walk ran to
// its end.
bool WalkRoot(FVStore::FVWorkspaceWalk *walk, int rootFolder, int32_t depth, VDirWalkCallback callback,
              VDirWalkCallback enters, VDirWalkCallback badName, VDirPassedOverCallback passedOver) {
    VDirWalker walker;
    walker.SetRootFolder(rootFolder);
    walker.SetFollowLinks(false);
    walker.SetSkipHidden(true);
    walker.SetMaxDepth(depth);
    walker.SetDirFilter(enters, walk);
    walker.SetBadNameCallback(badName, walk);
    walker.SetPassedOverCallback(passedOver, walk);
    return walker.Walk(walk->root.CStr(), callback, walk);
}

// FileListEnters is the file list's folder filter: the workspace's own.
bool FileListEnters(const VDirEntry *entry, void *) {
    return FVStore::WorkspaceSkipDir(entry, nullptr);
}

// IsBareDrive tells whether the |length| bytes at |path| are a drive letter and a colon alone ("C:").
bool IsBareDrive(const char *path, int length) {
    return length == 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

} // namespace

void (*g_fvBeforeTreeOpenForTest)(const char *path) = nullptr;

namespace FVStore {

void RecordWorkspaceFolder() {
    AssertLockHeld();
    FVStoreState &state = State();
    const VStringA setting = state.config.active_workspace_dir;
    // The folder recorded when it was chosen, read back from the settings file, is never looked up again.
    if (state.workspace_chain.count > 0 && state.workspace_setting.Equals(setting))
        return;
    if (RecordRoot(setting, setting) || RecordRoot(setting, state.sample_workspace_dir))
        return;
    // Nothing could be recorded: every act is refused until a folder is chosen.
    state.workspace_setting = setting;
    state.workspace_root = setting.IsEmpty() ? state.sample_workspace_dir : setting;
    state.workspace_chain = FVFolderChain();
}

void AppendWorkspaceFolderRecord(VJsonWriter *out) {
    AssertLockHeld();
    const FVStoreState &state = State();
    const FVFolderChain &chain = state.workspace_chain;
    if (chain.count < 1 || chain.path.IsEmpty() || state.workspace_setting.IsEmpty() ||
        !state.workspace_setting.Equals(state.config.active_workspace_dir) ||
        state.workspace_setting.Equals(state.sample_workspace_dir))
        return;
    VJsonWriter::Key(out, kWorkspaceRecordKey);
    VJsonWriter::BeginObject(out);
    VJsonWriter::FieldString(out, "path", chain.path.CStr());
    VJsonWriter::Key(out, "ids");
    VJsonWriter::BeginArray(out);
    for (int32_t i = 0; i < chain.count; ++i) {
        const FVFolderId &id = chain.ids[i];
        VJsonWriter::AppendString(out, VStringA::FromUInt64(id.device).CStr());
        VJsonWriter::AppendString(out, VStringA::FromUInt64(id.inode).CStr());
        VJsonWriter::AppendString(out, VStringA::FromUInt64(id.owner).CStr());
        VJsonWriter::AppendString(out, id.birthNs == kFVBirthNotRecorded
                                           ? kNotRecordedBirth
                                           : VStringA::FromUInt64(static_cast<uint64_t>(id.birthNs)).CStr());
    }
    VJsonWriter::EndArray(out);
    VJsonWriter::EndObject(out);
}

bool LoadWorkspaceFolderRecord(const VJsonValue *object, const VStringA &setting) {
    AssertLockHeld();
    FVStoreState &state = State();
    state.workspace_setting = VStringA();
    state.workspace_root = VStringA();
    state.workspace_chain = FVFolderChain();
    if (setting.IsEmpty() || !VPathIsAbsolute(setting) || setting.Equals(state.sample_workspace_dir))
        return false;
    FVFolderChain chain;
    if (!ReadFolderRecord(VJsonObjectGet(object, kWorkspaceRecordKey), &chain))
        return false;
    state.workspace_setting = setting;
    state.workspace_root = setting;
    state.workspace_chain = chain;
    return true;
}

void WorkspaceRecord(VStringA *root, FVFolderChain *chain) {
    VMutexLocker hold(&State().lock);
    Workspace ws;
    TakeWorkspace(&ws);
    *root = ws.root;
    *chain = ws.chain;
}

VStringA WorkspaceRoot() {
    VMutexLocker hold(&State().lock);
    Workspace ws;
    TakeWorkspace(&ws);
    return ws.root;
}

bool WorkspaceSkipDir(const VDirEntry *entry, void *) {
    if (!entry || !entry->name || !entry->name[0])
        return true;
    for (const char *skipped : kSkippedFolders) {
        if (strcmp(entry->name, skipped) == 0)
            return false;
    }
    return true;
}

bool TreeEntryCallback(const VDirEntry *entry, void *user) {
    FVWorkspaceWalk *walk = (FVWorkspaceWalk *)user;
    if (entry->isReparsePoint || entry->isHidden)
        return true;
    if (entry->listing != walk->listing) {
        walk->listing = entry->listing;
        walk->listingRow = -1;
        // Listing 1 is the root's; every other one is of a folder the walk entered from the mirrored stack.
        if (entry->listing > 1)
            BeginListing(walk, entry->folderDevice, entry->folderInode);
    }
    if (walk->count < kFVTreeMaxEntries)
        return KeepTreeRow(walk, entry);
    if (walk->listingRow >= 0 && walk->rows[walk->listingRow].contents == kFVTreeContentsListed)
        walk->rows[walk->listingRow].contents = kFVTreeContentsCut;
    ++walk->notListed;
    if (walk->notListed < kFVTreeMaxCounted)
        return true;
    walk->countStopped = 1;
    return false;
}

bool FileListCallback(const VDirEntry *entry, void *user) {
    FVWorkspaceWalk *walk = (FVWorkspaceWalk *)user;
    if (entry->isReparsePoint || entry->isHidden || entry->isFolder)
        return true;
    EntryStrings s = DescribeEntry(entry, walk->root);
    VJsonWriter *out = &walk->entries;
    VJsonWriter::BeginObject(out);
    VJsonWriter::FieldString(out, "name", entry->name);
    VJsonWriter::FieldString(out, "path", s.path.CStr());
    VJsonWriter::FieldString(out, "rel_path", s.relative.CStr());
    VJsonWriter::FieldUInt(out, "size", entry->size);
    VJsonWriter::FieldString(out, "lang_id", s.language.CStr());
    VJsonWriter::EndObject(out);
    if (!EndEntry(walk))
        return false;
    return walk->count < walk->maximum;
}

VStringA WorkspaceTree(const char *folder) {
    FVWorkspaceWalk walk;
    Workspace ws;
    VStringA refused;
    {
        VMutexLocker hold(&State().lock);
        if (folder && folder[0])
            ChooseWorkspace(folder, &refused);
        TakeWorkspace(&ws);
    }
    walk.root = ws.root;
    walk.maximum = kFVTreeMaxEntries;
    VStringA changed;
    if (ReachWorkspace(&ws, &changed)) {
        const bool ranToEnd = WalkRoot(&walk, ws.walk.folder, kFVTreeMaxDepth, TreeEntryCallback, TreeEnters,
                                       TreeBadName, PassOverTreeFolder);
        EndTreeWalk(&walk, ranToEnd);
    }
    VStringA name = VPathFileName(walk.root);
    if (name.IsEmpty())
        name = walk.root;
    const VStringA entries = TreeRowsJson(&walk);
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldString(&answer, "root_path", walk.root.CStr());
    VJsonWriter::FieldString(&answer, "root_name", name.CStr());
    VJsonWriter::FieldInt(&answer, "count", walk.count);
    VJsonWriter::FieldRaw(&answer, "entries", entries.CStr());
    VJsonWriter::FieldBool(&answer, "truncated", walk.notListed > 0);
    VJsonWriter::FieldInt(&answer, "not_listed", walk.notListed);
    VJsonWriter::FieldBool(&answer, "not_listed_more", walk.countStopped);
    if (!changed.IsEmpty())
        VJsonWriter::FieldString(&answer, "root_changed", changed.CStr());
    if (!refused.IsEmpty())
        VJsonWriter::FieldString(&answer, "chosen_refused", refused.CStr());
    FVPassedOverFields(&answer, &walk.passed);
    if (changed.IsEmpty()) {
        FVWorkspaceEntryId root;
        root.isFolder = true;
        root.id = ws.chain.ids[ws.chain.count - 1];
        VJsonWriter::FieldString(&answer, "root_id", EntryIdText(root).CStr());
    }
    VJsonWriter::EndObject(&answer);
    return answer.failed ? VStringA() : answer.text;
}

VStringA ListWorkspaceFiles(int32_t maxFiles) {
    FVWorkspaceWalk walk;
    Workspace ws;
    {
        VMutexLocker hold(&State().lock);
        TakeWorkspace(&ws);
    }
    walk.root = ws.root;
    walk.maximum = maxFiles <= 0 ? kFVFileListDefault : maxFiles;
    if (walk.maximum > kFVFileListMax)
        walk.maximum = kFVFileListMax;
    VJsonWriter::BeginArray(&walk.entries);
    VStringA changed;
    if (ReachWorkspace(&ws, &changed))
        WalkRoot(&walk, ws.walk.folder, kFVFileListMaxDepth, FileListCallback, FileListEnters,
                 FileListBadName, PassOverFolder);
    const VStringA files = EntriesJson(&walk);
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", true);
    VJsonWriter::FieldString(&answer, "root_path", walk.root.CStr());
    VJsonWriter::FieldInt(&answer, "count", walk.count);
    VJsonWriter::FieldBool(&answer, "truncated", walk.count >= walk.maximum);
    VJsonWriter::FieldRaw(&answer, "files", files.CStr());
    if (!changed.IsEmpty())
        VJsonWriter::FieldString(&answer, "root_changed", changed.CStr());
    FVPassedOverFields(&answer, &walk.passed);
    VJsonWriter::EndObject(&answer);
    return answer.failed ? VStringA() : answer.text;
}

bool SetWorkspaceDir(const char *folder) {
    VMutexLocker hold(&State().lock);
    return ChooseWorkspace(folder);
}

bool WsCreateItem(const char *parent, const char *listedText, const char *name, bool isFolder,
                  VStringA *newPath, VStringA *error) {
    VMutexLocker hold(&State().lock);
    SetText(newPath, "");
    SetText(error, "");
    if (!FVIsValidItemName(name)) {
        SetText(error, kBadName);
        return false;
    }
    Workspace ws;
    TakeWorkspace(&ws);
    VStringA changed;
    if (!ReachWorkspace(&ws, &changed)) {
        SetText(error, changed.CStr());
        return false;
    }
    // The folder the item goes in: the given parent when it lies inside the root by its text, else the root;
    // either way the folder the tree listed, reached from the root's folder and compared on the way.
    VStringA folderPath = ws.root;
    Names names;
    ListedPath listed;
    if (parent && parent[0] && FVPathIsInside(parent, ws.root.CStr()))
        folderPath = EntryPath(parent);
    if (!SplitNames(RelativeInRoot(folderPath, ws.root), &names) || !ParseListed(listedText, &listed) ||
        !IsListed(ws, names, listed, false)) {
        SetText(error, NotListedText(folderPath, kNothingChanged).CStr());
        return false;
    }
    ItemPlace place;
    place.name = name;
    if (!ReachListedFolder(ws, names, names.count, listed, {nullptr, nullptr, kCreateFailed, kNothingChanged},
                           &place.folder, error))
        return false;
    const VStringA target = VPathNormalize(VPathJoin(folderPath, VStringA(name)));
    VFileStat facts;
    if (VOsLStatAt(place.folder, name, &facts)) {
        SetText(error, kCreateExists);
        return false;
    }
    bool made;
    if (isFolder) {
        made = VOsMakeDirAt(place.folder, name);
    } else {
        const int fd = VOsCreateFileAt(place.folder, name);
        made = fd >= 0;
        if (made)
            VOsClose(fd);
    }
    if (!made) {
        // A name taken between the look and the make is never replaced.
        SetText(error, VOsLastError() == EEXIST ? kCreateExists : kCreateFailed);
        return false;
    }
    SetText(newPath, target.CStr());
    return true;
}

bool WsDeleteItem(const char *path, const char *listedText, VStringA *error) {
    VMutexLocker hold(&State().lock);
    SetText(error, "");
    if (!path || !path[0]) {
        SetText(error, kDeleteEmptyPath);
        return false;
    }
    Workspace ws;
    VStringA target;
    ItemPlace place;
    FVWorkspaceEntryId found;
    if (!ReachExistingItem(path, listedText, {kDeleteOutside, kDeleteMissing, kDeleteFailed, kNothingChanged},
                           &ws, &target, &place, &found, error))
        return false;
    if (!VOsRemoveAt(place.folder, place.name.CStr(), found.isFolder)) {
        SetText(error, kDeleteFailed);
        return false;
    }
    return true;
}

bool WsRenameItem(const char *path, const char *listedText, const char *newName, VStringA *newPath,
                  VStringA *error) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    SetText(newPath, "");
    SetText(error, "");
    if (!path || !path[0] || !FVIsValidItemName(newName)) {
        SetText(error, kRenameBadArgs);
        return false;
    }
    Workspace ws;
    VStringA source;
    ItemPlace place;
    FVWorkspaceEntryId found;
    if (!ReachExistingItem(path, listedText, {kRenameOutside, kRenameMissing, kRenameFailed, kNothingChanged},
                           &ws, &source, &place, &found, error))
        return false;
    const VStringA target = VPathNormalize(VPathJoin(VPathParent(source), VStringA(newName)));
    if (!FVPathIsInside(target.CStr(), ws.root.CStr())) {
        SetText(error, kRenameTargetOutside);
        return false;
    }
    VFileStat facts;
    if (VOsLStatAt(place.folder, newName, &facts)) {
        SetText(error, kRenameExists);
        return false;
    }
    if (!VOsRenameAt(place.folder, place.name.CStr(), place.folder, newName)) {
        SetText(error, VOsLastError() == EEXIST ? kRenameExists : kRenameFailed);
        return false;
    }
    VStringA oldPath = VPathNormalize(path);
    for (int32_t i = 0; i < state.tab_count; ++i) {
        FVTab &tab = state.tabs[i];
        if (!tab.file_path.Equals(oldPath) && !tab.file_path.Equals(source))
            continue;
        tab.file_path = target;
        tab.title = newName;
        tab.lang_id = FVDetectLanguage(tab.title.CStr(), tab.content.CStr());
    }
    WriteSession();
    SetText(newPath, target.CStr());
    return true;
}

VStringA OpenListedFile(const char *path, const char *listedText, VStringA *error) {
    VMutexLocker hold(&State().lock);
    SetText(error, "");
    if (!path || !path[0]) {
        SetText(error, kFVErrEmptyPath);
        return VStringA();
    }
    // The tree never lists the root as a file: a path outside it is no entry it listed.
    Workspace ws;
    VStringA entry;
    ItemPlace place;
    FVWorkspaceEntryId found;
    FVFolderChain chain;
    const VStringA notListed = NotListedText(EntryPath(path), kNothingOpened);
    if (!ReachExistingItem(path, listedText,
                           {notListed.CStr(), kFVErrNoFile, kFVErrOpenForRead, kNothingOpened}, &ws, &entry,
                           &place, &found, error, &chain))
        return VStringA();
    if (found.isFolder) {
        SetText(error, kFVErrOpenForRead);
        return VStringA();
    }
    if (g_fvBeforeTreeOpenForTest)
        g_fvBeforeTreeOpenForTest(entry.CStr());
    // The file is opened through the folder reached, and read only while it is still the file listed.
    FVDiskFacts file;
    file.known = true;
    file.device = found.id.device;
    file.inode = found.id.inode;
    bool other = false;
    const VStringA id = OpenFileInFolderLocked(entry, place.folder, chain, file, &other, error);
    if (!other)
        return id;
    FVWorkspaceEntryId now;
    if (!FVWorkspaceEntryIdAt(place.folder, place.name.CStr(), &now)) {
        SetText(error, VOsLastError() == ENOENT ? kFVErrNoFile : kFVErrOpenForRead);
        return VStringA();
    }
    SetText(error, ChangedText(entry, found, now, kNothingOpened).CStr());
    return VStringA();
}

bool WriteSampleWorkspace() {
    AssertLockHeld();
    FVStoreState &state = State();
    const VStringA &folder = state.sample_workspace_dir;
    if (folder.IsEmpty())
        return true;
    FVMakeDirs(folder.CStr());
    const FVSampleFile *files = FVSampleWorkspaceFiles();
    for (int i = 0; i < kFVSampleFileCount; ++i) {
        VStringA path = VPathJoin(folder, VStringA(files[i].name));
        if (!EntryExists(path))
            VWriteStringAtomic(path, VStringA(files[i].text));
    }
    return true;
}

bool CreateSampleWorkspace() {
    VMutexLocker hold(&State().lock);
    return WriteSampleWorkspace();
}

} // namespace FVStore

bool FVPathIsInside(const char *path, const char *root) {
    if (!path || !*path || !root || !*root)
        return false;
    VStringA normalPath = VPathNormalize(path);
    VStringA normalRoot = VPathNormalize(root);
    const int rootLength = normalRoot.GetLength();
    if (normalPath.Equals(normalRoot))
        return true;
    if (rootLength >= normalPath.GetLength() || memcmp(normalPath.CStr(), normalRoot.CStr(), rootLength) != 0)
        return false;
    // A root that ends in a separator ("/", "C:/") already marks the boundary.
    // Only the platform's separators mark it: on POSIX "/w\\x" is the sibling file "w\\x", not inside "/w".
    if (VPathIsSeparator(normalRoot[rootLength - 1]))
        return true;
    return VPathIsSeparator(normalPath[rootLength]);
}

bool FVIsValidItemName(const char *name) {
    if (!name || !*name || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    return strpbrk(name, "/\\:") == nullptr;
}

void FVMakeDirs(const char *path) {
    if (!path || !*path)
        return;
    VStringA normal = VPathNormalize(path);
    const char *text = normal.CStr();
    const int length = normal.GetLength();
    for (int i = 1; i < length; ++i) {
        if (text[i] != '/' || IsBareDrive(text, i))
            continue;
        VEnsureDir(VStringA(text, i));
    }
    if (!IsBareDrive(text, length))
        VEnsureDir(normal);
}
