// URL and token checks: what the update check may send to the network or open in the browser, and the
// percent-encoding of its query values.
//
// None of these functions holds state or a lock; all may run on any thread.
#pragma once

#include "velora/VClasses/Base/VStringA.h"

// VIsSafeHttpsUrl returns true when |url| begins with "https://" (case-sensitive), the byte after the prefix
// exists and is none of # / ? @, no byte is a control byte, space or DEL, and the host part (up to the first
// #, / or ?) holds no @ and no backslash.
bool VIsSafeHttpsUrl(const VStringA &url);

// VIsHttpsOrLoopbackUrl returns true when VIsSafeHttpsUrl accepts |url|, or when it is "http://127.0.0.1"
// with an optional port of 1 to 5 digits valued 1..65535, followed by nothing or by #, / or ?. The authority
// may hold no @, backslash, DEL or byte at or below 0x20.
bool VIsHttpsOrLoopbackUrl(const VStringA &url);

// VIsSafeToken returns true when |text| is 1 to 64 bytes, each a letter A-Z or a-z, a digit, - or _. A null
// or empty text gives false.
bool VIsSafeToken(const char *text);

// VPercentEncode returns |text| (by its recorded length) with every byte other than A-Z, a-z, 0-9, -, ., _
// and ~ written as % and two upper-case hex digits; a space becomes %20. An allocation failure gives the
// empty string.
VStringA VPercentEncode(const VStringA &text);
