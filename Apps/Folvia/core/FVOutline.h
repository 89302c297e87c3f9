// The symbol outline and the fold ranges of a document.
//
// Both are computed on demand from the document text and its language id by line and byte scans, without a
// parser: headings, sections, classes, functions, keys and tables for the outline; heading sections
// (Markdown) or bracket blocks (every other language) for the folds. The store caps them at 128 symbols and
// 256 folds per tab payload. All functions are pure; any thread may call them.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VStringA.h"

struct VJsonWriter;

// FVSymbol is one outline entry: |name|, |kind| ("heading", "section", "class", "struct", "function", "key"
// or "table"), |line| (from 1) and |signature| (the trimmed source line, or for headings "H" and the level).
struct FVSymbol {
    VStringA name;
    VStringA kind;
    int32_t line = 0;
    VStringA signature;
};

// FVFoldRange is one collapsible block: its first and last line (from 1, start below end), its nesting
// |level| (from 0) and |summary|, the trimmed line that opens it.
struct FVFoldRange {
    int32_t startLine = 0;
    int32_t endLine = 0;
    int32_t level = 0;
    VStringA summary;
};

// FVExtractSymbols fills |symbols| with the outline of |text| in language |langId| (ASCII case folded; null
// or empty means "plaintext", which has none) and returns how many it wrote, at most |maxSymbols|. An empty
// text, a null array or |maxSymbols| below 1 gives 0.
int FVExtractSymbols(const VStringA &text, const char *langId, FVSymbol *symbols, int maxSymbols);

// FVSymbolsJson returns the first |count| symbols as a JSON array of {"name","kind","line","signature"}
// objects; a null array gives "[]".
VStringA FVSymbolsJson(const FVSymbol *symbols, int count);
// FVAppendSymbolsJson writes FVSymbolsJson(symbols, count) as the next value of |out|.
void FVAppendSymbolsJson(VJsonWriter *out, const FVSymbol *symbols, int count);

// FVComputeFolds fills |folds| with the fold ranges of |text| in language |langId| and returns how many it
// wrote, at most |maxFolds|; ranges come out in the order they close (inner first). An empty text, a null
// array or |maxFolds| below 1 gives 0.
int FVComputeFolds(const VStringA &text, const char *langId, FVFoldRange *folds, int maxFolds);

// FVFoldsJson returns the first |count| ranges as a JSON array of
// {"startLine","endLine","start_line","end_line", "level","summary"} objects (the snake-case pair repeats the
// first pair); a null array gives "[]".
VStringA FVFoldsJson(const FVFoldRange *folds, int count);
// FVAppendFoldsJson writes FVFoldsJson(folds, count) as the next value of |out|.
void FVAppendFoldsJson(VJsonWriter *out, const FVFoldRange *folds, int count);
