// The application-wide methods: the page's start-up state, a tab's syntax language, the settings, the
// window's always-on-top mode and the update check.
#include <cstdint>

#include "Apps/Folvia/core/FVEncoding.h"
#include "Apps/Folvia/core/FVIdentity.h"
#include "Apps/Folvia/core/FVLanguage.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreMacros.h"
#include "Apps/Folvia/core/FVStoreRecent.h"
#include "Apps/Folvia/core/FVStoreSettings.h"
#include "Apps/Folvia/core/FVStoreWorkspace.h"
#include "Apps/Folvia/shell/FVBridgeInternal.h"
#include "velora/VClasses/Base/VI18n.h"
#include "velora/VeloraUI/UIWeb/VUIWindow.h"

#include "velora/VeloraUI/app/VAppPlatform.h"
#include "velora/VeloraUI/app/VUpdateCheck.h"

namespace {

// The product pages (Chinese and English) handed to the update check; the empty text lets the platform
// client use its defaults for the application id.
constexpr const char *kProductPageZh = "";
constexpr const char *kProductPageEn = "";

// ConfigText returns the string setting |key| when the page sent it, else |current|. A member of another
// kind takes |wrongKind|.
VStringA ConfigText(const VBridgeArgs *args, const char *key, const VStringA &current,
                    const char *wrongKind) {
    if (!FVArgHas(args, key))
        return current;
    return FVArgString(args, key, wrongKind);
}

// The same rule as ConfigText for a number: presence is tested first, so an absent key keeps the
// stored value and |wrongKind| serves only a member that is there but is no usable number. With a
// stored font size of 12, a request without "fontSize" gives 12 and one with "fontSize": "big"
// gives 14.
int32_t ConfigInt(const VBridgeArgs *args, const char *key, int32_t current, int32_t wrongKind) {
    if (!FVArgHas(args, key))
        return current;
    return FVArgInt32(args, key, wrongKind);
}

// The stored flag is a byte, so an absent key turns any value but 0 into true.
bool ConfigBool(const VBridgeArgs *args, const char *key, uint8_t current, bool wrongKind) {
    if (!FVArgHas(args, key))
        return current != 0;
    return FVArgBool(args, key, wrongKind);
}

} // namespace

// Builds the page's start-up object and uses up the pending diff request while doing so: a second
// call answers an empty "initialViewMode" and no "diffTabIds" unless a new request was made in
// between.
VStringA FVBridgeStateJson() {
    FVBridgeState &state = FVBridgeGetState();
    const bool diff = state.diffViewRequested != 0;
    state.diffViewRequested = 0;
    // The ids are copied before the shared state lets go of its own. The other order would leave
    // nothing to write below.
    VStringA diffIds[2] = {state.diffTabIds[0], state.diffTabIds[1]};
    state.diffTabIds[0].Release();
    state.diffTabIds[1].Release();
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldString(&answer, "app", kFVAppName);
    VJsonWriter::FieldString(&answer, "displayName", kFVDisplayName);
    VJsonWriter::FieldString(&answer, "version", kFVVersion);
    // The setting as the store holds it, not the language in effect, which CheckUpdate takes from
    // VI18nEffectiveLang.
    VJsonWriter::FieldString(&answer, "lang", FVStore::GetConfig().lang.CStr());
    VJsonWriter::FieldString(&answer, "initialViewMode", diff ? "diff" : "");
    // The ids are sent as a pair or not at all. A request with only one id still answers "diff" as
    // the view mode, but without "diffTabIds", so the page has to cope with the field missing.
    if (diff && !diffIds[0].IsEmpty() && !diffIds[1].IsEmpty()) {
        VJsonWriter::Key(&answer, "diffTabIds");
        VJsonWriter::BeginArray(&answer);
        VJsonWriter::AppendString(&answer, diffIds[0].CStr());
        VJsonWriter::AppendString(&answer, diffIds[1].CStr());
        VJsonWriter::EndArray(&answer);
    }
    VJsonWriter::FieldString(&answer, "dataDir", FVStore::GetDataDir().CStr());
    VJsonWriter::FieldString(&answer, "sampleWorkspaceDir", FVStore::GetSampleWorkspaceDir().CStr());
    FVFieldBuilt(&answer, "config", FVStore::ConfigJson());
    FVAnswerSession(&answer);
    FVFieldBuilt(&answer, "languages", FVLanguagesJson());
    FVFieldBuilt(&answer, "encodings", FVEncodingsJson());
    FVFieldBuilt(&answer, "workspace", FVStore::WorkspaceTree(nullptr));
    FVFieldBuilt(&answer, "recentFiles", FVStore::RecentJson());
    FVFieldBuilt(&answer, "macros", FVStore::MacrosJson());
    // The last run ended without waiting for a page that had stopped answering: the page says that the last
    // keys typed before that end may be missing.
    const int64_t silentAtEnd = FVBridgeTakeEndWithoutPage();
    // Zero is a real duration and is sent; only a negative value means there is nothing to tell.
    if (silentAtEnd >= 0)
        VJsonWriter::FieldInt(&answer, "pageSilentAtEndMs", silentAtEnd);
    VJsonWriter::EndObject(&answer);
    // The writer's failure flag is looked at once, after the last field: a failed build gives an
    // empty text instead of a cut-off object.
    return answer.failed ? VStringA() : answer.text;
}

