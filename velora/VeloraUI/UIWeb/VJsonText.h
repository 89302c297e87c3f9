// Shared JSON text and small-file functions.
//
// The editor and the app-platform client write JSON by concatenation rather than with a writer object: a key
// or a text goes through VJsonEscape between two double quotes, a number through VFormatInt64, and the words
// true, false and null are written as they are. Requests arrive as JSON text, are parsed with the JSON
// reader, and each field is taken with VJsonFieldBool, VJsonFieldNumber or VJsonFieldString, which never fail
// and fall back to a caller-given default. The small-file functions read a capped text file whole and
// write whole files through the atomic file writer. The URL and token checks guard what the update check
// sends and opens.
//
// None of these functions holds state or a lock; all may run on any thread.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"
#include "velora/VClasses/Base/VStringA.h"

struct VJsonValue;

// JSON text.

// VJsonEscape returns |text| as it must stand between the double quotes of a JSON string literal (the quotes
// are not added). TAB, LF, CR, the double quote and the backslash become two-byte escapes; every other byte
// below 0x20 becomes \u00XX with lower-case hex digits; every other byte, DEL and 0x80..0xFF included, is
// copied unchanged (UTF-8 is neither checked nor repaired, and the slash is not escaped). The text ends at
// its first NUL. A null or empty text, a result longer than 0x3FFFFFFF bytes, or an allocation failure gives
// the empty string.
VStringA VJsonEscape(const char *text);

// VFormatInt64 returns the decimal text of |value|, with a minus sign for negative values and no grouping.
VStringA VFormatInt64(int64_t value);

// VJsonFieldBool returns the boolean member |name| of |object|: true and false as they are, a number as true
// unless it equals 0.0 (NaN counts as true). A null object, a non-object, a missing member or a member of any
// other kind gives |fallback|. The member is the first whose key equals |name| byte for byte.
bool VJsonFieldBool(const VJsonValue *object, const char *name, bool fallback);

// VJsonFieldNumber returns the number member |name| of |object| as a double, or |fallback| when the object is
// null or no object, the member is missing, or it is not a number (strings and booleans are not converted).
double VJsonFieldNumber(const VJsonValue *object, const char *name, double fallback);

// VJsonFieldString returns the text of the string member |name| of |object| with the length the value records
// (a NUL that came from \u0000 stays in the result). Anything else gives |fallback| read as a C string; a
// null fallback gives the empty string. Numbers and booleans are not turned into text.
VStringA VJsonFieldString(const VJsonValue *object, const char *name, const char *fallback);

// Small files.

// VReadFileText returns the whole content of the file at |path| as text when its size is 1 to |maxBytes|
// bytes. The text ends at the first NUL byte of the file; no byte-order mark is removed and no encoding
// examined. A file that cannot be opened, is empty or larger than |maxBytes|, or reads short gives the empty
// string.
VStringA VReadFileText(const VStringA &path, uint32_t maxBytes);

// VWriteBytesAtomic replaces the file at |path| with the |length| bytes at |data| through the atomic file
// writer (temporary sibling, flush, move over the target). It returns true when the file was replaced; on
// failure the old file is left as it was. A negative length, or a null |data| with a positive length, fails.
bool VWriteBytesAtomic(const VStringA &path, const void *data, int32_t length);

// VWriteBufferAtomic is VWriteBytesAtomic with the bytes of |bytes|.
bool VWriteBufferAtomic(const VStringA &path, const VBuffer &bytes);

// VWriteStringAtomic is VWriteBytesAtomic with the bytes of |text| (its length, without the terminating NUL).
bool VWriteStringAtomic(const VStringA &path, const VStringA &text);

// URL and token checks.

// VIsSafeHttpsUrl returns true when |url| begins with "https://" (case-sensitive), the byte after the prefix
// exists and is none of # / ? @, no byte is a control byte, space or DEL, and the host part (up to the first
// #, / or ?) holds no @ and no backslash.
bool VIsSafeHttpsUrl(const VStringA &url);

// VIsHttpsOrLoopbackUrl returns true when VIsSafeHttpsUrl accepts |url|, or when it is "http://127.0.0.1"
// with an optional port of 1 to 5 digits valued 1..65535, followed by nothing or by #, / or ?. The authority
// may hold no
// @, backslash, DEL or byte at or below 0x20.
bool VIsHttpsOrLoopbackUrl(const VStringA &url);

// VIsSafeToken returns true when |text| is 1 to 64 bytes, each a letter A-Z or a-z, a digit, - or _. A null
// or empty text gives false.
bool VIsSafeToken(const char *text);

// VPercentEncode returns |text| (by its recorded length) with every byte other than A-Z, a-z, 0-9, -, ., _
// and ~ written as % and two upper-case hex digits; a space becomes %20. An allocation failure gives the
// empty string.
VStringA VPercentEncode(const VStringA &text);
