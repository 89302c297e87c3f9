// One-shot DEFLATE decoding (raw data, the zlib stream and the gzip member).
//
// The whole input is in memory and the whole output is produced into one VBuffer; there is no streaming
// interface. Every entry takes an output cap so that a small input cannot make the decoder produce an
// unbounded amount of data: a negative cap is refused (empty result, nothing decoded), 0 means no limit, and
// a positive cap is the largest output allowed (exactly the cap succeeds). Every failure gives the empty
// buffer; nothing partial is ever returned. The HTTP content decoding uses the VBuffer entries, the image
// readers the byte entries and the entries that decode into memory the caller holds.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"

// Raw DEFLATE data.

// VInflateRaw decodes the whole of |input| as raw DEFLATE data under |cap|. It returns the decoded bytes, or
// the empty buffer on any failure, when the output would exceed the cap, or for a negative cap. An empty
// result also stands for successfully decoded empty content. Bytes after the final block are ignored. Safe to
// call from any thread.
VBuffer VInflateRaw(const VBuffer &input, int64_t cap);

// VInflateRawBytes is VInflateRaw over |length| bytes at |data|. A null |data| with a positive length, a
// negative length or a negative cap give the empty buffer without decoding.
VBuffer VInflateRawBytes(const void *data, int length, int64_t cap);

// zlib streams.

// VZlibInflate decodes a zlib stream: a two-byte header (method 8, window code at most 7, header check
// divisible by 31, no preset dictionary), DEFLATE data, and the big-endian Adler-32 of the output in the last
// four bytes of |input| (bytes between the final block and those four bytes are ignored). It returns the
// decoded bytes, or the empty buffer on any failure, a checksum mismatch, an output above |cap|, a negative
// cap or an input shorter than six bytes. Safe to call from any thread.
VBuffer VZlibInflate(const VBuffer &input, int64_t cap);

// VZlibInflateBytes is VZlibInflate over |length| bytes at |data|; a null |data| gives the empty buffer.
VBuffer VZlibInflateBytes(const void *data, int length, int64_t cap);

// gzip members.

// VGunzip decodes the first gzip member of |input|: the header (optional extra field, file name, comment and
// header CRC are skipped; the header CRC is not verified; reserved flags fail), the DEFLATE data, and the
// trailer, which is always the last eight bytes of the input (CRC-32 of the output and its size modulo 2^32,
// little-endian). It returns the decoded bytes, or the empty buffer on any failure, a mismatch, an output
// above |cap|, a negative cap or an input shorter than 18 bytes. Safe to call from any thread.
VBuffer VGunzip(const VBuffer &input, int64_t cap);

// VGunzipBytes is VGunzip over |length| bytes at |data|; a null |data| gives the empty buffer.
VBuffer VGunzipBytes(const void *data, int length, int64_t cap);

// Decoding into the caller's memory.

// VInflateRawInto decodes the whole of |input| (|length| bytes at |data|) as raw DEFLATE data straight into
// the |room| bytes at |out|, |room| being the cap (1 to 0x7FFFFFFF). It returns the bytes produced (the bytes
// VInflateRawBytes returns, 0 for empty content) or -1 on any failure, when the output would exceed |room| or
// for bad arguments; after a failure |out| holds scraps. Only |out|'s first |room| bytes are written. Safe to
// call from any thread.
int64_t VInflateRawInto(const void *data, int length, uint8_t *out, int64_t room);

// VZlibInflateInto is VInflateRawInto for a zlib stream, with the checks of VZlibInflate.
int64_t VZlibInflateInto(const void *data, int length, uint8_t *out, int64_t room);

// The core.

// VInflate decodes raw DEFLATE data at |data| of |length| bytes with an output |limit| (-1 for no limit,
// otherwise the largest output in bytes, clamped to 0x7FFFFFFF). It clears |*success| first and sets it only
// on success, so that callers can tell empty content from failure; on failure the result is the empty buffer.
// |success| must not be null (asserted).
VBuffer VInflate(const uint8_t *data, int length, int64_t limit, bool *success);
