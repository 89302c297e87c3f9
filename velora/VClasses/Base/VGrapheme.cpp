// Grapheme break properties, combining classes and the cluster boundary search.
//
// The boundary search walks forward from the start code point applying the pair rules in order; the only
// state it carries is whether a ZWJ may join an emoji to the next pictograph and how many regional indicators
// run together, so a cluster is found without looking further back than the indicators before the start.
#include "velora/VClasses/Base/VGrapheme.h"

#include "velora/VClasses/Base/VUnicodeTables.h"
#include "velora/VClasses/Base/VUtf8.h"

namespace {

constexpr uint32_t kHangulFirst = 0xAC00;
constexpr uint32_t kHangulLast = 0xD7A3;
constexpr uint32_t kHangulTCount = 28;

// FindRun returns the run of the sorted |runs| holding |codePoint|, or null.
const VUnicodeRun *FindRun(const VUnicodeRun *runs, int count, uint32_t codePoint) {
    int low = 0;
    int high = count - 1;
    while (low <= high) {
        int middle = low + (high - low) / 2;
        const VUnicodeRun &run = runs[middle];
        if (codePoint < run.first) {
            high = middle - 1;
        } else if (codePoint > run.last) {
            low = middle + 1;
        } else {
            return &run;
        }
    }
    return nullptr;
}

bool BreakAfterHangul(VGraphemeBreak prev, VGraphemeBreak next, bool *decided) {
    *decided = true;
    if (prev == kGraphemeL &&
        (next == kGraphemeL || next == kGraphemeV || next == kGraphemeLV || next == kGraphemeLVT))
        return false;
    if ((prev == kGraphemeV || prev == kGraphemeLV) && (next == kGraphemeV || next == kGraphemeT))
        return false;
    if ((prev == kGraphemeLVT || prev == kGraphemeT) && next == kGraphemeT)
        return false;
    *decided = false;
    return true;
}

// CountRegionalIndicatorsBefore counts the unbroken run of well-formed regional indicators that ends exactly
// at |end|, walking backwards one sequence at a time.
int CountRegionalIndicatorsBefore(const char *text, int end) {
    int count = 0;
    // A regional indicator is four bytes (F0 9F 87 A6-BF); anything else ends the run.
    constexpr int kIndicatorBytes = 4;
    while (end >= kIndicatorBytes) {
        uint32_t codePoint;
        int length = VUtf8DecodeStrict(text + end - kIndicatorBytes, kIndicatorBytes, &codePoint);
        if (length != kIndicatorBytes || VGraphemeBreakProperty(codePoint) != kGraphemeRegionalIndicator)
            break;
        ++count;
        end -= kIndicatorBytes;
    }
    return count;
}

} // namespace

VGraphemeBreak VGraphemeBreakProperty(uint32_t codePoint) {
    if (codePoint >= kHangulFirst && codePoint <= kHangulLast)
        return (codePoint - kHangulFirst) % kHangulTCount == 0 ? kGraphemeLV : kGraphemeLVT;
    const VUnicodeRun *run = FindRun(kVGraphemeBreakRuns, kVGraphemeBreakRunCount, codePoint);
    return run ? static_cast<VGraphemeBreak>(run->value) : kGraphemeOther;
}

int VCanonicalCombiningClass(uint32_t codePoint) {
    int low = 0;
    int high = kVCombiningClassCount - 1;
    while (low <= high) {
        int middle = low + (high - low) / 2;
        uint32_t at = kVCombiningClasses[middle].codePoint;
        if (codePoint < at) {
            high = middle - 1;
        } else if (codePoint > at) {
            low = middle + 1;
        } else {
            return static_cast<int>(kVCombiningClasses[middle].combiningClass);
        }
    }
    return 0;
}

bool VIsExtendedPictographic(uint32_t codePoint) {
    return FindRun(kVPictographicRuns, kVPictographicRunCount, codePoint) != nullptr;
}

int VUtf8NextGrapheme(const char *text, int start, int length) {
    if (!text || length < 1)
        return 0;
    if (start < 0)
        start = 0;
    if (start >= length)
        return length;

    uint32_t codePoint;
    int step = VUtf8DecodeStrict(text + start, length - start, &codePoint);
    if (step == 0)
        return start + 1;
    int at = start + step;
    VGraphemeBreak prev = VGraphemeBreakProperty(codePoint);
    if (prev == kGraphemeCR) {
        if (at < length && text[at] == '\n')
            return at + 1;
        return at;
    }
    if (prev == kGraphemeLF || prev == kGraphemeControl)
        return at;

    // pictographic: the cluster so far is an Extended_Pictographic code point followed only by Extend.
    // joinArmed: that sequence was just followed by a ZWJ, so a pictograph may join (GB11).
    bool pictographic = VIsExtendedPictographic(codePoint);
    bool joinArmed = false;
    int indicators = 0;
    if (prev == kGraphemeRegionalIndicator)
        indicators = CountRegionalIndicatorsBefore(text, start) + 1;

    while (at < length) {
        step = VUtf8DecodeStrict(text + at, length - at, &codePoint);
        if (step == 0)
            return at;
        VGraphemeBreak next = VGraphemeBreakProperty(codePoint);
        bool nextPictographic = VIsExtendedPictographic(codePoint);
        bool joins = false;
        bool decided = false;
        if (next == kGraphemeCR || next == kGraphemeLF || next == kGraphemeControl)
            return at;
        bool hangulBreak = BreakAfterHangul(prev, next, &decided);
        if (decided) {
            joins = !hangulBreak;
        } else if (next == kGraphemeExtend || next == kGraphemeZWJ || next == kGraphemeSpacingMark ||
                   prev == kGraphemePrepend) {
            joins = true;
        } else if (nextPictographic && prev == kGraphemeZWJ && joinArmed) {
            joins = true;
        } else if (prev == kGraphemeRegionalIndicator && next == kGraphemeRegionalIndicator &&
                   indicators % 2 == 1) {
            joins = true;
        }
        if (!joins)
            return at;

        if (next == kGraphemeExtend) {
            joinArmed = false;
        } else if (next == kGraphemeZWJ) {
            joinArmed = pictographic;
            pictographic = false;
        } else {
            joinArmed = false;
            pictographic = nextPictographic;
        }
        indicators = next == kGraphemeRegionalIndicator ? indicators + 1 : 0;
        prev = next;
        at += step;
    }
    return length;
}
