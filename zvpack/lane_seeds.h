#pragma once

// The noise generator's step for four states at once, in the 32-bit lanes of a vector. The
// low 32 bits of a state step on their own (x -> m x + c modulo 2^32) and hold every bit
// of a draw limited to kNoiseMask. SSE2 has no 32-bit product in lanes: compilers make one
// of shifts and adds for a constant, several times the work of the two 32 x 32 -> 64-bit
// products that SSE2 offers, so that form is spelt out where SSE2 is there; elsewhere the
// plain product serves.
#include <cstdint>

#include "zvpack/noise.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using LaneSeeds = std::uint32_t __attribute__((vector_size(16)));

inline constexpr std::uint32_t kLowNoiseMultiplier = kNoiseMultiplier & 0xFFFFFFFFu;
inline constexpr std::uint32_t kLowNoiseIncrement = kNoiseIncrement;

// The low 32 bits of each state, one step on.
inline LaneSeeds next_low_seeds(LaneSeeds seeds) {
#if defined(__SSE2__)
    const auto state = reinterpret_cast<__m128i>(seeds);
    const __m128i multiplier = _mm_set1_epi32(static_cast<int>(kLowNoiseMultiplier));
    // The products of lanes 0 and 2, then of 1 and 3, in 64 bits; their low halves in order.
    const __m128i even = _mm_mul_epu32(state, multiplier);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(state, 32), multiplier);
    const __m128i products = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                                _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
    return reinterpret_cast<LaneSeeds>(products) + kLowNoiseIncrement;
#else
    return seeds * kLowNoiseMultiplier + kLowNoiseIncrement;
#endif
}
