// PEM (RFC 7468) decoding: the first "-----BEGIN label-----" block of a text turned back into its DER bytes,
// strictly (standard Base64 alphabet, canonical padding, matching END label). Stateless; any thread.
#pragma once

#include <cstdint>

// kPemMaxLabel is the longest label accepted.
inline constexpr int kPemMaxLabel = 64;

// VPemIsValidLabel returns true for a label of 1 to 64 printable ASCII characters (0x20 to 0x7E) without '-'.
bool VPemIsValidLabel(const char *label, int length);

// VPemDecode decodes the first PEM block of |text| (|length| bytes) into |out| (|capacity| bytes) and returns
// the number of bytes written, or -1. When |wantedLabel| (a C string) is given, the first block must carry
// exactly that label; later blocks are never considered. Tab, line feed, carriage return and space inside the
// body are skipped; any other byte outside the Base64 alphabet and '=' refuses the block, as do padding
// anywhere but the end of the last group, non-zero padding bits, a partial last group, output beyond the
// capacity and an END label unlike the BEGIN label. On failure the bytes already written are zeroed.
int VPemDecode(const char *text, int length, const char *wantedLabel, uint8_t *out, int capacity);
