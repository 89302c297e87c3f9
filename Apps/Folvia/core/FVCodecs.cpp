// The text codecs and re-indenters. Decoders are single forward scans that stop at the first byte they do
// not accept; encoders size their output up front where it can grow past the string limit.
#include "Apps/Folvia/core/FVCodecs.h"

#include <cstring>

#include "Apps/Folvia/core/FVHtmlEscape.h"
#include "Apps/Folvia/core/FVLineTools.h"
#include "Apps/Folvia/core/FVTextAppender.h"
#include "velora/VClasses/Base/VHexDigit.h"
#include "velora/VClasses/Base/VJson.h"
#include "velora/VClasses/Base/VPrintf.h"
#include "velora/VClasses/Base/VUtf8.h"
#include "velora/VClasses/Base/VUrlCheck.h"

namespace {

// kDefaultBytesPerLine and kMinBytesPerLine/kMaxBytesPerLine bound the hex dump's line width.
constexpr int32_t kDefaultBytesPerLine = 16;
// A requested width below this becomes the default 16, not 4, while one above the maximum is cut
// to the maximum.
constexpr int32_t kMinBytesPerLine = 4;
constexpr int32_t kMaxBytesPerLine = 32;
// kHexDumpOffsetWidth is the offset column of a dump: eight hex digits.
constexpr int kHexDumpOffsetWidth = 8;
// kDefaultJsonIndent and kMaxJsonIndent bound the JSON indent; the XML indent has only a default.
constexpr int32_t kDefaultJsonIndent = 2;
constexpr int32_t kMaxJsonIndent = 8;
constexpr int32_t kDefaultXmlIndent = 2;
// kFormatCapFloor and kFormatCapPerInputByte make the formatters' output cap (FVFormattedTextCap).
constexpr int64_t kFormatCapFloor = 64ll * 1024 * 1024;
constexpr int64_t kFormatCapPerInputByte = 16;
constexpr int64_t kMiB = 1024 * 1024;

const char kLowerHex[] = "0123456789abcdef";
const char kUpperHex[] = "0123456789ABCDEF";

// These four bytes are the whitespace JSON allows between tokens. The JSON layouts drop exactly
// these, and only outside strings.
bool IsJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
// Wider than IsJsonSpace: 9 to 13 also takes in vertical tab and form feed. LayoutXml trims text
// runs with it.
bool IsTrimSpace(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

// Accepts the standard and the URL-safe alphabet at once, so a decoder needs no flag and mixed
// input works. Everything else gives -1, including the '=' padding and whitespace, so the caller
// has to skip whitespace before asking.
int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || c == '-')
        return 62;
    if (c == '/' || c == '_')
        return 63;
    return -1;
}

// ReadHex4 reads four hex digits at |p| (|available| bytes there) into |*value|.
bool ReadHex4(const char *p, int available, uint32_t *value) {
    // Checking the count first lets callers pass whatever remains of the text, even a negative
    // number. On any failure the caller's value stays untouched.
    if (available < 4)
        return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        int digit = VHexDigitValue((unsigned char)p[i]);
        if (digit < 0)
            return false;
        // Each digit shifts the earlier ones up by four bits: "00e9" goes 0, 0, 14, then 14 * 16 +
        // 9 = 233.
        v = v * 16 + (uint32_t)digit;
    }
    *value = v;
    return true;
}

// Tests only the backslash, the letter and that six bytes are there; the digits are left to
// ReadHex4. An upper-case U also takes four digits here, not eight.
bool IsUnicodeEscapeAt(const char *p, int available) {
    return available >= 6 && p[0] == '\\' && (p[1] == 'u' || p[1] == 'U');
}

