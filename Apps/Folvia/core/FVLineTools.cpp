// The line tools and tab/space conversions. A tool never copies the lines out of the text: it walks them in
// place (ForEachLine) or keeps them as byte ranges into the text (LineSpan), and writes its result with
// BuildSized, which runs the tool's writer once to measure the result and once to fill a string of exactly
// that size. So a result past the string limit is refused before anything is built, and the memory a tool
// takes is the text, its result and, for sorting, de-duplicating and reversing, eight bytes per line (plus
// four for the sort order, and 24 more while a byte-order sort runs). A failed step (memory, or a result past the limit) hands back the input text.
#include "Apps/Folvia/core/FVLineTools.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Apps/Folvia/core/FVLexSort.h"
#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Base/VAssert.h"
#include "velora/VClasses/Base/VJson.h"

namespace {

// kDefaultTabWidth and kMaxTabWidth bound the width of the tab/space conversions.
constexpr int32_t kDefaultTabWidth = 4;
constexpr int32_t kMaxTabWidth = 16;
// kMaxNumberWidth is the largest zero-padding width of FVFormatNumber; 64 binary digits fill it.
constexpr int32_t kMaxNumberWidth = 64;
// kSpaces holds the spaces one TAB can grow into.
constexpr char kSpaces[kMaxTabWidth + 1] = "                ";

bool IsSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

// IsTrimSpace tells whether |c| is one of the bytes VStringA::Trim strips (9-13 and space).
bool IsTrimSpace(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

bool IsBlankForTrim(const char *p, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
        if (!IsTrimSpace(p[i]))
            return false;
    }
    return true;
}

int32_t ClampTabWidth(int32_t width) {
    if (width <= 0)
        return kDefaultTabWidth;
    return width > kMaxTabWidth ? kMaxTabWidth : width;
}

// Walking lines in place.

// LineSpan is one line of a text: the offset of its first byte and its length, without the line end.
struct LineSpan {
    int32_t start;
    int32_t length;
};

// ForEachLine calls visit(start, length) for every line of p[0, length) as FVSplitIntoLines cuts them (a CR
// before an LF, or closing the text, is left out) and returns whether the text ends with an LF.
template <class Visit>
bool ForEachLine(const char *p, int32_t length, Visit &&visit) {
    int32_t start = 0;
    while (start < length) {
        const char *found = static_cast<const char *>(memchr(p + start, '\n', (size_t)(length - start)));
        int32_t end = found ? (int32_t)(found - p) : length;
        int32_t lineEnd = end;
        if (lineEnd > start && p[lineEnd - 1] == '\r')
            --lineEnd;
        visit(start, lineEnd - start);
        start = end + 1;
    }
    return length > 0 && p[length - 1] == '\n';
}

// CountLines is the number of lines ForEachLine visits.
int32_t CountLines(const char *p, int32_t length) {
    if (length == 0)
        return 0;
    int32_t count = 1;
    for (const char *at = p, *end = p + length - 1; at < end;) {
        const char *found = static_cast<const char *>(memchr(at, '\n', (size_t)(end - at)));
        if (!found)
            break;
        ++count;
        at = found + 1;
    }
    return count;
}

// LineSpans is a text cut into line ranges; it owns its array.
struct LineSpans {
    LineSpan *spans = nullptr;
    int32_t count = 0;
    bool trailingNewline = false;

    LineSpans() = default;
    LineSpans(const LineSpans &) = delete;
    LineSpans &operator=(const LineSpans &) = delete;
    ~LineSpans() { delete[] spans; }

    // Cut fills the ranges of |text|; false when memory is short.
    bool Cut(const VStringA &text) {
        const char *p = text.CStr();
        const int32_t length = text.GetLength();
        const int32_t lines = CountLines(p, length);
        spans = lines > 0 ? new (std::nothrow) LineSpan[lines] : nullptr;
        if (lines > 0 && !spans)
            return false;
        trailingNewline = ForEachLine(p, length, [this](int32_t start, int32_t n) {
            spans[count++] = LineSpan{start, n};
        });
        return true;
    }
};

// Writing results.

// SizeSink measures a result; CopySink writes it.
struct SizeSink {
    int64_t size = 0;
    void Add(const char *, int64_t n) { size += n; }
    void Add(char) { ++size; }
};

struct CopySink {
    char *at;
    void Add(const char *p, int64_t n) {
        memcpy(at, p, (size_t)n);
        at += n;
    }
    void Add(char c) { *at++ = c; }
};

// LineOutput writes lines joined by single LF bytes into a sink; Finish adds the final LF when the input had
// one and at least one line was written (FVJoinLineList's rule).
template <class Sink>
struct LineOutput {
    Sink &sink;
    bool any = false;

