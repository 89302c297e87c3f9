// One-shot Brotli decoding of a whole compressed stream into one VBuffer.
//
// The whole input is in memory and the whole output is produced into one growing block that is also the
// history (backward references and literal contexts read it directly). The output cap works as in the other
// content decoders: negative is refused, 0 means no limit, and a positive cap is the largest output allowed.
// The large-window extension is not supported. Every error gives the empty buffer; nothing partial is
// returned.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"

// VBrotliDecode decodes the Brotli stream in |input| under |cap|. It returns the decoded bytes, or the empty
// buffer on any error (bad window bits, reserved bits, invalid prefix codes, bad distances or dictionary
// references, truncated input), when the output would exceed the cap, or for a negative cap; an empty result
// also stands for empty content. Bytes after the last meta-block are ignored. Safe to call from any thread.
VBuffer VBrotliDecode(const VBuffer &input, int64_t cap);

// VBrotliDecodeBytes is VBrotliDecode over |length| bytes at |data|; a null |data|, a length below 1 or a
// negative cap give the empty buffer without decoding.
VBuffer VBrotliDecodeBytes(const void *data, int length, int64_t cap);
