#include "Apps/Folvia/core/FVLexSort.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "velora/VClasses/Base/VAscii.h"

namespace {

// kRadixDepthLimit is how many leading bytes radix steps look at; lines still tied after them are ordered by
// comparisons from there on.
constexpr int32_t kRadixDepthLimit = 64;
// kSmallGroup is the size below which a tied group is ordered by comparisons straight away.
constexpr int32_t kSmallGroup = 24;
// kMoreThanEight marks a record whose line has more than eight comparable bytes left at the step's depth.
constexpr int32_t kMoreThanEight = 9;

// Record is one line during one radix step: its next eight bytes (big-endian, zero-padded past its end), how
// many of them are its own (kMoreThanEight when the line goes on), and its line number.
struct Record {
    uint64_t key;
    int32_t rest;
    int32_t line;
};

struct SortInput {
    const unsigned char *text;
    const FVLexSortLine *lines;
    bool caseSensitive;
    bool descending;
};

// LoadKey reads the eight bytes of |line| at |depth| as one number that orders like the bytes.
uint64_t LoadKey(const SortInput &in, const FVLexSortLine &line, int32_t depth, int32_t *rest) {
    const int32_t left = line.keyLength - depth;
    const unsigned char *p = in.text + line.start + depth;
    unsigned char bytes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const int32_t take = left < 8 ? left : 8;
    memcpy(bytes, p, (size_t)take);
    if (!in.caseSensitive) {
        for (int32_t i = 0; i < take; ++i)
            bytes[i] = VAsciiLower(bytes[i]);
    }
    uint64_t key;
    memcpy(&key, bytes, 8);
    *rest = left > 8 ? kMoreThanEight : left;
    return __builtin_bswap64(key);
}

// CompareFrom compares two lines' bytes from |depth| on (the bytes before it are equal).
int CompareFrom(const SortInput &in, int32_t a, int32_t b, int32_t depth) {
    const FVLexSortLine &x = in.lines[a];
    const FVLexSortLine &y = in.lines[b];
    const unsigned char *p = in.text + x.start + depth;
    const unsigned char *q = in.text + y.start + depth;
    const int32_t n = x.keyLength - depth;
    const int32_t m = y.keyLength - depth;
    const int32_t common = n < m ? n : m;
    if (in.caseSensitive) {
        int c = memcmp(p, q, (size_t)common);
        if (c != 0)
            return c;
    } else {
        for (int32_t i = 0; i < common; ++i) {
            const int c = (int)VAsciiLower(p[i]) - (int)VAsciiLower(q[i]);
            if (c != 0)
                return c;
        }
    }
    return n < m ? -1 : (n > m ? 1 : 0);
}

void CompareSort(const SortInput &in, Record *records, int32_t count, int32_t depth) {
    std::sort(records, records + count, [&in, depth](const Record &a, const Record &b) {
        int c = CompareFrom(in, a.line, b.line, depth);
        if (in.descending)
            c = -c;
        return c < 0 || (c == 0 && a.line < b.line);
    });
}

// SortGroup orders records[0, count), whose lines share their first |depth| bytes.
void SortGroup(const SortInput &in, Record *records, int32_t count, int32_t depth) {
    if (count < 2)
        return;
    if (count < kSmallGroup || depth >= kRadixDepthLimit) {
        CompareSort(in, records, count, depth);
        return;
    }
    for (int32_t i = 0; i < count; ++i)
        records[i].key = LoadKey(in, in.lines[records[i].line], depth, &records[i].rest);
    // A shorter line (fewer own bytes under an equal key) is a prefix of the longer one and comes first.
    std::sort(records, records + count, [&in](const Record &a, const Record &b) {
        if (a.key != b.key)
            return in.descending ? a.key > b.key : a.key < b.key;
        if (a.rest != b.rest)
            return in.descending ? a.rest > b.rest : a.rest < b.rest;
        return a.line < b.line;
    });
    for (int32_t start = 0; start < count;) {
        int32_t end = start + 1;
        while (end < count && records[end].key == records[start].key && records[end].rest == records[start].rest)
            ++end;
        // Records equal in key and in a rest of eight or fewer are equal lines, already in line order.
        if (records[start].rest == kMoreThanEight)
            SortGroup(in, records + start, end - start, depth + 8);
        start = end;
    }
}

} // namespace

bool FVLexSortOrder(const unsigned char *text, int64_t textLength, const FVLexSortLine *lines, int32_t count,
                    bool caseSensitive, bool descending, int32_t *order) {
    (void)textLength;
    Record *records = new (std::nothrow) Record[count > 0 ? count : 1];
    if (!records)
        return false;
    for (int32_t i = 0; i < count; ++i)
        records[i] = Record{0, 0, i};
    SortGroup(SortInput{text, lines, caseSensitive, descending}, records, count, 0);
    for (int32_t i = 0; i < count; ++i)
        order[i] = records[i].line;
    delete[] records;
    return true;
}
