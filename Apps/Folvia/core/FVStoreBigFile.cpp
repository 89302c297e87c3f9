// Placeholder of the big-file operations: the chunk reader fails with "not built" and the other operations
// answer nothing until the real ones replace this file.
#include "Apps/Folvia/core/FVStoreBigFile.h"

namespace FVStore {

bool ReadBigChunk(FVTab &, int64_t, int32_t, VStringA *error) {
    if (error)
        *error = "not built";
    return false;
}

bool BigFileLoadChunk(const char *, int64_t, int32_t, VStringA *error) {
    if (error)
        *error = "not built";
    return false;
}

VStringA BigFileSearch(const char *, const char *, bool, int32_t) {
    return VStringA("{\"ok\":false,\"error\":\"not built\",\"total\":0,\"matches\":[]}");
}

VStringA BigFileExtractLines(const char *, const char *, bool, int32_t) {
    return VStringA();
}

} // namespace FVStore

bool FVLineContains(const char *, int32_t, const char *, int32_t, bool, int32_t *) {
    return false;
}