    void Begin() {
        if (any)
            sink.Add('\n');
        any = true;
    }
    void Line(const char *p, int64_t n) {
        Begin();
        sink.Add(p, n);
    }
    void Finish(bool trailingNewline) {
        if (any && trailingNewline)
            sink.Add('\n');
    }
};

template <class Sink>
LineOutput<Sink> LinesTo(Sink &sink) {
    return LineOutput<Sink>{sink};
}

// BuildSized runs |write|(sink) with a SizeSink, then, when the size fits a string, once more with a CopySink
// into |*out| of exactly that size. False (|*out| untouched) past the limit or when memory is short.
template <class Write>
bool BuildSized(Write &&write, VStringA *out) {
    SizeSink size;
    write(size);
    if (size.size > kVStringAMaxLength)
        return false;
    VStringA result;
    if (size.size > 0) {
        char *buffer = result.GetBufferSetLength((int)size.size);
        if (!buffer)
            return false;
        CopySink copy{buffer};
        write(copy);
        VAssert(copy.at == buffer + size.size);
    }
    *out = result;
    return true;
}

// Built returns the result of BuildSized, or |text| when it failed.
template <class Write>
VStringA Built(const VStringA &text, Write &&write) {
    VStringA out;
    return BuildSized(write, &out) ? out : text;
}

// Comparing lines in place.

// CompareBytes compares p[0, n) with q[0, m) as FVCompareLines compares two lines (as strcmp would, a line's
// end acting as its NUL). |mayHoldNul| false allows the plain byte comparison.
int CompareBytes(const unsigned char *p, int32_t n, const unsigned char *q, int32_t m, bool caseSensitive,
                 bool mayHoldNul) {
    if (caseSensitive && !mayHoldNul) {
        int c = memcmp(p, q, (size_t)(n < m ? n : m));
        if (c != 0)
            return c;
        return n < m ? -1 : (n > m ? 1 : 0);
    }
    for (int32_t i = 0;; ++i) {
        unsigned char x = i < n ? p[i] : 0;
        unsigned char y = i < m ? q[i] : 0;
        if (!caseSensitive) {
            x = VAsciiLower(x);
            y = VAsciiLower(y);
        }
        if (x != y)
            return (int)x - (int)y;
        if (x == 0)
            return 0;
    }
}

// LineText is the text the spans of a tool point into, with what its comparisons need to know.
struct LineText {
    const unsigned char *bytes;
    int64_t length;
    bool caseSensitive;
    bool mayHoldNul;

    LineText(const VStringA &text, bool caseSensitiveLines)
        : bytes(reinterpret_cast<const unsigned char *>(text.CStr())), length(text.GetLength()),
          caseSensitive(caseSensitiveLines),
          mayHoldNul(memchr(text.CStr(), 0, (size_t)text.GetLength()) != nullptr) {}

    int Compare(LineSpan a, LineSpan b) const {
        return CompareBytes(bytes + a.start, a.length, bytes + b.start, b.length, caseSensitive, mayHoldNul);
    }
    // KeyLength is the part of a line that comparisons look at: up to its first NUL.
    int32_t KeyLength(LineSpan line) const {
        if (!mayHoldNul)
            return line.length;
        const void *nul = memchr(bytes + line.start, 0, (size_t)line.length);
        return nul ? (int32_t)(static_cast<const unsigned char *>(nul) - (bytes + line.start)) : line.length;
    }
    bool SameBytes(LineSpan a, LineSpan b) const {
        return a.length == b.length && memcmp(bytes + a.start, bytes + b.start, (size_t)a.length) == 0;
    }
};

// Sorting.

struct SortKey {
    uint8_t hasNumber;
    double number;
};

// ReadLineNumber finds the line's number: at its first digit, or a + or - directly followed by a digit, read
// as strtod reads it.
SortKey ReadLineNumber(const char *p, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        bool digit = p[i] >= '0' && p[i] <= '9';
        bool signedDigit = (p[i] == '+' || p[i] == '-') && i + 1 < n && p[i + 1] >= '0' && p[i + 1] <= '9';
        if (digit || signedDigit)
            return SortKey{1, VJsonParseDouble(p + i, n - i, nullptr)};
    }
    return SortKey{0, 0.0};
}

// SortContext holds the lines, their numbers (numeric orders only) and the order. Compare(q, p) is negative
// when line q must come before line p (the exchange sort's swap test), positive when p must come before q,
// and 0 when neither.
struct SortContext {
    const LineText &text;
    const LineSpan *lines;
    const SortKey *keys;
    int32_t order;

