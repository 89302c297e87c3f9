// The byte count under the binary check of FVLooksBinary, which only the encoding code and its tests call.
#pragma once

#include <stdint.h>

// FVCountBinaryBytes sets |*zeros| to the zero bytes and |*controls| to the control bytes of the binary check
// (below 0x20 but for zero, TAB, LF, VT, FF, CR and ESC) among the |length| bytes at |bytes|: sixteen bytes a
// step with SSE2, byte by byte without it (or with the testing mask), with the same counts.
void FVCountBinaryBytes(const uint8_t *bytes, int32_t length, int32_t *zeros, int32_t *controls);
