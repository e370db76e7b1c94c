#pragma once

// Lane operations that SSE2 has as one or two instructions and GCC's vector extensions do
// not reach: the smaller of two floats, the sum of two 16-bit products, and a channel
// limited to 0..255. Elsewhere the plain forms give the same values.
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using LaneInts = std::int32_t __attribute__((vector_size(16)));
using LaneFloats = float __attribute__((vector_size(16)));

// a where a < b, else b: the same value when they are equal.
inline LaneFloats lane_min(LaneFloats a, LaneFloats b) {
#if defined(__SSE2__)
    return reinterpret_cast<LaneFloats>(
        _mm_min_ps(reinterpret_cast<__m128>(a), reinterpret_cast<__m128>(b)));
#else
    return a < b ? a : b;
#endif
}

// In each 32-bit lane, the products of the signed 16-bit halves of a and b, low by low and
// high by high, added.
inline LaneInts lane_half_products(LaneInts a, LaneInts b) {
#if defined(__SSE2__)
    return reinterpret_cast<LaneInts>(
        _mm_madd_epi16(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
#else
    const auto low = [](LaneInts v) { return (v << 16) >> 16; };
    return low(a) * low(b) + (a >> 16) * (b >> 16);
#endif
}

// value limited to 0..255, for values within -32768..32767. In 16-bit halves the high half
// of such a value is its sign (0 or -1), so the signed 16-bit maximum with 0 and minimum
// with 255 in the low halves and 0 in the high ones limit the whole lane.
inline LaneInts lane_clamp_to_byte(LaneInts value) {
#if defined(__SSE2__)
    const __m128i limited = _mm_max_epi16(reinterpret_cast<__m128i>(value), _mm_setzero_si128());
    return reinterpret_cast<LaneInts>(_mm_min_epi16(limited, _mm_set1_epi32(255)));
#else
    value &= ~(value < 0);
    return value > 255 ? LaneInts{255, 255, 255, 255} : value;
#endif
}
