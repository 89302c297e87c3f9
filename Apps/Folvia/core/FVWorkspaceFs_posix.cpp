// The POSIX half of FVWorkspaceFs.h: real paths through realpath(3).
#include "Apps/Folvia/core/FVWorkspaceFs.h"

#include <limits.h>
#include <stdlib.h>

#include "velora/VClasses/Base/VOsLayer.h"

VStringA FVRealPath(const char *path) {
    const char *native = VPathToNative(path);
    if (!native)
        return VStringA();
    char resolved[PATH_MAX];
    if (!realpath(native, resolved))
        return VStringA();
    return VStringA(resolved);
}
