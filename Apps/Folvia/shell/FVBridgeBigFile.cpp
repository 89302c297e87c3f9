// The large-file methods: move a streamed tab's chunk window, search the whole file on disk, and copy the
// lines that contain a text into a new tab. Thin handlers over the store's big-file operations; the offset
// is a 64-bit byte offset, so a chunk beyond 4 GiB is reachable.
#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVStoreBigFile.h"
#include "Apps/Folvia/shell/FVBridgeInternal.h"

namespace {

constexpr int32_t kDefaultChunkBytes = 262144;

} // namespace

void FVBridge::BigFileLoadChunk(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA id = FVArgTabId(args);
    const int64_t offset = FVArgInt64(args, "offset", 0);
    const int32_t chunkBytes = FVArgInt32(args, "chunkBytes", kDefaultChunkBytes);
    // A search hit tells the page the number of the line at its offset; the store numbers the chunk from it.
    FVBigLineAnchor anchor;
    anchor.offset = FVArgInt64(args, "lineAnchorOffset", -1);
    anchor.line = FVArgInt64(args, "lineAnchorLine", 0);
    VStringA error;
    const bool ok = FVStore::BigFileLoadChunk(id.CStr(), offset, chunkBytes, anchor, &error);
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", ok);
    FVAnswerTail(&answer, ok, error);
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}

void FVBridge::BigFileSearch(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA id = FVArgTabId(args);
    VStringA query = FVArgString(args, "query", "");
    const bool caseSensitive = FVArgBool(args, "caseSensitive", false);
    const int32_t maxMatches = FVArgInt32(args, "maxMatches", kFVBigSearchDefaultMatches);
    FVResolveAndRelease(reply, FVStore::BigFileSearch(id.CStr(), query.CStr(), caseSensitive, maxMatches));
}

void FVBridge::BigFileExtractLines(const VBridgeArgs *args, VBridgeReply *reply, void *) {
    VStringA id = FVArgTabId(args);
    VStringA query = FVArgString(args, "query", "");
    const bool caseSensitive = FVArgBool(args, "caseSensitive", false);
    const int32_t maxLines = FVArgInt32(args, "maxLines", kFVBigExtractDefaultLines);
    FVBigExtractCount counted;
    VStringA newId = FVStore::BigFileExtractLines(id.CStr(), query.CStr(), caseSensitive, maxLines, &counted);
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", !newId.IsEmpty());
    VJsonWriter::FieldString(&answer, "tabId", newId.CStr());
    // The page tells the person how many lines the new tab holds and whether the maximum cut the list, as
    // the search tells its own limit: "lines" in the tab, "total" matching lines in the file.
    VJsonWriter::FieldInt(&answer, "lines", counted.lines);
    VJsonWriter::FieldInt(&answer, "total", counted.matching);
    VJsonWriter::FieldBool(&answer, "truncated", counted.matching > counted.lines);
    FVAnswerSession(&answer);
    VJsonWriter::EndObject(&answer);
    FVResolveAndRelease(reply, answer);
}
