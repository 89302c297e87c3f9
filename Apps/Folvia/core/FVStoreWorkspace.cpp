// The workspace and the sample workspace: choosing the root, the tree and file listings, the confined item
// operations and the path helpers they share (see FVStoreWorkspace.h).
#include "Apps/Folvia/core/FVStoreWorkspace.h"

#include <cstring>

#include "Apps/Folvia/core/FVLanguage.h"
#include "Apps/Folvia/core/FVRegularFile.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreSession.h"
#include "Apps/Folvia/core/FVStoreSettings.h"
#include "Apps/Folvia/core/FVWorkspaceFs.h"
#include "Apps/Folvia/core/FVWorkspaceSample.h"
#include "velora/VClasses/Base/VFile.h"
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
const char kCreateOutside[] = "路径越界";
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

// EntryExists tells whether |path| names an entry of its own, a dangling link included; |stat| (may be null)
// gets its facts, links not followed.
bool EntryExists(const VStringA &path, VFileStat *stat) {
    VFileStat facts;
    bool found = VOsLStat(path.CStr(), &facts);
    if (stat)
        *stat = facts;
    return found;
}

// RealLocation returns where the entry |path| really is: its parent folder with every link resolved, joined
// with its own name. A link is thus located where it stands, not where it points. Null when the parent does
// not resolve.
VStringA RealLocation(const VStringA &path) {
    VStringA parent = VPathParent(path);
    if (parent.IsEmpty())
        parent = ".";
    VStringA realParent = FVRealPath(parent.CStr());
    if (realParent.IsEmpty())
        return VStringA();
    return VPathJoin(realParent, VPathFileName(path));
}

// ReallyInside tells whether the entry |path| really lies inside |root| (the root itself counts only when
// |rootAllowed|), comparing real locations so that a link on the way cannot lead outside.
bool ReallyInside(const VStringA &path, const VStringA &root, bool rootAllowed) {
    VStringA realRoot = FVRealPath(root.CStr());
    VStringA location = RealLocation(path);
    if (realRoot.IsEmpty() || location.IsEmpty() || !FVPathIsInside(location.CStr(), realRoot.CStr()))
        return false;
    return rootAllowed || !VPathNormalize(location).Equals(VPathNormalize(realRoot));
}

// InsideRoot is the whole confinement test of an existing or new entry: by text, then by real location.
bool InsideRoot(const VStringA &path, const VStringA &root, bool rootAllowed) {
    if (!FVPathIsInside(path.CStr(), root.CStr()))
        return false;
    if (!rootAllowed && VPathNormalize(path).Equals(VPathNormalize(root)))
        return false;
    return ReallyInside(path, root, rootAllowed);
}

// ConfinedParent is the folder an item operation acts in, opened from the workspace's real root by
// descriptors, and the entry's name in it. Acting through the descriptor closes the window between the
// confinement check and the act: a folder on the way swapped for a link meanwhile stops the walk (links are
// never followed), and a folder moved away takes the act with it, still inside the root it was opened from.
struct ConfinedParent {
    int fd = -1;
    VStringA name;
    ConfinedParent() = default;
    ConfinedParent(const ConfinedParent &) = delete;
    ConfinedParent &operator=(const ConfinedParent &) = delete;
    ~ConfinedParent() {
        if (fd >= 0)
            VOsClose(fd);
    }
};

// OpenConfinedParent opens the parent folder of the entry |path|, which InsideRoot confirmed inside |root|:
// from the root's real location, one folder of the parent's real location at a time. False when the walk
// meets a link, a missing folder or anything that leaves the root.
bool OpenConfinedParent(const VStringA &path, const VStringA &root, ConfinedParent *out) {
    VStringA realRoot = FVRealPath(root.CStr());
    VStringA location = RealLocation(path);
    if (realRoot.IsEmpty() || location.IsEmpty())
        return false;
    VStringA relative = VPathRelative(realRoot.CStr(), VPathParent(location).CStr());
    if (VPathIsAbsolute(relative.CStr()))
        return false;
    int fd = VOsOpenDirAt(-1, realRoot.CStr());
    const char *at = relative.CStr();
    while (fd >= 0 && *at) {
        const char *end = at;
        while (*end && !VPathIsSeparator(*end))
            ++end;
        VStringA component(at, (int)(end - at));
        at = *end ? end + 1 : end;
        if (component.IsEmpty() || component.Equals("."))
            continue;
        int next = component.Equals("..") ? -1 : VOsOpenDirAt(fd, component.CStr());
        VOsClose(fd);
        fd = next;
    }
    if (fd < 0)
        return false;
    out->fd = fd;
    out->name = VPathFileName(path);
    return !out->name.IsEmpty();
}

