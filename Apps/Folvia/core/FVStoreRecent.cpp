// The recent-files list and its file.
#include "Apps/Folvia/core/FVStoreRecent.h"

#include "Apps/Folvia/core/FVRegularFile.h"
#include "Apps/Folvia/core/FVStoreDataFile.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VLog.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VClasses/Base/VSmallFile.h"

namespace {

using FVStore::DataFile;

void WriteRecentFile() {
    FVStoreState &s = FVStore::State();
    VJsonWriter text;
    VJsonWriter::BeginArray(&text);
    for (int i = 0; i < s.recent_count; ++i)
        VJsonWriter::AppendString(&text, s.recent[i].CStr());
    VJsonWriter::EndArray(&text);
    if (!text.failed)
        VWritePrivateStringAtomic(DataFile(kFVRecentFileName), text.text);
}

} // namespace

namespace FVStore {

void LoadRecent() {
    AssertLockHeld();
    FVStoreState &state = State();
    state.recent_count = 0;
    VStringA text = VReadFileText(DataFile(kFVRecentFileName), kFVRecentFileCap);
    if (text.IsEmpty())
        return;
    VJsonValue root;
    if (VJsonParse(&root, text.CStr()) != kJsonOk)
        return;
    if (VJsonGetType(&root) == kJsonArray) {
        uint64_t size = VJsonArraySize(&root);
        for (uint64_t i = 0; i < size && state.recent_count < kFVMaxRecent; ++i) {
            const VJsonValue *item = VJsonArrayAt(&root, i);
            if (VJsonGetType(item) != kJsonString || VJsonStringLength(item) == 0)
                continue;
            const char *stored = VJsonGetString(item);
            // An older start kept paths as typed; relative to a folder no longer known, it is dropped.
            if (!VPathIsAbsolute(stored)) {
                VLogPrint(kVLogInfo, "Folvia", __FILE__, __LINE__, "recent list: relative path dropped: %s\n",
                          stored);
                continue;
            }
            // A ".." after a linked folder is taken from where the link leads; a path the system refuses
            // now is left out.
            VStringA resolved = FVAbsolutePath(stored, nullptr);
            if (!resolved.IsEmpty())
                state.recent[state.recent_count++] = resolved;
        }
    }
    VJsonFree(&root);
}

void AddRecent(const char *path) {
    if (!path || !*path)
        return;
    FVStoreState &s = State();
    VMutexLocker hold(&s.lock);
    VStringA normalized = FVAbsolutePath(path, nullptr);
    if (normalized.IsEmpty())
        return;
    if (s.recent_count > 0 && s.recent[0].Equals(normalized))
        return;
    int from = s.recent_count;
    for (int i = 1; i < s.recent_count; ++i) {
        if (s.recent[i].Equals(normalized)) {
            from = i;
            break;
        }
    }
    if (from == s.recent_count && s.recent_count < kFVMaxRecent)
        ++s.recent_count;
    if (from >= kFVMaxRecent)
        from = kFVMaxRecent - 1; // the oldest entry drops out
    for (int i = from; i > 0; --i)
        s.recent[i] = s.recent[i - 1];
    s.recent[0] = normalized;
    WriteRecentFile();
}

void ClearRecent() {
    FVStoreState &s = State();
    VMutexLocker hold(&s.lock);
    for (VStringA &path : s.recent)
        path.Release();
    s.recent_count = 0;
    WriteRecentFile();
}

VStringA RecentJson() {
    FVStoreState &s = State();
    VMutexLocker hold(&s.lock);
    VJsonWriter out;
    VJsonWriter::BeginArray(&out);
    for (int i = 0; i < s.recent_count; ++i) {
        const VStringA &path = s.recent[i];
        VJsonWriter::BeginObject(&out);
        VJsonWriter::FieldString(&out, "path", path.CStr());
        VJsonWriter::FieldString(&out, "name", VPathFileName(path).CStr());
        VJsonWriter::FieldBool(&out, "exists", VPathExists(path));
        VJsonWriter::EndObject(&out);
    }
    VJsonWriter::EndArray(&out);
    return out.failed ? VStringA() : out.text;
}

} // namespace FVStore
