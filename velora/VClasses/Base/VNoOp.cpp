// The shared empty operation.
#include "velora/VClasses/Base/VNoOp.h"

void VNoOp() {}
