// Macros: the built-ins, the user's macros file, and playback over a tab's text.
#include "Apps/Folvia/core/FVStoreMacros.h"

#include <cstdlib>

#include "Apps/Folvia/core/FVCaseOp.h"
#include "Apps/Folvia/core/FVCodecs.h"
#include "Apps/Folvia/core/FVLineTools.h"
#include "Apps/Folvia/core/FVSearch.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreDataFile.h"
#include "Apps/Folvia/core/FVStoreSavedText.h"
#include "Apps/Folvia/core/FVStoreSession.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VSmallFile.h"

namespace {

using FVStore::DataFile;
using FVStore::JsonDoc;
using FVStore::ParseNumberedId;
using FVStore::ReadJsonFile;

// Built-in macros: always the first three slots.
struct BuiltinStep {
    const char *op;
    const char *arg1;
};
struct BuiltinMacro {
    const char *id;
    const char *name;
    const char *shortcut;
    BuiltinStep steps[4];
    int stepCount;
};
const BuiltinMacro kBuiltinMacros[kFVBuiltinMacroCount] = {
    {"macro_builtin_clean",
     "Clean Whitespace & Tabs (去行尾空白+Tab转空格)",
     "Ctrl+Shift+M",
     {{"trim_trailing", ""}, {"tabs_to_spaces", "4"}},
     2},
    {"macro_builtin_sort_uniq",
     "Sort & Deduplicate Lines (去空行+升序+去重)",
     "Alt+Shift+S",
     {{"remove_blank_lines", ""}, {"trim_both", ""}, {"sort_asc", ""}, {"unique_all", ""}},
     4},
    {"macro_builtin_number_lines",
     "Number All Lines (一键行号前缀 01. 02.)",
     "Alt+Shift+N",
     {{"insert_line_numbers", ". "}},
     1},
};

// kDefaultTabWidth is the tab/space width used when a step names a width of 0 or less.
constexpr int32_t kDefaultTabWidth = 4;
// kLineNumberWidth is how many digits the macro's line numbers are padded to.
constexpr int32_t kLineNumberWidth = 2;
// kJsonIndent is the indent per level of the macro's JSON formatting.
constexpr int32_t kJsonIndent = 2;

// IsCaseOp tells whether |op| names one of the case conversions a macro step can run.
bool IsCaseOp(const VStringA &op) {
    static const char *const kCaseOps[] = {"upper_case",  "lower_case", "title_case", "sentence_case",
                                           "invert_case", "snake_case", "camel_case", "kebab_case"};
    for (const char *name : kCaseOps)
        if (op.Compare(name) == 0)
            return true;
    return false;
}

// StepWidth reads the width of a tab/space step: arg1 as a decimal number, |tabSize| when arg1 is empty,
// the default width when the result is 0 or less (the text tools clamp widths above their limit).
int32_t StepWidth(const VStringA &arg, int32_t tabSize) {
    long width = arg.IsEmpty() ? tabSize : strtol(arg.CStr(), nullptr, 10);
    if (width <= 0)
        return kDefaultTabWidth;
    return width > INT32_MAX ? INT32_MAX : (int32_t)width;
}

// ReplaceStep runs replace-all of arg1 by arg2 in |mode|, case-sensitive, no whole-word match.
VStringA ReplaceStep(const VStringA &text, const FVMacroStep &step, FVSearchMode mode) {
    FVSearchOptions options;
    options.mode = mode;
    options.caseSensitive = 1;
    options.wholeWord = 0;
    options.wrapAround = 1;
    options.dotMatchesNewline = 0;
    return FVReplaceAll(text, step.arg1, step.arg2, &options, nullptr, nullptr);
}

// ReadSteps fills the steps of |macro| from the object elements of the JSON array |steps| (at most
// kFVMaxMacroSteps; other elements skipped).
void ReadSteps(const VJsonValue *steps, FVMacro &macro) {
    macro.step_count = 0;
    uint64_t count = VJsonArraySize(steps);
    for (uint64_t i = 0; i < count && macro.step_count < kFVMaxMacroSteps; ++i) {
        const VJsonValue *element = VJsonArrayAt(steps, i);
        if (VJsonGetType(element) != kJsonObject)
            continue;
        FVMacroStep &step = macro.steps[macro.step_count++];
        step.op = VJsonFieldString(element, "op", "");
        step.arg1 = VJsonFieldString(element, "arg1", "");
        step.arg2 = VJsonFieldString(element, "arg2", "");
    }
}

// AppendMacroJson writes the object of |macro|, with the "builtin" member when |withBuiltin|.
void AppendMacroJson(VJsonWriter *out, const FVMacro &macro, bool withBuiltin) {
    VJsonWriter::BeginObject(out);
    VJsonWriter::FieldString(out, "id", macro.id.CStr());
    VJsonWriter::FieldString(out, "name", macro.name.CStr());
    VJsonWriter::FieldString(out, "shortcut", macro.shortcut.CStr());
    if (withBuiltin)
        VJsonWriter::FieldBool(out, "builtin", macro.builtin != 0);
    VJsonWriter::Key(out, "steps");
    VJsonWriter::BeginArray(out);
    for (int i = 0; i < macro.step_count; ++i) {
        const FVMacroStep &step = macro.steps[i];
        VJsonWriter::BeginObject(out);
        VJsonWriter::FieldString(out, "op", step.op.CStr());
        VJsonWriter::FieldString(out, "arg1", step.arg1.CStr());
        VJsonWriter::FieldString(out, "arg2", step.arg2.CStr());
        VJsonWriter::EndObject(out);
    }
    VJsonWriter::EndArray(out);
    VJsonWriter::EndObject(out);
}

void InstallBuiltinMacros(FVStoreState &s) {
    for (const BuiltinMacro &builtin : kBuiltinMacros) {
        FVMacro &macro = s.macros[s.macro_count++];
        macro.Reset();
        macro.id = builtin.id;
        macro.name = builtin.name;
        macro.shortcut = builtin.shortcut;
        macro.builtin = 1;
        for (int i = 0; i < builtin.stepCount; ++i) {
            macro.steps[i].op = builtin.steps[i].op;
            macro.steps[i].arg1 = builtin.steps[i].arg1;
            macro.steps[i].arg2 = "";
        }
        macro.step_count = builtin.stepCount;
    }
}

// HasMacroId tells whether a macro already loaded has the id |id|.
bool HasMacroId(const FVStoreState &s, const VStringA &id) {
    for (int i = 0; i < s.macro_count; ++i) {
        if (s.macros[i].id.Equals(id))
            return true;
    }
    return false;
}

// FindMacro returns the slot of the first macro whose id is |macroId|, -1 when none has it. Lock held.
int32_t FindMacro(const FVStoreState &state, const char *macroId) {
    for (int32_t i = 0; i < state.macro_count; ++i)
        if (state.macros[i].id.Compare(macroId) == 0)
            return i;
    return -1;
}

} // namespace

