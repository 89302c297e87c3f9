// Undoing the content codings an HTTP response lists in its Content-Encoding header.
//
// The accepted coding names are "identity", "gzip", "x-gzip", "deflate", "br" and "zstd" (ASCII letters in
// any case). Codings are undone from the last listed to the first, each step under the same output cap
// (negative refused, 0 no limit, positive the largest decoded size). A failure at any step leaves the body as
// it came, so a body is never half decoded while its header still names every coding.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VBuffer.h"

// VHttpCodingKind names the decodable codings; "identity" has none (nothing to do).
enum VHttpCodingKind : int {
    kVHttpCodingGzip = 2,    // "gzip" and "x-gzip"
    kVHttpCodingDeflate = 3, // "deflate": a zlib stream, or raw DEFLATE data
    kVHttpCodingBrotli = 4,  // "br"
    kVHttpCodingZstd = 5,    // "zstd"
};

// kVHttpMaxCodings is the most codings one header value may list; later ones are not looked at.
constexpr int kVHttpMaxCodings = 16;

// VHttpDecodeContent undoes the codings listed in |codings| (the Content-Encoding value as NUL-terminated
// text: comma-separated tokens, spaces and tabs around them ignored) on |body|, each step under |cap|. It
// returns the decoded body and sets |*success| (when given) to true when at least one token was listed and
// every coding was undone (a list of only "identity" succeeds). On any failure (an unknown coding, a decoder
// failure, a non-empty body that decodes to nothing, a step above the cap) it returns |body| itself,
// unchanged, with |*success| false; a null or empty |codings| also returns |body| with |*success| false.
// Pure; safe to call from any thread.
VBuffer VHttpDecodeContent(const char *codings, const VBuffer &body, int64_t cap, bool *success);

// VHttpDecodeCoding undoes one coding |kind| on |body| under |cap|: gzip with VGunzip, deflate as a zlib
// stream or, when that gives nothing, as raw DEFLATE data, br with VBrotliDecode and zstd with VZstdDecode.
// It returns the decoded bytes, or the empty buffer on failure or for an unknown kind.
VBuffer VHttpDecodeCoding(int kind, const VBuffer &body, int64_t cap);

// VHttpCodingEquals tells whether the |length| bytes at |token| equal the lower-case |name|, with ASCII
// capitals of the token folded to lower case and every other byte compared exactly.
bool VHttpCodingEquals(const char *token, int length, const char *name);
