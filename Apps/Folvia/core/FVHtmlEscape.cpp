// The HTML escaper: runs of plain bytes are copied whole, each special byte is replaced by its entity.
#include "Apps/Folvia/core/FVHtmlEscape.h"

namespace {

// EntityOf returns the entity of |c|, or null when |c| is copied as it is.
const char *EntityOf(unsigned char c, bool apostrophe) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\'':
        return apostrophe ? "&#39;" : nullptr;
    default:
        return nullptr;
    }
}

} // namespace

bool FVAppendHtmlEscaped(VStringA &output, const char *bytes, int length, bool apostrophe) {
    if (!bytes || length <= 0)
        return true;
    bool ok = true;
    int run = 0;
    for (int i = 0; i < length; ++i) {
        const char *entity = EntityOf(static_cast<unsigned char>(bytes[i]), apostrophe);
        if (!entity)
            continue;
        ok = output.Append(bytes + run, i - run) && ok;
        ok = output.Append(entity, VStringA::SafeStrLen(entity)) && ok;
        run = i + 1;
    }
    return output.Append(bytes + run, length - run) && ok;
}
