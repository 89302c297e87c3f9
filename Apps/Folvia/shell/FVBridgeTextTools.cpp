// The text tools: letter case, line operations, tabs and spaces, line comments, the encoders, decoders and
// formatters, checksums and the line diff. Each takes the text from the request and runs one text service;
// the editing ones store the result in the tab. A request that would store into the tab must carry its text:
// without it (or with a repaired argument text) the tab is left alone and the request refused. The case, line
// and tab/space tools also answer without storing ("updateTab":false): the page sends the selected lines
// alone that way and puts the answer in their place itself.
#include <cstring>

#include "Apps/Folvia/core/FVCaseOp.h"
#include "Apps/Folvia/core/FVCodecs.h"
#include "Apps/Folvia/core/FVDiff.h"
#include "Apps/Folvia/core/FVHashReport.h"
#include "Apps/Folvia/core/FVLineTools.h"
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreSettings.h"
#include "Apps/Folvia/shell/FVBridgeInternal.h"
#include "velora/VClasses/Base/VUtf8.h"

namespace {

constexpr const char kNotUtf8[] = "Decoded bytes are not valid UTF-8 text";

// AnswerStored stores |result| in tab |id| and answers {"ok","error" (on refusal),|key|:result,"session"}.
void AnswerStored(VBridgeReply *reply, const VStringA &id, const VStringA &result, int32_t line, int32_t column,
                  const char *key) {
    VStringA error;
    const bool ok = FVBridgeUpdateTab(id, result, line, column, &error);
    FVAnswer answer;
    FVBeginAnswer(reply, &answer, FVTextAnswerReserve(result));
    VJsonWriter::BeginObject(&answer.json);
    VJsonWriter::FieldBool(&answer.json, "ok", ok);
    FVAnswerError(&answer.json, ok, error);
    const FVEscapedCopy content = FVAnswerText(&answer.json, key, result);
    FVAnswerSession(&answer.json, &content);
    VJsonWriter::EndObject(&answer.json);
    FVSendAnswer(reply, &answer);
}

// AnswerContent answers {"ok":true,"content":result} and stores nothing.
void AnswerContent(VBridgeReply *reply, const VStringA &result) {
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", true);
    VJsonWriter::FieldString(&answer, "content", result.CStr());
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}

// StoresIntoTabOrRefuse reads "updateTab" (default true) and, when the request would store, refuses it (and
// answers) unless it carries its text. False when the request was refused.
bool StoresIntoTabOrRefuse(const VBridgeArgs *args, VBridgeReply *reply, bool *updateTab) {
    *updateTab = FVArgBool(args, "updateTab", true);
    return !*updateTab || FVArgTextOrRefuse(args, reply);
}

// RunCodec runs codec |op| on |text|; an unknown op returns the text unchanged.
VStringA RunCodec(const VStringA &text, const char *op, VStringA *error) {
    if (strcmp(op, "base64_encode") == 0)
        return FVBase64Encode(text, false);
    if (strcmp(op, "base64_decode") == 0)
        return FVBase64Decode(text);
    if (strcmp(op, "url_encode") == 0)
        return FVUrlEncode(text);
    if (strcmp(op, "url_decode") == 0)
        return FVUrlDecode(text);
    if (strcmp(op, "hex_encode") == 0)
        return FVHexEncode(text, true, "");
    if (strcmp(op, "hex_encode_spaced") == 0)
        return FVHexEncode(text, true, " ");
    if (strcmp(op, "hex_decode") == 0)
        return FVHexDecode(text);
    if (strcmp(op, "hex_dump") == 0)
        return FVHexDump(text.CStr(), text.GetLength(), 16);
    if (strcmp(op, "hex_dump_parse") == 0)
        return FVHexDumpParse(text);
    if (strcmp(op, "html_escape") == 0)
        return FVHtmlEscape(text);
    if (strcmp(op, "html_unescape") == 0)
        return FVHtmlUnescape(text);
    if (strcmp(op, "unicode_escape") == 0)
        return FVUnicodeEscape(text);
    if (strcmp(op, "unicode_unescape") == 0)
        return FVUnicodeUnescape(text);
    if (strcmp(op, "json_format") == 0)
        return FVJsonFormat(text, 2, error);
    if (strcmp(op, "json_minify") == 0)
        return FVJsonMinify(text, error);
    if (strcmp(op, "xml_format") == 0)
        return FVXmlFormat(text, 2, error);
    return text;
}

// RunTabCodec runs codec |op| on |text| of the tab |id| (empty: the request names none). The hex dump shows
// the bytes the tab's file holds for the text (its encoding and line ends, what a save writes), and a parsed
// dump is decoded back in that encoding; without a tab both treat the text as UTF-8, as every other codec
// does.
VStringA RunTabCodec(const VStringA &id, const VStringA &text, const char *op, VStringA *error) {
    if (id.IsEmpty())
        return RunCodec(text, op, error);
    if (strcmp(op, "hex_dump") == 0) {
        VBuffer bytes;
        if (FVStore::EncodeForTab(id.CStr(), text, &bytes))
            return FVHexDump(reinterpret_cast<const char *>(bytes.Data()), bytes.GetSize(), 16);
    } else if (strcmp(op, "hex_dump_parse") == 0) {
        VStringA bytes = FVHexDumpParse(text);
        VStringA decoded;
        if (FVStore::DecodeForTab(id.CStr(), reinterpret_cast<const uint8_t *>(bytes.CStr()),
                                  bytes.GetLength(), &decoded))
            return decoded;
        return bytes;
    }
    return RunCodec(text, op, error);
}

} // namespace

