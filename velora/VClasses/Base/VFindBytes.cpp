// The byte-range search behind VStringA::Find.
#include "velora/VClasses/Base/VFindBytes.h"

#include "velora/VClasses/Base/VCpuFeatures.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// kFilterBlock is the number of candidate positions the vector filter examines per step.
constexpr int kFilterBlock = 16;
// The filter verifies each candidate whose two tested bytes match with a block compare. On ordinary text
// that work stays a small share of the text scanned; on repetitive text (a...ab in a...a) every position is
// a candidate and each compare may run the needle's whole length. The search hands the rest of the text to
// Two-Way, which is linear whatever the input, once the bytes verified exceed kVerifyPerByte times the text
// consumed plus kVerifySlack: the filter's own work thus stays linear too, and real needles keep the vector
// filter to the end of the text.
constexpr int64_t kVerifyPerByte = 4;
constexpr int64_t kVerifySlack = 4096;
// kTwoWayMinNeedle is the shortest needle that is handed over; shorter needles cost at most a few bytes per
// candidate and keep the filter.
constexpr int kTwoWayMinNeedle = 8;

// kCommonBytes lists bytes in roughly falling order of how often they occur in source code and prose; every
// other byte counts as rarer than all of them. The filter tests the two rarest bytes of the needle, so that
// "_GLIBCXX_" is filtered on its X and G rather than on its underscores.
constexpr char kCommonBytes[] =
    " e\nt\t_aoinsrlcdu()hmp;,f.*=gTbE-\"ySx/RwvAIN>CL<OD{}P0M1Fk2:BUG[]!&'#+3jH4X|qV5W6z9K78Y%J~@Q^$Z\\`?";

// ByteRank returns how common |byte| is: 0 for the rarest.
int ByteRank(uint8_t byte) {
    static const auto ranks = [] {
        struct Table {
            uint8_t rank[256] = {};
        } table;
        const int count = static_cast<int>(sizeof kCommonBytes) - 1;
        for (int i = 0; i < count; ++i)
            table.rank[static_cast<uint8_t>(kCommonBytes[i])] = static_cast<uint8_t>(count - i);
        return table;
    }();
    return ranks.rank[byte];
}

// ChooseFilterBytes picks the two offsets of the needle whose bytes the filter tests: the rarest byte, and
// the rarest other byte (at another offset; a different value when the needle has one).
void ChooseFilterBytes(const uint8_t *needle, int n, int *first, int *second) {
    int best = n - 1;
    for (int i = n - 1; i >= 0; --i)
        if (ByteRank(needle[i]) < ByteRank(needle[best]))
            best = i;
    int other = best == 0 ? n - 1 : 0;
    for (int i = n - 1; i >= 0; --i) {
        if (i == best)
            continue;
        const bool differs = needle[i] != needle[best];
        const bool otherDiffers = needle[other] != needle[best];
        if ((differs && !otherDiffers) ||
            (differs == otherDiffers && ByteRank(needle[i]) < ByteRank(needle[other])))
            other = i;
    }
    *first = best < other ? best : other;
    *second = best < other ? other : best;
}

// kRarePairMinNeedle is the shortest needle filtered on its rarest pair of bytes; a shorter one is filtered on
// its first and last bytes, which for a short word are as telling and cost nothing to choose.
constexpr int kRarePairMinNeedle = 8;

// VerifyBudgetSpent tells whether |verified| bytes of candidate compares are too many for a search that has
// consumed the text up to |position|.
inline bool VerifyBudgetSpent(int64_t verified, int position) {
    return verified > kVerifyPerByte * position + kVerifySlack;
}

// MaximalSuffix computes the start of the maximal suffix of |needle| under the byte order (or its reverse)
// and the period that goes with it.
int MaximalSuffix(const uint8_t *needle, int n, bool reversed, int *period) {
    int ms = -1, j = 0, k = 1, p = 1;
    while (j + k < n) {
        uint8_t a = needle[j + k];
        uint8_t b = needle[ms + k];
        bool smaller = reversed ? a > b : a < b;
        if (smaller) {
            j += k;
            k = 1;
            p = j - ms;
        } else if (a == b) {
            if (k != p) {
                ++k;
            } else {
                j += p;
                k = 1;
            }
        } else {
            ms = j;
            j = ms + 1;
            k = p = 1;
        }
    }
    *period = p;
    return ms;
}

// State of a search that has handed over from the filter: where the rest of the haystack starts.
int HandOver(const uint8_t *h, int hLength, const uint8_t *n, int nLength, int from) {
    int found = VFindBytesTwoWay(h + from, hLength - from, n, nLength);
    return found < 0 ? -1 : found + from;
}

// CandidateMatches compares a candidate with the needle.
inline bool CandidateMatches(const uint8_t *at, const uint8_t *needle, int n) {
    return memcmp(at, needle, static_cast<size_t>(n)) == 0;
}