VStringA FVApplyMacroStep(const VStringA &text, const FVMacroStep &step, int32_t tabSize) {
    const VStringA &op = step.op;
    if (op.Compare("tabs_to_spaces") == 0)
        return FVTabsToSpaces(text, StepWidth(step.arg1, tabSize));
    if (op.Compare("spaces_to_tabs") == 0)
        return FVSpacesToTabs(text, StepWidth(step.arg1, tabSize));
    if (op.Compare("insert_line_numbers") == 0)
        return FVInsertLineNumbers(text, 1, 1, kLineNumberWidth,
                                   step.arg1.IsEmpty() ? ". " : step.arg1.CStr(), nullptr, false);
    if (IsCaseOp(op))
        return FVCaseOp(text, op.CStr());
    if (op.Compare("replace_normal") == 0)
        return ReplaceStep(text, step, kFVSearchNormal);
    if (op.Compare("replace_extended") == 0)
        return ReplaceStep(text, step, kFVSearchExtended);
    if (op.Compare("replace_regex") == 0)
        return ReplaceStep(text, step, kFVSearchRegex);
    if (op.Compare("json_format") == 0)
        return FVJsonFormat(text, kJsonIndent, nullptr);
    if (op.Compare("json_minify") == 0)
        return FVJsonMinify(text, nullptr);
    return FVLineOp(text, op.CStr(), step.arg1.CStr());
}

