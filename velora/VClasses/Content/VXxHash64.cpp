// XXH64: four 64-bit lanes over 32-byte stripes, then the tail in 8-, 4- and 1-byte steps and a final
// avalanche.
#include "velora/VClasses/Content/VXxHash64.h"

#include "velora/VClasses/Base/VBytes.h"

namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr uint64_t kPrime5 = 0x27D4EB2F165667C5ull;
constexpr int64_t kStripeSize = 32;

// The count has to lie between 1 and 63, because a count of 0 would shift right by 64, which C++
// leaves undefined. The calls below pass constants from 1 to 31.
inline uint64_t RotateLeft(uint64_t value, int count) {
    return (value << count) | (value >> (64 - count));
}

inline uint64_t Round(uint64_t accumulator, uint64_t input) {
    accumulator += input * kPrime2;
    accumulator = RotateLeft(accumulator, 31);
    return accumulator * kPrime1;
}

// The lane gets one more Round from a zero accumulator before it is XORed in, so the four lanes
// are not merged as plain sums.
inline uint64_t MergeRound(uint64_t accumulator, uint64_t lane) {
    accumulator ^= Round(0, lane);
    return accumulator * kPrime1 + kPrime4;
}

} // namespace

uint64_t VXxHash64(const void *data, int64_t length, uint64_t seed) {
    if (data == nullptr || length < 0)
        length = 0;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    const uint8_t *end = p + length;
    uint64_t hash;
    if (length >= kStripeSize) {
        uint64_t v1 = seed + kPrime1 + kPrime2;
        uint64_t v2 = seed + kPrime2;
        uint64_t v3 = seed;
        uint64_t v4 = seed - kPrime1;
        // This is the last address at which a whole stripe still fits. For 70 bytes the loop takes
        // stripes at 0 and 32 and leaves 6 bytes for the tail: one 4-byte step and two single
        // bytes.
        const uint8_t *limit = end - kStripeSize;
        do {
            v1 = Round(v1, VLoadLe64(p));
            v2 = Round(v2, VLoadLe64(p + 8));
            v3 = Round(v3, VLoadLe64(p + 16));
            v4 = Round(v4, VLoadLe64(p + 24));
            p += kStripeSize;
        } while (p <= limit);
        hash = RotateLeft(v1, 1) + RotateLeft(v2, 7) + RotateLeft(v3, 12) + RotateLeft(v4, 18);
        hash = MergeRound(hash, v1);
        hash = MergeRound(hash, v2);
        hash = MergeRound(hash, v3);
        hash = MergeRound(hash, v4);
    } else {
        hash = seed + kPrime5;
    }
    hash += static_cast<uint64_t>(length);
    for (; end - p >= 8; p += 8)
        hash = RotateLeft(hash ^ Round(0, VLoadLe64(p)), 27) * kPrime1 + kPrime4;
    if (end - p >= 4) {
        hash = RotateLeft(hash ^ (static_cast<uint64_t>(VLoadLe32(p)) * kPrime1), 23) * kPrime2 + kPrime3;
        p += 4;
    }
    for (; p < end; p++)
        hash = RotateLeft(hash ^ (*p * kPrime5), 11) * kPrime1;
    // A multiplication carries influence only towards higher bits, so these shifts bring the high
    // bits back down. The zstd checksum keeps just the low 32 bits and depends on that.
    hash ^= hash >> 33;
    hash *= kPrime2;
    hash ^= hash >> 29;
    hash *= kPrime3;
    hash ^= hash >> 32;
    return hash;
}
