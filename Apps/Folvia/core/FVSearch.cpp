// Find and replace in one document. One scanner serves every operation: literal modes step through
// accepted occurrences (whole-word misses retry one byte further, accepted ones never overlap); the regular
// expression mode prepares one match state for the whole text and steps from match end to match end (one
// character further after an empty match); that state carries the operation's one step budget and the
// memo of what failed. The regular expression is compiled once per call.
#include "Apps/Folvia/core/FVSearch.h"

#include "Apps/Folvia/core/FVErrorText.h"

#include <cstring>

#include "velora/VClasses/Base/VAscii.h"
#include "velora/VClasses/Base/VAllocator.h"
#include "velora/VClasses/Base/VAssert.h"
#include "velora/VClasses/Base/VFindBytes.h"
#include "velora/VClasses/Base/VHexDigit.h"
#include "velora/VClasses/Base/VUtf8.h"
#include "velora/VClasses/Base/VJsonWriter.h"

namespace {

// kMaxNumberedGroup bounds the digits of a numbered ${n} reference before it is known to be invalid.
constexpr int32_t kMaxNumberedGroup = 1 << 20;
// kMaxTextLength is the longest text a string holds.
constexpr int64_t kMaxTextLength = 0x7FFFFFFE;

// Word bytes are ASCII letters, digits, underscore and each byte from 0x80 up, so every byte of a
// multi-byte UTF-8 character counts as part of a word: "caf" inside "café" is not a whole word.
bool IsWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c >= 0x80;
}

// Gives the bytes to step over at |position|, at least 1: a byte that does not decode, or a
// position at or past the end, still moves the caller forward, and Scanner::After relies on that
// to leave an empty match behind.
int32_t CharLength(const char *data, int32_t length, int32_t position) {
    if (position >= length)
        return 1;
    uint32_t c = 0;
    int n = VUtf8Decode(data + position, length - position, &c);
    return n < 1 ? 1 : n;
}

// Returns the byte offset of the first occurrence at or after |position|, or -1. An empty pattern,
// a negative position and a position with too few bytes left all give -1, so callers may pass
// offsets past the end.
int32_t FindRaw(const char *data, int32_t length, const char *pattern, int32_t patternLength,
                int32_t position, bool caseSensitive) {
    if (patternLength <= 0 || position < 0 || length - position < patternLength)
        return -1;
    if (caseSensitive) {
        int found = VFindBytes(data + position, length - position, pattern, patternLength);
        return found < 0 ? -1 : position + found;
    }
    // Only ASCII letters are folded; other bytes must be equal. The first byte is compared alone
    // to pass over most positions cheaply, and |last| keeps the comparison of the rest within the
    // text.
    const unsigned char first = VAsciiLower((unsigned char)pattern[0]);
    const int32_t last = length - patternLength;
    for (int32_t p = position; p <= last; ++p) {
        if (VAsciiLower((unsigned char)data[p]) != first)
            continue;
        if (VAsciiEqualNoCase(data + p + 1, pattern + 1, patternLength - 1))
            return p;
    }
    return -1;
}

// Looks only at the byte before |start| and the byte at |end|; either end of the text counts as a
// boundary. What lies between is not examined, so a pattern of punctuation alone can pass too.
bool WholeWordAt(const char *data, int32_t length, int32_t start, int32_t end) {
    if (start > 0 && IsWordByte((unsigned char)data[start - 1]))
        return false;
    if (end < length && IsWordByte((unsigned char)data[end]))
        return false;
    return true;
}

// Multiline is set for every pattern; the other two flags follow the options. Case is stated the
// other way round there: the flag is added when |caseSensitive| is off.
int RegexFlags(const FVSearchOptions *options) {
    int flags = VRegExMultiline;
    if (!options->caseSensitive)
        flags |= VRegExIgnoreCase;
    if (options->dotMatchesNewline)
        flags |= VRegExDotAll;
    return flags;
}

// Scanner finds successive matches of one query in one text under one set of options.
struct Scanner {
    // Borrowed, not copied: the text handed to Prepare must outlive the scanner and stay unchanged
    // while it is in use.
    const char *data = nullptr;
    int32_t length = 0;
    FVSearchOptions options;
    VStringA pattern;
    VRegEx regex;
    VRegExMatchState state;
    // Next leaves the groups of its latest regular expression match here; FVReplaceAll expands its
    // template from them before it calls Next again.
    VRegExMatch match;
    bool prepared = false;
    // How far the regular expression may read; shorter than |length| when the text holds a NUL
    // byte. Literal modes search all of |length|.
    int32_t regexLength = 0;

