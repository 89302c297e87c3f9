// The store's big-file operations: moving a big-file tab's chunk window, searching its file on disk and
// extracting matching lines into a new tab. The reading itself is in FVBigFileReader.cpp.
#include "Apps/Folvia/core/FVStoreBigFile.h"

#include <cstring>

#include "Apps/Folvia/core/FVStore.h"
#include "Apps/Folvia/core/FVTextAppender.h"
#include "velora/VClasses/Base/VJsonWriter.h"
#include "velora/VClasses/Base/VUtf8.h"

namespace {

const char kNotBigFile[] = "当前标签页不是超大流式文件";
const char kSearchBadTab[] = "标签页或文件路径无效";
const char kSearchEmptyQuery[] = "搜索关键词不能为空";
const char kSearchOpenFailed[] = "无法打开磁盘文件";

// TabFile copies the file path and title of the tab |id| under the lock; false when there is no such tab or
// it has no file.
bool TabFile(const char *id, VStringA *path, VStringA *title) {
    FVStoreState &state = FVStore::State();
    VMutexLocker hold(&state.lock);
    int32_t slot = FVStore::FindTab(id);
    if (slot < 0 || state.tabs[slot].file_path.IsEmpty())
        return false;
    *path = state.tabs[slot].file_path;
    if (title)
        *title = state.tabs[slot].title;
    return true;
}

// Utf8Prefix returns how many of the first |limit| bytes of the |length| bytes at |text| to keep so that a
// character cut by the limit is left out whole.
int32_t Utf8Prefix(const char *text, int32_t length, int32_t limit) {
    if (length <= limit)
        return length;
    int32_t keep = limit;
    // Step back over the continuation bytes of the character the limit cuts, then over its lead byte.
    while (keep > 0 && keep > limit - 4 && ((uint8_t)text[keep] & 0xC0) == 0x80)
        --keep;
    return keep;
}

// AsUtf8 returns |bytes| when they are UTF-8 without NUL bytes, else their decoding with encoding detection:
// a tab and the page's JSON hold UTF-8, and lines copied from a file in a legacy code page are not.
VStringA AsUtf8(const VStringA &bytes) {
    if (!memchr(bytes.CStr(), 0, (size_t)bytes.GetLength()) &&
        VUtf8IsValid(bytes.CStr(), (uint32_t)bytes.GetLength()))
        return bytes;
    return FVDecodeText((const uint8_t *)bytes.CStr(), bytes.GetLength(), kFVEncodingDetect, nullptr,
                        nullptr);
}

// SearchRefusal returns the answer of a search that could not run:
// {"ok":false,"error","total":0,"matches":[]}.
VStringA SearchRefusal(const char *error) {
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", false);
    VJsonWriter::FieldString(&answer, "error", error);
    VJsonWriter::FieldInt(&answer, "total", 0);
    VJsonWriter::Key(&answer, "matches");
    VJsonWriter::BeginArray(&answer);
    VJsonWriter::EndArray(&answer);
    VJsonWriter::EndObject(&answer);
    return answer.text;
}

// SearchSink collects matches as the elements of an open JSON array.
struct SearchSink {
    VJsonWriter json;
    int32_t count = 0;
    int32_t maximum = 0;
};

bool AddSearchMatch(const FVBigLineHit *hit, void *user) {
    SearchSink *sink = (SearchSink *)user;
    VStringA preview(hit->text, Utf8Prefix(hit->text, hit->length, kFVBigSearchPreviewBytes));
    preview = AsUtf8(preview);
    VJsonWriter::BeginObject(&sink->json);
    VJsonWriter::FieldInt(&sink->json, "offset", hit->offset);
    VJsonWriter::FieldInt(&sink->json, "line", hit->line);
    VJsonWriter::FieldInt(&sink->json, "column", hit->column);
    VJsonWriter::FieldString(&sink->json, "preview", preview.CStr());
    VJsonWriter::EndObject(&sink->json);
    ++sink->count;
    return sink->count < sink->maximum;
}

// ExtractSink collects the first |maximum| matching lines joined by LF and counts every matching line.
struct ExtractSink {
    FVTextAppender text;
    int32_t count = 0;    // lines kept
    int64_t matching = 0; // lines that match, kept or not
    int32_t maximum = 0;
};

// AddExtractedLine keeps the line while the maximum allows and counts it in any case: the scan goes on to the
// end of the file, so that the new tab can say how many matching lines the limit left out.
bool AddExtractedLine(const FVBigLineHit *hit, void *user) {
    ExtractSink *sink = (ExtractSink *)user;
    ++sink->matching;
    if (sink->count >= sink->maximum)
        return true;
    if (sink->count)
        sink->text.Add('\n');
    sink->text.Add(hit->text, hit->length);
    ++sink->count;
    return sink->text.ok;
}

// CouldBeLine tells whether |anchor| names a line some file could have: a line that starts at byte offset o
// follows at most o line ends, so its number is at most o + 1. The caller's anchor comes from the page; a
// number beyond that is no line of the file, and counting on from it would run past the 64-bit range.
bool CouldBeLine(const FVBigLineAnchor &anchor) {
    return anchor.offset >= 0 && anchor.line >= 1 && anchor.line - 1 <= anchor.offset;
}

// NumberChunkLines returns the file's number of the line at |offset| counted from the nearest of the file's
// start, the previous chunk and the caller's |anchor| (each a line number known at an offset; one that
// CouldBeLine refuses is not used), or 0 when none is within kFVBigLineCountSpan bytes or the file cannot be
// read.
int64_t NumberChunkLines(const char *path, int64_t offset, const FVBigLineAnchor &previous,
                         const FVBigLineAnchor &anchor) {
    const FVBigLineAnchor known[] = {{0, 1}, previous, anchor};
    const FVBigLineAnchor *best = nullptr;
    int64_t bestSpan = 0;
    for (const FVBigLineAnchor &candidate : known) {
        if (!CouldBeLine(candidate))
            continue;
        const int64_t span =
            candidate.offset > offset ? candidate.offset - offset : offset - candidate.offset;
        if (span <= kFVBigLineCountSpan && (!best || span < bestSpan)) {
            best = &candidate;
            bestSpan = span;
        }
    }
    if (!best)
        return 0;
    int64_t lineEnds = 0;
    if (best->offset <= offset) {
        if (!FVBigFileCountLines(path, best->offset, offset, &lineEnds))
            return 0;
        return best->line + lineEnds;
    }
    if (!FVBigFileCountLines(path, offset, best->offset, &lineEnds) || lineEnds >= best->line)
        return 0;
    return best->line - lineEnds;
}

int32_t QueryLength(const char *query) {
    return query ? (int32_t)strnlen(query, kVStringAMaxLength) : 0;
}

} // namespace

