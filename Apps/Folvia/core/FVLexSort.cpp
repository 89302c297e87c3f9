#include "Apps/Folvia/core/FVLexSort.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Base/VThread.h"

// Keys are read as native 64-bit numbers and byte-swapped into an order like the bytes'.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "keys are read little-endian");

namespace {

// kInsertionMax is the largest group ordered by an insertion sort on its keys.
constexpr int32_t kInsertionMax = 16;
// kRadixMin is the smallest group ordered by byte radix passes over its keys; groups between the two use a
// comparison sort on the keys (a 256-way count costs more than it saves on a few dozen records).
constexpr int32_t kRadixMin = 128;
// kPrefetchAhead is how many records ahead a key load asks for the line's place and then its bytes, so the
// cache misses of lines scattered over the text overlap.
constexpr int32_t kPrefetchAhead = 32;
// kParallelMin is the number of lines from which a sort is shared with worker threads; smaller inputs stay on
// the caller's thread, where starting threads would cost more than they save.
constexpr int32_t kParallelMin = 1 << 17;
// kMaxThreads bounds the threads of one sort, the caller's included: the editor keeps cores for the rest.
constexpr int32_t kMaxThreads = 4;
// kShareParts is how many parts, at least, the first steps cut the lines into before the threads share them
// (the largest part is then at most this fraction of the lines).
constexpr int32_t kShareParts = 16;

// Record is one line during one step: its next eight bytes as a number that orders like them (big-endian,
// zero past the line's end, complemented when descending), a rank that orders a line ending within those
// bytes against one going on when the keys are equal, and its line number.
struct Record {
    uint64_t key;
    uint32_t rank;
    int32_t line;
};

// Group is a run of records whose lines share their first |depth| bytes and still need ordering.
struct Group {
    int32_t begin;
    int32_t count;
    int32_t depth;
    int32_t tiedSteps; // how many steps in a row the group's keys were all equal (0 for a split's bucket)
};

struct SortInput {
    const unsigned char *text;
    int64_t textLength;
    const FVLexSortLine *lines;
    Record *records;
    Record *scratch; // as many records as |records|; a group uses only its own range
    bool caseSensitive;
    bool descending;
    uint32_t goesOnRank; // the rank of a line going on past the key's eight bytes
};

// GroupList is a growable list of groups; Push records a memory shortage in |failed|.
struct GroupList {
    Group *items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    bool failed = false;

    GroupList() = default;
    GroupList(const GroupList &) = delete;
    GroupList &operator=(const GroupList &) = delete;
    ~GroupList() { free(items); }

