// URI references (RFC 3986): splitting into the five components, joining them again, removing dot segments,
// and resolving a reference against a base URI. Pure functions on bytes: nothing is validated or decoded, and
// percent-escapes stay as they are. Safe from any thread.
#pragma once

#include "velora/VClasses/Base/VStringA.h"

#include <stdint.h>

// VUriParts holds the five components of a URI reference. A component may be present and empty, which the
// has- flags tell apart from absent.
struct VUriParts {
    VStringA scheme;    // without the ":"
    VStringA authority; // without the leading "//"
    VStringA path;
    VStringA query;    // without the "?"
    VStringA fragment; // without the "#"
    uint8_t hasAuthority;
    uint8_t hasQuery;
    uint8_t hasFragment;
};

// VUriParse splits |text| into |out| (cleared first). Every text splits; false only for a null text or a null
// output. A scheme needs a letter first and then letters, digits, "+", "-" or "." up to a ":".
bool VUriParse(const char *text, VUriParts *out);
// VUriRecompose joins |parts| again (RFC 3986 section 5.3).
VStringA VUriRecompose(const VUriParts &parts);
// VUriRemoveDotSegments removes "." and ".." segments from |path| (RFC 3986 section 5.2.4); a null path gives
// the empty string.
VStringA VUriRemoveDotSegments(const char *path);
// VUriResolve returns the target of |reference| resolved against |base| (RFC 3986 section 5.2.2, strict: a
// reference's scheme is kept even when it equals the base's). A null reference gives the base (empty for a
// null base); a null base gives the reference.
VStringA VUriResolve(const char *base, const char *reference);
