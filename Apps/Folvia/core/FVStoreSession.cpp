// Placeholder of the store's settings, session, recent-list and macro files: every operation does nothing and
// answers its default until the real one replaces this file.
#include "Apps/Folvia/core/FVStoreSession.h"

namespace FVStore {

void LoadConfig() {
    State().config.Reset();
    State().config.active_workspace_dir = State().sample_workspace_dir;
}

void WriteConfig() {}

bool SaveConfig(const char *, const char *, int32_t, int32_t, bool, bool, bool, bool, bool, bool, bool, bool,
                bool, const char *, const char *) {
    return true;
}

VStringA SetUiLanguage(const char *) {
    return VStringA("{}");
}

void WriteSession() {}

bool SaveSession() {
    return true;
}

bool LoadSession() {
    return false;
}

void AddRecent(const char *) {}

void ClearRecent() {}

VStringA RecentJson() {
    return VStringA("[]");
}

void LoadMacros() {}

void WriteMacros() {}

bool SaveMacro(const char *, const char *, const char *) {
    return false;
}

bool DeleteMacro(const char *) {
    return false;
}

VStringA MacrosJson() {
    return VStringA("[]");
}

} // namespace FVStore