// ParseHexDumpLine appends the bytes of one dump line to |out|.
void ParseHexDumpLine(const VStringA &line, FVTextAppender *out) {
    const char *p = line.CStr();
    int length = line.GetLength();
    // The first " |" starts the character column FVHexDump writes. It must be cut off, since
    // characters such as "AB" there would otherwise read as hex digits.
    const char *bar = strstr(p, " |");
    if (bar && bar - p < length)
        length = (int)(bar - p);
    int i = 0;
    // Eight hex digits followed by a space count as the offset column and are skipped with that
    // space. A line without an offset, such as "48 65 6C", has a space among its first eight bytes
    // and is read from its start.
    if (length > kHexDumpOffsetWidth && p[kHexDumpOffsetWidth] == ' ') {
        bool offset = true;
        for (int k = 0; k < kHexDumpOffsetWidth; ++k)
            offset = offset && VHexDigitValue((unsigned char)p[k]) >= 0;
        if (offset)
            i = kHexDumpOffsetWidth + 1;
    }
    // The pending high digit survives blanks, so "4 8" gives the byte 0x48. It is local to the
    // line: an odd digit at the end is dropped and never pairs with the next line's first digit.
    int high = -1;
    for (; i < length; ++i) {
        char c = p[i];
        if (c == ' ' || c == '\t')
            continue;
        int digit = VHexDigitValue((unsigned char)c);
        // A foreign byte ends this line only; the caller goes on with the next one.
        if (digit < 0)
            break;
        if (high < 0) {
            high = digit;
            continue;
        }
        out->Add((char)(high * 16 + digit));
        high = -1;
    }
}

// WriteIndent writes an LF and |depth| x |indent| spaces.
template <typename Out> void NewLine(Out *out, int64_t depth, int64_t indent) {
    out->Add('\n');
    // Both factors are 64-bit because depth is limited only by the input length; an int product
    // could overflow before the counter had a chance to refuse it.
    out->AddRepeated(' ', depth * indent);
}

// CheckJson runs the reader over |text| and fills |error| when it refuses it.
bool CheckJson(const VStringA &text, VStringA *error) {
    // The parsed tree is only a check and is thrown away. The layouts work on the original bytes,
    // so number spelling and key order stay as typed. The value is freed whether or not the parse
    // succeeded.
    VJsonValue value;
    int code = VJsonParse(&value, text.CStr());
    VJsonFree(&value);
    if (code == kJsonOk)
        return true;
    if (error)
        error->Format("JSON syntax error (code %d)", code);
    return false;
}

// MeasureWithinCap runs |layout| over a counter limited to the cap for |inputLength| input bytes. False, with
// |error| (may be null) saying so, when the text would pass the cap; the counter stops adding at the cap, so
// the measure is cheap whatever the depth.
template <typename Layout> bool MeasureWithinCap(int64_t inputLength, Layout layout, int64_t *outLength,
                                                 VStringA *error) {
    FVTextCounter measure;
    measure.limit = FVFormattedTextCap(inputLength);
    // The caller's layout runs here on a counter and later on an appender. Both runs must make the
    // same Add calls, or the measured length would not match the text that is built.
    layout(&measure);
    if (measure.ok) {
        *outLength = measure.length;
        return true;
    }
    if (error) {
        // The floor and the larger round caps read well in MiB. A cap derived from the input need
        // not be whole: 4194305 input bytes give 67108880, which is reported in bytes.
        if (measure.limit % kMiB == 0)
            error->Format("formatted text would be larger than %lld MiB", (long long)(measure.limit / kMiB));
        else
            error->Format("formatted text would be larger than %lld bytes", (long long)measure.limit);
    }
    return false;
}

// FailOutOfMemory reports a formatted text that fit the cap but could not be held; always false.
bool FailOutOfMemory(VStringA *error) {
    if (error)
        *error = "not enough memory for the formatted text";
    return false;
}

// CopyJsonString copies the string starting with the quote at |*i| (a backslash takes the byte after it
// along) and leaves |*i| behind the closing quote.
template <typename Out> void CopyJsonString(const char *p, int length, int *i, Out *out) {
    int start = *i;
    int k = start + 1;
    // Stepping two bytes at a backslash keeps an escaped quote from ending the string. For the six
    // bytes "a\"b" the index goes 1, 2, 4, 5 and stops at the last quote.
    while (k < length && p[k] != '"')
        k += p[k] == '\\' ? 2 : 1;
    // A backslash as the last byte steps one past the end, so the index is pulled back before it
    // is used.
    if (k > length)
        k = length;
    int end = k < length ? k + 1 : length;
    out->Add(p + start, end - start);
    *i = end;
}

} // namespace