// EarlyAnswer settles what every search shares: an empty needle is found at 0, a null pointer or a needle
// longer than the haystack is never found. Returns true with |answer| set in those cases.
bool EarlyAnswer(const void *haystack, int haystackLength, const void *needle, int needleLength,
                 int *answer) {
    if (needleLength < 1) {
        *answer = 0;
        return true;
    }
    if (haystack == nullptr || needle == nullptr || haystackLength < needleLength) {
        *answer = -1;
        return true;
    }
    return false;
}

} // namespace

int VFindBytesTwoWay(const void *haystack, int haystackLength, const void *needle, int needleLength) {
    int answer = 0;
    if (EarlyAnswer(haystack, haystackLength, needle, needleLength, &answer)) {
        return answer;
    }
    const auto *h = static_cast<const uint8_t *>(haystack);
    const auto *x = static_cast<const uint8_t *>(needle);
    const int n = needleLength;
    const int hl = haystackLength;
    int l = -1, p = 1;
    if (n >= 2) {
        int p1 = 1, p2 = 1;
        int ms1 = MaximalSuffix(x, n, false, &p1);
        int ms2 = MaximalSuffix(x, n, true, &p2);
        if (ms1 > ms2) {
            l = ms1;
            p = p1;
        } else {
            l = ms2;
            p = p2;
        }
    }
    bool periodic = n - p >= l + 1 && memcmp(x, x + p, static_cast<size_t>(l + 1)) == 0;
    if (!periodic) {
        int shift = (l + 1 > n - l - 1 ? l + 1 : n - l - 1) + 1;
        int s = 0;
        while (s <= hl - n) {
            int i = l + 1;
            while (i < n && x[i] == h[s + i]) {
                ++i;
            }
            if (i < n) {
                s += i - l;
                continue;
            }
            int j = l;
            while (j >= 0 && x[j] == h[s + j]) {
                --j;
            }
            if (j < 0) {
                return s;
            }
            s += shift;
        }
        return -1;
    }
    int s = 0, memory = -1;
    while (s <= hl - n) {
        int i = (l > memory ? l : memory) + 1;
        while (i < n && x[i] == h[s + i]) {
            ++i;
        }
        if (i < n) {
            s += i - l;
            memory = -1;
            continue;
        }
        int j = l;
        while (j > memory && x[j] == h[s + j]) {
            --j;
        }
        if (j <= memory) {
            return s;
        }
        s += p;
        memory = n - p - 1;
    }
    return -1;
}

int VFindBytes(const void *haystack, int haystackLength, const void *needle, int needleLength) {
    int answer = 0;
    if (EarlyAnswer(haystack, haystackLength, needle, needleLength, &answer)) {
        return answer;
    }
    const auto *h = static_cast<const uint8_t *>(haystack);
    const auto *x = static_cast<const uint8_t *>(needle);
    const int n = needleLength;
    if (n == 1) {
        const void *at = memchr(h, x[0], static_cast<size_t>(haystackLength));
        return at == nullptr ? -1 : static_cast<int>(static_cast<const uint8_t *>(at) - h);
    }
    const int last = haystackLength - n; // the last candidate position
    const bool mayHandOver = n >= kTwoWayMinNeedle;
    int64_t verified = 0; // bytes compared for candidates that failed
    int a = 0, b = n - 1; // the offsets of the two needle bytes the filter tests
    if (n >= kRarePairMinNeedle)
        ChooseFilterBytes(x, n, &a, &b);
    int j = 0;
#if defined(__SSE2__)
    // Without SSE2 (or with the testing mask) the byte loop below examines every position.
    if (VCpuHasFeature(kVCpuSse2)) {
        const __m128i byteA = _mm_set1_epi8(static_cast<char>(x[a]));
        const __m128i byteB = _mm_set1_epi8(static_cast<char>(x[b]));
        for (; j + kFilterBlock - 1 <= last; j += kFilterBlock) {
            __m128i blockA = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + j + a));
            __m128i blockB = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + j + b));
            __m128i both = _mm_and_si128(_mm_cmpeq_epi8(blockA, byteA), _mm_cmpeq_epi8(blockB, byteB));
            unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(both));
            while (mask != 0) {
                int candidate = j + __builtin_ctz(mask);
                mask &= mask - 1;
                if (CandidateMatches(h + candidate, x, n)) {
                    return candidate;
                }
                verified += n;
                if (mayHandOver && VerifyBudgetSpent(verified, candidate)) {
                    return HandOver(h, haystackLength, x, n, candidate + 1);
                }
            }
        }
    }
#endif
    for (; j <= last; ++j) {
        if (h[j + a] != x[a] || h[j + b] != x[b]) {
            continue;
        }
        if (CandidateMatches(h + j, x, n)) {
            return j;
        }
        verified += n;
        if (mayHandOver && VerifyBudgetSpent(verified, j)) {
            return HandOver(h, haystackLength, x, n, j + 1);
        }
    }
    return -1;
}
