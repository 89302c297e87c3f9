// MD5 pieces that only this library and its tests use: the digest's description for the Merkle-Damgard
// collector and the block compressions.
#pragma once

#include "velora/VClasses/Crypto/Symmetric/VMd5.h"
#include "velora/VClasses/Crypto/Symmetric/VMdCollectorInternal.h"

#include <cstddef>
#include <cstdint>

// kVMdMd5 describes MD5 (little-endian bit count) to the collector.
extern const VMdDigest kVMdMd5;

// VMd5InitialState returns the four RFC 1321 initial words (host order).
const uint32_t *VMd5InitialState();

// VMd5Block runs one MD5 compression of the 64-byte |block| on |state| (four words in host order, whose bytes
// read in order are the digest). Nothing when either pointer is null.
void VMd5Block(const uint8_t *block, uint32_t *state);

// VMd5Blocks runs |count| MD5 compressions of consecutive 64-byte blocks on |state|. Nothing for a null
// pointer or a count of 0.
void VMd5Blocks(const uint8_t *blocks, size_t count, uint32_t *state);
