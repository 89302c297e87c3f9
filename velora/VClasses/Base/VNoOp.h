// The one empty operation, used wherever an operation does nothing on this platform (condition-variable
// destruction, empty destructors, missing vector variants in dispatch tables).
#pragma once

// VNoOp takes nothing, does nothing and returns nothing.
void VNoOp();