    ~Scanner() {
        // Only a state that PrepareMatch filled is released; after an early return from Prepare,
        // or in a literal mode, there is none.
        if (prepared)
            VRegEx::FreeMatchState(&state);
    }

    bool IsRegex() const { return options.mode == kFVSearchRegex; }

    // Prepare returns 1 when ready, 0 when there is nothing to search for, -1 on a compile failure (error
    // set).
    int Prepare(const VStringA &text, const VStringA &query, const FVSearchOptions *given, VStringA *error) {
        return Prepare(text.CStr(), text.GetLength(), query, given, error);
    }
    // This form searches |textLength| bytes at |text|, followed by a NUL byte.
    int Prepare(const char *text, int32_t textLength, const VStringA &query, const FVSearchOptions *given,
                VStringA *error) {
        if (error)
            error->Empty();
        // Without given options the scanner keeps the defaults of FVSearchOptions. Callers read
        // |scanner.options| afterwards, so they need no null check of their own.
        if (given)
            options = *given;
        data = text;
        length = textLength;
        if (query.GetLength() == 0)
            return 0;
        if (!IsRegex()) {
            pattern = options.mode == kFVSearchExtended ? FVUnescapeExtended(query) : query;
            // A query that is not empty can still unescape to nothing, as "\x00" does in extended
            // mode; that counts as nothing to search for, not as an error.
            return pattern.GetLength() > 0 ? 1 : 0;
        }
        VStringA compiled = query;
        if (options.wholeWord) {
            // The group makes both boundaries apply to the whole query: for "a|b", plain "\ba|b\b"
            // would tie each boundary to one alternative only. It does not capture, so group
            // numbers in a replacement stay those of the query.
            compiled = "\\b(?:";
            compiled += query;
            compiled += ")\\b";
        }
        if (!regex.Compile(compiled.CStr(), RegexFlags(&options))) {
            FVSetError(error, regex.ErrorText());
            return -1;
        }
        // The engine reads a NUL-terminated subject: the text after an embedded NUL is out of its reach.
        const void *nul = memchr(data, 0, (size_t)length);
        regexLength = nul ? (int32_t)((const char *)nul - data) : length;
        if (!regex.PrepareMatch(&state, data, regexLength)) {
            FVSetError(error, "out of memory");
            return -1;
        }
        // Set last, once the state really exists, because the destructor goes by it.
        prepared = true;
        return 1;
    }

    // Next finds the first match at or after |from|: 1 found, 0 none, -1 the engine aborted.
    int Next(int32_t from, int32_t *start, int32_t *end) {
        if (!IsRegex()) {
            const int32_t n = pattern.GetLength();
            int32_t p = from;
            for (;;) {
                p = FindRaw(data, length, pattern.CStr(), n, p, options.caseSensitive);
                if (p < 0)
                    return 0;
                if (options.wholeWord && !WholeWordAt(data, length, p, p + n)) {
                    ++p;
                    continue;
                }
                *start = p;
                *end = p + n;
                return 1;
            }
        }
        // This is what ends a scan after an empty match at the end of the text: After returns one
        // past the length, and the search stops here.
        if (from < 0 || from > regexLength)
            return 0;
        // No match and a failed match both return false; the error code tells them apart, so that
        // an abort is not reported as "nothing found".
        if (!regex.MatchPrepared(&state, from, &match))
            return regex.ErrorCode() != VRegExOk ? -1 : 0;
        if (match.starts[0] < 0 || match.ends[0] < match.starts[0])
            return 0;
        *start = match.starts[0];
        *end = match.ends[0];
        return 1;
    }

    // Last finds the last match, in the order Next steps through them, that starts before |limit|; when there
    // is none and |wrap| is set, the last match of the whole text. One pass over the text with one step
    // budget: 1 found, 0 none, -1 the engine aborted.
    int Last(int32_t limit, bool wrap, int32_t *start, int32_t *end) {
        // Matches are stepped through from the start of the text, since only that order yields the
        // same matches as a forward search. With starts 2, 5 and 9, limit 6 gives 5; limit 1 gives
        // 9 with |wrap| and nothing without it.
        bool any = false, beforeLimit = false;
        int32_t from = 0, s = 0, e = 0;
        for (;;) {
            const int found = Next(from, &s, &e);
            if (found < 0)
                return -1;
            if (found == 0)
                break;
            // Once a match before the limit is known, or when wrapping is not wanted, the first
            // match at or past the limit ends the scan. Otherwise the scan runs on, and the last
            // match of the text remains.
            if (s >= limit && (beforeLimit || !wrap))
                break;
            beforeLimit |= s < limit;
            *start = s;
            *end = e;
            any = true;
            from = After(s, e);
        }
        return any ? 1 : 0;
    }

