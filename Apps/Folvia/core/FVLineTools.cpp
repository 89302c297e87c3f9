// The line tools and tab/space conversions. Every line tool follows one shape: split, work on the line array,
// rebuild; a failed step (memory, or a result past the string limit) hands back the input text.
#include "Apps/Folvia/core/FVLineTools.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "velora/VClasses/Base/VAscii.h"
#include "Apps/Folvia/core/FVTextAppender.h"
#include "velora/VClasses/Base/VJson.h"

namespace {

// kDefaultTabWidth and kMaxTabWidth bound the width of the tab/space conversions.
constexpr int32_t kDefaultTabWidth = 4;
constexpr int32_t kMaxTabWidth = 16;
// kMaxNumberWidth is the largest zero-padding width of FVFormatNumber; 64 binary digits fill it.
constexpr int32_t kMaxNumberWidth = 64;

bool IsSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

// IsTrimSpace tells whether |c| is one of the bytes VStringA::Trim strips (9-13 and space).
bool IsTrimSpace(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

bool IsBlankForTrim(const VStringA &line) {
    const char *p = line.CStr();
    for (int i = 0; i < line.GetLength(); ++i) {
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

// Rebuild joins |count| lines with the original final-LF flag, or gives back |text| when that fails.
VStringA Rebuild(const VStringA &text, const VStringA *lines, int32_t count, bool trailingNewline) {
    VStringA out;
    if (!FVJoinLineList(lines, count, trailingNewline, &out))
        return text;
    return out;
}

// Sorting.

struct SortKey {
    uint8_t hasNumber;
    double number;
};

// ReadLineNumber finds the line's number: at its first digit, or a + or - directly followed by a digit, read
// as strtod reads it.
SortKey ReadLineNumber(const VStringA &line) {
    const char *p = line.CStr();
    int n = line.GetLength();
    for (int i = 0; i < n; ++i) {
        bool digit = p[i] >= '0' && p[i] <= '9';
        bool signedDigit = (p[i] == '+' || p[i] == '-') && i + 1 < n && p[i + 1] >= '0' && p[i + 1] <= '9';
        if (digit || signedDigit)
            return SortKey{1, VJsonParseDouble(p + i, n - i, nullptr)};
    }
    return SortKey{0, 0.0};
}

// SortContext holds the lines, their numbers and the order; Before(q, p) tells whether line q must come
// before line p, the exchange sort's swap test.
struct SortContext {
    const VStringA *lines;
    const SortKey *keys;
    int32_t order;
    bool caseSensitive;

    bool Before(int32_t q, int32_t p) const {
        const VStringA &a = lines[q];
        const VStringA &b = lines[p];
        switch (order) {
        case kFVSortLexDesc:
            return FVCompareLines(a, b, caseSensitive) > 0;
        case kFVSortLenAsc:
            if (a.GetLength() != b.GetLength())
                return a.GetLength() < b.GetLength();
            return FVCompareLines(a, b, caseSensitive) < 0;
        case kFVSortLenDesc:
            if (a.GetLength() != b.GetLength())
                return a.GetLength() > b.GetLength();
            return FVCompareLines(a, b, caseSensitive) > 0;
        case kFVSortNumAsc:
        case kFVSortNumDesc: {
            const SortKey &ka = keys[q];
            const SortKey &kb = keys[p];
            if (ka.hasNumber != kb.hasNumber)
                return ka.hasNumber != 0;
            bool descending = order == kFVSortNumDesc;
            if (ka.hasNumber && ka.number != kb.number)
                return descending ? kb.number < ka.number : kb.number > ka.number;
            int c = FVCompareLines(a, b, caseSensitive);
            return descending ? c > 0 : c < 0;
        }
        default:
            return FVCompareLines(a, b, caseSensitive) < 0;
        }
    }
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

VStringA SortLines(const VStringA &text, int32_t order, bool caseSensitive) {
    FVLineList list;
    if (!FVSplitIntoLines(text, &list) || list.count < 2)
        return text;
    int32_t n = list.count;
    int32_t *indices = new (std::nothrow) int32_t[n];
    SortKey *keys = new (std::nothrow) SortKey[n];
    VStringA *sorted = new (std::nothrow) VStringA[n];
    VStringA result = text;
    if (indices && keys && sorted) {
        bool numeric = order == kFVSortNumAsc || order == kFVSortNumDesc;
        for (int32_t i = 0; i < n; ++i) {
            indices[i] = i;
            keys[i] = numeric ? ReadLineNumber(list.lines[i]) : SortKey{0, 0.0};
        }
        SortContext context{list.lines, keys, order, caseSensitive};
        // Stable, so each class of equal-comparing lines keeps its original order, as the arrangement needs.
        std::stable_sort(indices, indices + n,
                         [&context](int32_t a, int32_t b) { return context.Before(a, b); });
        if (ArrangeAsExchangeSort(context, indices, n)) {
            for (int32_t i = 0; i < n; ++i)
                sorted[i] = list.lines[indices[i]];
            result = Rebuild(text, sorted, n, list.trailingNewline != 0);
        }
    }
    delete[] indices;
    delete[] keys;
    delete[] sorted;
    return result;
}

// Unique lines.

// LineKeyLength is the part of a line FVCompareLines looks at: up to its first NUL.
int LineKeyLength(const VStringA &line) {
    return (int)strnlen(line.CStr(), (size_t)line.GetLength());
}

uint32_t HashLine(const VStringA &line, bool caseSensitive) {
    const unsigned char *p = (const unsigned char *)line.CStr();
    int n = LineKeyLength(line);
    uint32_t hash = 2166136261u;
    for (int i = 0; i < n; ++i) {
        hash ^= caseSensitive ? p[i] : VAsciiLower(p[i]);
        hash *= 16777619u;
    }
    return hash;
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
    FVLineList list;
    if (!FVSplitIntoLines(text, &list) || list.count < 2)
        return text;
    int32_t n = list.count;
    VStringA *kept = new (std::nothrow) VStringA[n];
    if (!kept)
        return text;
    int32_t keptCount = 0;
    if (consecutiveOnly) {
        for (int32_t i = 0; i < n; ++i) {
            if (keptCount > 0 && FVCompareLines(kept[keptCount - 1], list.lines[i], caseSensitive) == 0)
                continue;
            kept[keptCount++] = list.lines[i];
        }
    } else {
        // An open-addressing set of kept lines, at most half full.
        uint64_t slots = 1;
        while (slots < (uint64_t)n * 2)
            slots <<= 1;
        int32_t *table = new (std::nothrow) int32_t[(size_t)slots];
        if (!table) {
            delete[] kept;
            return text;
        }
        std::fill(table, table + slots, -1);
        for (int32_t i = 0; i < n; ++i) {
            const VStringA &line = list.lines[i];
            uint64_t slot = HashLine(line, caseSensitive) & (slots - 1);
            bool seen = false;
            while (table[slot] >= 0) {
                if (FVCompareLines(kept[table[slot]], line, caseSensitive) == 0) {
                    seen = true;
                    break;
                }
                slot = (slot + 1) & (slots - 1);
            }
            if (seen)
                continue;
            table[slot] = keptCount;
            kept[keptCount++] = line;
        }
        delete[] table;
    }
    VStringA result;
    bool built = FVJoinLineList(kept, keptCount, list.trailingNewline != 0, &result);
    delete[] kept;
    if (!built)
        return text;
    if (removed)
        *removed = n - keptCount;
    return result;
}

VStringA FVRemoveEmptyLines(const VStringA &text, bool alsoBlank, int32_t *removed) {
    if (removed)
        *removed = 0;
    FVLineList list;
    if (!FVSplitIntoLines(text, &list))
        return text;
    int32_t keptCount = 0;
    for (int32_t i = 0; i < list.count; ++i) {
        VStringA &line = list.lines[i];
        if (line.IsEmpty() || (alsoBlank && IsBlankForTrim(line)))
            continue;
        if (keptCount != i)
            list.lines[keptCount] = line;
        ++keptCount;
    }
    VStringA result;
    if (!FVJoinLineList(list.lines, keptCount, list.trailingNewline != 0, &result))
        return text;
    if (removed)
        *removed = list.count - keptCount;
    return result;
}

VStringA FVTrimLines(const VStringA &text, bool leading, bool trailing) {
    FVLineList list;
    if (!FVSplitIntoLines(text, &list))
        return text;
    for (int32_t i = 0; i < list.count; ++i) {
        VStringA &line = list.lines[i];
        const char *p = line.CStr();
        int begin = 0;
        int end = line.GetLength();
        while (leading && begin < end && IsSpaceOrTab(p[begin]))
            ++begin;
        while (trailing && end > begin && IsSpaceOrTab(p[end - 1]))
            --end;
        if (begin != 0 || end != line.GetLength())
            line = line.Mid(begin, end - begin);
    }
    return Rebuild(text, list.lines, list.count, list.trailingNewline != 0);
}

VStringA FVReverseLines(const VStringA &text) {
    FVLineList list;
    if (!FVSplitIntoLines(text, &list) || list.count < 2)
        return text;
    std::reverse(list.lines, list.lines + list.count);
    return Rebuild(text, list.lines, list.count, list.trailingNewline != 0);
}

VStringA FVJoinLines(const VStringA &text, const char *separator) {
    FVLineList list;
    if (!FVSplitIntoLines(text, &list) || list.count < 2)
        return text;
    const char *sep = separator ? separator : " ";
    int64_t sepLength = (int64_t)strlen(sep);
    int64_t total = (int64_t)(list.count - 1) * sepLength + list.trailingNewline;
    for (int32_t i = 0; i < list.count; ++i)
        total += list.lines[i].GetLength();
    if (total > kVStringAMaxLength)
        return text;
    FVTextAppender out;
    if (!out.text.Reserve((int)total))
        return text;
    for (int32_t i = 0; i < list.count; ++i) {
        if (i > 0)
            out.Add(sep, sepLength);
        out.Add(list.lines[i]);
    }
    if (list.trailingNewline)
        out.Add('\n');
    return out.ok ? out.text : text;
}

VStringA FVSplitByDelimiter(const VStringA &text, const char *delimiter) {
    if (!delimiter || !*delimiter || text.IsEmpty())
        return text;
    int delimiterLength = (int)strlen(delimiter);
    const char *p = text.CStr();
    int length = text.GetLength();
    FVTextAppender out;
    int copied = 0;
    for (int i = 0; i + delimiterLength <= length;) {
        if (memcmp(p + i, delimiter, (size_t)delimiterLength) != 0) {
            ++i;
            continue;
        }
        out.Add(p + copied, i - copied);
        out.Add('\n');
        i += delimiterLength;
        copied = i;
    }
    out.Add(p + copied, length - copied);
    return out.ok ? out.text : text;
}

VStringA FVDuplicateLines(const VStringA &text) {
    FVLineList list;
    if (!FVSplitIntoLines(text, &list) || list.count == 0)
        return text;
    if (list.count > kVStringAMaxLength / 2)
        return text;
    VStringA *doubled = new (std::nothrow) VStringA[(size_t)list.count * 2];
    if (!doubled)
        return text;
    for (int32_t i = 0; i < list.count; ++i) {
        doubled[2 * i] = list.lines[i];
        doubled[2 * i + 1] = list.lines[i];
    }
    VStringA result = Rebuild(text, doubled, list.count * 2, list.trailingNewline != 0);
    delete[] doubled;
    return result;
}

VStringA FVInsertLineNumbers(const VStringA &text, int32_t start, int32_t step, int32_t width,
                             const char *separator, const char *suffix, bool skipEmpty) {
    FVLineList list;
    if (!FVSplitIntoLines(text, &list))
        return text;
    const char *sep = separator ? separator : ": ";
    bool withSuffix = suffix && *suffix;
    int64_t number = start;
    for (int32_t i = 0; i < list.count; ++i) {
        VStringA &line = list.lines[i];
        if (skipEmpty && line.IsEmpty())
            continue;
        FVTextAppender piece;
        VStringA digits = FVFormatNumber(number, "dec", width);
        if (withSuffix) {
            piece.Add(sep, (int64_t)strlen(sep));
            piece.Add(digits);
            piece.Add(suffix, (int64_t)strlen(suffix));
        } else {
            piece.Add(digits);
            piece.Add(sep, (int64_t)strlen(sep));
        }
        piece.Add(line);
        if (!piece.ok)
            return text;
        line = piece.text;
        number += step;
    }
    return Rebuild(text, list.lines, list.count, list.trailingNewline != 0);
}

VStringA FVFormatNumber(int64_t value, const char *format, int32_t width) {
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
    char out[kMaxNumberWidth + 2];
    int w = 0;
    if (value < 0)
        out[w++] = '-';
    for (int pad = count; pad < width; ++pad)
        out[w++] = '0';
    while (count > 0)
        out[w++] = digits[--count];
    return VStringA(out, w);
}

VStringA FVToggleComment(const VStringA &text, int32_t startLine, int32_t endLine, const char *prefix) {
    FVLineList list;
    if (!FVSplitIntoLines(text, &list) || list.count == 0)
        return text;
    const char *mark = (prefix && *prefix) ? prefix : "//";
    int markLength = (int)strlen(mark);
    int32_t n = list.count;
    int32_t last = (endLine >= 1 && endLine <= n) ? endLine - 1 : n - 1;
    int32_t first = startLine >= 2 ? startLine - 1 : 0;
    if (first > n - 1)
        first = n - 1;
    if (last < first)
        last = first;

    bool anyNonBlank = false;
    bool comment = false;
    for (int32_t i = first; i <= last; ++i) {
        VStringA trimmed = list.lines[i];
        trimmed.Trim();
        if (trimmed.IsEmpty())
            continue;
        anyNonBlank = true;
        if (strncmp(trimmed.CStr(), mark, (size_t)markLength) != 0) {
            comment = true;
            break;
        }
    }
    if (!anyNonBlank)
        return text;

    for (int32_t i = first; i <= last; ++i) {
        VStringA &line = list.lines[i];
        const char *p = line.CStr();
        int length = line.GetLength();
        int indent = 0;
        while (indent < length && IsSpaceOrTab(p[indent]))
            ++indent;
        if (indent == length)
            continue;
        FVTextAppender out;
        out.Add(p, indent);
        if (comment) {
            out.Add(mark, markLength);
            out.Add(' ');
            out.Add(p + indent, length - indent);
        } else {
            int rest = indent;
            if (length - indent >= markLength && memcmp(p + indent, mark, (size_t)markLength) == 0) {
                rest += markLength;
                if (rest < length && p[rest] == ' ')
                    ++rest;
            }
            out.Add(p + rest, length - rest);
        }
        if (!out.ok)
            return text;
        line = out.text;
    }
    return Rebuild(text, list.lines, list.count, list.trailingNewline != 0);
}

VStringA FVTabsToSpaces(const VStringA &text, int32_t width) {
    width = ClampTabWidth(width);
    const char *p = text.CStr();
    int length = text.GetLength();
    // Each TAB grows into at most |width| spaces; refuse a result past the limit before building it.
    int64_t tabs = 0;
    for (int i = 0; i < length; ++i)
        tabs += p[i] == '\t';
    if (tabs == 0)
        return text;
    if (length + tabs * (width - 1) > kVStringAMaxLength)
        return text;
    static const char kSpaces[kMaxTabWidth + 1] = "                ";
    FVTextAppender out;
    int64_t column = 0;
    int copied = 0;
    for (int i = 0; i < length; ++i) {
        unsigned char c = (unsigned char)p[i];
        if (c == '\t') {
            out.Add(p + copied, i - copied);
            int spaces = width - (int)(column % width);
            out.Add(kSpaces, spaces);
            column += spaces;
            copied = i + 1;
        } else if (c == '\n' || c == '\r') {
            column = 0;
        } else if (c < 0x80 || c > 0xBF) {
            ++column;
        }
    }
    out.Add(p + copied, length - copied);
    return out.ok ? out.text : text;
}

VStringA FVSpacesToTabs(const VStringA &text, int32_t width) {
    width = ClampTabWidth(width);
    FVLineList list;
    if (!FVSplitIntoLines(text, &list))
        return text;
    for (int32_t i = 0; i < list.count; ++i) {
        VStringA &line = list.lines[i];
        const char *p = line.CStr();
        int spaces = 0;
        while (spaces < line.GetLength() && p[spaces] == ' ')
            ++spaces;
        if (spaces < width)
            continue;
        FVTextAppender out;
        for (int t = 0; t < spaces / width; ++t)
            out.Add('\t');
        for (int s = 0; s < spaces % width; ++s)
            out.Add(' ');
        out.Add(p + spaces, line.GetLength() - spaces);
        if (!out.ok)
            return text;
        line = out.text;
    }
    return Rebuild(text, list.lines, list.count, list.trailingNewline != 0);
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