namespace FVStore {

void LoadMacros() {
    AssertLockHeld();
    FVStoreState &s = State();
    for (FVMacro &macro : s.macros)
        macro.Reset();
    s.macro_count = 0;
    InstallBuiltinMacros(s);
    JsonDoc doc;
    if (!ReadJsonFile(kFVMacrosFileName, kFVMacrosFileCap, kJsonArray, &doc))
        return;
    uint64_t count = VJsonArraySize(&doc.value);
    for (uint64_t i = 0; i < count && s.macro_count < kFVMaxMacros; ++i) {
        const VJsonValue *element = VJsonArrayAt(&doc.value, i);
        if (VJsonGetType(element) != kJsonObject)
            continue;
        VStringA name = VJsonFieldString(element, "name", "");
        if (name.IsEmpty())
            continue;
        VStringA id = VJsonFieldString(element, "id", "");
        uint32_t number = 0;
        if (ParseNumberedId(id.CStr(), "macro_user_", &number) || ParseNumberedId(id.CStr(), "macro_", &number)) {
            if (number > s.macro_seq)
                s.macro_seq = number;
        }
        // A missing id, or one that a built-in or an earlier macro already has, gets a fresh one: a copy of a
        // built-in's id would run the built-in and could never be deleted.
        while (id.IsEmpty() || HasMacroId(s, id))
            id.Format("macro_%u", ++s.macro_seq);
        FVMacro &macro = s.macros[s.macro_count++];
        macro.id = id;
        macro.name = name;
        macro.shortcut = VJsonFieldString(element, "shortcut", "");
        macro.builtin = 0;
        ReadSteps(VJsonObjectGet(element, "steps"), macro);
    }
}

void WriteMacros() {
    AssertLockHeld();
    FVStoreState &s = State();
    VJsonWriter text;
    VJsonWriter::BeginArray(&text);
    for (int i = 0; i < s.macro_count; ++i) {
        if (!s.macros[i].builtin)
            AppendMacroJson(&text, s.macros[i], false);
    }
    VJsonWriter::EndArray(&text);
    // An incomplete text (memory ran out) would replace the stored macros with a broken file.
    if (!text.failed)
        VWritePrivateStringAtomic(DataFile(kFVMacrosFileName), text.text);
}

bool SaveMacro(const char *name, const char *shortcut, const char *stepsJson) {
    if (!name || !*name || !stepsJson)
        return false;
    FVStoreState &s = State();
    VMutexLocker hold(&s.lock);
    if (s.macro_count >= kFVMaxMacros)
        return false;
    JsonDoc steps;
    if (VJsonParse(&steps.value, stepsJson) != kJsonOk || steps.value.kind != kJsonArray)
        return false;
    FVMacro &macro = s.macros[s.macro_count++];
    macro.Reset();
    macro.id.Format("macro_user_%u", ++s.macro_seq);
    macro.name = name;
    macro.shortcut = shortcut ? shortcut : "";
    macro.builtin = 0;
    ReadSteps(&steps.value, macro);
    WriteMacros();
    return true;
}

bool DeleteMacro(const char *id) {
    if (!id || !*id)
        return false;
    FVStoreState &s = State();
    VMutexLocker hold(&s.lock);
    int slot = -1;
    for (int i = 0; i < s.macro_count && slot < 0; ++i) {
        if (s.macros[i].id.Compare(id) == 0)
            slot = i;
    }
    if (slot < 0 || s.macros[slot].builtin)
        return false;
    for (int i = slot; i + 1 < s.macro_count; ++i)
        s.macros[i] = s.macros[i + 1];
    s.macros[--s.macro_count].Reset();
    WriteMacros();
    return true;
}

VStringA MacrosJson() {
    FVStoreState &s = State();
    VMutexLocker hold(&s.lock);
    VJsonWriter out;
    VJsonWriter::BeginArray(&out);
    for (int i = 0; i < s.macro_count; ++i)
        AppendMacroJson(&out, s.macros[i], true);
    VJsonWriter::EndArray(&out);
    return out.failed ? VStringA() : out.text;
}

bool RunMacro(const char *id, const char *macroId, int32_t repeat) {
    FVStoreState &state = State();
    VMutexLocker locker(&state.lock);
    int32_t slot = FindTab(id);
    if (slot < 0 || !macroId || !macroId[0] || state.tabs[slot].is_read_only)
        return false;
    int32_t macroSlot = FindMacro(state, macroId);
    if (macroSlot < 0)
        return false;
    if (repeat <= 0)
        repeat = 1;
    if (repeat > kFVMacroMaxRepeat)
        repeat = kFVMacroMaxRepeat;
    FVTab &tab = state.tabs[slot];
    const FVMacro &macro = state.macros[macroSlot];
    VStringA text = tab.content;
    for (int32_t round = 0; round < repeat; ++round)
        for (int32_t i = 0; i < macro.step_count; ++i)
            text = FVApplyMacroStep(text, macro.steps[i], state.config.tab_size);
    if (text.Equals(tab.content))
        return true;
    tab.content = text;
    FollowSavedText(tab);
    WriteSession();
    return true;
}

} // namespace FVStore
