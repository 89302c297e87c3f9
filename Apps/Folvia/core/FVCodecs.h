// The editor's text codecs: Base64, URL and hexadecimal encodings, a hex dump and its reverse, HTML entities,
// Unicode escapes, and the JSON and XML re-indenters.
//
// Every function is pure and returns a new text. None reports a failure except the JSON ones: bad input stops
// a decoder and keeps what it produced; a result that would pass the string limit (or memory running out)
// gives back the input unchanged, or "" where the function documents it. Any thread may call.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VStringA.h"

// Base64, URL and hexadecimal.

// FVBase64Encode returns the Base64 text of the bytes of |bytes| with the standard alphabet and "=" padding;
// with |urlSafe| the alphabet ends in "-_" and no padding is written.
VStringA FVBase64Encode(const VStringA &bytes, bool urlSafe);

// FVBase64Decode returns the bytes of the Base64 |text|. TAB, LF, CR and space are skipped anywhere; "="
// ends the data; "+" and "-" both mean 62, "/" and "_" both 63; any other character ends the data. Only
// whole bytes are produced.
VStringA FVBase64Decode(const VStringA &text);

// FVUrlEncode returns |text| with every byte except A-Z, a-z, 0-9, "-", "_", "." and "~" written as "%" and
// two upper-case hexadecimal digits.
VStringA FVUrlEncode(const VStringA &text);

// FVUrlDecode returns |text| with "%" and two hexadecimal digits (either case) turned into that byte and "+"
// into a space; a "%" without two digits behind it is copied.
VStringA FVUrlDecode(const VStringA &text);

// FVHexEncode returns two hexadecimal digits per byte of |bytes| (|upper| or lower case), with |separator|
// (null or empty: none) between bytes.
VStringA FVHexEncode(const VStringA &bytes, bool upper, const char *separator);

// FVHexDecode returns the bytes written as pairs of hexadecimal digits (either case) in |text|. TAB, LF, CR,
// space, "-" and ":" are skipped anywhere, and so is "0x" or "0X"; any other character ends the data; an
// unpaired last digit is dropped.
VStringA FVHexDecode(const VStringA &text);

// Hex dumps.

// FVHexDump returns a dump of |length| bytes at |bytes|, lines joined by LF without a final one. Each line:
// the offset as "%08X" and two spaces; per column "XX " or three spaces after the data ended, one extra
// space after the middle column; then " |", the bytes with everything outside 32..126 shown as ".", and "|".
// |bytesPerLine| below 4 means 16, above 32 means 32. Null or empty data, or a dump past the string limit,
// gives "".
VStringA FVHexDump(const void *bytes, int32_t length, int32_t bytesPerLine);

// FVParseHexDump reads the bytes a dump shows back into |buffer| (emptied first): per line, the text before
// the first " |", without a leading 8-digit offset column, read as hexadecimal pairs (spaces and TABs
// skipped, the first other byte ends the line, an unpaired digit dropped). Returns true unless memory runs
// out or |buffer| is null.
bool FVParseHexDump(const VStringA &text, VBuffer *buffer);

// FVHexDumpParse returns the bytes FVParseHexDump reads from |text| as a text ("" when there are none).
VStringA FVHexDumpParse(const VStringA &text);

// HTML and Unicode escapes.

// FVHtmlEscape returns |text| with & < > " ' written as &amp; &lt; &gt; &quot; &#39;.
VStringA FVHtmlEscape(const VStringA &text);

// FVHtmlUnescape returns |text| with exactly &lt; &gt; &amp; &quot; &#39; &apos; (case-sensitive) turned
// into their characters; every other "&" is copied.
VStringA FVHtmlUnescape(const VStringA &text);

// FVUnicodeEscape returns |text| with code points below 128 copied and all others written as \uXXXX
// (lower-case hex; a surrogate pair above U+FFFF); an invalid UTF-8 byte becomes \ufffd.
VStringA FVUnicodeEscape(const VStringA &text);

// FVUnicodeUnescape returns |text| with \uXXXX and \UXXXX escapes turned into UTF-8. A high surrogate
// directly followed by an escaped low surrogate becomes their code point; a lone surrogate escape is
// consumed and writes nothing; everything else is copied.
VStringA FVUnicodeUnescape(const VStringA &text);

// JSON and XML.

// FVFormattedTextCap is the largest text the JSON and XML formatters build from an input of |inputLength|
// bytes: 64 MiB, or 16 times the input when that is larger, never past the string limit. Their output grows
// with the square of the nesting depth (one indent per level on every line), so a small deeply nested file
// could otherwise take gigabytes; a format past the cap is refused before anything is built.
int64_t FVFormattedTextCap(int64_t inputLength);

// FVJsonPrettyPrint re-indents the JSON |text| by a token scan, |indent| spaces per level (below 1 means 2,
// above 8 means 8), into |output|. It first checks the text with VJsonParse; on a syntax error it sets
// |error| (may be null) to "JSON syntax error (code N)" and returns false with |output| untouched. A result
// longer than FVFormattedTextCap is refused the same way, |error| saying "formatted text would be larger than
// ..." with the cap.
bool FVJsonPrettyPrint(const VStringA &text, int32_t indent, VStringA *output, VStringA *error);

// FVJsonFormat returns the output of FVJsonPrettyPrint, or |text| unchanged when that fails (|error| set as
// there).
VStringA FVJsonFormat(const VStringA &text, int32_t indent, VStringA *error);

// FVJsonMinify returns the JSON |text| without whitespace outside strings; on a syntax error it sets |error|
// as FVJsonPrettyPrint does and returns the text unchanged.
VStringA FVJsonMinify(const VStringA &text, VStringA *error);

// FVXmlFormat returns the XML |text| re-indented with |indent| spaces per level (below 1 means 2): each tag
// and each trimmed text on its own line, an element holding only a one-line text kept on one line. An empty
// text returns unchanged; so does a result longer than FVFormattedTextCap, with |error| (may be null) set to
// "formatted text would be larger than ..." with the cap.
VStringA FVXmlFormat(const VStringA &text, int32_t indent, VStringA *error);
