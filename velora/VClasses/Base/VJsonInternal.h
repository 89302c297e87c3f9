// The bytes a JSON string cannot hold as themselves, shared by the reader (where they end a plain run) and the
// writer (where they are escaped): only the library and its tests include this header.
#pragma once

#include "velora/VClasses/Base/VCpuFeatures.h"

#include <stddef.h>
#include <stdint.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// VJsonIsStringStop tells whether |byte| cannot stand as itself inside a JSON string: '"', '\\' or a byte
// below 0x20.
inline bool VJsonIsStringStop(uint8_t byte) {
    return byte == '"' || byte == '\\' || byte < 0x20;
}

#if defined(__SSE2__)
// VJsonStringStopMask has a bit for each of the sixteen bytes that is a string stop.
inline unsigned VJsonStringStopMask(__m128i bytes) {
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, lastControl), lastControl);
    const __m128i stops = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))),
        control);
    return static_cast<unsigned>(_mm_movemask_epi8(stops));
}
#endif

// VJsonFindStringStopScalar returns the first string stop in [p, end), or |end| when there is none, byte by
// byte: the portable twin of VJsonFindStringStopVector.
inline const char *VJsonFindStringStopScalar(const char *p, const char *end) {
    while (p < end && !VJsonIsStringStop(static_cast<uint8_t>(*p)))
        ++p;
    return p;
}

// VJsonFindStringStopVector is VJsonFindStringStopScalar sixteen bytes per step with SSE2, the tail byte by
// byte.
inline const char *VJsonFindStringStopVector(const char *p, const char *end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        const unsigned mask = VJsonStringStopMask(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        if (mask != 0)
            return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    return VJsonFindStringStopScalar(p, end);
}

// VJsonFindStringStop returns the first string stop in [p, end), or |end| when there is none, on the vector
// path unless the processor (or the testing mask) lacks SSE2.
inline const char *VJsonFindStringStop(const char *p, const char *end) {
    if (VCpuHasFeature(kVCpuSse2))
        return VJsonFindStringStopVector(p, end);
    return VJsonFindStringStopScalar(p, end);
}