    // After returns where the search goes on behind the match start..end.
    int32_t After(int32_t start, int32_t end) const {
        if (end > start)
            return end;
        // An empty match would be found again at the same place, so the search goes on one whole
        // character later, not one byte, and never starts inside a UTF-8 sequence that decodes.
        return start + CharLength(data, length, start);
    }

    const char *EngineError() const { return regex.ErrorText(); }
};

// LineCursor tells the line of each match as the matches come in text order: it counts line feeds from the
// previous match onward, so the text is read at most once and never past the last match asked about (a file
// without matches costs nothing here).
struct LineCursor {
    const char *data;
    int32_t line = 0;      // lines before |lineStart|
    int32_t lineStart = 0; // start of the line holding |at|
    int32_t at = 0;        // everything before it is counted

    explicit LineCursor(const char *text) : data(text) {}

    // MoveTo moves to |offset| (not before the previous one).
    void MoveTo(int32_t offset) {
        while (at < offset) {
            const char *lf = (const char *)memchr(data + at, '\n', (size_t)(offset - at));
            if (!lf) {
                at = offset;
                return;
            }
            ++line;
            lineStart = at = (int32_t)(lf + 1 - data);
        }
    }
};

// Copies the line that begins at |lineStart| without its line ending, at most kFVPreviewMaxBytes
// bytes of it. The limit is applied from the start of the line, so a match far to the right may
// lie outside its own preview.
void SetPreview(const char *data, int32_t length, int32_t lineStart, FVSearchMatch *match) {
    const void *lf = memchr(data + lineStart, '\n', (size_t)(length - lineStart));
    int32_t lineEnd = lf ? (int32_t)((const char *)lf - data) : length;
    // The first test keeps an empty line from looking at the byte before its start.
    if (lineEnd > lineStart && data[lineEnd - 1] == '\r')
        --lineEnd;
    int32_t n = lineEnd - lineStart;
    if (n > kFVPreviewMaxBytes)
        n = kFVPreviewMaxBytes;
    match->preview.SetString(data + lineStart, n);
}

// Puts |match| in the state that means "no match": both offsets -1, which no real match has, and
// line and column 0, where real ones count from 1.
void ClearMatch(FVSearchMatch *match) {
    if (!match)
        return;
    match->start = -1;
    match->end = -1;
    match->line = 0;
    match->column = 0;
    match->match.Empty();
    match->preview.Empty();
}

// A group number the expression does not have, or a group that took no part in the match, adds
// nothing; a replacement template can therefore name optional groups freely.
void AppendGroup(VStringA *out, const VStringA &text, const VRegExMatch &match, int32_t index) {
    if (index < 0 || index >= match.count)
        return;
    int32_t s = match.Start(index), e = match.End(index);
    if (s < 0 || e < s || e > text.GetLength())
        return;
    out->Append(text.CStr() + s, e - s);
}

// ReplaceLiteral replaces every accepted occurrence in two passes: one counts them, the other writes the
// result into a block of exactly the right size, so a large text is copied once and never regrown.
VStringA ReplaceLiteral(Scanner *scanner, const VStringA &text, const VStringA &replace, int32_t *count) {
    int32_t matches = 0, from = 0, start = 0, end = 0;
    while (scanner->Next(from, &start, &end) == 1) {
        ++matches;
        // Going on from |end| is enough here, without After: Prepare refuses an empty literal
        // pattern, so each match has at least one byte.
        from = end;
    }
    if (matches == 0)
        return text;
    const int64_t patternLength = scanner->pattern.GetLength();
    const int64_t replaceLength = replace.GetLength();
    // Three matches of a 2-byte pattern in 10 bytes, replaced by 3 bytes each, give 10 + 3 * (3 -
    // 2) = 13. The sum is made in 64 bits, so it can be compared with the limit before it is
    // narrowed to 32.
    const int64_t newLength = (int64_t)scanner->length + (int64_t)matches * (replaceLength - patternLength);
    if (newLength > kMaxTextLength)
        return text;
    if (count)
        *count = matches;
    // Every byte was a match replaced by nothing: the result is empty, and there is no block to copy into.
    if (newLength == 0)
        return VStringA("");
    VStringA out;
    char *write = out.GetBufferSetLength((int32_t)newLength);
    if (!write) {
        if (count)
            *count = 0;
        return text;
    }
    int32_t copied = 0;
    from = 0;
    // The second pass repeats the first over the unchanged source, so it meets the same matches
    // and fills exactly |newLength| bytes. Each round copies the gap since the last match, then
    // the replacement; inserted text is never searched.
    for (int32_t i = 0; i < matches && scanner->Next(from, &start, &end) == 1; ++i) {
        memcpy(write, scanner->data + copied, (size_t)(start - copied));
        write += start - copied;
        memcpy(write, replace.CStr(), (size_t)replaceLength);
        write += replaceLength;
        copied = end;
        from = end;
    }
    // What follows the last match is copied here; the passes above only write up to the end of
    // that match.
    memcpy(write, scanner->data + copied, (size_t)(scanner->length - copied));
    return out;
}

} // namespace