// CreateConfined creates the new folder or empty file |target| (confirmed inside |root|) in its confined
// parent; an entry already there, created meanwhile, is never replaced.
bool CreateConfined(const VStringA &target, const VStringA &root, bool isFolder) {
    ConfinedParent parent;
    if (!OpenConfinedParent(target, root, &parent))
        return false;
    if (isFolder)
        return VOsMakeDirAt(parent.fd, parent.name.CStr());
    int fd = VOsCreateFileAt(parent.fd, parent.name.CStr());
    if (fd < 0)
        return false;
    VOsClose(fd);
    return true;
}

// RemoveConfined removes the entry |target| (confirmed inside |root|) from its confined parent: an empty
// folder as a folder, a link as a file whatever it points to.
bool RemoveConfined(const VStringA &target, const VStringA &root) {
    ConfinedParent parent;
    VFileStat facts;
    if (!OpenConfinedParent(target, root, &parent) || !VOsLStatAt(parent.fd, parent.name.CStr(), &facts))
        return false;
    return VOsRemoveAt(parent.fd, parent.name.CStr(), facts.isDir && !facts.isLink);
}

// RenameConfined gives the entry |source| (confirmed inside |root|) the name |newName| in its folder, never
// replacing an entry of that name.
bool RenameConfined(const VStringA &source, const VStringA &root, const char *newName) {
    ConfinedParent parent;
    if (!OpenConfinedParent(source, root, &parent))
        return false;
    return VOsRenameAt(parent.fd, parent.name.CStr(), parent.fd, newName);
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

// EntriesJson closes the walk's array of entries and returns it. A walk whose text could not be written whole
// (out of memory) lists nothing rather than a cut text: its count becomes 0 and the array [].
VStringA EntriesJson(FVStore::FVWorkspaceWalk *walk) {
    VJsonWriter::EndArray(&walk->entries);
    if (!walk->entries.failed)
        return walk->entries.text;
    walk->count = 0;
    VJsonWriter empty;
    VJsonWriter::BeginArray(&empty);
    VJsonWriter::EndArray(&empty);
    return empty.text;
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

// WalkRoot walks |walk|'s root to |depth| with the workspace's settings, handing entries to |callback|, those
// whose names are not UTF-8 to |badName| and folders swapped after they were listed to the passed-over list.
void WalkRoot(FVStore::FVWorkspaceWalk *walk, int32_t depth, VDirWalkCallback callback,
              VDirWalkCallback badName) {
    VDirWalker walker;
    walker.SetFollowLinks(false);
    walker.SetSkipHidden(true);
    walker.SetMaxDepth(depth);
    walker.SetDirFilter(FVStore::WorkspaceSkipDir, nullptr);
    walker.SetBadNameCallback(badName, walk);
    walker.SetPassedOverCallback(PassOverFolder, walk);
    walker.Walk(walk->root.CStr(), callback, walk);
}

// IsBareDrive tells whether the |length| bytes at |path| are a drive letter and a colon alone ("C:").
bool IsBareDrive(const char *path, int length) {
    return length == 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

} // namespace

namespace FVStore {

VStringA WorkspaceRoot() {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    const VStringA &chosen = state.config.active_workspace_dir;
    if (!chosen.IsEmpty() && VIsDirectory(chosen))
        return chosen;
    return state.sample_workspace_dir;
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
    EntryStrings s = DescribeEntry(entry, walk->root);
    VJsonWriter *out = &walk->entries;
    VJsonWriter::BeginObject(out);
    VJsonWriter::FieldString(out, "name", entry->name);
    VJsonWriter::FieldString(out, "path", s.path.CStr());
    VJsonWriter::FieldString(out, "rel_path", s.relative.CStr());
    VJsonWriter::FieldBool(out, "is_dir", entry->isFolder);
    VJsonWriter::FieldInt(out, "depth", entry->depth);
    VJsonWriter::FieldUInt(out, "size", entry->size);
    VJsonWriter::FieldString(out, "lang_id", s.language.CStr());
    VJsonWriter::EndObject(out);
    if (!EndEntry(walk))
        return false;
    return walk->count < kFVTreeMaxEntries;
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
    {
        FVStoreState &state = State();
        VMutexLocker hold(&state.lock);
        if (folder && folder[0] && VIsDirectory(folder)) {
            state.config.active_workspace_dir = FVAbsolutePath(folder, nullptr);
            WriteConfig();
        }
        walk.root = WorkspaceRoot();
    }
    walk.maximum = kFVTreeMaxEntries;
    VJsonWriter::BeginArray(&walk.entries);
    WalkRoot(&walk, kFVTreeMaxDepth, TreeEntryCallback, TreeBadName);
    VStringA name = VPathFileName(walk.root);
    if (name.IsEmpty())
        name = walk.root;
    const VStringA entries = EntriesJson(&walk);
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldString(&answer, "root_path", walk.root.CStr());
    VJsonWriter::FieldString(&answer, "root_name", name.CStr());
    VJsonWriter::FieldInt(&answer, "count", walk.count);
    VJsonWriter::FieldRaw(&answer, "entries", entries.CStr());
    FVPassedOverFields(&answer, &walk.passed);
    VJsonWriter::EndObject(&answer);
    return answer.failed ? VStringA() : answer.text;
}

VStringA ListWorkspaceFiles(int32_t maxFiles) {
    FVWorkspaceWalk walk;
    walk.root = WorkspaceRoot();
    walk.maximum = maxFiles <= 0 ? kFVFileListDefault : maxFiles;
    if (walk.maximum > kFVFileListMax)
        walk.maximum = kFVFileListMax;
    VJsonWriter::BeginArray(&walk.entries);
    WalkRoot(&walk, kFVFileListMaxDepth, FileListCallback, FileListBadName);
    const VStringA files = EntriesJson(&walk);
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", true);
    VJsonWriter::FieldString(&answer, "root_path", walk.root.CStr());
    VJsonWriter::FieldInt(&answer, "count", walk.count);
    VJsonWriter::FieldBool(&answer, "truncated", walk.count >= walk.maximum);
    VJsonWriter::FieldRaw(&answer, "files", files.CStr());
    FVPassedOverFields(&answer, &walk.passed);
    VJsonWriter::EndObject(&answer);
    return answer.failed ? VStringA() : answer.text;
}

bool SetWorkspaceDir(const char *folder) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    if (!folder || !folder[0] || !VIsDirectory(folder))
        return false;
    // Kept absolute: the setting outlives the working folder of this start.
    VStringA absolute = FVAbsolutePath(folder, nullptr);
    if (absolute.IsEmpty())
        return false;
    state.config.active_workspace_dir = absolute;
    WriteConfig();
    return true;
}

bool WsCreateItem(const char *parent, const char *name, bool isFolder, VStringA *newPath, VStringA *error) {
    VMutexLocker hold(&State().lock);
    SetText(newPath, "");
    SetText(error, "");
    if (!FVIsValidItemName(name)) {
        SetText(error, kBadName);
        return false;
    }
    const VStringA root = WorkspaceRoot();
    VStringA folder = root;
    if (parent && parent[0] && VIsDirectory(parent) && FVPathIsInside(parent, root.CStr()))
        folder = VPathNormalize(parent);
    const VStringA target = VPathNormalize(VPathJoin(folder, VStringA(name)));
    if (!InsideRoot(target, root, false)) {
        SetText(error, kCreateOutside);
        return false;
    }
    if (EntryExists(target, nullptr)) {
        SetText(error, kCreateExists);
        return false;
    }
    if (!CreateConfined(target, root, isFolder)) {
        SetText(error, kCreateFailed);
        return false;
    }
    SetText(newPath, target.CStr());
    return true;
}

bool WsDeleteItem(const char *path, VStringA *error) {
    VMutexLocker hold(&State().lock);
    SetText(error, "");
    if (!path || !path[0]) {
        SetText(error, kDeleteEmptyPath);
        return false;
    }
    const VStringA root = WorkspaceRoot();
    const VStringA target = EntryPath(path);
    if (!InsideRoot(target, root, false)) {
        SetText(error, kDeleteOutside);
        return false;
    }
    if (!EntryExists(target, nullptr)) {
        SetText(error, kDeleteMissing);
        return false;
    }
    if (!RemoveConfined(target, root)) {
        SetText(error, kDeleteFailed);
        return false;
    }
    return true;
}

bool WsRenameItem(const char *path, const char *newName, VStringA *newPath, VStringA *error) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    SetText(newPath, "");
    SetText(error, "");
    if (!path || !path[0] || !FVIsValidItemName(newName)) {
        SetText(error, kRenameBadArgs);
        return false;
    }
    const VStringA root = WorkspaceRoot();
    const VStringA source = EntryPath(path);
    if (!InsideRoot(source, root, false)) {
        SetText(error, kRenameOutside);
        return false;
    }
    if (!EntryExists(source, nullptr)) {
        SetText(error, kRenameMissing);
        return false;
    }
    const VStringA target = VPathNormalize(VPathJoin(VPathParent(source), VStringA(newName)));
    if (!InsideRoot(target, root, false)) {
        SetText(error, kRenameTargetOutside);
        return false;
    }
    if (EntryExists(target, nullptr)) {
        SetText(error, kRenameExists);
        return false;
    }
    if (!RenameConfined(source, root, newName)) {
        SetText(error, kRenameFailed);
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
        if (!EntryExists(path, nullptr))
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