// Encodes with padding first; the URL-safe form is then made in the same buffer by dropping the
// padding and swapping two characters. Input that is too long, or a failed allocation, gives the
// input back unencoded, so a caller can't tell failure from the result alone.
VStringA FVBase64Encode(const VStringA &bytes, bool urlSafe) {
    int length = bytes.GetLength();
    if (length == 0 || length > kVBase64MaxInput)
        return length == 0 ? VStringA() : bytes;
    VStringA out;
    // Every started group of three bytes takes four characters: 5 bytes give 4 * (7 / 3) = 8.
    int encoded = 4 * ((length + 2) / 3);
    char *buffer = out.GetBufferSetLength(encoded);
    if (!buffer)
        return bytes;
    VBase64EncodeScalar((const uint8_t *)bytes.CStr(), buffer, length);
    if (!urlSafe)
        return out;
    int kept = encoded;
    // Padding is at most two characters and only at the end. One input byte encodes to four
    // characters, of which two are kept.
    while (kept > 0 && buffer[kept - 1] == '=')
        --kept;
    for (int i = 0; i < kept; ++i) {
        if (buffer[i] == '+')
            buffer[i] = '-';
        else if (buffer[i] == '/')
            buffer[i] = '_';
    }
    out.ReleaseBuffer(kept);
    return out;
}

// Collects six bits per character and writes a byte whenever eight are there. Whitespace is
// skipped; padding or any other foreign character ends the scan, and what was decoded so far is
// the answer. Leftover bits are dropped.
VStringA FVBase64Decode(const VStringA &text) {
    const char *p = text.CStr();
    int length = text.GetLength();
    VStringA out;
    // An upper bound for any length, with room for an incomplete last group: 7 characters reserve
    // 6 bytes and can fill at most 5. The real length is set at the end.
    char *buffer = out.GetBufferSetLength(length / 4 * 3 + 3);
    if (!buffer)
        return VStringA();
    int written = 0;
    uint32_t bits = 0;
    int bitCount = 0;
    for (int i = 0; i < length; ++i) {
        char c = p[i];
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ')
            continue;
        int value = Base64Value((unsigned char)c);
        if (value < 0)
            break;
        // For "TWFu", T (19) and W (22) make 1238 in 12 bits. Shifting right by 4 gives 77, which
        // is 'M', and the low four bits, 6, wait for the next character.
        bits = (bits << 6) | (uint32_t)value;
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            buffer[written++] = (char)(bits >> bitCount);
            // Clearing the bits already written keeps the accumulator small, so the shift by six
            // never loses pending bits however long the text is.
            bits &= (1u << bitCount) - 1;
        }
    }
    out.ReleaseBuffer(written);
    if (written == 0)
        return VStringA();
    return out;
}

VStringA FVUrlEncode(const VStringA &text) {
    return VPercentEncode(text);
}

// A malformed escape is no error: a '%' without two hex digits behind it is copied as it stands,
// so "100%" survives. If the output can't be built, the input comes back.
VStringA FVUrlDecode(const VStringA &text) {
    const char *p = text.CStr();
    int length = text.GetLength();
    FVTextAppender out;
    for (int i = 0; i < length; ++i) {
        char c = p[i];
        if (c == '+') {
            out.Add(' ');
            continue;
        }
        if (c == '%' && i + 2 < length && VHexDigitValue((unsigned char)p[i + 1]) >= 0 &&
            VHexDigitValue((unsigned char)p[i + 2]) >= 0) {
            out.Add((char)(VHexDigitValue((unsigned char)p[i + 1]) * 16 +
                           VHexDigitValue((unsigned char)p[i + 2])));
            // The loop's own increment takes the third byte of the escape.
            i += 2;
            continue;
        }
        out.Add(c);
    }
    return out.ok ? out.text : text;
}

// A null separator means none. The separator stands between bytes only, neither before the first
// nor after the last. Output that would be too long, or a failed allocation, returns the input
// unencoded.
VStringA FVHexEncode(const VStringA &bytes, bool upper, const char *separator) {
    int length = bytes.GetLength();
    if (length == 0)
        return VStringA();
    const char *sep = separator ? separator : "";
    int64_t sepLength = (int64_t)strlen(sep);
    // Computed in 64 bits, because a long separator times a long input can pass the int range
    // before the limit is checked. Three bytes with ":" need 6 + 2 = 8.
    int64_t total = (int64_t)length * 2 + (int64_t)(length - 1) * sepLength;
    if (total > kVStringAMaxLength)
        return bytes;
    VStringA out;
    char *buffer = out.GetBufferSetLength((int)total);
    if (!buffer)
        return bytes;
    const char *digits = upper ? kUpperHex : kLowerHex;
    const unsigned char *p = (const unsigned char *)bytes.CStr();
    char *w = buffer;
    for (int i = 0; i < length; ++i) {
        if (i > 0 && sepLength > 0) {
            memcpy(w, sep, (size_t)sepLength);
            w += sepLength;
        }
        *w++ = digits[p[i] >> 4];
        *w++ = digits[p[i] & 15];
    }
    return out;
}