// Names are compared without regard to ASCII case. Null and any name not listed here mean a normal
// search.
FVSearchMode FVParseSearchMode(const char *name) {
    if (!name)
        return kFVSearchNormal;
    if (VAsciiEqualsNoCase(name, "extended") || VAsciiEqualsNoCase(name, "ext"))
        return kFVSearchExtended;
    if (VAsciiEqualsNoCase(name, "regex") || VAsciiEqualsNoCase(name, "regexp") ||
        VAsciiEqualsNoCase(name, "re"))
        return kFVSearchRegex;
    return kFVSearchNormal;
}

// ReadHex returns the value of |digits| hexadecimal digits at |p| (all within |available|), or -1.
static int32_t ReadHex(const char *p, int32_t available, int digits) {
    // Either all the digits are there or the result is -1; a shorter run is not read as a smaller
    // number. The value itself is never negative, so -1 cannot be mistaken for one.
    if (available < digits)
        return -1;
    int32_t value = 0;
    for (int i = 0; i < digits; ++i) {
        int h = VHexDigitValue(p[i]);
        if (h < 0)
            return -1;
        value = value * 16 + h;
    }
    return value;
}

// Turns the escapes of extended mode into bytes, for the query and the replacement alike. An
// escape that is unknown or incomplete stays as it was typed: "\q" and "\xZ1" come out unchanged.
VStringA FVUnescapeExtended(const VStringA &query) {
    const char *q = query.CStr();
    const int32_t n = query.GetLength();
    VStringA out;
    out.Reserve(n);
    int32_t i = 0;
    while (i < n) {
        // A backslash at the very end has nothing to escape and is copied as an ordinary
        // character.
        if (q[i] != '\\' || i + 1 >= n) {
            out += q[i++];
            continue;
        }
        const char c = q[i + 1];
        if (c == 'n' || c == 'r' || c == 't' || c == '\\' || c == '0') {
            out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c == '\\' ? '\\' : ' ';
            i += 2;
            continue;
        }
        if (c == 'x') {
            int32_t v = ReadHex(q + i + 2, n - i - 2, 2);
            if (v >= 0) {
                if (v != 0)
                    out += (char)v;
                i += 4;
                continue;
            }
        } else if (c == 'u') {
            int32_t v = ReadHex(q + i + 2, n - i - 2, 4);
            if (v >= 0) {
                char bytes[4];
                int len = VUtf8Encode((uint32_t)v, bytes);
                out.Append(bytes, len);
                i += 6;
                continue;
            }
        }
        // Only the backslash is copied for an escape not understood above; the character after it
        // is taken in the next round as ordinary text.
        out += q[i++];
    }
    return out;
}

// Takes the pattern as it stands, with no escapes and no whole-word test. Returns a byte offset,
// or -1 also for an empty pattern or a position outside the text.
int32_t FVPlainFind(const VStringA &text, const VStringA &pattern, int32_t position, bool caseSensitive) {
    return FindRaw(text.CStr(), text.GetLength(), pattern.CStr(), pattern.GetLength(), position,
                   caseSensitive);
}

bool FVIsWholeWordAt(const VStringA &text, int32_t start, int32_t end) {
    return WholeWordAt(text.CStr(), text.GetLength(), start, end);
}

void FVFillMatch(const VStringA &text, int32_t start, int32_t end, FVSearchMatch *match) {
    if (!match)
        return;
    const char *data = text.CStr();
    const int32_t length = text.GetLength();
    // The range is forced into the text and into order first, since the copies below use it as a
    // length.
    if (start < 0)
        start = 0;
    if (start > length)
        start = length;
    if (end < start)
        end = start;
    if (end > length)
        end = length;
    int32_t line = 1, lineStart = 0;
    const char *p = data;
    const char *stop = data + start;
    while (p < stop) {
        const char *lf = (const char *)memchr(p, '\n', (size_t)(stop - p));
        if (!lf)
            break;
        ++line;
        lineStart = (int32_t)(lf + 1 - data);
        p = lf + 1;
    }
    match->start = start;
    match->end = end;
    match->line = line;
    match->column = start - lineStart + 1;
    match->match.SetString(data + start, end - start);
    SetPreview(data, length, lineStart, match);
}