    int Compare(int32_t q, int32_t p) const {
        const LineSpan a = lines[q];
        const LineSpan b = lines[p];
        switch (order) {
        case kFVSortLexDesc:
            return -text.Compare(a, b);
        case kFVSortLenAsc:
            if (a.length != b.length)
                return a.length < b.length ? -1 : 1;
            return text.Compare(a, b);
        case kFVSortLenDesc:
            if (a.length != b.length)
                return a.length > b.length ? -1 : 1;
            return -text.Compare(a, b);
        case kFVSortNumAsc:
        case kFVSortNumDesc: {
            const SortKey &ka = keys[q];
            const SortKey &kb = keys[p];
            if (ka.hasNumber != kb.hasNumber)
                return ka.hasNumber ? -1 : 1;
            bool descending = order == kFVSortNumDesc;
            if (ka.hasNumber && ka.number != kb.number)
                return (descending ? ka.number > kb.number : ka.number < kb.number) ? -1 : 1;
            int c = text.Compare(a, b);
            return descending ? -c : c;
        }
        default:
            return text.Compare(a, b);
        }
    }
    bool Before(int32_t q, int32_t p) const { return Compare(q, p) < 0; }
};

// The editor's defining sort is an exchange sort: position p takes, in turn, every later line that must come
// before it (a swap each time). Its swap test is a strict weak order, so its result is sorted; what it fixes
// is where lines that compare equal but differ in their bytes end up (case variants, bytes after a NUL).
// Running it is quadratic, so its result is computed instead, class by class of equal-comparing lines.
//
// For one class X, the lines of greater classes never change X's relative order, and the lines of smaller
// classes act only through how many of them lie between X's lines (treating them as one class "s" yields
// the same pass-by-pass moves). Read that way, each pass either drops a leading s, or moves the first line of
// the leading block of X lines into the place of the first s after it. With X's lines at original positions
// i1 < ... < im and c_k smaller lines between i_k and the next X line (or the end), the order is therefore
// built by appending x_k to the leading block and rotating the block left by c_k, for k = 1..m.
//
// The block is kept as a circular list with a start index: appending inserts at the start index, rotating
// moves the start index. The insertion indices follow from arithmetic alone, and the list they build is
// recovered afterwards with a Fenwick tree of free slots, filled from the last insertion back.

// FenwickTree counts marks over positions 1..size.
struct FenwickTree {
    int32_t *cells;
    int32_t size;

    void Clear(int32_t newSize) {
        size = newSize;
        memset(cells, 0, sizeof(int32_t) * (size_t)(size + 1));
    }
    // FillOnes marks every position in O(size).
    void FillOnes(int32_t newSize) {
        size = newSize;
        for (int32_t i = 1; i <= size; ++i)
            cells[i] = 1;
        for (int32_t i = 1; i <= size; ++i) {
            int32_t parent = i + (i & -i);
            if (parent <= size)
                cells[parent] += cells[i];
        }
    }
    void Add(int32_t position, int32_t delta) {
        for (int32_t i = position; i <= size; i += i & -i)
            cells[i] += delta;
    }
    // CountUpTo is the number of marks at positions 1..position.
    int32_t CountUpTo(int32_t position) const {
        int32_t total = 0;
        for (int32_t i = position; i > 0; i -= i & -i)
            total += cells[i];
        return total;
    }
    // FindNth is the position of the nth mark (n from 1); the caller guarantees it exists.
    int32_t FindNth(int32_t n) const {
        int32_t position = 0;
        int32_t step = 1;
        while (step * 2 <= size)
            step *= 2;
        for (; step > 0; step /= 2) {
            if (position + step <= size && cells[position + step] < n) {
                position += step;
                n -= cells[position];
            }
        }
        return position + 1;
    }
};

// ExchangeWorkspace holds the scratch arrays of OrderClassAsExchangeSort, each sized for all lines.
struct ExchangeWorkspace {
    FenwickTree smaller;   // original positions of the lines of classes already placed
    FenwickTree freeSlots; // free slots of the class's circular list
    int32_t *insertAt;     // insertion index of each class member
    int32_t *circular;     // the class's circular list
};

// OrderClassAsExchangeSort rewrites members[0..m) (one class, in original order) into the exchange sort's
// order, with |work.smaller| holding the positions of every line of a smaller class; |n| lines in all.
void OrderClassAsExchangeSort(int32_t *members, int32_t m, int32_t n, ExchangeWorkspace &work) {
    int32_t startIndex = 0;
    for (int32_t k = 0; k < m; ++k) {
        int32_t from = members[k] + 1;
        int32_t to = k + 1 < m ? members[k + 1] : n;
        int32_t smallerBetween = work.smaller.CountUpTo(to) - work.smaller.CountUpTo(from);
        int32_t size = k + 1;
        work.insertAt[k] = startIndex;
        startIndex = (int32_t)(((int64_t)startIndex + 1 + smallerBetween) % size);
    }
    work.freeSlots.FillOnes(m);
    for (int32_t k = m - 1; k >= 0; --k) {
        int32_t slot = work.freeSlots.FindNth(work.insertAt[k] + 1);
        work.freeSlots.Add(slot, -1);
        work.circular[slot - 1] = members[k];
    }
    for (int32_t k = 0; k < m; ++k)
        members[k] = work.circular[(startIndex + k) % m];
}