// Reads pairs of digits and ignores the usual separators and 0x prefixes. The first other byte
// ends the scan and the bytes before it are returned. Separators don't complete a pair: "4-8" is
// the single byte 0x48, and an odd last digit is dropped.
VStringA FVHexDecode(const VStringA &text) {
    const char *p = text.CStr();
    int length = text.GetLength();
    FVTextAppender out;
    int high = -1;
    for (int i = 0; i < length; ++i) {
        char c = p[i];
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '-' || c == ':')
            continue;
        // This test must come before the digit test, or the 0 of "0x48" would be taken as a high
        // digit and the x would end the scan.
        if (c == '0' && i + 1 < length && (p[i + 1] == 'x' || p[i + 1] == 'X')) {
            ++i;
            continue;
        }
        int digit = VHexDigitValue((unsigned char)c);
        if (digit < 0)
            break;
        if (high < 0) {
            high = digit;
            continue;
        }
        out.Add((char)(high * 16 + digit));
        high = -1;
    }
    return out.ok ? out.text : VStringA();
}

VStringA FVHexDump(const void *bytes, int32_t length, int32_t bytesPerLine) {
    if (!bytes || length <= 0)
        return VStringA();
    if (bytesPerLine < kMinBytesPerLine)
        bytesPerLine = kDefaultBytesPerLine;
    if (bytesPerLine > kMaxBytesPerLine)
        bytesPerLine = kMaxBytesPerLine;
    // Every line but the character column has a fixed width; the character column holds the line's bytes.
    int64_t lines = ((int64_t)length + bytesPerLine - 1) / bytesPerLine;
    // The parts are the offset, two spaces, three characters per column, the gap in the middle, "
    // |" and the closing bar: 62 at 16 bytes a line. Any change to the loop below must be repeated
    // here. For 20 bytes the total is 2 * 62 + 20 + 1 = 145.
    int64_t fixedWidth = kHexDumpOffsetWidth + 2 + 3 * bytesPerLine + 1 + 2 + 1;
    int64_t total = lines * fixedWidth + length + (lines - 1);
    if (total > kVStringAMaxLength)
        return VStringA();
    VStringA out;
    if (!out.Reserve((int)total))
        return VStringA();
    const unsigned char *p = (const unsigned char *)bytes;
    char *buffer = out.GetBufferSetLength((int)total);
    char *w = buffer;
    for (int64_t offset = 0; offset < length; offset += bytesPerLine) {
        if (offset > 0)
            *w++ = '\n';
        // The size includes the terminating NUL, which the next space overwrites. The offset stays
        // below 2^31, so eight digits are enough.
        w += VSnprintf(w, kHexDumpOffsetWidth + 1, "%08X", (unsigned)offset);
        *w++ = ' ';
        *w++ = ' ';
        int64_t count = length - offset < bytesPerLine ? length - offset : bytesPerLine;
        // A short last line still walks all columns and writes blanks for the absent bytes, so its
        // character column lines up with the lines above.
        for (int column = 0; column < bytesPerLine; ++column) {
            if (column < count) {
                *w++ = kUpperHex[p[offset + column] >> 4];
                *w++ = kUpperHex[p[offset + column] & 15];
            } else {
                *w++ = ' ';
                *w++ = ' ';
            }
            *w++ = ' ';
            // Minimum width 4 makes the half at least 2, so the gap occurs exactly once in each
            // line, as the fixed width assumes.
            if (column + 1 == bytesPerLine / 2)
                *w++ = ' ';
        }
        *w++ = ' ';
        *w++ = '|';
        for (int64_t k = 0; k < count; ++k) {
            unsigned char c = p[offset + k];
            *w++ = (c >= 32 && c <= 126) ? (char)c : '.';
        }
        *w++ = '|';
    }
    out.ReleaseBuffer((int)(w - buffer));
    return out;
}

