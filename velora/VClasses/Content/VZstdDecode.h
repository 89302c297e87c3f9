// One-shot Zstandard decoding: every frame of the input (skippable frames skipped) into one VBuffer.
//
// The whole input is in memory and the output is produced into one growing block that also serves as the
// match history. The output cap works as in the other content decoders: negative is refused, 0 means no
// limit, and a positive cap is the largest total output allowed. Dictionaries are not supported (a frame
// naming one fails), matches never reach into an earlier frame, and every error gives the empty buffer;
// nothing partial is returned.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"

// VZstdDecode decodes every frame of |input| under |cap| and returns the concatenated contents. It returns
// the empty buffer on any error (bad magic, reserved bits, a dictionary, a window log above 31, truncated or
// trailing bytes, bad tables, an offset outside the frame's output or window, a content size or checksum
// mismatch), when the output would exceed the cap, or for a negative cap; an empty result also stands for
// empty content. Safe to call from any thread.
VBuffer VZstdDecode(const VBuffer &input, int64_t cap);

// VZstdDecodeBytes is VZstdDecode over |length| bytes at |data|; a null |data|, fewer than four bytes or a
// negative cap give the empty buffer without decoding.
VBuffer VZstdDecodeBytes(const void *data, int length, int64_t cap);