int32_t FVFindAll(const VStringA &text, const VStringA &query, const FVSearchOptions *options,
                  FVSearchMatch *matches, int32_t maxMatches, VStringA *error) {
    return FVFindAllIn(text.CStr(), text.GetLength(), query, options, matches, maxMatches, error);
}

// Returns the number of all matches, which may be larger than |maxMatches|; only the first
// |maxMatches| are stored. With a null array or a maximum of 0 it merely counts. When the engine
// aborts, the matches found so far are still returned and |error| is set, so a caller must look at
// both.
int32_t FVFindAllIn(const char *text, int32_t length, const VStringA &query, const FVSearchOptions *options,
                    FVSearchMatch *matches, int32_t maxMatches, VStringA *error) {
    VAssert(text && length >= 0 && text[length] == '\0');
    Scanner scanner;
    if (scanner.Prepare(text, length, query, options, error) <= 0)
        return 0;
    LineCursor lines(scanner.data);
    const bool wantMatches = matches && maxMatches > 0;
    int32_t total = 0, from = 0, start = 0, end = 0;
    for (;;) {
        int found = scanner.Next(from, &start, &end);
        if (found < 0) {
            FVSetError(error, scanner.EngineError());
            break;
        }
        if (found == 0)
            break;
        // Once the array is full, lines and previews are no longer worked out; the remaining
        // matches cost only the search.
        if (wantMatches && total < maxMatches) {
            FVSearchMatch *m = &matches[total];
            m->start = start;
            m->end = end;
            m->match.SetString(scanner.data + start, end - start);
            lines.MoveTo(start);
            m->line = lines.line + 1;
            m->column = start - lines.lineStart + 1;
            SetPreview(scanner.data, scanner.length, lines.lineStart, m);
        }
        ++total;
        from = scanner.After(start, end);
    }
    return total;
}

// Finds one match from |fromOffset|: forward it may start at that offset, backward it must start
// before it. |match| is filled only when true is returned. False with an empty |error| means
// nothing was found; otherwise |error| tells why the search failed.
bool FVFindNext(const VStringA &text, const VStringA &query, const FVSearchOptions *options,
                int32_t fromOffset, bool backward, FVSearchMatch *match, VStringA *error) {
    Scanner scanner;
    if (scanner.Prepare(text, query, options, error) <= 0)
        return false;
    const char *data = scanner.data;
    const int32_t length = scanner.length;
    int32_t pos = fromOffset < 0 ? 0 : fromOffset > length ? length : fromOffset;
    // An offset inside a UTF-8 character (continuation bytes are 10xxxxxx) is moved to a character
    // boundary in the direction of the search. For the two bytes of "é" at 0, offset 1 becomes 0
    // backward and 2 forward.
    if (pos >= 1 && pos < length && ((unsigned char)data[pos] & 0xC0) == 0x80) {
        if (backward) {
            while (pos > 0 && ((unsigned char)data[pos] & 0xC0) == 0x80)
                --pos;
        } else {
            while (pos < length && ((unsigned char)data[pos] & 0xC0) == 0x80)
                ++pos;
        }
    }
    const bool wrap = scanner.options.wrapAround;
    int32_t start = -1, end = -1;
    int found = 0;
    if (!backward) {
        found = scanner.Next(pos, &start, &end);
        // A search that began at 0 has already covered the whole text, so it is not repeated.
        // After wrapping, only a match that starts before |pos| counts.
        if (found == 0 && wrap && pos >= 1) {
            found = scanner.Next(0, &start, &end);
            if (found == 1 && start >= pos)
                found = 0;
        }
    } else {
        found = scanner.Last(pos, wrap, &start, &end);
    }
    if (found < 0) {
        FVSetError(error, scanner.EngineError());
        return false;
    }
    if (found == 0)
        return false;
    FVFillMatch(text, start, end, match);
    return true;
}

// Gives the numbers, from 1, of the lines on which a match starts, each once and in ascending
// order. Like FVFindAllIn, it returns the full count even when |lines| is null or holds fewer.
int32_t FVFindMatchingLines(const VStringA &text, const VStringA &query, const FVSearchOptions *options,
                            int32_t *lines, int32_t maxLines, VStringA *error) {
    Scanner scanner;
    if (scanner.Prepare(text, query, options, error) <= 0)
        return 0;
    int32_t counted = 0, line = 1, lastLine = 0, scannedTo = 0, from = 0, start = 0, end = 0;
    for (;;) {
        int found = scanner.Next(from, &start, &end);
        if (found < 0) {
            FVSetError(error, scanner.EngineError());
            break;
        }
        if (found == 0)
            break;
        const char *p = scanner.data + scannedTo;
        const char *stop = scanner.data + start;
        while (p < stop) {
            const char *lf = (const char *)memchr(p, '\n', (size_t)(stop - p));
            if (!lf)
                break;
            ++line;
            p = lf + 1;
        }
        scannedTo = start;
        if (line != lastLine) {
            if (lines && counted < maxLines)
                lines[counted] = line;
            ++counted;
            lastLine = line;
        }
        from = scanner.After(start, end);
    }
    return counted;
}

