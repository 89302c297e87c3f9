// The byte-range search behind VStringA::Find.
#include "velora/VClasses/Base/VFindBytes.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// kFilterBlock is the number of candidate positions the vector filter examines per step.
constexpr int kFilterBlock = 16;
// kMaxFalseCandidates is the number of failed candidates tolerated before a long needle is handed to Two-Way.
constexpr int kMaxFalseCandidates = 64;
// kTwoWayMinNeedle is the shortest needle that is handed over; shorter needles keep the filter.
constexpr int kTwoWayMinNeedle = 8;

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

// CandidateMatches compares the middle bytes of a candidate whose first and last bytes already match.
inline bool CandidateMatches(const uint8_t *at, const uint8_t *needle, int n) {
    return n <= 2 || memcmp(at + 1, needle + 1, static_cast<size_t>(n - 2)) == 0;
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
    int failures = 0;
    int j = 0;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(static_cast<char>(x[0]));
    const __m128i lastByte = _mm_set1_epi8(static_cast<char>(x[n - 1]));
    for (; j + kFilterBlock - 1 <= last; j += kFilterBlock) {
        __m128i blockFirst = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + j));
        __m128i blockLast = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + j + n - 1));
        __m128i both = _mm_and_si128(_mm_cmpeq_epi8(blockFirst, first), _mm_cmpeq_epi8(blockLast, lastByte));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(both));
        while (mask != 0) {
            int candidate = j + __builtin_ctz(mask);
            mask &= mask - 1;
            if (CandidateMatches(h + candidate, x, n)) {
                return candidate;
            }
            if (++failures > kMaxFalseCandidates && n >= kTwoWayMinNeedle) {
                return HandOver(h, haystackLength, x, n, candidate + 1);
            }
        }
    }
#endif
    for (; j <= last; ++j) {
        if (h[j] != x[0] || h[j + n - 1] != x[n - 1]) {
            continue;
        }
        if (CandidateMatches(h + j, x, n)) {
            return j;
        }
        if (++failures > kMaxFalseCandidates && n >= kTwoWayMinNeedle) {
            return HandOver(h, haystackLength, x, n, j + 1);
        }
    }
    return -1;
}
