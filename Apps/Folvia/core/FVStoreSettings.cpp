// The settings file: read leniently at start-up over the defaults, written whole whenever the page changes a
// setting or the UI language.
#include "Apps/Folvia/core/FVStoreSettings.h"

#include "Apps/Folvia/core/FVRegularFile.h"
#include "Apps/Folvia/core/FVStoreDataFile.h"
#include "Apps/Folvia/core/FVStoreWorkspace.h"
#include "velora/VClasses/Base/VI18n.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VLog.h"
#include "velora/VClasses/Base/VPath.h"
#include "velora/VClasses/Base/VSmallFile.h"

namespace FVStore {

// The copy is made while the lock is held, so the caller gets one consistent set of settings and
// can read it without the lock. Later changes do not show in that copy.
FVConfig GetConfig() {
    VMutexLocker hold(&State().lock);
    return State().config;
}

namespace {

// ConfigFields writes the settings |c| as the fields of the object open in |out|.
void ConfigFields(VJsonWriter *writer, const FVConfig &c) {
    // The key names here are the ones LoadConfig looks up, so a key renamed on one side only would
    // fall back to its default at the next start. The settings are read by reference, and both
    // callers hold the lock while this runs.
    VJsonWriter &out = *writer;
    VJsonWriter::FieldString(&out, "theme", c.theme.CStr());
    VJsonWriter::FieldString(&out, "lang", c.lang.CStr());
    VJsonWriter::FieldInt(&out, "font_size", c.font_size);
    VJsonWriter::FieldInt(&out, "tab_size", c.tab_size);
    VJsonWriter::FieldBool(&out, "insert_spaces", c.insert_spaces);
    VJsonWriter::FieldBool(&out, "word_wrap", c.word_wrap);
    VJsonWriter::FieldBool(&out, "show_whitespace", c.show_whitespace);
    VJsonWriter::FieldBool(&out, "show_eol", c.show_eol);
    VJsonWriter::FieldBool(&out, "show_line_numbers", c.show_line_numbers);
    VJsonWriter::FieldBool(&out, "show_minimap", c.show_minimap);
    VJsonWriter::FieldBool(&out, "show_function_list", c.show_function_list);
    VJsonWriter::FieldBool(&out, "show_workspace_sidebar", c.show_workspace_sidebar);
    VJsonWriter::FieldBool(&out, "auto_save_session", c.auto_save_session);
    VJsonWriter::FieldString(&out, "default_encoding", c.default_encoding.CStr());
    VJsonWriter::FieldString(&out, "default_eol", c.default_eol.CStr());
    VJsonWriter::FieldString(&out, "active_workspace_dir", c.active_workspace_dir.CStr());
}

} // namespace

// Unlike the text WriteConfig builds, this one leaves out the workspace folder record.
VStringA ConfigJson() {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    VJsonWriter out;
    VJsonWriter::BeginObject(&out);
    ConfigFields(&out, state.config);
    VJsonWriter::EndObject(&out);
    // The writer's failed flag is checked once, after the object is closed, so one test covers
    // every field written before it.
    return out.failed ? VStringA() : out.text;
}

void LoadConfig() {
    AssertLockHeld();
    FVStoreState &s = State();
    FVConfig &config = s.config;
    config.Reset();
    // The sample folder must already be set in the state when this runs. It is put in place before
    // the file is read, so the early return below still leaves a workspace.
    config.active_workspace_dir = s.sample_workspace_dir;
    LoadWorkspaceFolderRecord(nullptr, VStringA());
    JsonDoc doc;
    if (!ReadJsonFile(kFVConfigFileName, kFVConfigFileCap, kJsonObject, &doc))
        return;
    const VJsonValue *object = &doc.value;
    // Fallbacks come from a fresh object, so none of them depends on a value already read from the
    // file.
    const FVConfig defaults;
    config.theme = VJsonFieldString(object, "theme", defaults.theme.CStr());
    config.lang = VJsonFieldString(object, "lang", defaults.lang.CStr());
    // A size out of range moves to the nearest bound here, so a stored 40 loads as 28, whereas
    // SaveConfig turns 40 into 14.
    config.font_size =
        FVConfigClampFontSize(NumberToInt(VJsonFieldNumber(object, "font_size", kFVFontSizeDefault), 0));
    // Out of range means the default, not the nearest bound: a stored 20 becomes 4, not 16.
    config.tab_size =
        FVConfigCheckTabSize(NumberToInt(VJsonFieldNumber(object, "tab_size", kFVTabSizeDefault), 0));
    config.insert_spaces = VJsonFieldBool(object, "insert_spaces", defaults.insert_spaces);
    config.word_wrap = VJsonFieldBool(object, "word_wrap", defaults.word_wrap);
    config.show_whitespace = VJsonFieldBool(object, "show_whitespace", defaults.show_whitespace);
    config.show_eol = VJsonFieldBool(object, "show_eol", defaults.show_eol);
    config.show_line_numbers = VJsonFieldBool(object, "show_line_numbers", defaults.show_line_numbers);
    config.show_minimap = VJsonFieldBool(object, "show_minimap", defaults.show_minimap);
    config.show_function_list = VJsonFieldBool(object, "show_function_list", defaults.show_function_list);
    config.show_workspace_sidebar =
        VJsonFieldBool(object, "show_workspace_sidebar", defaults.show_workspace_sidebar);
    config.auto_save_session = VJsonFieldBool(object, "auto_save_session", defaults.auto_save_session);
    config.default_encoding = VJsonFieldString(object, "default_encoding", defaults.default_encoding.CStr());
    config.default_eol = VJsonFieldString(object, "default_eol", defaults.default_eol.CStr());
    // An absolute path that is no longer a folder matches neither branch below: the sample folder
    // stays active for now, but the text is kept for the record check further down.
    VStringA workspace = VJsonFieldString(object, "active_workspace_dir", "");
    // An older start kept the folder as typed; relative to a folder no longer known, it is dropped.
    if (!workspace.IsEmpty() && !VPathIsAbsolute(workspace)) {
        VLogPrint(kVLogInfo, "Folvia", __FILE__, __LINE__,
                  "settings: relative workspace folder dropped: %s\n", workspace.CStr());
    } else if (!workspace.IsEmpty() && VIsDirectory(workspace)) {
        config.active_workspace_dir = FVAbsolutePath(workspace.CStr(), nullptr);
    }
    // A folder the file recorded when it was chosen stays the workspace whatever its path leads to now: a
    // folder moved, swapped or gone is told as such, never replaced by the sample workspace.
    const bool named = !config.active_workspace_dir.Equals(s.sample_workspace_dir);
    // If the stored /work/a exists, its normalised form is used here. If it is gone, the active
    // folder is still the sample one, so the stored text is used instead, and it becomes the
    // workspace only when the record check below returns true.
    const VStringA setting = named ? config.active_workspace_dir : workspace;
    if (LoadWorkspaceFolderRecord(object, setting))
        config.active_workspace_dir = setting;
}

void WriteConfig() {
    AssertLockHeld();
    VJsonWriter out;
    VJsonWriter::BeginObject(&out);
    ConfigFields(&out, State().config);
    // The record must go in before the object is closed, because LoadConfig looks for it in the
    // same object as the settings.
    AppendWorkspaceFolderRecord(&out);
    VJsonWriter::EndObject(&out);
    // A text that could not be built whole leaves the file as it was rather than cut.
    if (!out.failed && !out.text.IsEmpty())
        VWritePrivateStringAtomic(DataFile(kFVConfigFileName), out.text);
}

bool SaveConfig(const char *theme, const char *lang, int32_t fontSize, int32_t tabSize, bool insertSpaces,
                bool wordWrap, bool showWhitespace, bool showEol, bool showLineNumbers, bool showMinimap,
                bool showFunctionList, bool showWorkspaceSidebar, bool autoSaveSession,
                const char *defaultEncoding, const char *defaultEol) {
    FVStoreState &s = State();
    // The lock is held from the first change to the end of the write, which WriteConfig asserts,
    // so the file never mixes the settings of two calls.
    VMutexLocker hold(&s.lock);
    FVConfig &config = s.config;
    if (theme && *theme)
        config.theme = theme;
    if (lang && *lang)
        config.lang = lang;
    config.font_size = FVConfigCheckFontSize(fontSize);
    config.tab_size = FVConfigCheckTabSize(tabSize);
    config.insert_spaces = insertSpaces;
    config.word_wrap = wordWrap;
    config.show_whitespace = showWhitespace;
    config.show_eol = showEol;
    config.show_line_numbers = showLineNumbers;
    config.show_minimap = showMinimap;
    config.show_function_list = showFunctionList;
    config.show_workspace_sidebar = showWorkspaceSidebar;
    config.auto_save_session = autoSaveSession;
    if (defaultEncoding && *defaultEncoding)
        config.default_encoding = defaultEncoding;
    if (defaultEol && *defaultEol)
        config.default_eol = defaultEol;
    // This must follow the assignment of the language above. When the caller gave none, the stored
    // language is applied again.
    VI18nSetLang(VI18nLangFromName(config.lang.CStr()));
    WriteConfig();
    return true;
}

VStringA SetUiLanguage(const char *name) {
    FVStoreState &s = State();
    VMutexLocker hold(&s.lock);
    // A missing name selects "auto" here, while SaveConfig would keep the old language.
    s.config.lang = name && *name ? name : "auto";
    VI18nSetLang(VI18nLangFromName(s.config.lang.CStr()));
    WriteConfig();
    VStringA out;
    // The export comes after the language switch and under the same lock, so the dictionary
    // returned belongs to the language just set.
    VI18nExportJson(out);
    return out;
}

VStringA SetUiLanguage(VStringA *out, const char *name) {
    VStringA json = SetUiLanguage(name);
    // The inner call has released its own hold on the lock by now, so the lock does not guard this
    // assignment unless the caller holds it too.
    if (out)
        *out = json;
    return json;
}

} // namespace FVStore
