// The store operations on documents: creating, opening, saving, re-reading, changing and closing tabs.
#include "Apps/Folvia/core/FVStore.h"

namespace FVStore {

bool Init() {
    VMutexLocker hold(&State().lock);
    State().initialized = 1;
    return true;
}

void Shutdown() {
    VMutexLocker hold(&State().lock);
    State().initialized = 0;
}

VStringA GetActiveTabId() {
    VMutexLocker hold(&State().lock);
    return State().active_tab_id;
}

int32_t TabCount() {
    VMutexLocker hold(&State().lock);
    return State().tab_count;
}

VStringA GetDataDir() {
    VMutexLocker hold(&State().lock);
    return State().data_dir;
}

VStringA GetSampleWorkspaceDir() {
    VMutexLocker hold(&State().lock);
    return State().sample_workspace_dir;
}

FVConfig GetConfig() {
    VMutexLocker hold(&State().lock);
    return State().config;
}

int32_t FindTab(const char *) {
    return -1;
}

VStringA TabSummaryJson(const FVTab &) {
    return VStringA("{}");
}

VStringA TabListJson() {
    return VStringA("[]");
}

VStringA TabPayloadJson(const FVTab &) {
    return VStringA("{}");
}

VStringA StateJson() {
    return VStringA("{\"active_tab_id\":\"\",\"tabs\":[],\"active_tab\":{}}");
}

VStringA GetTabContent(const char *) {
    return VStringA("{}");
}

VStringA ConfigJson() {
    return VStringA("{}");
}

VStringA NewTab(const char *, const char *, const char *) {
    return VStringA();
}

VStringA OpenFile(const char *, VStringA *error) {
    if (error)
        *error = "not built";
    return VStringA();
}

bool OpenFile(VStringA *outId, const char *path, VStringA *error) {
    VStringA id = OpenFile(path, error);
    if (outId)
        *outId = id;
    return !id.IsEmpty();
}

VStringA OpenFileLocked(const char *path, VStringA *error) {
    return OpenFile(path, error);
}

bool SaveTab(const char *, VStringA *error) {
    if (error)
        *error = "not built";
    return false;
}

bool SaveTabAs(const char *, const char *, VStringA *error) {
    return SaveTab(nullptr, error);
}

int32_t SaveAllTabs(VStringA *error) {
    if (error)
        error->Empty();
    return 0;
}

bool ReloadTab(const char *, VStringA *error) {
    return SaveTab(nullptr, error);
}

bool ReinterpretEncoding(const char *, const char *, VStringA *error) {
    return SaveTab(nullptr, error);
}

bool ConvertEncoding(const char *, const char *) {
    return false;
}

bool ConvertEol(const char *, const char *) {
    return false;
}

bool UpdateContent(const char *, const VStringA &, int32_t, int32_t) {
    return false;
}

bool ActivateTab(const char *) {
    return false;
}

bool TogglePinTab(const char *) {
    return false;
}

bool ToggleReadOnlyTab(const char *) {
    return false;
}

bool SetTabLanguage(const char *, const char *) {
    return false;
}

bool CloseTab(const char *) {
    return false;
}

bool CloseOtherTabs(const char *) {
    return false;
}

bool CloseAllTabs() {
    return true;
}

} // namespace FVStore