void FVBridge::CaseOp(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    bool updateTab = true;
    if (!StoresIntoTabOrRefuse(args, reply, &updateTab))
        return;
    VStringA text = FVArgString(args, "text", "");
    VStringA mode = FVArgString(args, "mode", "upper_case");
    VStringA result = FVCaseOp(text, mode.CStr());
    if (updateTab) {
        AnswerStored(reply, FVArgTabId(args), result, 1, 1, "content");
        return;
    }
    AnswerContent(reply, result);
}

void FVBridge::LineOp(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    bool updateTab = true;
    if (!StoresIntoTabOrRefuse(args, reply, &updateTab))
        return;
    VStringA text = FVArgString(args, "text", "");
    VStringA op = FVArgString(args, "op", "sort_asc");
    VStringA delimiter = FVArgString(args, "delimiter", " ");
    VStringA result;
    if (op.Equals(VStringA("insert_line_numbers"))) {
        VStringA separator = FVArgString(args, "prefixSep", ". ");
        result = FVInsertLineNumbers(text, FVArgInt32(args, "startNum", 1), FVArgInt32(args, "stepNum", 1),
                                     FVArgInt32(args, "padWidth", 2), separator.CStr(), nullptr, false);
    } else {
        result = FVLineOp(text, op.CStr(), delimiter.CStr());
    }
    if (!updateTab) {
        AnswerContent(reply, result);
        return;
    }
    AnswerStored(reply, FVArgTabId(args), result, 1, 1, "content");
}

void FVBridge::TabSpaceOp(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    bool updateTab = true;
    if (!StoresIntoTabOrRefuse(args, reply, &updateTab))
        return;
    VStringA text = FVArgString(args, "text", "");
    VStringA mode = FVArgString(args, "mode", "tabs_to_spaces");
    const int32_t width = FVArgInt32(args, "tabSize", FVStore::GetConfig().tab_size);
    VStringA result = mode.Equals(VStringA("spaces_to_tabs")) ? FVSpacesToTabs(text, width)
                                                               : FVTabsToSpaces(text, width);
    if (!updateTab) {
        AnswerContent(reply, result);
        return;
    }
    AnswerStored(reply, FVArgTabId(args), result, 1, 1, "content");
}

void FVBridge::ToggleComment(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    if (!FVArgTextOrRefuse(args, reply))
        return;
    VStringA text = FVArgString(args, "text", "");
    const int32_t startLine = FVArgInt32(args, "startLine", 1);
    const int32_t endLine = FVArgInt32(args, "endLine", startLine);
    VStringA prefix = FVArgString(args, "prefix", "//");
    VStringA result = FVToggleComment(text, startLine, endLine, prefix.CStr());
    AnswerStored(reply, FVArgTabId(args), result, startLine, 1, "content");
}

void FVBridge::CodecOp(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    const bool applyToTab = FVArgBool(args, "applyToTab", false);
    if (applyToTab && !FVArgTextOrRefuse(args, reply))
        return;
    VStringA text = FVArgString(args, "text", "");
    VStringA op = FVArgString(args, "op", "base64_encode");
    VStringA error;
    VStringA tabId = FVArgHas(args, "tabId") ? FVArgTabId(args) : VStringA();
    VStringA result = RunTabCodec(tabId, text, op.CStr(), &error);
    bool ok = error.IsEmpty();
    // A tab holds text: decoded bytes that are not UTF-8 would be stored as they are and saved corrupted.
    if (ok && applyToTab && !VUtf8IsValid(result.CStr(), static_cast<uint32_t>(result.GetLength()))) {
        ok = false;
        error = kNotUtf8;
    }
    if (ok && applyToTab) {
        AnswerStored(reply, FVArgTabId(args), result, 1, 1, "result");
        return;
    }
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", ok);
    FVAnswerError(&answer, ok, error);
    VJsonWriter::FieldString(&answer, "result", result.CStr());
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}

void FVBridge::ComputeHashes(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA text = FVArgString(args, "text", "");
    const bool perLine = FVArgBool(args, "perLine", false);
    FVResolveAndRelease(reply, FVComputeHashes(text.CStr(), text.GetLength(), perLine));
}

void FVBridge::DiffTexts(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA left = FVArgString(args, "leftText", "");
    VStringA right = FVArgString(args, "rightText", "");
    FVResolveAndRelease(reply, FVDiffTexts(left, right, "Document A", "Document B"));
}
