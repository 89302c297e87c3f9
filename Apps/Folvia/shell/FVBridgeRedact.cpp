// Redaction: personal data and secrets replaced by numbered tokens, and the values put back from the token
// mappings the page kept. The native side keeps nothing between the two calls.
#include "Apps/Folvia/core/FVRedact.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/shell/FVBridgeInternal.h"
#include "velora/VClasses/Base/VJson.h"

namespace {

// RedactedText reads the "redacted" member of a redaction result into |*text|; false when the result does
// not parse (a builder that failed gives the empty text), which must never become the tab's text.
bool RedactedText(const VStringA &resultJson, VStringA *text) {
    VJsonValue root;
    if (VJsonParse(&root, resultJson.CStr()) != kJsonOk || !VJsonHasMember(&root, "redacted")) {
        VJsonFree(&root);
        return false;
    }
    *text = VJsonFieldString(&root, "redacted", "");
    VJsonFree(&root);
    return true;
}

} // namespace

void FVBridge::RedactText(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    const bool applyToTab = FVArgBool(args, "applyToTab", false);
    if (applyToTab && !FVArgTextOrRefuse(args, reply))
        return;
    VStringA text = FVArgString(args, "text", "");
    FVRedactOptions options;
    options.phone = FVArgBool(args, "phone", true) ? 1 : 0;
    options.idCard = FVArgBool(args, "idCard", true) ? 1 : 0;
    options.email = FVArgBool(args, "email", true) ? 1 : 0;
    options.ip = FVArgBool(args, "ip", true) ? 1 : 0;
    options.jwt = FVArgBool(args, "jwt", true) ? 1 : 0;
    options.secret = FVArgBool(args, "secret", true) ? 1 : 0;
    options.bankCard = FVArgBool(args, "bankCard", true) ? 1 : 0;
    VStringA result = FVRedactText(text, &options);
    text.Wipe();
    if (!applyToTab) {
        FVResolveAndRelease(reply, result);
        return;
    }
    VStringA error;
    VStringA redacted;
    if (!RedactedText(result, &redacted)) {
        FVRejectUnwritten(reply);
        return;
    }
    const bool ok = FVBridgeUpdateTab(FVArgTabId(args), redacted, 1, 1, &error);
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", ok);
    FVAnswerError(&answer, ok, error);
    FVFieldBuilt(&answer, "result", result);
    FVAnswerSession(&answer);
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}

void FVBridge::RestoreRedacted(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    const bool applyToTab = FVArgBool(args, "applyToTab", true);
    if (applyToTab && !FVArgTextOrRefuse(args, reply))
        return;
    VStringA text = FVArgString(args, "text", "");
    VStringA mappings = FVArgString(args, "mappingsJson", "[]");
    VStringA restored = FVRestoreRedacted(text, mappings.CStr());
    bool ok = true;
    VStringA error;
    if (applyToTab)
        ok = FVBridgeUpdateTab(FVArgTabId(args), restored, 1, 1, &error);
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", ok);
    FVAnswerError(&answer, ok, error);
    VJsonWriter::FieldString(&answer, "restored", restored.CStr());
    if (applyToTab)
        FVAnswerSession(&answer);
    VJsonWriter::EndObject(&answer);
    restored.Wipe();
    mappings.Wipe();
    FVResolveAndRelease(reply, answer);
}