// Returns the new text, or the text unchanged with a count of 0 when there is nothing to search
// for, no match, or a failure. Literal modes go to ReplaceLiteral; the rest handles regular
// expressions, whose replacement can differ in length from match to match.
VStringA FVReplaceAll(const VStringA &text, const VStringA &query, const VStringA &replacement,
                      const FVSearchOptions *options, int32_t *count, VStringA *error) {
    if (count)
        *count = 0;
    Scanner scanner;
    if (scanner.Prepare(text, query, options, error) <= 0)
        return text;
    const VStringA replace =
        scanner.options.mode == kFVSearchExtended ? FVUnescapeExtended(replacement) : replacement;
    if (!scanner.IsRegex())
        return ReplaceLiteral(&scanner, text, replace, count);
    VStringA out;
    int32_t replaced = 0, copied = 0, from = 0, start = 0, end = 0;
    for (;;) {
        int found = scanner.Next(from, &start, &end);
        if (found < 0) {
            // An aborted scan must not hand back a partly replaced text as if it were complete.
            FVSetError(error, scanner.EngineError());
            return text;
        }
        // The gap copied below must not have a negative length, so a match that starts before the
        // end of the last one ends the loop.
        if (found == 0 || start < copied)
            break;
        // Memory is taken only when the first match is certain; a text without matches is returned
        // without it.
        if (replaced == 0 && !out.Reserve(text.GetLength()))
            return text;
        out.Append(scanner.data + copied, start - copied);
        if (scanner.IsRegex())
            out += FVExpandReplacement(scanner.regex, text, scanner.match, replace);
        else
            out += replace;
        ++replaced;
        // With empty matches |copied| stays behind |from|, and the character stepped over is
        // copied in the next round: "x*" replaced by "-" in "ab" gives "-a-b-", with a count of 3.
        copied = end;
        from = scanner.After(start, end);
    }
    if (replaced == 0)
        return text;
    // The tail reaches to |length|, not |regexLength|, so text behind an embedded NUL is kept even
    // though it was not searched.
    out.Append(scanner.data + copied, scanner.length - copied);
    if (count)
        *count = replaced;
    return out;
}

// Replaces the first match at or after |fromOffset|, wrapping if the options say so, and looks for
// the one that follows. |replaced| holds offsets in the old text, |next| offsets in the new one.
// When nothing matches, |newText| receives the old text and |next| is cleared.
bool FVReplaceSingle(const VStringA &text, const VStringA &query, const VStringA &replacement,
                     const FVSearchOptions *options, int32_t fromOffset, VStringA *newText,
                     FVSearchMatch *replaced, FVSearchMatch *next, VStringA *error) {
    ClearMatch(next);
    FVSearchMatch found;
    if (!FVFindNext(text, query, options, fromOffset, false, &found, error)) {
        if (newText)
            *newText = text;
        return false;
    }
    FVSearchOptions opts = options ? *options : FVSearchOptions();
    VStringA replace = replacement;
    if (opts.mode == kFVSearchExtended) {
        replace = FVUnescapeExtended(replacement);
    } else if (opts.mode == kFVSearchRegex) {
        // FVFindNext reports only the range of the match, so the expression is run again at the
        // same offset to get its groups. It is given the whole text and an offset, so that tests
        // such as \b still see what stands before the match.
        Scanner scanner;
        VStringA ignored;
        if (scanner.Prepare(text, query, &opts, &ignored) > 0) {
            VRegExMatch match;
            if (scanner.regex.Match(text.CStr(), found.start, &match) && match.starts[0] == found.start)
                replace = FVExpandReplacement(scanner.regex, text, match, replacement);
        }
    }
    VStringA result;
    result.Append(text.CStr(), found.start);
    result += replace;
    result.Append(text.CStr() + found.end, text.GetLength() - found.end);
    // The next search starts behind the inserted text, so a replacement that contains the query is
    // not matched again: "a" to "aa" in "aab" gives "aaab", and the search goes on at 2.
    int32_t pos = found.start + replace.GetLength();
    // An empty match replaced by nothing leaves the text as it was and would be found again at
    // once, so one character is skipped. At the end of the text there is none, and |pos| goes one
    // past the length to say so.
    if (found.end == found.start && replace.GetLength() == 0)
        pos = pos >= result.GetLength() ? result.GetLength() + 1
                                        : pos + CharLength(result.CStr(), result.GetLength(), pos);
    bool searchNext = true;
    // Reached only from the step past the end just above. The search then starts over at 0 if
    // wrapping is on and there is text to search; otherwise there is no next match.
    if (pos > result.GetLength()) {
        if (!opts.wrapAround || result.GetLength() == 0 || found.start == 0)
            searchNext = false;
        else
            pos = 0;
    }
    // The search for the next match passes no |error|: the replacement has already succeeded, and
    // a failure here only means that |next| stays cleared.
    if (searchNext && next && !FVFindNext(result, query, &opts, pos, false, next, nullptr))
        ClearMatch(next);
    if (replaced)
        *replaced = found;
    if (newText)
        *newText = result;
    return true;
}

