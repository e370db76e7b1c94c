#pragma once

// The noise generator's step for two states at once, in the two 64-bit lanes of a vector.
// Compilers turn a vector product by a constant into shifts and adds, several times the
// work of the two 32 x 32 -> 64-bit products that SSE2 offers, so that form is spelt out
// where SSE2 is there; elsewhere the plain product serves.
#include <cstdint>

#include "zvpack/noise.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using TwoSeeds = std::uint64_t __attribute__((vector_size(16)));

// seeds x kNoiseMultiplier + kNoiseIncrement, modulo 2^64 as in noise_random.
inline TwoSeeds next_seeds(TwoSeeds seeds) {
#if defined(__SSE2__)
    // With s = 2^32 h + l and m = 2^32 mh + ml: s m = l ml + 2^32 (h ml + l mh) modulo 2^64.
    constexpr std::uint64_t kLowMultiplier = kNoiseMultiplier & 0xFFFFFFFFu;
    constexpr std::uint64_t kHighMultiplier = kNoiseMultiplier >> 32;
    const auto state = reinterpret_cast<__m128i>(seeds);
    const __m128i low_multiplier = _mm_set1_epi64x(static_cast<long long>(kLowMultiplier));
    const auto low = reinterpret_cast<TwoSeeds>(_mm_mul_epu32(state, low_multiplier));
    const auto high =
        reinterpret_cast<TwoSeeds>(_mm_mul_epu32(_mm_srli_epi64(state, 32), low_multiplier));
    return low + ((high + seeds * kHighMultiplier) << 32) + kNoiseIncrement;
#else
    return seeds * kNoiseMultiplier + kNoiseIncrement;
#endif
}
