// The hash report of a document or selection: checksums and digests of the whole bytes, and optionally of
// each of the first lines, as one JSON object. Pure; any thread may call.
#pragma once

#include <cstdint>

#include "velora/VClasses/Base/VStringA.h"

// kFVMaxLineHashes is the number of lines the per-line part of the report covers at most.
constexpr int32_t kFVMaxLineHashes = 128;

// FVComputeHashes returns a JSON object with, in this order, "byteLength" and the lower-case hexadecimal
// "crc32", "crc32c", "adler32" (eight digits each), "md5", "sha1", "sha256" and "sha512" of the |length|
// bytes at |bytes| (null or a length of 0 or less: the empty input). With |withLineHashes| and a non-empty
// input, "lineHashes" follows: [{"line", "md5", "sha256"}] for the first kFVMaxLineHashes lines, cut as
// FVSplitIntoLines cuts them (without their LF and CR).
VStringA FVComputeHashes(const void *bytes, int32_t length, bool withLineHashes);
