// Text statistics: one pass over the UTF-8 sequences of the text.
#include "Apps/Folvia/core/FVTextStats.h"

#include "velora/VClasses/Base/VUtf8.h"

namespace {

bool IsCjk(uint32_t code) {
    return (code >= 0x4E00 && code <= 0x9FFF) || (code >= 0x3400 && code <= 0x4DBF) ||
           (code >= 0x3040 && code <= 0x30FF);
}

} // namespace

void FVAccumulateTextStats(const VStringA &text, FVTextStats *stats) {
    if (!stats)
        return;
    *stats = FVTextStats{};
    const char *p = text.CStr();
    int length = text.GetLength();
    stats->bytes = length;
    stats->lines = 1;
    bool inWord = false;
    bool lineHasText = false;
    for (int i = 0; i < length;) {
        // ASCII is by far the most common byte and decodes to itself.
        uint32_t code = static_cast<unsigned char>(p[i]);
        if (code < 0x80)
            ++i;
        else
            i += VUtf8Decode(p + i, length - i, &code);
        ++stats->chars;
        if (code == '\n') {
            ++stats->lines;
            if (lineHasText)
                ++stats->nonEmptyLines;
            lineHasText = false;
            inWord = false;
        } else if (code == '\t' || code == '\r' || code == ' ') {
            inWord = false;
        } else if (IsCjk(code)) {
            ++stats->cjkChars;
            ++stats->words;
            inWord = false;
            lineHasText = true;
        } else {
            lineHasText = true;
            if (!inWord)
                ++stats->words;
            inWord = true;
        }
    }
    if (lineHasText)
        ++stats->nonEmptyLines;
}

FVTextStats FVComputeTextStats(const VStringA &text) {
    FVTextStats stats;
    FVAccumulateTextStats(text, &stats);
    return stats;
}