// ArrangeAsExchangeSort turns |order| (the lines stably sorted by the swap test) into the exchange sort's
// result. False when scratch memory is short (|order| is then still sorted, only tie order may differ).
bool ArrangeAsExchangeSort(const SortContext &context, int32_t *order, int32_t count) {
    int32_t *smallerCells = new (std::nothrow) int32_t[count + 1];
    int32_t *freeCells = new (std::nothrow) int32_t[count + 1];
    int32_t *insertAt = new (std::nothrow) int32_t[count];
    int32_t *circular = new (std::nothrow) int32_t[count];
    bool ok = smallerCells && freeCells && insertAt && circular;
    if (ok) {
        ExchangeWorkspace work{{smallerCells, 0}, {freeCells, 0}, insertAt, circular};
        work.smaller.Clear(count);
        for (int32_t classStart = 0; classStart < count;) {
            int32_t classEnd = classStart + 1;
            while (classEnd < count && !context.Before(order[classEnd - 1], order[classEnd]))
                ++classEnd;
            if (classEnd - classStart > 1)
                OrderClassAsExchangeSort(order + classStart, classEnd - classStart, count, work);
            for (int32_t i = classStart; i < classEnd; ++i)
                work.smaller.Add(order[i] + 1, 1);
            classStart = classEnd;
        }
    }
    delete[] smallerCells;
    delete[] freeCells;
    delete[] insertAt;
    delete[] circular;
    return ok;
}

// NeedsArrangement tells whether some class of equal-comparing lines in |order| (sorted) holds lines that
// differ in their bytes; when none does, every arrangement of a class writes the same text.
bool NeedsArrangement(const SortContext &context, const int32_t *order, int32_t count) {
    // Byte order without folding compares whole lines when no NUL cuts them: equal lines are equal bytes.
    const bool lexical = context.order == kFVSortLexAsc || context.order == kFVSortLexDesc;
    if (lexical && context.text.caseSensitive && !context.text.mayHoldNul)
        return false;
    for (int32_t i = 1; i < count; ++i) {
        if (!context.Before(order[i - 1], order[i]) &&
            !context.text.SameBytes(context.lines[order[i - 1]], context.lines[order[i]]))
            return true;
    }
    return false;
}

// SortLexically puts the line numbers in |indices| in the byte order |order| (kFVSortLexAsc or kFVSortLexDesc)
// asks for, equal lines in line order; false when scratch memory is short.
bool SortLexically(const LineText &text, const LineSpans &lines, int32_t order, int32_t *indices) {
    FVLexSortLine *keys = new (std::nothrow) FVLexSortLine[lines.count];
    if (!keys)
        return false;
    for (int32_t i = 0; i < lines.count; ++i)
        keys[i] = FVLexSortLine{lines.spans[i].start, text.KeyLength(lines.spans[i])};
    const bool sorted =
        FVLexSortOrder(text.bytes, text.length, keys, lines.count, text.caseSensitive, order == kFVSortLexDesc, indices);
    delete[] keys;
    return sorted;
}

VStringA SortLines(const VStringA &text, int32_t order, bool caseSensitive) {
    LineSpans lines;
    if (!lines.Cut(text) || lines.count < 2)
        return text;
    const int32_t n = lines.count;
    const bool numeric = order == kFVSortNumAsc || order == kFVSortNumDesc;
    int32_t *indices = new (std::nothrow) int32_t[n];
    SortKey *keys = numeric ? new (std::nothrow) SortKey[n] : nullptr;
    VStringA result = text;
    if (indices && (keys || !numeric)) {
        for (int32_t i = 0; i < n; ++i) {
            indices[i] = i;
            if (numeric)
                keys[i] = ReadLineNumber(text.CStr() + lines.spans[i].start, lines.spans[i].length);
        }
        const LineText bytes(text, caseSensitive);
        SortContext context{bytes, lines.spans, keys, order};
        // Equal lines keep their original order (a stable sort without its buffer), as the arrangement needs.
        if (!(order == kFVSortLexAsc || order == kFVSortLexDesc) || !SortLexically(bytes, lines, order, indices)) {
            std::sort(indices, indices + n, [&context](int32_t a, int32_t b) {
                int c = context.Compare(a, b);
                return c < 0 || (c == 0 && a < b);
            });
        }
        if (!NeedsArrangement(context, indices, n) || ArrangeAsExchangeSort(context, indices, n)) {
            result = Built(text, [&](auto &sink) {
                auto out = LinesTo(sink);
                for (int32_t i = 0; i < n; ++i) {
                    const LineSpan line = lines.spans[indices[i]];
                    out.Line(text.CStr() + line.start, line.length);
                }
                out.Finish(lines.trailingNewline);
            });
        }
    }
    delete[] indices;
    delete[] keys;
    return result;
}

