// The workspace side bar's methods (tree, flat file list, create, rename, delete), the recent-files list, and
// three small services of the system: opening a web link, showing a file in the file manager, and putting
// text on the clipboard. The store keeps every workspace operation inside the root and on the entries the
// page's tree listed: each item operation hands on "listed", the identities the tree's answer gave the root,
// the folders on the way and the item, and every answer carries the tree listed again, so that a refused act
// leaves the page showing what is there now. The checks on links and revealed paths are made here, before
// anything reaches the host.
#include <cstring>

#include "Apps/Folvia/core/FVRegularFile.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreRecent.h"
#include "Apps/Folvia/core/FVStoreSettings.h"
#include "Apps/Folvia/core/FVStoreWorkspace.h"
#include "Apps/Folvia/shell/FVBridgeInternal.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VClasses/Base/VUtf8.h"
#include "velora/VeloraUI/UIWeb/VClipboard.h"

namespace {

constexpr const char kSamplePath[] = "@sample";
constexpr int32_t kDefaultMaxFiles = 4000;

// AnswerWorkspaceChange answers {"ok","path" (when |path|),"error" (on failure),"workspace","session"}.
void AnswerWorkspaceChange(VBridgeReply *reply, bool ok, const VStringA *path, const VStringA &error) {
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", ok);
    if (path)
        VJsonWriter::FieldString(&answer, "path", ok ? path->CStr() : "");
    FVAnswerError(&answer, ok, error);
    FVFieldBuilt(&answer, "workspace", FVStore::WorkspaceTree(nullptr));
    FVAnswerSession(&answer);
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}

void AnswerOk(VBridgeReply *reply) {
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", true);
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}

bool HasControlByte(const VStringA &text) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text.CStr());
    for (int i = 0; i < text.GetLength(); ++i) {
        if (bytes[i] < 0x20 || bytes[i] == 0x7F)
            return true;
    }
    return false;
}

// IsOpenableUrl accepts only a web link: lower-case "http://" or "https://" at the very start, valid UTF-8
// and no control byte (the host checks again; a link the page built from a document must never reach another
// scheme's handler).
bool IsOpenableUrl(const VStringA &url) {
    const char *text = url.CStr();
    if (strncmp(text, "http://", 7) != 0 && strncmp(text, "https://", 8) != 0)
        return false;
    return !HasControlByte(url) && VUtf8IsValid(text, static_cast<uint32_t>(url.GetLength()));
}

// IsRevealablePath refuses what is no local path: control bytes (a line feed could split a command line),
// anything with "://" and a network share ("\\server\...").
bool IsRevealablePath(const VStringA &path) {
    if (path.IsEmpty() || HasControlByte(path))
        return false;
    if (path.Find("://") >= 0)
        return false;
    return !(path.GetLength() >= 2 && path.CStr()[0] == '\\' && path.CStr()[1] == '\\');
}

} // namespace

void FVBridge::WorkspaceTree(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA path = FVArgString(args, "path", "");
    if (path.Equals(VStringA(kSamplePath))) {
        // Writes only the sample files that are missing, so the user's edits to them survive.
        FVStore::CreateSampleWorkspace();
        path = FVStore::GetSampleWorkspaceDir();
    }
    FVResolveAndRelease(reply, FVStore::WorkspaceTree(path.IsEmpty() ? nullptr : path.CStr()));
}

void FVBridge::ListWorkspaceFiles(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    FVResolveAndRelease(reply, FVStore::ListWorkspaceFiles(FVArgInt32(args, "maxFiles", kDefaultMaxFiles)));
}

void FVBridge::WsCreateItem(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA parent = FVArgString(args, "parentDir", "");
    VStringA listed = FVArgString(args, "listed", "");
    VStringA name = FVArgString(args, "name", "");
    const bool isDir = FVArgBool(args, "isDir", false);
    VStringA path, error;
    const bool ok = FVStore::WsCreateItem(parent.CStr(), listed.CStr(), name.CStr(), isDir, &path, &error);
    if (ok && !isDir && !path.IsEmpty()) {
        VStringA openError;
        FVStore::OpenFile(path.CStr(), &openError);
    }
    AnswerWorkspaceChange(reply, ok, &path, error);
}

void FVBridge::WsDeleteItem(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA path = FVArgString(args, "path", "");
    VStringA listed = FVArgString(args, "listed", "");
    VStringA error;
    const bool ok = FVStore::WsDeleteItem(path.CStr(), listed.CStr(), &error);
    AnswerWorkspaceChange(reply, ok, nullptr, error);
}

void FVBridge::WsRenameItem(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA oldPath = FVArgString(args, "oldPath", "");
    VStringA listed = FVArgString(args, "listed", "");
    VStringA newName = FVArgString(args, "newName", "");
    VStringA path, error;
    const bool ok = FVStore::WsRenameItem(oldPath.CStr(), listed.CStr(), newName.CStr(), &path, &error);
    AnswerWorkspaceChange(reply, ok, &path, error);
}

void FVBridge::ClearRecent(const VBridgeArgs *, VBridgeReply *reply, void *) {
    FVStore::ClearRecent();
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", true);
    VJsonWriter::Key(&answer, "recentFiles");
    VJsonWriter::BeginArray(&answer);
    VJsonWriter::EndArray(&answer);
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}

void FVBridge::OpenUrl(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA url = FVArgString(args, "url", "");
    if (IsOpenableUrl(url))
        FVBridgeOpenUrl(url.CStr());
    AnswerOk(reply);
}

void FVBridge::RevealPath(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA path = FVArgString(args, "path", "");
    // Without a path the workspace folder is shown: the one the tree lists, named by its recorded real path
    // (a setting edited by hand may name another folder).
    if (path.IsEmpty() && !FVStore::GetConfig().active_workspace_dir.IsEmpty())
        path = FVStore::WorkspaceRoot();
    if (IsRevealablePath(path)) {
        VStringA normal = FVAbsolutePath(path.CStr(), nullptr);
        if (!normal.IsEmpty() && (VPathExists(normal) || VIsDirectory(normal)))
            FVBridgeRevealPath(normal.CStr());
    }
    AnswerOk(reply);
}

void FVBridge::CopyClipboard(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA text = FVArgString(args, "text", "");
    if (!text.IsEmpty())
        VSetClipboardText(text);
    AnswerOk(reply);
}