    void Push(Group group) {
        if (count == capacity) {
            const int32_t grown = capacity ? capacity * 2 : 64;
            Group *more = static_cast<Group *>(realloc(items, sizeof(Group) * (size_t)grown));
            if (!more) {
                failed = true;
                return;
            }
            items = more;
            capacity = grown;
        }
        items[count++] = group;
    }
};

// FoldUpper turns the bytes A-Z of |x| into a-z, eight at once: a byte is upper case when its low seven bits
// reach 'A' but not '[' and its high bit is clear.
uint64_t FoldUpper(uint64_t x) {
    const uint64_t low7 = x & 0x7F7F7F7F7F7F7F7Full;
    const uint64_t fromA = low7 + 0x3F3F3F3F3F3F3F3Full; // 0x80 - 'A'
    const uint64_t pastZ = low7 + 0x2525252525252525ull; // 0x80 - ('Z' + 1)
    const uint64_t upper = fromA & ~pastZ & ~x & 0x8080808080808080ull;
    return x | (upper >> 2);
}

// LoadKey reads the eight bytes of |line| at |depth| as one number that orders like the bytes.
uint64_t LoadKey(const SortInput &in, const FVLexSortLine &line, int32_t depth, bool *goesOn) {
    const int32_t left = line.keyLength - depth;
    const int64_t at = (int64_t)line.start + depth;
    uint64_t raw = 0;
    if (at + 8 <= in.textLength)
        memcpy(&raw, in.text + at, 8);
    else if (left > 0)
        memcpy(&raw, in.text + at, (size_t)(left < 8 ? left : 8));
    uint64_t key = __builtin_bswap64(raw);
    if (left < 8)
        key = left <= 0 ? 0 : key & (~0ull << (8 * (8 - left)));
    if (!in.caseSensitive)
        key = FoldUpper(key);
    *goesOn = left > 8;
    return in.descending ? ~key : key;
}

// PrefetchRead asks the processor to bring |address| into the cache without waiting for it. An instruction of
// its own on x86: the compiler's builtin is dropped as dead code when its address is loaded from memory.
inline void PrefetchRead(const void *address) {
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("prefetcht0 %0" : : "m"(*static_cast<const char *>(address)));
#else
    __builtin_prefetch(address);
#endif
}

// Mismatch returns where two lines' comparable bytes first differ in [from, limit) (A-Z folded unless the
// sort is case sensitive), or |limit| when they agree that far; |limit| is at most the shorter line's
// length. Eight bytes at a time.
int32_t Mismatch(const SortInput &in, const FVLexSortLine &x, const FVLexSortLine &y, int32_t from,
                 int32_t limit) {
    const unsigned char *p = in.text + x.start;
    const unsigned char *q = in.text + y.start;
    int32_t at = from;
    for (; at + 8 <= limit; at += 8) {
        uint64_t a, b;
        memcpy(&a, p + at, 8);
        memcpy(&b, q + at, 8);
        if (!in.caseSensitive) {
            a = FoldUpper(a);
            b = FoldUpper(b);
        }
        if (a != b)
            return at + __builtin_ctzll(a ^ b) / 8;
    }
    for (; at < limit; ++at) {
        const unsigned char a = in.caseSensitive ? p[at] : VAsciiLower(p[at]);
        const unsigned char b = in.caseSensitive ? q[at] : VAsciiLower(q[at]);
        if (a != b)
            break;
    }
    return at;
}

// SharedDepth returns how many leading bytes all lines of records[0, count) share, knowing they share
// |depth|. Lines that tie step after step (identical or nearly identical long lines) then take one step past
// their shared part instead of one step per eight bytes.
int32_t SharedDepth(const SortInput &in, const Record *records, int32_t count, int32_t depth) {
    const FVLexSortLine &first = in.lines[records[0].line];
    int32_t shared = first.keyLength;
    for (int32_t i = 1; i < count && shared > depth; ++i) {
        if (i + 2 * kPrefetchAhead < count)
            PrefetchRead(&in.lines[records[i + 2 * kPrefetchAhead].line]);
        if (i + kPrefetchAhead < count)
            PrefetchRead(in.text + in.lines[records[i + kPrefetchAhead].line].start + depth);
        const FVLexSortLine &line = in.lines[records[i].line];
        shared = Mismatch(in, first, line, depth, std::min(shared, line.keyLength));
    }
    return shared;
}

bool KeyLess(const Record &a, const Record &b) {
    return a.key < b.key || (a.key == b.key && a.rank < b.rank);
}

bool SameKey(const Record &a, const Record &b) {
    return a.key == b.key && a.rank == b.rank;
}

// InsertionSort orders records[0, count) by key and rank, keeping equal records in their order.
void InsertionSort(Record *records, int32_t count) {
    for (int32_t i = 1; i < count; ++i) {
        const Record record = records[i];
        int32_t j = i;
        for (; j > 0 && KeyLess(record, records[j - 1]); --j)
            records[j] = records[j - 1];
        records[j] = record;
    }
}

// PushTies queues each run of two or more records of [begin, begin + count) (sorted) with equal keys whose
// lines go on; equal lines that end within the key are equal for good and stay in line order.
void PushTies(const SortInput &in, int32_t begin, int32_t count, int32_t depth, GroupList *next) {
    const Record *records = in.records + begin;
    for (int32_t start = 0; start < count;) {
        int32_t end = start + 1;
        while (end < count && SameKey(records[end], records[start]))
            ++end;
        if (end - start > 1 && records[start].rank == in.goesOnRank)
            next->Push(Group{begin + start, end - start, depth + 8, 0});
        start = end;
    }
}

// RadixPass orders records[0, count) stably by the key byte at |shift| through |scratch| and returns the
// size of each byte's bucket in |counts|.
void RadixPass(Record *records, Record *scratch, int32_t count, int shift, int32_t counts[256]) {
    memset(counts, 0, sizeof(int32_t) * 256);
    for (int32_t i = 0; i < count; ++i)
        ++counts[(records[i].key >> shift) & 0xFF];
    int32_t offsets[256];
    int32_t sum = 0;
    for (int b = 0; b < 256; ++b) {
        offsets[b] = sum;
        sum += counts[b];
    }
    for (int32_t i = 0; i < count; ++i)
        scratch[offsets[(records[i].key >> shift) & 0xFF]++] = records[i];
    memcpy(records, scratch, sizeof(Record) * (size_t)count);
}

// PartitionByRank puts the records of rank 0 before those of rank 1, each kind in its order (the keys are all
// equal, so only the ranks may still differ).
void PartitionByRank(Record *records, Record *scratch, int32_t count) {
    int32_t at = 0;
    for (int32_t rank = 0; rank < 2; ++rank) {
        for (int32_t i = 0; i < count; ++i) {
            if (records[i].rank == (uint32_t)rank)
                scratch[at++] = records[i];
        }
    }
    memcpy(records, scratch, sizeof(Record) * (size_t)count);
}

// SortEqualKeys finishes records[begin, begin + count) whose keys are all equal: lines that end within the
// key come first (ascending) and are done; the others go on together, from past the bytes they all share.
void SortEqualKeys(const SortInput &in, int32_t begin, int32_t count, int32_t depth, int32_t tiedSteps,
                   GroupList *next) {
    Record *records = in.records + begin;
    PartitionByRank(records, in.scratch + begin, count);
    int32_t goOn = 0;
    while (goOn < count && records[goOn].rank != in.goesOnRank)
        ++goOn;
    int32_t goOnEnd = goOn;
    while (goOnEnd < count && records[goOnEnd].rank == in.goesOnRank)
        ++goOnEnd;
    if (goOnEnd - goOn < 2)
        return;
    const bool whole = goOnEnd - goOn == count;
    const int32_t nextDepth = whole && tiedSteps > 1 ? SharedDepth(in, records, count, depth + 8) : depth + 8;
    next->Push(Group{begin + goOn, goOnEnd - goOn, nextDepth, whole ? tiedSteps : 0});
}

// SortLoaded orders records[begin, begin + count), whose keys are loaded, stably by key and rank, and queues
// the runs that tie and go on for the next step.
void SortLoaded(const SortInput &in, int32_t begin, int32_t count, int32_t depth, int32_t tiedSteps,
                GroupList *next) {
    Record *records = in.records + begin;
    uint64_t differ = 0;
    for (int32_t i = 1; i < count; ++i)
        differ |= records[i].key ^ records[0].key;
    if (differ == 0) {
        SortEqualKeys(in, begin, count, depth, tiedSteps, next);
        return;
    }
    if (count <= kInsertionMax) {
        InsertionSort(records, count);
    } else if (count < kRadixMin) {
        std::sort(records, records + count, [](const Record &a, const Record &b) {
            return KeyLess(a, b) || (SameKey(a, b) && a.line < b.line);
        });
    } else {
        // The highest byte in which the keys differ splits the group; every bucket has that byte in common
        // and is ordered by the bytes below it.
        const int shift = (63 - __builtin_clzll(differ)) & ~7;
        int32_t counts[256];
        RadixPass(records, in.scratch + begin, count, shift, counts);
        for (int32_t b = 0, at = begin; b < 256; at += counts[b], ++b) {
            if (counts[b] > 1)
                SortLoaded(in, at, counts[b], depth, 0, next);
        }
        return;
    }
    PushTies(in, begin, count, depth, next);
}

// RunCursor walks the records of a list of runs (ordered, disjoint) one after the other.
struct RunCursor {
    const Group *runs;
    int32_t runCount;
    int32_t run = 0;
    int32_t offset = 0;