// Unique lines.

uint32_t HashLine(const LineText &text, LineSpan line) {
    const unsigned char *p = text.bytes + line.start;
    const int32_t n = text.KeyLength(line);
    uint32_t hash = 2166136261u;
    for (int32_t i = 0; i < n; ++i) {
        hash ^= text.caseSensitive ? p[i] : VAsciiLower(p[i]);
        hash *= 16777619u;
    }
    return hash;
}

// KeepFirstOccurrences moves the first occurrence of every line (by |text|'s comparison) to the front of
// |lines|, in order, and returns how many there are; -1 when memory is short. An open-addressing set of
// kept lines, at most half full.
int32_t KeepFirstOccurrences(const LineText &text, LineSpan *lines, int32_t n) {
    uint64_t slots = 1;
    while (slots < (uint64_t)n * 2)
        slots <<= 1;
    int32_t *table = new (std::nothrow) int32_t[(size_t)slots];
    if (!table)
        return -1;
    std::fill(table, table + slots, -1);
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
        const LineSpan line = lines[i];
        uint64_t slot = HashLine(text, line) & (slots - 1);
        bool seen = false;
        while (table[slot] >= 0) {
            if (text.Compare(lines[table[slot]], line) == 0) {
                seen = true;
                break;
            }
            slot = (slot + 1) & (slots - 1);
        }
        if (seen)
            continue;
        table[slot] = kept;
        lines[kept++] = line;
    }
    delete[] table;
    return kept;
}