bool FVParseHexDump(const VStringA &text, VBuffer *buffer) {
    if (!buffer)
        return false;
    // Emptied first, so a failure while reading leaves no old bytes behind. A text without any hex
    // bytes is a success with an empty buffer.
    buffer->Release();
    FVLineList list;
    if (!FVSplitIntoLines(text, &list))
        return false;
    FVTextAppender out;
    for (int32_t i = 0; i < list.count; ++i)
        ParseHexDumpLine(list.lines[i], &out);
    if (!out.ok)
        return false;
    if (out.text.IsEmpty())
        return true;
    *buffer = VBuffer(out.text.CStr(), out.text.GetLength());
    // Comparing sizes catches a copy that could not be allocated.
    return buffer->GetSize() == out.text.GetLength();
}

// Folds failure and an empty dump into the same empty string; FVParseHexDump tells them apart.
VStringA FVHexDumpParse(const VStringA &text) {
    VBuffer bytes;
    if (!FVParseHexDump(text, &bytes) || bytes.GetSize() == 0)
        return VStringA();
    return VStringA((const char *)bytes.Data(), bytes.GetSize());
}

VStringA FVHtmlEscape(const VStringA &text) {
    VStringA out;
    if (!FVAppendHtmlEscaped(out, text.CStr(), text.GetLength(), true))
        return text;
    return out;
}

