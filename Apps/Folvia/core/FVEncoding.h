// Text encodings of documents: names, detection, decoding to UTF-8 and encoding back.
//
// Documents are held in memory as UTF-8 with LF line ends. This file turns file bytes into that form and back
// in the eight encodings the editor supports, guesses the encoding of raw bytes (byte-order marks, a UTF-16
// heuristic, UTF-8 validity and a scored trial of the three legacy CJK code pages), and tells binary files
// from text for find and replace in files. Every function is pure: no state, no lock.
#pragma once

#include <cstdint>

#include "Apps/Folvia/core/FVEol.h"
#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VStringA.h"

// FVEncoding names an encoding; -1 means "detect" wherever an encoding is given.
using FVEncoding = int32_t;
constexpr FVEncoding kFVEncodingDetect = -1;
constexpr FVEncoding kFVEncodingUtf8 = 0;    // UTF-8 without byte-order mark
constexpr FVEncoding kFVEncodingUtf8Bom = 1; // UTF-8 written with EF BB BF
constexpr FVEncoding kFVEncodingUtf16Le = 2; // written with the mark FF FE
constexpr FVEncoding kFVEncodingUtf16Be = 3; // written with the mark FE FF
constexpr FVEncoding kFVEncodingGbk = 4;     // decoded and encoded as GB18030
constexpr FVEncoding kFVEncodingBig5 = 5;
constexpr FVEncoding kFVEncodingShiftJis = 6;
constexpr FVEncoding kFVEncodingLatin1 = 7; // ISO-8859-1, one byte per code point
// kFVEncodingCount is how many encodings there are: the ids 0 to 7.
constexpr int32_t kFVEncodingCount = 8;

// Names and lists.

// FVEncodingName returns the canonical name of |encoding| ("UTF-8", "UTF-8-BOM", "UTF-16LE", "UTF-16BE",
// "GBK", "Big5", "Shift-JIS", "ISO-8859-1"); "UTF-8" for any id outside 1..7.
const char *FVEncodingName(FVEncoding encoding);

// FVEncodingFromName returns the encoding a name or alias stands for (whole name, ASCII case folded), or -1
// for "AUTO" and for a null, empty or unknown name.
FVEncoding FVEncodingFromName(const char *name);

// FVEncodingsJson returns the constant JSON list of the eight encodings as {"id","name"} objects for the
// page.
VStringA FVEncodingsJson();

// Detection.

// FVDetectEncoding guesses the encoding of the |length| bytes at |bytes|. |bom| (may be null) is set to
// whether a byte-order mark decided it. No bytes give UTF-8.
FVEncoding FVDetectEncoding(const uint8_t *bytes, int32_t length, bool *bom);

// FVScoreCjkDecoding scores how much the |count| UTF-16 units at |units| look like real text decoded from a
// CJK code page (ideographs, kana with |kanaBonus|, punctuation and ASCII count for, U+FFFD and U+0000
// against); -100000 for no units.
int32_t FVScoreCjkDecoding(const char16_t *units, int32_t count, bool kanaBonus);

// FVLooksBinary returns true when the |length| bytes at |bytes| look like non-text data: within the first
// 4096 bytes a zero byte that is not explained by UTF-16, or control bytes making up more than a tenth. A
// UTF-16 byte-order mark, and no bytes, give false.
bool FVLooksBinary(const uint8_t *bytes, int32_t length);

// FVIsBinaryDocument returns true when the |length| bytes at |bytes| cannot be edited as text without loss:
// FVLooksBinary says so, or a zero byte occurs anywhere (past the window that check looks at too), unless the
// bytes begin with a UTF-16 mark or their zeros sit as those of UTF-16 text without a mark do (an even
// length, all zeros on one side of their units, at least a quarter of the bytes). Decoding turns every
// U+0000 into a space, so saving such a file as text would rewrite bytes the user never touched.
bool FVIsBinaryDocument(const uint8_t *bytes, int32_t length);

// Decoding.

// FVDecodeText decodes the |length| bytes at |bytes| to UTF-8 in |encoding|, or in the detected encoding when
// it is -1. Detection always runs, so |bom| (may be null) reports a mark even when an encoding is given;
// |used| (may be null) receives the encoding used. An allocation failure gives the empty string.
VStringA FVDecodeText(const uint8_t *bytes, int32_t length, FVEncoding encoding, FVEncoding *used, bool *bom);

