#pragma once

// The noise generator's draws for four states at once, in the 32-bit lanes of a vector, and
// the weight shifts they make. The low 32 bits of a state step on their own
// (x -> m x + c modulo 2^32) and hold every bit of a draw limited to kNoiseMask. j steps
// are one jump x -> m^j x + c_j, so the lanes keep only the products m^j x, each one
// multiplication from the one before, and the seed of a draw is that product plus the
// jump's increment: the increments do not wait for each other. SSE2 has no 32-bit product
// in lanes: compilers make one of shifts and adds for a constant, several times the work of
// the two 32 x 32 -> 64-bit products that SSE2 offers, so that form is spelt out where SSE2
// is there; elsewhere the plain product serves.
#include <cfloat>
#include <cstdint>

#include "zvpack/lane_arithmetic.h"
#include "zvpack/noise.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using LaneSeeds = std::uint32_t __attribute__((vector_size(16)));

struct NoiseJump {
    std::uint64_t multiplier;
    std::uint64_t increment;
};

// The jump over a number of draws.
constexpr NoiseJump noise_jump(int draws) {
    NoiseJump jump = {1, 0};
    for (int draw = 0; draw < draws; ++draw)
        jump = {jump.multiplier * kNoiseMultiplier,
                jump.increment * kNoiseMultiplier + kNoiseIncrement};
    return jump;
}

#if defined(__SSE2__)
// The products of lanes 0 and 1 in the 64-bit halves of one vector, those of 2 and 3 in
// the other: a 64-bit product reads the low 32 bits of each half and ignores the rest.
struct LaneProducts {
    __m128i first_pair;
    __m128i second_pair;
};

// The products with m^0: the states themselves.
inline LaneProducts lane_products(std::uint64_t lane0, std::uint64_t lane1, std::uint64_t lane2,
                                  std::uint64_t lane3) {
    return {_mm_set_epi64x(static_cast<long long>(lane1), static_cast<long long>(lane0)),
            _mm_set_epi64x(static_cast<long long>(lane3), static_cast<long long>(lane2))};
}

inline LaneProducts multiplied(const LaneProducts& products, std::uint64_t multiplier) {
    const __m128i factor = _mm_set1_epi32(static_cast<int>(multiplier));
    return {_mm_mul_epu32(products.first_pair, factor),
            _mm_mul_epu32(products.second_pair, factor)};
}

// The low 32 bits of each lane's seed, the product plus the increment of its jump.
inline LaneSeeds jumped_low_seeds(const LaneProducts& products, std::uint64_t increment) {
    const __m128 low_halves =
        _mm_shuffle_ps(_mm_castsi128_ps(products.first_pair),
                       _mm_castsi128_ps(products.second_pair), _MM_SHUFFLE(2, 0, 2, 0));
    return reinterpret_cast<LaneSeeds>(low_halves) + static_cast<std::uint32_t>(increment);
}
#else
struct LaneProducts {
    LaneSeeds low;
};

inline LaneProducts lane_products(std::uint64_t lane0, std::uint64_t lane1, std::uint64_t lane2,
                                  std::uint64_t lane3) {
    return {LaneSeeds{static_cast<std::uint32_t>(lane0), static_cast<std::uint32_t>(lane1),
                      static_cast<std::uint32_t>(lane2), static_cast<std::uint32_t>(lane3)}};
}

inline LaneProducts multiplied(const LaneProducts& products, std::uint64_t multiplier) {
    return {products.low * static_cast<std::uint32_t>(multiplier)};
}

inline LaneSeeds jumped_low_seeds(const LaneProducts& products, std::uint64_t increment) {
    return products.low + static_cast<std::uint32_t>(increment);
}
#endif

// A noise shift moves a pair of weights apart: floor(draw x noise / divisor) is added to
// one, w, and taken from the other. Everything but the draw is fixed for a job. The sum
// draw x scale + bias + offset comes out as -(kShiftRounding + w + shift), negated so that
// each weight is one operation from it and SSE's two-operand forms copy one value, not two.
struct NoiseShiftForm {
    float scale;             // -noise / divisor / 2^16, for a draw left at bit 16 of its seed
    float bias;              // 1/2 - 1 / (2 divisor)
    float offset;            // -(kShiftRounding + w)
    float rounded_pair_sum;  // kShiftRounding + the sum of both weights
};

// Floats from 2^23 to 2^24 are the integers there, so adding 1.5 x 2^23 to a value within
// 2^22 of 0 rounds it to the nearest integer.
inline constexpr float kShiftRounding = 12582912.0f;

// The weights' sums are integers below 2^24, exact in floats.
inline NoiseShiftForm noise_shift_form(std::uint32_t noise, std::uint32_t divisor,
                                       std::int32_t raised, std::int32_t lowered) {
    const auto divisor_float = static_cast<float>(divisor);
    constexpr auto rounding = static_cast<std::int32_t>(kShiftRounding);
    return {-static_cast<float>(noise) / (divisor_float * 65536.0f), 0.5f - 0.5f / divisor_float,
            static_cast<float>(-rounding - raised),
            static_cast<float>(rounding + raised + lowered)};
}

struct LaneShiftedPair {
    LaneFloats raised;
    LaneFloats lowered;
};

// Why the weights come out exact, for a job's noise n <= kMaxNoise, a divisor d, and
// weights that sums_stay_small allows (each within 2^17 of 0, every one of their sums with
// a shift too; the lanes take no others). Rounding to nearest treats a value and its
// negation alike, so take the sum's negation, draw x |scale| - bias, and kShiftRounding + w
// in place of the offset. The draw, still at bit 16, is an integer of 12 significant bits,
// exact as a float x 2^16. Let v = draw x n / d = q + r / d, 0 <= r < d. The target
// draw x |scale| - bias is v + 1 / (2d) - 1/2, within 1/2 - 1 / (2d) of q. With u = 2^-24,
// |scale| is n / d / 2^16 within a relative u, the product is v within 2uv (plus u^2
// terms), the bias carries an error below u and the sum one below u (v + 1/2), so the sum
// is the target within 3uv + 2u, whether or not the product and the sum are fused. As
// v <= kNoiseMask x kMaxNoise / d, 3uv + 2u < 1 / (2d) holds when
// 3 x kNoiseMask x kMaxNoise + 2d < 2^23, which holds by far: the sum lies within 1/2 of q,
// so adding kShiftRounding + w, which keeps it between 2^23 and 2^24, rounds it to the
// integer kShiftRounding + w + q. Taking kShiftRounding from that, or that from
// kShiftRounding and the sum of both weights, gives w + q and the other weight less q
// exactly, being integers below 2^24. Each operation is rounded to a float on its own,
// which every target's lanes do.
static_assert(3 * std::uint64_t{kNoiseMask} * kMaxNoise + 2 * kDiagonalNoiseDivisor < (1u << 23));
static_assert(3 * std::uint64_t{kNoiseMask} * kMaxNoise + 2 * kStraightNoiseDivisor < (1u << 23));
static_assert(FLT_EVAL_METHOD == 0, "noise shifts need each float operation rounded alone");

inline LaneShiftedPair noise_shifted_pair(LaneSeeds seeds, const NoiseShiftForm& form) {
    static_assert(kNoiseMask < (1u << 12));
    const LaneSeeds draw_bits = seeds & (kNoiseMask << 16);
    const LaneFloats draw =
        __builtin_convertvector(reinterpret_cast<LaneInts>(draw_bits), LaneFloats);
    const LaneFloats negated = draw * form.scale + form.bias + form.offset;
    return {-kShiftRounding - negated, form.rounded_pair_sum + negated};
}
