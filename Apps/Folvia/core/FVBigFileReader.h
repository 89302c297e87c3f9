// Reading files too large to load whole: one chunk at a time for display, and a block-by-block line scan for
// search and line extraction.
//
// A chunk is a window of at most 1 MiB that starts just after a line end and never splits a character,
// decoded to UTF-8 with LF line ends. The encoding of a file whose start carries a byte-order mark or looks
// like UTF-16 is taken from its first bytes for every chunk, so a chunk in the middle of a UTF-16 file stays
// aligned on its two-byte units, and such a file is searched in UTF-16 units. The line scan reads 1 MiB
// blocks and carries at most 64 KiB of an unfinished line into the next block, so memory stays bounded
// whatever the file size. These functions hold no state and take no lock.
#pragma once

#include <cstdint>

#include "Apps/Folvia/core/FVEncoding.h"
#include "Apps/Folvia/core/FVEol.h"
#include "velora/VClasses/Base/VFile.h"
#include "velora/VClasses/Base/VStringA.h"

// Limits of chunk reading.
constexpr int32_t kFVBigChunkMin = 32768;       // smaller chunk requests are raised to this
constexpr int32_t kFVBigChunkMax = 1048576;     // larger chunk requests are cut to this
constexpr int32_t kFVBigLineStartWindow = 4096; // a chunk's first line end is looked for in these bytes
constexpr int32_t kFVBigEncodingProbe = 4096;   // bytes at the file's start that decide its encoding
constexpr int32_t kFVBigMaxContinuation = 4;    // continuation bytes skipped or dropped at a chunk's edge

// Limits of the line scan.
constexpr int32_t kFVBigScanBlock = 1048576; // bytes read per block
constexpr int32_t kFVBigScanCarry = 65536;   // bytes of an unfinished line carried into the next block

// FVBigChunk is one decoded chunk of a big file.
struct FVBigChunk {
    VStringA content;                      // the kept bytes decoded to UTF-8, line ends turned into LF
    int64_t offset = 0;                    // file offset of the first kept byte
    int32_t length = 0;                    // bytes of the file the chunk covers
    int64_t fileSize = 0;                  // the file's size when it was read
    FVEncoding encoding = kFVEncodingUtf8; // the encoding the chunk was decoded with
    FVEol eol = kFVEolLf;                  // the line end found in the chunk
};

// FVBigFileEncoding returns the encoding that holds for the whole file whose first bytes are the |length|
// bytes at |head|: the detected encoding when a byte-order mark decided it or it is UTF-16 (LE or BE), else
// -1 (each chunk is then detected on its own).
FVEncoding FVBigFileEncoding(const uint8_t *head, int32_t length);

// FVBigFileReadChunk reads the chunk of |path| that begins near |offset| (negative: 0) and is about |length|
// bytes long (raised to kFVBigChunkMin, cut to kFVBigChunkMax). An offset at or beyond the end reads the last
// |length| bytes. Past offset 0 the text starts at the offset when the byte before it ends a line, else after
// the first line end within kFVBigLineStartWindow bytes (else after a partial character). A chunk that does
// not reach the end of the file ends after its last line end (without one, before a partial character), so a
// request at |offset| + |length| of one chunk returns the next one without a gap or an overlap. The chunk is
// decoded with |encoding|, or with -1 with the encoding the file's start decides (FVBigFileEncoding),
// detected per chunk when that is -1 too; UTF-16 chunks start and end on whole units. Returns true and fills
// |out|; on failure returns false, leaves |out| unchanged and sets |error| (may be null) to "Big file path is
// empty", "Failed to open big file" or "Failed to query big file size"; out of memory gives false and an
// empty error.
bool FVBigFileReadChunk(const char *path, int64_t offset, int32_t length, FVEncoding encoding,
                        FVBigChunk *out, VStringA *error);
// FVBigFileReadChunkFrom reads the chunk as FVBigFileReadChunk does from the regular file already open in
// |file|, whose size is |size| (the caller took it from the same descriptor); the file position is moved.
// A failed read sets |error| to "Failed to open big file".
bool FVBigFileReadChunkFrom(VFile *file, int64_t size, int64_t offset, int32_t length, FVEncoding encoding,
                            FVBigChunk *out, VStringA *error);

// kFVBigLineCountSpan is the longest stretch of a file FVBigFileCountLines reads to number a chunk's lines.
constexpr int64_t kFVBigLineCountSpan = 33554432;
// FVBigFileCountLines counts the line ends in the bytes [|from|, |to|) of |path|, as the line scan numbers
// lines: LF bytes, or LF units (at even offsets) in a file whose start says UTF-16 (FVBigFileEncoding). False
// for a range that is not one (|from| < 0 or |to| < |from|), one longer than kFVBigLineCountSpan, or the file
// cannot be read to |to|.
bool FVBigFileCountLines(const char *path, int64_t from, int64_t to, int64_t *count);
// FVLineContains reports whether the |needleLength| bytes at |needle| occur in the |length| bytes at |bytes|,
// comparing with A-Z folded to a-z on both sides unless |caseSensitive|. False for an empty needle or one
// longer than the bytes. On a find, the first position is written to |position| (may be null).
bool FVLineContains(const char *bytes, int32_t length, const char *needle, int32_t needleLength,
                    bool caseSensitive, int32_t *position);

// FVBigLineHit is one line of a scanned file that contains the query.
struct FVBigLineHit {
    int64_t offset; // file offset of the line's first byte (after a byte-order mark)
    int64_t line;   // line number, from 1
    int32_t column; // position of the query's first occurrence in the line, from 1: bytes, or UTF-16 units
    const char
        *text;      // the line without its line end (valid only during the callback); UTF-8 for UTF-16 files
    int32_t length; // bytes at |text|
};

// FVBigLineSink receives each hit in file order; it returns false to end the scan.
typedef bool (*FVBigLineSink)(const FVBigLineHit *hit, void *user);

// Results of FVBigFileScan.
enum FVBigScanResult : int {
    kFVBigScanDone = 0,       // the file was scanned (to its end or until the sink stopped it)
    kFVBigScanOpenFailed = 1, // the file cannot be opened or read
    kFVBigScanNoMemory = 2,   // the block buffer cannot be allocated
};

// FVBigFileScan reads |path| in kFVBigScanBlock-byte blocks and calls |sink| for every line (ended by LF, a
// CR before the LF not part of it; the last line may lack the LF) that contains the |queryLength| bytes of
// |query| (ASCII case folded unless |caseSensitive|), with the first occurrence's column. The bytes of the
// file are compared with the query's, except in a file whose start says UTF-16 (FVBigFileEncoding): there
// lines end at the LF unit, the query is compared in UTF-16 units (those below 0x80 folded), columns count
// units and the line is handed over decoded to UTF-8. An unfinished line longer than kFVBigScanCarry bytes
// keeps only its last kFVBigScanCarry bytes when a block ends. A query that is empty or holds a LF finds
// nothing. |fileSize| (may be null) receives the size at opening. Returns one of FVBigScanResult.
int FVBigFileScan(const char *path, const char *query, int32_t queryLength, bool caseSensitive,
                  FVBigLineSink sink, void *user, int64_t *fileSize);