// FVDecodeText (this form) stores the decoded text in |out| and returns false only for a null |out| or a
// failed allocation; otherwise as above.
bool FVDecodeText(VStringA *out, const uint8_t *bytes, int32_t length, FVEncoding encoding, FVEncoding *used,
                  bool *bom);

// FVDecodeWithEncoding decodes the |length| bytes at |bytes| in |encoding| (-1: detected first) into |out|,
// which is emptied first. Invalid input becomes U+FFFD and U+0000 becomes a space, so the result is valid
// UTF-8 without NUL bytes. Returns false only for a null |out| or a failed allocation; no bytes give true and
// an empty text.
bool FVDecodeWithEncoding(const uint8_t *bytes, int32_t length, FVEncoding encoding, VStringA *out);

// FVUtf16ToUtf8 converts |count| UTF-16 units: surrogate pairs are combined, unpaired surrogates become
// U+FFFD and U+0000 becomes a space. An allocation failure gives the empty string.
VStringA FVUtf16ToUtf8(const char16_t *units, int32_t count);

// FVUtf8ToUtf16 converts |text| into at most |capacity| units at |out| (invalid bytes become U+FFFD; a
// surrogate pair is not split across the end) and returns the number of units written; 0 for a null output, a
// capacity below 1 or an empty text.
int32_t FVUtf8ToUtf16(const VStringA &text, char16_t *out, int32_t capacity);

// Encoding.

// FVEncodeTextInto converts the line ends of |text| to |eol| and encodes it in |encoding| into |out| (emptied
// first). UTF-8-BOM and UTF-16 always begin with their mark; characters a code page or Latin-1 lacks become
// "?". Returns false for a null |out| or a failed allocation.
bool FVEncodeTextInto(const VStringA &text, FVEncoding encoding, FVEol eol, VBuffer *out);

// FVEncodeTextInto (this form) writes UTF-16 without its byte-order mark when |utf16Mark| is false (a file
// read without one is written back without one); every other encoding ignores it.
bool FVEncodeTextInto(const VStringA &text, FVEncoding encoding, FVEol eol, bool utf16Mark, VBuffer *out);

// FVEncodeText returns the bytes FVEncodeTextInto produces (an empty buffer on failure).
VBuffer FVEncodeText(const VStringA &text, FVEncoding encoding, FVEol eol);

// FVStartsWithUtf16Mark tells whether the |length| bytes at |bytes| begin with FF FE or FE FF.
bool FVStartsWithUtf16Mark(const uint8_t *bytes, int32_t length);

// Writing back without loss.

// FVEncodesBackExactly tells whether |text|, the text decoded from the |length| bytes at |bytes| with its
// line ends as they were, gives exactly those bytes when encoded again in |encoding| (UTF-16 with its mark
// when |utf16Mark|). When it does not, a save would change bytes the user never touched: invalid input turned
// into U+FFFD, a code page's second code for a character, a missing or extra mark, an odd last byte of
// UTF-16. One pass over the text, comparing as it goes, without a copy of the whole.
bool FVEncodesBackExactly(const VStringA &text, FVEncoding encoding, bool utf16Mark, const uint8_t *bytes,
                          int32_t length);

// FVUnencodable is what FVFindUnencodable found: how many characters an encoding cannot write, the first
// of them and its line (from 1); all 0 when there is none.
struct FVUnencodable {
    int64_t count = 0;
    uint32_t first = 0;
    int32_t firstLine = 0;
};

// FVFindUnencodable fills |found| with the characters of |text| (LF line ends) that |encoding| cannot write:
// those whose bytes would not read back as the same character (an encoder turns a character without a code
// into "?"); true when there is none. The UTF encodings write every character.
bool FVFindUnencodable(const VStringA &text, FVEncoding encoding, FVUnencodable *found);

// FVUnencodableText returns the refusal of a save or conversion to |encoding| of a text holding what |found|
// describes, e.g. "3 characters cannot be written in ISO-8859-1; the first is 中 (U+4E2D) on line 1".
VStringA FVUnencodableText(const FVUnencodable &found, FVEncoding encoding);

// FVEncodingsHolding writes to |out| (room for kFVEncodingCount ids) every encoding that can write all the
// characters of |text|, in id order, and returns how many: the UTF encodings always, a legacy one when
// FVFindUnencodable finds nothing it lacks. These are the encodings a refused save can offer instead.
int32_t FVEncodingsHolding(const VStringA &text, FVEncoding *out);