// FormatDigits writes |value| as FVFormatNumber does into |out| (room for kMaxNumberWidth + 2 bytes) and
// returns the length.
int FormatDigits(int64_t value, const char *format, int32_t width, char *out) {
    uint32_t base = 10;
    const char *digitSet = "0123456789abcdef";
    if (format && strcmp(format, "hex") == 0) {
        base = 16;
    } else if (format && strcmp(format, "HEX") == 0) {
        base = 16;
        digitSet = "0123456789ABCDEF";
    } else if (format && strcmp(format, "oct") == 0) {
        base = 8;
    } else if (format && strcmp(format, "bin") == 0) {
        base = 2;
    }
    if (width < 0)
        width = 0;
    if (width > kMaxNumberWidth)
        width = kMaxNumberWidth;
    // The magnitude in unsigned arithmetic, so the most negative value has one too.
    uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
    char digits[kMaxNumberWidth + 2];
    int count = 0;
    do {
        digits[count++] = digitSet[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    int w = 0;
    if (value < 0)
        out[w++] = '-';
    for (int pad = count; pad < width; ++pad)
        out[w++] = '0';
    while (count > 0)
        out[w++] = digits[--count];
    return w;
}

// CommentRange is the range of lines FVToggleComment works on and whether it comments them.
struct CommentRange {
    int32_t first;
    int32_t last;
    bool comment;
    bool anyNonBlank;
};

CommentRange FindCommentRange(const VStringA &text, int32_t n, int32_t startLine, int32_t endLine, const char *mark,
                              int32_t markLength) {
    CommentRange range{startLine >= 2 ? startLine - 1 : 0, (endLine >= 1 && endLine <= n) ? endLine - 1 : n - 1,
                       false, false};
    if (range.first > n - 1)
        range.first = n - 1;
    if (range.last < range.first)
        range.last = range.first;
    int32_t index = 0;
    ForEachLine(text.CStr(), text.GetLength(), [&](int32_t start, int32_t length) {
        const int32_t i = index++;
        if (i < range.first || i > range.last || range.comment)
            return;
        const char *p = text.CStr() + start;
        int32_t begin = 0;
        int32_t end = length;
        while (begin < end && IsTrimSpace(p[begin]))
            ++begin;
        while (end > begin && IsTrimSpace(p[end - 1]))
            --end;
        if (begin == end)
            return;
        range.anyNonBlank = true;
        if (end - begin < markLength || memcmp(p + begin, mark, (size_t)markLength) != 0)
            range.comment = true;
    });
    return range;
}

} // namespace

void FVLineList::Free() {
    delete[] lines;
    lines = nullptr;
    count = 0;
    trailingNewline = 0;
}

bool FVSplitIntoLines(const VStringA &text, FVLineList *list) {
    if (!list)
        return false;
    list->Free();
    const char *p = text.CStr();
    int32_t length = text.GetLength();
    if (length == 0)
        return true;
    int32_t count = 1;
    for (int32_t i = 0; i < length; ++i) {
        if (p[i] == '\n' && i + 1 < length)
            ++count;
    }
    VStringA *lines = new (std::nothrow) VStringA[count];
    if (!lines)
        return false;
    int32_t start = 0;
    int32_t index = 0;
    while (start < length) {
        const char *found = (const char *)memchr(p + start, '\n', (size_t)(length - start));
        int32_t end = found ? (int32_t)(found - p) : length;
        int32_t lineEnd = end;
        // A CR before the LF, or a CR closing the text, belongs to the line end.
        if (lineEnd > start && p[lineEnd - 1] == '\r')
            --lineEnd;
        if (lineEnd > start) {
            lines[index].SetString(p + start, lineEnd - start);
            if (lines[index].GetLength() != lineEnd - start) {
                delete[] lines;
                return false;
            }
        }
        ++index;
        start = end + 1;
    }
    list->lines = lines;
    list->count = index;
    list->trailingNewline = p[length - 1] == '\n' ? 1 : 0;
    return true;
}

bool FVJoinLineList(const VStringA *lines, int32_t count, bool trailingNewline, VStringA *out) {
    if (!out)
        return false;
    int64_t total = 0;
    for (int32_t i = 0; i < count; ++i)
        total += lines[i].GetLength();
    if (count > 0)
        total += (count - 1) + (trailingNewline ? 1 : 0);
    if (total > kVStringAMaxLength)
        return false;
    VStringA result;
    if (total == 0) {
        *out = result;
        return true;
    }
    char *buffer = result.GetBufferSetLength((int)total);
    if (!buffer)
        return false;
    char *w = buffer;
    for (int32_t i = 0; i < count; ++i) {
        if (i > 0)
            *w++ = '\n';
        memcpy(w, lines[i].CStr(), (size_t)lines[i].GetLength());
        w += lines[i].GetLength();
    }
    if (count > 0 && trailingNewline)
        *w++ = '\n';
    *out = result;
    return true;
}

int FVCompareLines(const VStringA &a, const VStringA &b, bool caseSensitive) {
    const unsigned char *p = (const unsigned char *)a.CStr();
    const unsigned char *q = (const unsigned char *)b.CStr();
    for (;; ++p, ++q) {
        unsigned char x = caseSensitive ? *p : VAsciiLower(*p);
        unsigned char y = caseSensitive ? *q : VAsciiLower(*q);
        if (x != y)
            return (int)x - (int)y;
        if (x == 0)
            return 0;
    }
}

VStringA FVSortLines(const VStringA &text, int32_t order, bool caseSensitive) {
    return SortLines(text, order, caseSensitive);
}

VStringA FVUniqueLines(const VStringA &text, bool consecutiveOnly, bool caseSensitive, int32_t *removed) {
    if (removed)
        *removed = 0;
    LineSpans lines;
    if (!lines.Cut(text) || lines.count < 2)
        return text;
    const LineText bytes(text, caseSensitive);
    int32_t kept = 0;
    if (consecutiveOnly) {
        for (int32_t i = 0; i < lines.count; ++i) {
            if (kept > 0 && bytes.Compare(lines.spans[kept - 1], lines.spans[i]) == 0)
                continue;
            lines.spans[kept++] = lines.spans[i];
        }
    } else {
        kept = KeepFirstOccurrences(bytes, lines.spans, lines.count);
        if (kept < 0)
            return text;
    }
    VStringA result;
    const bool built = BuildSized(
        [&](auto &sink) {
            auto out = LinesTo(sink);
            for (int32_t i = 0; i < kept; ++i)
                out.Line(text.CStr() + lines.spans[i].start, lines.spans[i].length);
            out.Finish(lines.trailingNewline);
        },
        &result);
    if (!built)
        return text;
    if (removed)
        *removed = lines.count - kept;
    return result;
}

VStringA FVRemoveEmptyLines(const VStringA &text, bool alsoBlank, int32_t *removed) {
    if (removed)
        *removed = 0;
    const char *p = text.CStr();
    int32_t dropped = 0;
    VStringA result;
    const bool built = BuildSized(
        [&](auto &sink) {
            auto out = LinesTo(sink);
            dropped = 0;
            const bool trailing = ForEachLine(p, text.GetLength(), [&](int32_t start, int32_t length) {
                if (length == 0 || (alsoBlank && IsBlankForTrim(p + start, length))) {
                    ++dropped;
                    return;
                }
                out.Line(p + start, length);
            });
            out.Finish(trailing);
        },
        &result);
    if (!built)
        return text;
    if (removed)
        *removed = dropped;
    return result;
}

VStringA FVTrimLines(const VStringA &text, bool leading, bool trailing) {
    const char *p = text.CStr();
    return Built(text, [&](auto &sink) {
        auto out = LinesTo(sink);
        const bool finalLf = ForEachLine(p, text.GetLength(), [&](int32_t start, int32_t length) {
            int32_t begin = start;
            int32_t end = start + length;
            while (leading && begin < end && IsSpaceOrTab(p[begin]))
                ++begin;
            while (trailing && end > begin && IsSpaceOrTab(p[end - 1]))
                --end;
            out.Line(p + begin, end - begin);
        });
        out.Finish(finalLf);
    });
}

VStringA FVReverseLines(const VStringA &text) {
    LineSpans lines;
    if (!lines.Cut(text) || lines.count < 2)
        return text;
    return Built(text, [&](auto &sink) {
        auto out = LinesTo(sink);
        for (int32_t i = lines.count - 1; i >= 0; --i)
            out.Line(text.CStr() + lines.spans[i].start, lines.spans[i].length);
        out.Finish(lines.trailingNewline);
    });
}

VStringA FVJoinLines(const VStringA &text, const char *separator) {
    const char *p = text.CStr();
    if (CountLines(p, text.GetLength()) < 2)
        return text;
    const char *sep = separator ? separator : " ";
    const int64_t sepLength = (int64_t)strlen(sep);
    return Built(text, [&](auto &sink) {
        bool first = true;
        const bool trailing = ForEachLine(p, text.GetLength(), [&](int32_t start, int32_t length) {
            if (!first)
                sink.Add(sep, sepLength);
            first = false;
            sink.Add(p + start, length);
        });
        if (trailing)
            sink.Add('\n');
    });
}

VStringA FVSplitByDelimiter(const VStringA &text, const char *delimiter) {
    if (!delimiter || !*delimiter || text.IsEmpty())
        return text;
    const int delimiterLength = (int)strlen(delimiter);
    const char *p = text.CStr();
    const int length = text.GetLength();
    return Built(text, [&](auto &sink) {
        int copied = 0;
        for (int i = 0; i + delimiterLength <= length;) {
            if (memcmp(p + i, delimiter, (size_t)delimiterLength) != 0) {
                ++i;
                continue;
            }
            sink.Add(p + copied, i - copied);
            sink.Add('\n');
            i += delimiterLength;
            copied = i;
        }
        sink.Add(p + copied, length - copied);
    });
}

VStringA FVDuplicateLines(const VStringA &text) {
    const char *p = text.CStr();
    if (text.IsEmpty())
        return text;
    return Built(text, [&](auto &sink) {
        auto out = LinesTo(sink);
        const bool trailing = ForEachLine(p, text.GetLength(), [&](int32_t start, int32_t length) {
            out.Line(p + start, length);
            out.Line(p + start, length);
        });
        out.Finish(trailing);
    });
}

VStringA FVInsertLineNumbers(const VStringA &text, int32_t start, int32_t step, int32_t width,
                             const char *separator, const char *suffix, bool skipEmpty) {
    const char *p = text.CStr();
    const char *sep = separator ? separator : ": ";
    const int64_t sepLength = (int64_t)strlen(sep);
    const bool withSuffix = suffix && *suffix;
    const int64_t suffixLength = withSuffix ? (int64_t)strlen(suffix) : 0;
    return Built(text, [&](auto &sink) {
        auto out = LinesTo(sink);
        int64_t number = start;
        const bool trailing = ForEachLine(p, text.GetLength(), [&](int32_t lineStart, int32_t length) {
            out.Begin();
            if (!(skipEmpty && length == 0)) {
                char digits[kMaxNumberWidth + 2];
                const int digitCount = FormatDigits(number, "dec", width, digits);
                if (withSuffix) {
                    sink.Add(sep, sepLength);
                    sink.Add(digits, digitCount);
                    sink.Add(suffix, suffixLength);
                } else {
                    sink.Add(digits, digitCount);
                    sink.Add(sep, sepLength);
                }
                number += step;
            }
            sink.Add(p + lineStart, length);
        });
        out.Finish(trailing);
    });
}

VStringA FVFormatNumber(int64_t value, const char *format, int32_t width) {
    char out[kMaxNumberWidth + 2];
    const int length = FormatDigits(value, format, width, out);
    return VStringA(out, length);
}

VStringA FVToggleComment(const VStringA &text, int32_t startLine, int32_t endLine, const char *prefix) {
    const char *p = text.CStr();
    const int32_t n = CountLines(p, text.GetLength());
    if (n == 0)
        return text;
    const char *mark = (prefix && *prefix) ? prefix : "//";
    const int32_t markLength = (int32_t)strlen(mark);
    const CommentRange range = FindCommentRange(text, n, startLine, endLine, mark, markLength);
    if (!range.anyNonBlank)
        return text;
    return Built(text, [&](auto &sink) {
        auto out = LinesTo(sink);
        int32_t index = 0;
        const bool trailing = ForEachLine(p, text.GetLength(), [&](int32_t start, int32_t length) {
            const int32_t i = index++;
            const char *line = p + start;
            int32_t indent = 0;
            while (indent < length && IsSpaceOrTab(line[indent]))
                ++indent;
            if (i < range.first || i > range.last || indent == length) {
                out.Line(line, length);
                return;
            }
            out.Line(line, indent);
            if (range.comment) {
                sink.Add(mark, markLength);
                sink.Add(' ');
                sink.Add(line + indent, length - indent);
                return;
            }
            int32_t rest = indent;
            if (length - indent >= markLength && memcmp(line + indent, mark, (size_t)markLength) == 0) {
                rest += markLength;
                if (rest < length && line[rest] == ' ')
                    ++rest;
            }
            sink.Add(line + rest, length - rest);
        });
        out.Finish(trailing);
    });
}

VStringA FVTabsToSpaces(const VStringA &text, int32_t width) {
    width = ClampTabWidth(width);
    const char *p = text.CStr();
    const int length = text.GetLength();
    if (!memchr(p, '\t', (size_t)length))
        return text;
    return Built(text, [&](auto &sink) {
        int64_t column = 0;
        int copied = 0;
        for (int i = 0; i < length; ++i) {
            unsigned char c = (unsigned char)p[i];
            if (c == '\t') {
                sink.Add(p + copied, i - copied);
                int spaces = width - (int)(column % width);
                sink.Add(kSpaces, spaces);
                column += spaces;
                copied = i + 1;
            } else if (c == '\n' || c == '\r') {
                column = 0;
            } else if (c < 0x80 || c > 0xBF) {
                ++column;
            }
        }
        sink.Add(p + copied, length - copied);
    });
}

VStringA FVSpacesToTabs(const VStringA &text, int32_t width) {
    width = ClampTabWidth(width);
    const char *p = text.CStr();
    return Built(text, [&](auto &sink) {
        auto out = LinesTo(sink);
        const bool trailing = ForEachLine(p, text.GetLength(), [&](int32_t start, int32_t length) {
            const char *line = p + start;
            int32_t spaces = 0;
            while (spaces < length && line[spaces] == ' ')
                ++spaces;
            if (spaces < width) {
                out.Line(line, length);
                return;
            }
            out.Begin();
            for (int32_t t = 0; t < spaces / width; ++t)
                sink.Add('\t');
            for (int32_t k = 0; k < spaces % width; ++k)
                sink.Add(' ');
            sink.Add(line + spaces, length - spaces);
        });
        out.Finish(trailing);
    });
}

VStringA FVLineOp(const VStringA &text, const char *op, const char *argument) {
    if (!op || !*op)
        return text;
    bool hasArgument = argument && *argument;
    auto is = [op](const char *a, const char *b = nullptr) {
        return strcmp(op, a) == 0 || (b && strcmp(op, b) == 0);
    };
    if (is("sort_asc", "sort_lex_asc"))
        return FVSortLines(text, kFVSortLexAsc, true);
    if (is("sort_desc", "sort_lex_desc"))
        return FVSortLines(text, kFVSortLexDesc, true);
    if (is("sort_asc_ci", "sort_lex_asc_ci"))
        return FVSortLines(text, kFVSortLexAsc, false);
    if (is("sort_desc_ci", "sort_lex_desc_ci"))
        return FVSortLines(text, kFVSortLexDesc, false);
    if (is("sort_num_asc"))
        return FVSortLines(text, kFVSortNumAsc, true);
    if (is("sort_num_desc"))
        return FVSortLines(text, kFVSortNumDesc, true);
    if (is("sort_len_asc"))
        return FVSortLines(text, kFVSortLenAsc, true);
    if (is("sort_len_desc"))
        return FVSortLines(text, kFVSortLenDesc, true);
    if (is("unique", "unique_all"))
        return FVUniqueLines(text, false, true, nullptr);
    if (is("unique_ci"))
        return FVUniqueLines(text, false, false, nullptr);
    if (is("unique_consecutive"))
        return FVUniqueLines(text, true, true, nullptr);
    if (is("remove_empty", "remove_empty_lines"))
        return FVRemoveEmptyLines(text, false, nullptr);
    if (is("remove_blank", "remove_blank_lines"))
        return FVRemoveEmptyLines(text, true, nullptr);
    if (is("trim", "trim_both"))
        return FVTrimLines(text, true, true);
    if (is("trim_leading", "trim_left"))
        return FVTrimLines(text, true, false);
    if (is("trim_trailing", "trim_right"))
        return FVTrimLines(text, false, true);
    if (is("reverse", "reverse_lines"))
        return FVReverseLines(text);
    if (is("join", "join_lines"))
        return FVJoinLines(text, hasArgument ? argument : " ");
    if (is("split", "split_lines"))
        return FVSplitByDelimiter(text, hasArgument ? argument : ",");
    if (is("duplicate", "duplicate_lines"))
        return FVDuplicateLines(text);
    if (is("line_numbers", "insert_line_numbers"))
        return FVInsertLineNumbers(text, 1, 1, 2, hasArgument ? argument : ". ", nullptr, false);
    if (is("toggle_comment"))
        return FVToggleComment(text, 1, 0, hasArgument ? argument : "//");
    return text;
}
