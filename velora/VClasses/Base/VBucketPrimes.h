// The bucket-count table of new VVariantMap objects, indexed by the requested number of entries.
#pragma once

#include <cstdint>

// kVBucketPrimeCount is the number of table entries; larger requests use the requested size itself.
constexpr int kVBucketPrimeCount = 250;

// kVBucketPrimes holds, for each requested size n below kVBucketPrimeCount, the smallest prime above n, with
// a floor of 5 buckets.
extern const uint16_t kVBucketPrimes[kVBucketPrimeCount];
