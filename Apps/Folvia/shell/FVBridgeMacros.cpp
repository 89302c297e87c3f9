// The macro methods: save a user macro, delete one, and play one on a tab. The macro list travels in the
// "macros" member of the answers.
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreBookmarks.h"
#include "Apps/Folvia/core/FVStoreMacros.h"
#include "Apps/Folvia/shell/FVBridgeInternal.h"
#include "velora/VClasses/Base/VJson.h"

namespace {

void AnswerMacros(VBridgeReply *reply, bool ok) {
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", ok);
    FVFieldBuilt(&answer, "macros", FVStore::MacrosJson());
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}

} // namespace

void FVBridge::SaveMacro(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA name = FVArgString(args, "name", "Custom Macro");
    VStringA shortcut = FVArgString(args, "shortcut", "");
    VStringA steps = FVArgString(args, "stepsJson", "[]");
    AnswerMacros(reply, FVStore::SaveMacro(name.CStr(), shortcut.CStr(), steps.CStr()));
}

void FVBridge::DeleteMacro(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA id = FVArgString(args, "macroId", "");
    AnswerMacros(reply, FVStore::DeleteMacro(id.CStr()));
}

void FVBridge::RunMacro(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA id = FVArgTabId(args);
    // The page may send the text it shows so the macro plays on that. Only a string is taken: a repaired
    // request, or a "content" of another kind, would replace the document with altered or empty text.
    const VJsonValue *content = VJsonObjectGet(args->value, "content");
    if (content && args->malformed) {
        FVAnswerRefusal(reply, kFVMalformedRequest);
        return;
    }
    if (content && VJsonGetType(content) == kJsonString)
        FVStore::UpdateContent(id.CStr(), FVArgString(args, "content", ""), 1, 1);
    VStringA macroId = FVArgString(args, "macroId", "");
    const bool ok = FVStore::RunMacro(id.CStr(), macroId.CStr(), FVArgInt32(args, "repeatCount", 1));
    FVAnswerOkSession(reply, ok);
}