    // RunCursor::Next gives the next record's index and its run's depth; false past the last run.
    bool Next(int32_t *record, int32_t *depth) {
        while (run < runCount && offset == runs[run].count) {
            ++run;
            offset = 0;
        }
        if (run == runCount)
            return false;
        *record = runs[run].begin + offset++;
        *depth = runs[run].depth;
        return true;
    }
};

// LoadRuns fills the keys and ranks of every record of |runs|, each at its run's depth, in one sweep: the
// records' lines lie scattered over the text, so the sweep asks for the places of lines two strides ahead and
// for their bytes one stride ahead, and the cache misses of many small runs overlap.
void LoadRuns(const SortInput &in, const GroupList &runs) {
    RunCursor load{runs.items, runs.count};
    RunCursor bytesAhead = load;
    RunCursor placesAhead = load;
    int32_t record, depth;
    for (int32_t i = 0; i < 2 * kPrefetchAhead && placesAhead.Next(&record, &depth); ++i)
        PrefetchRead(&in.lines[in.records[record].line]);
    for (int32_t i = 0; i < kPrefetchAhead && bytesAhead.Next(&record, &depth); ++i)
        PrefetchRead(in.text + in.lines[in.records[record].line].start + depth);
    while (load.Next(&record, &depth)) {
        int32_t ahead, aheadDepth;
        if (placesAhead.Next(&ahead, &aheadDepth))
            PrefetchRead(&in.lines[in.records[ahead].line]);
        if (bytesAhead.Next(&ahead, &aheadDepth))
            PrefetchRead(in.text + in.lines[in.records[ahead].line].start + aheadDepth);
        Record &r = in.records[record];
        bool goesOn;
        r.key = LoadKey(in, in.lines[r.line], depth, &goesOn);
        r.rank = goesOn ? in.goesOnRank : in.goesOnRank ^ 1;
    }
}

// SortGeneration takes one step for every run of |runs|: loads their keys, orders each run by them, and
// lists in |next| (in record order) the runs that still tie and go on.
void SortGeneration(const SortInput &in, const GroupList &runs, GroupList *next) {
    next->count = 0;
    LoadRuns(in, runs);
    for (int32_t i = 0; i < runs.count; ++i) {
        const Group &run = runs.items[i];
        SortLoaded(in, run.begin, run.count, run.depth, run.tiedSteps + 1, next);
    }
}

// SortPart orders the records of |part| completely, generation after generation, with two run lists of its
// own; false on a memory shortage.
bool SortPart(const SortInput &in, Group part) {
    GroupList lists[2];
    GroupList *runs = &lists[0];
    GroupList *next = &lists[1];
    runs->Push(part);
    while (runs->count > 0 && !runs->failed) {
        SortGeneration(in, *runs, next);
        std::swap(runs, next);
    }
    return !runs->failed;
}

// SharedSort is the state the threads of one sort share: the parts cut by the first steps, taken one at a
// time by whichever thread is free.
struct SharedSort {
    const SortInput *in;
    const Group *parts;
    int32_t partCount;
    std::atomic<int32_t> nextPart{0};
    std::atomic<bool> failed{false};
};

int64_t SortParts(void *argument) {
    SharedSort *shared = static_cast<SharedSort *>(argument);
    for (;;) {
        const int32_t part = shared->nextPart.fetch_add(1);
        if (part >= shared->partCount || shared->failed.load())
            return 0;
        if (!SortPart(*shared->in, shared->parts[part])) {
            shared->failed.store(true);
            return 0;
        }
    }
}

// CutParts takes steps over all |count| records on the caller's thread until every run left is at most
// 1/kShareParts of them, and lists those runs, largest first, in |parts|; false on a memory shortage.
bool CutParts(const SortInput &in, int32_t count, GroupList *parts) {
    GroupList lists[2];
    GroupList *runs = &lists[0];
    GroupList *next = &lists[1];
    runs->Push(Group{0, count, 0, 0});
    while (runs->count > 0) {
        SortGeneration(in, *runs, next);
        if (next->failed)
            return false;
        runs->count = 0;
        for (int32_t i = 0; i < next->count; ++i) {
            const Group &run = next->items[i];
            (run.count * (int64_t)kShareParts <= count ? parts : runs)->Push(run);
        }
    }
    if (runs->failed || parts->failed)
        return false;
    std::sort(parts->items, parts->items + parts->count,
              [](const Group &a, const Group &b) { return a.count > b.count; });
    return true;
}

// SortShared cuts the records into parts and sorts those on up to |threads| threads, the caller's included.
// Parts are disjoint ranges of the records and of the scratch, so the threads never touch the same memory,
// and each part comes out as it would on one thread.
bool SortShared(const SortInput &in, int32_t count, int32_t threads) {
    GroupList parts;
    if (!CutParts(in, count, &parts))
        return false;
    SharedSort shared;
    shared.in = &in;
    shared.parts = parts.items;
    shared.partCount = parts.count;
    uint32_t workerIds[kMaxThreads];
    int32_t workers = 0;
    for (int32_t i = 1; i < threads && i < parts.count; ++i) {
        if (VThreadCreate(SortParts, &shared, &workerIds[workers]))
            ++workers;
    }
    SortParts(&shared);
    for (int32_t i = 0; i < workers; ++i)
        VThreadJoin(workerIds[i], kVThreadInfinite);
    return !shared.failed.load();
}

} // namespace

bool FVLexSortOrder(const unsigned char *text, int64_t textLength, const FVLexSortLine *lines, int32_t count,
                    bool caseSensitive, bool descending, int32_t *order) {
    const size_t slots = count > 0 ? (size_t)count : 1;
    Record *records = static_cast<Record *>(malloc(sizeof(Record) * slots));
    Record *scratch = static_cast<Record *>(malloc(sizeof(Record) * slots));
    bool sorted = records && scratch;
    if (sorted) {
        for (int32_t i = 0; i < count; ++i)
            records[i] = Record{0, 0, i};
        const SortInput in{text, textLength, lines, records, scratch, caseSensitive, descending,
                           descending ? 0u : 1u};
        const int32_t threads = std::min(kMaxThreads, VThreadProcessorCount());
        if (count >= kParallelMin && threads > 1)
            sorted = SortShared(in, count, threads);
        else
            sorted = SortPart(in, Group{0, count, 0, 0});
    }
    if (sorted) {
        for (int32_t i = 0; i < count; ++i)
            order[i] = records[i].line;
    }
    free(records);
    free(scratch);
    return sorted;
}
