// Column (block) editing: delete, extract, number and insert over a rectangle of lines and character columns.
// The three editing methods store their result in the tab with the cursor at the block's top-left corner;
// extracting puts the block on the clipboard and leaves the document alone.
#include "Apps/Folvia/core/FVColumnEdit.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/shell/FVBridgeInternal.h"
#include "velora/VeloraUI/UIWeb/VClipboard.h"

namespace {

// kLastLine stands for "through the end": the services clamp it to the last line.
constexpr int32_t kLastLine = 999999;

// AnswerColumnEdit stores |result| in the request's tab and answers {"ok","error" (on refusal),"content",
// "session"}.
void AnswerColumnEdit(const VBridgeArgs *args, VBridgeReply *reply, const VStringA &result, int32_t line,
                      int32_t column) {
    VStringA error;
    const bool ok = FVBridgeUpdateTab(FVArgTabId(args), result, line, column, &error);
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", ok);
    FVAnswerError(&answer, ok, error);
    const FVEscapedCopy content = FVAnswerText(&answer, "content", result);
    FVAnswerSession(&answer, &content);
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}

} // namespace

void FVBridge::ColumnDeleteRange(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    if (!FVArgTextOrRefuse(args, reply))
        return;
    VStringA text = FVArgString(args, "text", "");
    const int32_t startLine = FVArgInt32(args, "startLine", 1);
    const int32_t startCol = FVArgInt32(args, "startCol", 1);
    VStringA result = FVColumnDeleteRange(text, startLine, FVArgInt32(args, "endLine", kLastLine), startCol,
                                          FVArgInt32(args, "endCol", 1));
    AnswerColumnEdit(args, reply, result, startLine, startCol);
}

void FVBridge::ColumnExtractRange(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA text = FVArgString(args, "text", "");
    VStringA result = FVColumnExtractRange(text, FVArgInt32(args, "startLine", 1),
                                           FVArgInt32(args, "endLine", kLastLine), FVArgInt32(args, "startCol", 1),
                                           FVArgInt32(args, "endCol", 1));
    if (!result.IsEmpty())
        VSetClipboardText(result);
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", true);
    VJsonWriter::FieldString(&answer, "extracted", result.CStr());
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}

void FVBridge::ColumnInsertNumbers(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    if (!FVArgTextOrRefuse(args, reply))
        return;
    VStringA text = FVArgString(args, "text", "");
    const int32_t startLine = FVArgInt32(args, "startLine", 1);
    const int32_t column = FVArgInt32(args, "column", 1);
    VStringA format = FVArgString(args, "format", "dec");
    VStringA prefix = FVArgString(args, "prefix", "");
    VStringA suffix = FVArgString(args, "suffix", "");
    VStringA result = FVColumnInsertNumbers(
        text, startLine, FVArgInt32(args, "endLine", kLastLine), column, FVArgInt32(args, "initVal", 1),
        FVArgInt32(args, "stepVal", 1), FVArgInt32(args, "repeatCount", 1), format.CStr(),
        FVArgInt32(args, "padZeros", 0), prefix.CStr(), suffix.CStr());
    AnswerColumnEdit(args, reply, result, startLine, column);
}

void FVBridge::ColumnInsertText(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    if (!FVArgTextOrRefuse(args, reply))
        return;
    VStringA text = FVArgString(args, "text", "");
    const int32_t startLine = FVArgInt32(args, "startLine", 1);
    const int32_t column = FVArgInt32(args, "column", 1);
    VStringA insert = FVArgString(args, "insertText", "");
    VStringA result =
        FVColumnInsertText(text, startLine, FVArgInt32(args, "endLine", kLastLine), column, insert.CStr());
    AnswerColumnEdit(args, reply, result, startLine, column);
}