// Builds the replacement for one match from its template in a single pass from left to right. Text
// taken from groups goes straight to the output and is not read as template again, so a "$1"
// within the matched text stays as it is.
VStringA FVExpandReplacement(const VRegEx &regex, const VStringA &text, const VRegExMatch &match,
                             const VStringA &templ) {
    const char *t = templ.CStr();
    const int32_t n = templ.GetLength();
    VStringA out;
    int32_t i = 0;
    while (i < n) {
        const char c = t[i];
        if (c == '\\' && i + 1 < n) {
            const char d = t[i + 1];
            if (d == 'n' || d == 'r' || d == 't' || d == '\\') {
                out += d == 'n' ? '\n' : d == 'r' ? '\r' : d == 't' ? '\t' : '\\';
                i += 2;
                continue;
            }
            if (d >= '1' && d <= '9') {
                AppendGroup(&out, text, match, d - '0');
                i += 2;
                continue;
            }
            // Before any other character the backslash is ordinary text and does not protect what
            // follows: "\$1" gives a backslash and then group 1.
            out += c;
            ++i;
            continue;
        }
        if (c != '$' || i + 1 >= n) {
            out += c;
            ++i;
            continue;
        }
        const char d = t[i + 1];
        if (d == '$') {
            out += '$';
            i += 2;
        } else if (d == '&') {
            AppendGroup(&out, text, match, 0);
            i += 2;
        } else if (d == '`') {
            // Inserts the text before the match; the branch after it inserts the text behind the
            // match. Both take it from the original text, not from a result in progress.
            if (match.Start(0) > 0)
                out.Append(text.CStr(), match.Start(0));
            i += 2;
        } else if (d == '\'') {
            if (match.End(0) >= 0 && match.End(0) < text.GetLength())
                out.Append(text.CStr() + match.End(0), text.GetLength() - match.End(0));
            i += 2;
        } else if (d >= '0' && d <= '9') {
            // Two digits are read as one number only when such a group exists. With 13 groups
            // counted, including group 0, "$12" is group 12; with 3 it is group 1 followed by a
            // literal "2".
            if (i + 2 < n && t[i + 2] >= '0' && t[i + 2] <= '9' &&
                (d - '0') * 10 + (t[i + 2] - '0') < match.count) {
                AppendGroup(&out, text, match, (d - '0') * 10 + (t[i + 2] - '0'));
                i += 3;
            } else {
                AppendGroup(&out, text, match, d - '0');
                i += 2;
            }
        } else if (d == '{' || d == '<') {
            const char close = d == '{' ? '}' : '>';
            const void *found = memchr(t + i + 2, close, (size_t)(n - i - 2));
            const int32_t nameEnd = found ? (int32_t)((const char *)found - t) : -1;
            // Without a closing bracket, or with nothing between the brackets, the "$" is literal
            // and the rest is read on as ordinary template text.
            if (nameEnd < 0 || nameEnd == i + 2) {
                out += '$';
                ++i;
                continue;
            }
            VStringA name;
            name.SetString(t + i + 2, nameEnd - i - 2);
            bool digits = true;
            int32_t number = 0;
            for (int32_t k = i + 2; k < nameEnd; ++k) {
                if (t[k] < '0' || t[k] > '9') {
                    digits = false;
                    break;
                }
                // Digits past the bound are ignored, which keeps the number well inside 32 bits
                // however many are written. A name of digits only is a group number, so "${1}0"
                // puts a zero right after group 1.
                if (number < kMaxNumberedGroup)
                    number = number * 10 + (t[k] - '0');
            }
            if (digits)
                AppendGroup(&out, text, match, number);
            else
                out += match.NamedGroup(regex, text.CStr(), name.CStr());
            i = nameEnd + 1;
        } else {
            out += '$';
            ++i;
        }
    }
    return out;
}

