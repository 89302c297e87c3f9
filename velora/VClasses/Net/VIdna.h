// Internationalised host names: IDNA ToASCII as the HTTP client needs it (each non-ASCII label becomes "xn--"
// and its Punycode, RFC 3492), the strict UTF-8 decoder behind it, and the host form that goes on the wire.
// No case mapping, normalisation or character-validity check is made: a name is expected in the form the user
// or the server wrote it. Pure functions, safe from any thread.
#pragma once

#include "velora/VClasses/Base/VStringA.h"

#include <stdint.h>

// kVIdnaMaxLabelCodePoints is the most code points one label may have.
constexpr int kVIdnaMaxLabelCodePoints = 256;
// kVIdnaMaxPunycode is the longest Punycode of one label, so that "xn--" and it fit 63 bytes.
constexpr int kVIdnaMaxPunycode = 59;

// VIdnaToAscii converts a UTF-8 host name label by label: ASCII labels are kept byte for byte (case too),
// others become "xn--" + Punycode. Empty labels stay, so a final "." is kept. Returns the empty string for a
// null name, invalid UTF-8, a label of more than kVIdnaMaxLabelCodePoints code points or a Punycode result of
// more than kVIdnaMaxPunycode bytes.
VStringA VIdnaToAscii(const char *name);
// VPunycodeEncode returns the Punycode of |count| code points (one label, without the "xn--" prefix), empty for
// a surrogate or a value above 0x10FFFF, or when the 32-bit delta would overflow.
VStringA VPunycodeEncode(const uint32_t *codePoints, int count);
// VIdnaDecodeUtf8 decodes one shortest-form UTF-8 sequence from |bytes| (|available| bytes readable) into
// |codePoint| and returns its length, or -1 for anything else (including a sequence cut short).
int VIdnaDecodeUtf8(const uint8_t *bytes, int available, uint32_t *codePoint);
// VHttpHostToAscii returns the host as it goes on the wire: empty stays empty, anything else through
// VIdnaToAscii.
VStringA VHttpHostToAscii(const VStringA &host);