namespace FVStore {

bool ReadBigChunk(FVTab &tab, int64_t offset, int32_t length, VStringA *error) {
    return ReadBigChunk(tab, offset, length, kFVEncodingDetect, error);
}

bool ReadBigChunk(FVTab &tab, int64_t offset, int32_t length, int32_t encoding, VStringA *error) {
    AssertLockHeldFor(tab);
    FVBigChunk chunk;
    if (!FVBigFileReadChunk(tab.file_path.CStr(), offset, length, encoding, &chunk, error))
        return false;
    TakeBigChunk(tab, chunk);
    return true;
}

void TakeBigChunk(FVTab &tab, const FVBigChunk &chunk) {
    // The first chunk starts at line 1; the same chunk read again keeps its number; any other is numbered by
    // the caller that can count (BigFileLoadChunk). A file with CR line ends shows lines the LF count does
    // not know, so its numbers stay unknown.
    int64_t firstLine = 0;
    if (chunk.offset == 0)
        firstLine = 1;
    else if (tab.is_big_file && chunk.offset == tab.big_chunk_offset)
        firstLine = tab.big_chunk_first_line;
    tab.big_chunk_first_line = chunk.eol == kFVEolCr ? 0 : firstLine;
    tab.is_big_file = 1;
    tab.is_read_only = 1;
    tab.big_chunk_offset = chunk.offset;
    tab.big_chunk_len = chunk.length;
    tab.big_file_size = chunk.fileSize;
    tab.encoding = chunk.encoding;
    tab.eol = chunk.eol;
    tab.content = chunk.content;
    tab.is_dirty = 0;
}

bool BigFileLoadChunk(const char *id, int64_t offset, int32_t length, VStringA *error) {
    return BigFileLoadChunk(id, offset, length, FVBigLineAnchor(), error);
}

bool BigFileLoadChunk(const char *id, int64_t offset, int32_t length, const FVBigLineAnchor &anchor,
                      VStringA *error) {
    FVStoreState &state = State();
    VMutexLocker hold(&state.lock);
    if (error)
        error->Empty();
    int32_t slot = FindTab(id);
    if (slot < 0 || !state.tabs[slot].is_big_file) {
        if (error)
            *error = kNotBigFile;
        return false;
    }
    FVTab &tab = state.tabs[slot];
    const FVBigLineAnchor previous = {tab.big_chunk_offset, tab.big_chunk_first_line};
    if (!ReadBigChunk(tab, offset, length, error))
        return false;
    if (tab.big_chunk_first_line == 0 && tab.eol != kFVEolCr)
        tab.big_chunk_first_line =
            NumberChunkLines(tab.file_path.CStr(), tab.big_chunk_offset, previous, anchor);
    return true;
}

VStringA BigFileSearch(const char *id, const char *query, bool caseSensitive, int32_t maxMatches) {
    VStringA path;
    if (!TabFile(id, &path, nullptr))
        return SearchRefusal(kSearchBadTab);
    const int32_t queryLength = QueryLength(query);
    if (queryLength == 0)
        return SearchRefusal(kSearchEmptyQuery);
    SearchSink sink;
    VJsonWriter::BeginArray(&sink.json);
    sink.maximum = maxMatches <= 0 ? kFVBigSearchDefaultMatches : maxMatches;
    if (sink.maximum > kFVBigSearchMaxMatches)
        sink.maximum = kFVBigSearchMaxMatches;
    int64_t fileSize = 0;
    int result =
        FVBigFileScan(path.CStr(), query, queryLength, caseSensitive, AddSearchMatch, &sink, &fileSize);
    VJsonWriter::EndArray(&sink.json);
    if (result != kFVBigScanDone || sink.json.failed)
        return SearchRefusal(kSearchOpenFailed);
    VJsonWriter answer;
    VJsonWriter::BeginObject(&answer);
    VJsonWriter::FieldBool(&answer, "ok", true);
    VJsonWriter::FieldInt(&answer, "fileSize", fileSize);
    VJsonWriter::FieldRaw(&answer, "matches", sink.json.text.CStr());
    VJsonWriter::FieldInt(&answer, "total", sink.count);
    VJsonWriter::FieldBool(&answer, "truncated", sink.count >= sink.maximum);
    VJsonWriter::EndObject(&answer);
    return answer.failed ? VStringA() : answer.text;
}

VStringA BigFileExtractLines(const char *id, const char *query, bool caseSensitive, int32_t maxLines) {
    return BigFileExtractLines(id, query, caseSensitive, maxLines, nullptr);
}

VStringA BigFileExtractLines(const char *id, const char *query, bool caseSensitive, int32_t maxLines,
                             FVBigExtractCount *counted) {
    if (counted)
        *counted = FVBigExtractCount();
    VStringA path, title;
    if (!TabFile(id, &path, &title))
        return VStringA();
    const int32_t queryLength = QueryLength(query);
    if (queryLength == 0)
        return VStringA();
    ExtractSink sink;
    sink.maximum = maxLines <= 0 ? kFVBigExtractDefaultLines : maxLines;
    int result =
        FVBigFileScan(path.CStr(), query, queryLength, caseSensitive, AddExtractedLine, &sink, nullptr);
    if (result != kFVBigScanDone || !sink.text.ok)
        return VStringA();
    // A tab holds UTF-8; lines copied from a file in a legacy code page are decoded first.
    VStringA lines = sink.text.text;
    if (memchr(lines.CStr(), 0, (size_t)lines.GetLength()) ||
        !VUtf8IsValid(lines.CStr(), (uint32_t)lines.GetLength()))
        lines = FVDecodeText((const uint8_t *)lines.CStr(), lines.GetLength(), kFVEncodingDetect, nullptr,
                             nullptr);
    VStringA newTitle("filtered_");
    newTitle += title;
    VMutexLocker hold(&State().lock);
    VStringA made = NewTab(newTitle.CStr(), lines.CStr(), "log");
    if (counted && !made.IsEmpty()) {
        counted->lines = sink.count;
        counted->matching = sink.matching;
    }
    return made;
}

} // namespace FVStore