void FVBridge::State(const VBridgeArgs *, VBridgeReply *reply, void *) {
    // Asking for the state is the sign that the page is running, so drops are let through from
    // here on.
    FVBridgeGetState().pageReadyForDrops = 1;
    FVResolveAndRelease(reply, FVBridgeStateJson());
}

void FVBridge::SetLanguage(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA id = FVArgTabId(args);
    // A request without a usable "langId" sets the tab to plain text; it is not refused.
    VStringA langId = FVArgString(args, "langId", "plaintext");
    FVAnswerOkSession(reply, FVStore::SetTabLanguage(id.CStr(), langId.CStr()));
}

// Any theme other than "light", an empty one included, gets the dark colour, in line with the
// "dark" fallback in SaveConfig. The theme is read from the store, so a new one counts only once
// it is saved.
int32_t FVBridge::ThemeBackgroundColor() {
    return FVStore::GetConfig().theme.Compare("light") == 0 ? kFVLightBackgroundColor : kFVDarkBackgroundColor;
}

void FVBridge::SaveConfig(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    // The store's save takes the whole set of settings, so a partial request is filled up from
    // this copy. With a stored tab size of 2, {"theme": "light"} saves 2 again, while {"tabSize":
    // "8"} saves 4, the fallback for a wrong kind.
    const FVConfig current = FVStore::GetConfig();
    VStringA theme = ConfigText(args, "theme", current.theme, "dark");
    VStringA lang = ConfigText(args, "lang", current.lang, "auto");
    VStringA encoding = ConfigText(args, "defaultEncoding", current.default_encoding, "UTF-8");
    VStringA eol = ConfigText(args, "defaultEol", current.default_eol, "LF");
    // The values are matched by position and most are bools: a swapped pair would still compile
    // and be saved under the wrong setting.
    const bool ok = FVStore::SaveConfig(
        theme.CStr(), lang.CStr(), ConfigInt(args, "fontSize", current.font_size, 14),
        ConfigInt(args, "tabSize", current.tab_size, 4),
        ConfigBool(args, "insertSpaces", current.insert_spaces, true),
        ConfigBool(args, "wordWrap", current.word_wrap, false),
        ConfigBool(args, "showWhitespace", current.show_whitespace, false),
        ConfigBool(args, "showEol", current.show_eol, false),
        ConfigBool(args, "showLineNumbers", current.show_line_numbers, true),
        ConfigBool(args, "showMinimap", current.show_minimap, true),
        ConfigBool(args, "showFunctionList", current.show_function_list, true),
        ConfigBool(args, "showWorkspaceSidebar", current.show_workspace_sidebar, true),
        ConfigBool(args, "autoSaveSession", current.auto_save_session, true), encoding.CStr(), eol.CStr());
    // The window behind the page takes the theme at once: it shows while the window grows, before the page
    // has caught up.
    VUIWindow *window = FVBridgeWindow();
    // The colour comes from the store and not from the request, so the window follows what the
    // store holds after the save, whatever |ok| says.
    if (window)
        window->SetBackgroundColor(FVBridge::ThemeBackgroundColor());
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", ok);
    // Read again after the save and sent on failure too, so the page can show the stored values
    // instead of those it asked for.
    FVFieldBuilt(&answer, "config", FVStore::ConfigJson());
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}

void FVBridge::SetTopMost(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    // A request without a usable "topMost" counts as false and takes the window out of the mode.
    const bool topMost = FVArgBool(args, "topMost", false);
    VUIWindow *window = FVBridgeWindow();
    if (window)
        window->SetTopMost(topMost);
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", true);
    // This echoes the mode asked for; it is not read back from the window.
    VJsonWriter::FieldBool(&answer, "topMost", topMost);
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}

void FVBridge::CheckUpdate(const VBridgeArgs *, VBridgeReply *reply, void *) {
    VUpdateCheckRequest request;
    request.appId = kFVAppId;
    request.appName = kFVAppName;
    request.version = kFVVersion;
    request.build = kFVBuildNumber;
    request.overrideFolder = kFVDataFolderName;
    request.pageUrlZh = kProductPageZh;
    request.pageUrlEn = kProductPageEn;
    // The choice is English or not: every other language in effect gives false.
    request.english = VI18nEffectiveLang() == kVI18nEnglish;
    request.lookUpOverride = true;
    VStringA json;
    // The call fills |json| itself, and that text goes to the page as it is, without an "ok" added
    // here.
    VAppPlatform::CheckUpdateJson(&json, request);
    FVResolveAndRelease(reply, json);
}