// Knows only the six spellings in the table, compared with case; other entities stay as they are.
// Replaced bytes are not scanned again, so "&amp;lt;" becomes "&lt;" and not "<".
VStringA FVHtmlUnescape(const VStringA &text) {
    static const struct {
        const char *entity;
        char byte;
    } kEntities[] = {{"&lt;", '<'},   {"&gt;", '>'},   {"&amp;", '&'},
                     {"&quot;", '"'}, {"&#39;", '\''}, {"&apos;", '\''}};
    const char *p = text.CStr();
    int length = text.GetLength();
    FVTextAppender out;
    for (int i = 0; i < length; ++i) {
        if (p[i] != '&') {
            out.Add(p[i]);
            continue;
        }
        bool replaced = false;
        for (const auto &entry : kEntities) {
            int n = (int)strlen(entry.entity);
            if (length - i >= n && memcmp(p + i, entry.entity, (size_t)n) == 0) {
                out.Add(entry.byte);
                i += n - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out.Add('&');
    }
    return out.ok ? out.text : text;
}

VStringA FVUnicodeEscape(const VStringA &text) {
    const char *p = text.CStr();
    int length = text.GetLength();
    FVTextAppender out;
    for (int i = 0; i < length;) {
        uint32_t code = 0;
        int used = VUtf8Decode(p + i, length - i, &code);
        i += used;
        if (code < 0x80) {
            out.Add((char)code);
            continue;
        }
        char escape[16];
        int n;
        if (code > 0xFFFF) {
            n = VSnprintf(escape, sizeof escape, "\\u%04x\\u%04x",
                          static_cast<unsigned>(VUtf16HighSurrogate(code)),
                          static_cast<unsigned>(VUtf16LowSurrogate(code)));
        } else {
            n = VSnprintf(escape, sizeof escape, "\\u%04x", code);
        }
        out.Add(escape, n);
    }
    return out.ok ? out.text : text;
}

// Anything that is not a complete escape is copied byte by byte. A surrogate pair is joined into
// one character, while a surrogate without its partner is dropped, as it has no valid UTF-8 form.
VStringA FVUnicodeUnescape(const VStringA &text) {
    const char *p = text.CStr();
    int length = text.GetLength();
    FVTextAppender out;
    for (int i = 0; i < length;) {
        uint32_t code = 0;
        if (!IsUnicodeEscapeAt(p + i, length - i) || !ReadHex4(p + i + 2, length - i - 2, &code)) {
            out.Add(p[i]);
            ++i;
            continue;
        }
        i += 6;
        if (VUtf16IsHighSurrogate(code)) {
            uint32_t low = 0;
            if (IsUnicodeEscapeAt(p + i, length - i) && ReadHex4(p + i + 2, length - i - 2, &low) &&
                VUtf16IsLowSurrogate(low)) {
                i += 6;
                code = VUtf16CombineSurrogates(code, low);
            } else {
                continue;
            }
        } else if (VUtf16IsLowSurrogate(code)) {
            continue;
        }
        char utf8[4];
        out.Add(utf8, VUtf8Encode(code, utf8));
    }
    return out.ok ? out.text : text;
}

int64_t FVFormattedTextCap(int64_t inputLength) {
    int64_t cap = kFormatCapFloor;
    // Up to 4 MiB of input the 64 MiB floor holds; above that the cap is 16 times the input, held
    // to the string limit. Both comparisons divide the limit instead of multiplying the length, so
    // they can't overflow.
    if (inputLength > cap / kFormatCapPerInputByte)
        cap = inputLength > kVStringAMaxLength / kFormatCapPerInputByte ? kVStringAMaxLength
                                                                        : inputLength * kFormatCapPerInputByte;
    return cap;
}

// LayoutJson writes the re-indented JSON of the |length| bytes at |p| into |out| (an appender or a counter).
template <typename Out> void LayoutJson(const char *p, int length, int32_t indent, Out *out) {
    // Callers check the syntax first, so this only follows brackets, commas and colons. Strings
    // are copied whole before these are looked at, which keeps a brace or comma inside a string
    // from changing the layout. Old whitespace is dropped.
    int64_t depth = 0;
    for (int i = 0; i < length && out->ok;) {
        char c = p[i];
        if (c == '"') {
            CopyJsonString(p, length, &i, out);
            continue;
        }
        ++i;
        if (IsJsonSpace(c))
            continue;
        if (c == '{' || c == '[') {
            out->Add(c);
            // Looking past whitespace for the closing bracket keeps empty containers on one line:
            // "{ }" becomes "{}" and the depth doesn't change.
            int next = i;
            while (next < length && IsJsonSpace(p[next]))
                ++next;
            char close = c == '{' ? '}' : ']';
            if (next < length && p[next] == close) {
                out->Add(close);
                i = next + 1;
                continue;
            }
            ++depth;
            NewLine(out, depth, indent);
        } else if (c == '}' || c == ']') {
            // The depth drops before the new line, so the closing bracket lines up with the line
            // that opened it. With indent 2, the 2 in {"a":[1,2]} stands at four spaces and its ]
            // at two.
            if (depth > 0)
                --depth;
            NewLine(out, depth, indent);
            out->Add(c);
        } else if (c == ',') {
            out->Add(c);
            NewLine(out, depth, indent);
        } else if (c == ':') {
            out->Add(": ", 2);
        } else {
            out->Add(c);
        }
    }
}

// Checks, measures, then builds. The output is written only on success, and either pointer may be
// null. An indent below 1 means the default, a large one is cut to 8.
bool FVJsonPrettyPrint(const VStringA &text, int32_t indent, VStringA *output, VStringA *error) {
    if (!CheckJson(text, error))
        return false;
    if (indent < 1)
        indent = kDefaultJsonIndent;
    if (indent > kMaxJsonIndent)
        indent = kMaxJsonIndent;
    const char *p = text.CStr();
    // The reader checked the text up to its first NUL; nothing behind that is copied.
    int length = (int)strlen(p);
    // Deep nesting makes the indentation grow with the square of the depth: measure before building.
    int64_t measured = 0;
    if (!MeasureWithinCap(
            length, [&](FVTextCounter *measure) { LayoutJson(p, length, indent, measure); }, &measured, error))
        return false;
    FVTextAppender out;
    // Reserving the measured length up front lets a lack of memory show before the layout starts;
    // a false flag makes the layout loop stop at once.
    out.ok = measured == 0 || out.text.Reserve((int)measured);
    LayoutJson(p, length, indent, &out);
    if (!out.ok)
        return FailOutOfMemory(error);
    if (output)
        *output = out.text;
    return true;
}

VStringA FVJsonFormat(const VStringA &text, int32_t indent, VStringA *error) {
    VStringA out;
    if (!FVJsonPrettyPrint(text, indent, &out, error))
        return text;
    return out;
}

// Copies strings whole and drops whitespace elsewhere. The input comes back on a syntax error or
// when the output can't be built; only the syntax error fills the message.
VStringA FVJsonMinify(const VStringA &text, VStringA *error) {
    if (!CheckJson(text, error))
        return text;
    const char *p = text.CStr();
    int length = (int)strlen(p);
    FVTextAppender out;
    for (int i = 0; i < length;) {
        if (p[i] == '"') {
            CopyJsonString(p, length, &i, &out);
            continue;
        }
        if (!IsJsonSpace(p[i]))
            out.Add(p[i]);
        ++i;
    }
    return out.ok ? out.text : text;
}

// LayoutXml writes the re-indented XML of the |length| bytes at |p| into |out| (an appender or a counter).
template <typename Out> void LayoutXml(const char *p, int length, int32_t indent, Out *out) {
    int64_t depth = 0;
    bool first = true;
    // The line break goes before each item except the first, so the result neither starts nor ends
    // with an added LF.
    auto startItem = [&]() {
        if (!first)
            out->Add('\n');
        first = false;
        out->AddRepeated(' ', depth * indent);
    };
    // Returning the length when nothing is found lets an unclosed tag or a last text run extend to
    // the end without a special case.
    auto findFrom = [&](int from, char c) {
        const char *found = (const char *)memchr(p + from, c, (size_t)(length - from));
        return found ? (int)(found - p) : length;
    };
    // Trimmed gives the bounds of [begin, end) without surrounding whitespace.
    auto trimmed = [&](int *begin, int *end) {
        while (*begin < *end && IsTrimSpace(p[*begin]))
            ++*begin;
        while (*end > *begin && IsTrimSpace(p[*end - 1]))
            --*end;
    };
    int i = 0;
    while (i < length && out->ok) {
        char c = p[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        if (c != '<') {
            int next = findFrom(i, '<');
            int begin = i, end = next;
            trimmed(&begin, &end);
            // A run of form feeds, say, passes the whitespace skip above but trims to nothing, and
            // must not produce an empty line. Line breaks inside a text are kept.
            if (end > begin) {
                startItem();
                out->Add(p + begin, end - begin);
            }
            i = next;
            continue;
        }
        int close = findFrom(i, '>');
        int tagEnd = close < length ? close + 1 : length;
        int tagLength = tagEnd - i;
        bool closing = tagLength > 2 && p[i + 1] == '/';
        bool declaration = tagLength >= 3 && (p[i + 1] == '?' || p[i + 1] == '!');
        bool selfClosing = tagLength > 2 && p[tagEnd - 2] == '/';
        // Done before the item starts, so the closing tag gets its opener's indent. The test keeps
        // surplus closing tags from making the depth negative.
        if (closing && depth > 0)
            --depth;
        startItem();
        out->Add(p + i, tagLength);
        i = tagEnd;
        if (closing || declaration || selfClosing)
            continue;
        // An element that holds only a one-line text stays on one line with its closing tag.
        int next = findFrom(i, '<');
        // With indent 2, <a><b>x</b></a> puts <b>x</b> on one line at two spaces between <a> and
        // </a>. The closing tag is consumed here, so the depth must stay as it is. An element
        // without text falls through and gets its closing tag on a new line.
        if (next + 1 < length && p[next + 1] == '/') {
            int begin = i, end = next;
            trimmed(&begin, &end);
            if (end > begin && !memchr(p + begin, '\n', (size_t)(end - begin))) {
                int closeEnd = findFrom(next, '>');
                int closeTagEnd = closeEnd < length ? closeEnd + 1 : length;
                out->Add(p + begin, end - begin);
                out->Add(p + next, closeTagEnd - next);
                i = closeTagEnd;
                continue;
            }
        }
        ++depth;
    }
}

// There is no syntax check: markup is laid out as found, and an error is reported only for size or
// memory. In both cases the input comes back. The indent has no upper limit of its own; the output
// cap stops an extreme one.
VStringA FVXmlFormat(const VStringA &text, int32_t indent, VStringA *error) {
    if (text.IsEmpty())
        return text;
    if (indent < 1)
        indent = kDefaultXmlIndent;
    // Deep nesting makes the indentation grow with the square of the depth: measure before building.
    int64_t measured = 0;
    const int length = text.GetLength();
    if (!MeasureWithinCap(
            length, [&](FVTextCounter *measure) { LayoutXml(text.CStr(), length, indent, measure); }, &measured,
            error))
        return text;
    FVTextAppender out;
    // A text of nothing but whitespace measures 0; it needs no reserve and formats to the empty
    // string.
    out.ok = measured == 0 || out.text.Reserve((int)measured);
    LayoutXml(text.CStr(), length, indent, &out);
    if (!out.ok) {
        FailOutOfMemory(error);
        return text;
    }
    return out.text;
}