// Writes the |count| stored matches along with |total|, which is passed separately because a
// search can find more than the array holds. A null array gives an empty list. If the writer
// failed, the result is an empty string, not half an object.
VStringA FVMatchesJson(const FVSearchMatch *matches, int32_t count, int32_t total) {
    VJsonWriter out;
    VJsonWriter::BeginObject(&out);
    VJsonWriter::FieldInt(&out, "total", total);
    VJsonWriter::FieldInt(&out, "count", count);
    VJsonWriter::Key(&out, "matches");
    VJsonWriter::BeginArray(&out);
    for (int32_t i = 0; matches && i < count; ++i) {
        const FVSearchMatch &m = matches[i];
        VJsonWriter::BeginObject(&out);
        VJsonWriter::FieldInt(&out, "start", m.start);
        VJsonWriter::FieldInt(&out, "end", m.end);
        VJsonWriter::FieldInt(&out, "line", m.line);
        VJsonWriter::FieldInt(&out, "column", m.column);
        VJsonWriter::FieldString(&out, "match", m.match.CStr());
        VJsonWriter::FieldString(&out, "preview", m.preview.CStr());
        VJsonWriter::EndObject(&out);
    }
    VJsonWriter::EndArray(&out);
    VJsonWriter::EndObject(&out);
    return out.failed ? VStringA() : out.text;
}

VStringA FVBookmarkLineOp(const VStringA &text, const int32_t *lines, int32_t lineCount, const char *op,
                          VStringA *extracted) {
    enum { kExtract, kRemoveMarked, kClearMarked, kUnknown } kind = kUnknown;
    if (!op || VAsciiEqualsNoCase(op, "extract_bookmarked") || VAsciiEqualsNoCase(op, "remove_unbookmarked"))
        kind = kExtract;
    else if (VAsciiEqualsNoCase(op, "remove_bookmarked"))
        kind = kRemoveMarked;
    else if (VAsciiEqualsNoCase(op, "clear_bookmarked_content"))
        kind = kClearMarked;

    const char *data = text.CStr();
    const int32_t length = text.GetLength();
    // One more than the number of line feeds: a text that ends in one has an empty last line, and
    // an empty text has one line.
    int32_t textLines = 1;
    for (const char *p = data; (p = (const char *)memchr(p, '\n', (size_t)(data + length - p))) != nullptr;
         ++p)
        ++textLines;
    // Indexed by line number from 1, hence the extra byte. The table lets |lines| come in any
    // order and with duplicates; numbers outside the text are passed over.
    uint8_t *marked = (uint8_t *)VMalloc((uint64_t)textLines + 1);
    if (!marked)
        return text;
    memset(marked, 0, (size_t)textLines + 1);
    for (int32_t i = 0; lines && i < lineCount; ++i)
        if (lines[i] >= 1 && lines[i] <= textLines)
            marked[lines[i]] = 1;

    VStringA result, picked;
    // The flags tell whether a line was already written. An empty string could not: the first line
    // kept may itself be empty and still needs a separator after it.
    bool firstResult = true, firstPicked = true;
    int32_t lineStart = 0;
    for (int32_t line = 1; line <= textLines; ++line) {
        const void *lf = memchr(data + lineStart, '\n', (size_t)(length - lineStart));
        int32_t lineEnd = lf ? (int32_t)((const char *)lf - data) : length;
        // A CR is left out only where an LF follows it; a CR at the end of the last line is
        // content. Lines are joined again with LF alone.
        int32_t contentEnd = lf && lineEnd > lineStart && data[lineEnd - 1] == '\r' ? lineEnd - 1 : lineEnd;
        const bool isMarked = marked[line] != 0;
        if (isMarked) {
            if (!firstPicked)
                picked += '\n';
            picked.Append(data + lineStart, contentEnd - lineStart);
            firstPicked = false;
        }
        // Clearing keeps every line, so that later line numbers stay the same; the marked ones are
        // written without their content below.
        bool keep = kind == kExtract ? isMarked : kind == kRemoveMarked ? !isMarked : kind == kClearMarked;
        if (keep) {
            if (!firstResult)
                result += '\n';
            if (!(kind == kClearMarked && isMarked))
                result.Append(data + lineStart, contentEnd - lineStart);
            firstResult = false;
        }
        // After the last line this is one past the length, but the loop has then done |textLines|
        // rounds and does not read from it.
        lineStart = lineEnd + 1;
    }
    VFree(marked);
    if (extracted)
        *extracted = picked;
    // An unknown operation changes nothing: its result may be stored as the document.
    return kind == kUnknown ? text : result;
}
