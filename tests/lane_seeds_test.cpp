// The noise draws and weight shifts of the vector lanes against the generator's own
// draw_noise_shifts, for every draw and noise level.
#include "zvpack/lane_seeds.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "zvpack/noise.h"

namespace {

constexpr int kLanes = 4;

// The generator's multiplier is odd, so each state has one state before it.
std::uint64_t state_before(std::uint64_t seed) {
    std::uint64_t inverse = kNoiseMultiplier;  // right in the lowest 3 bits; each step doubles them
    for (int step = 0; step < 5; ++step)
        inverse *= 2 - kNoiseMultiplier * inverse;
    return (seed - kNoiseIncrement) * inverse;
}

// A state whose draw is the given one, with every other bit stirred.
std::uint64_t seed_with_draw(std::uint32_t draw, std::uint32_t stir) {
    const std::uint64_t others = (std::uint64_t{stir} * 0x9E3779B97F4A7C15ULL) & ~(0xFFFULL << 16);
    return others | (std::uint64_t{draw} << 16);
}

TEST(LaneSeeds, JumpsTakeEachLaneWhereItsOwnDrawsDo) {
    const std::array<std::uint64_t, kLanes> starts = {0, 0x123456789ABCULL, 0xFFFFFFFFFFFFULL,
                                                      0xDEADBEEF0001ULL};
    const LaneProducts states = lane_products(starts[0], starts[1], starts[2], starts[3]);
    std::array<NoiseState, kLanes> plain = {};
    for (int lane = 0; lane < kLanes; ++lane)
        plain[lane].seed = starts[lane];
    LaneProducts chained = states;  // one draw at a time, as a pass goes
    for (int draws = 1; draws <= 16; ++draws) {
        const NoiseJump jump = noise_jump(draws);
        chained = multiplied(chained, noise_jump(1).multiplier);
        const LaneSeeds direct =
            jumped_low_seeds(multiplied(states, jump.multiplier), jump.increment);
        const LaneSeeds stepped = jumped_low_seeds(chained, jump.increment);
        for (int lane = 0; lane < kLanes; ++lane) {
            noise_random(plain[lane]);
            const auto expected = static_cast<std::uint32_t>(plain[lane].seed);
            EXPECT_EQ(direct[lane], expected) << "lane " << lane << ", draw " << draws;
            EXPECT_EQ(stepped[lane], expected) << "lane " << lane << ", draw " << draws;
        }
    }
}

// Every masked draw 0..4095 at every noise level 0..kMaxNoise, for both shifts, with the
// weights at the default, at 0, and at the largest that the lanes take.
TEST(LaneSeeds, ShiftedWeightsAreTheGeneratorsForEveryDrawAndNoise) {
    struct WeightPair {
        std::int32_t raised;
        std::int32_t lowered;
    };
    constexpr std::int32_t kLargest = (1 << 24) / 192;
    const WeightPair pairs[] = {
        {4096, 12288}, {20480, 28672}, {0, 0}, {kLargest, -kLargest}, {-kLargest, kLargest}};
    int mismatches = 0;
    for (std::uint32_t noise = 0; noise <= kMaxNoise; ++noise) {
        for (const bool diagonal : {true, false}) {
            const std::uint32_t divisor = diagonal ? kDiagonalNoiseDivisor : kStraightNoiseDivisor;
            for (const WeightPair& pair : pairs) {
                const NoiseShiftForm form =
                    noise_shift_form(noise, divisor, pair.raised, pair.lowered);
                for (std::uint32_t first = 0; first <= kNoiseMask; first += kLanes) {
                    LaneSeeds seeds;
                    std::array<std::int32_t, kLanes> shifts;
                    for (int lane = 0; lane < kLanes; ++lane) {
                        const std::uint64_t seed = seed_with_draw(first + lane, first + noise);
                        // The diagonal shift takes a pixel's first draw, the straight its second.
                        NoiseState state = {state_before(seed)};
                        if (!diagonal) state.seed = state_before(state.seed);
                        const NoiseShifts plain = draw_noise_shifts(state, noise);
                        shifts[lane] = diagonal ? plain.diagonal : plain.straight;
                        seeds[lane] = static_cast<std::uint32_t>(seed);
                    }
                    const LaneShiftedPair weights = noise_shifted_pair(seeds, form);
                    for (int lane = 0; lane < kLanes; ++lane) {
                        const bool exact = weights.raised[lane] ==
                                               static_cast<float>(pair.raised + shifts[lane]) &&
                                           weights.lowered[lane] ==
                                               static_cast<float>(pair.lowered - shifts[lane]);
                        if (!exact && ++mismatches <= 5) {
                            ADD_FAILURE()
                                << "noise " << noise << ", divisor " << divisor << ", draw "
                                << first + lane << ", weights " << pair.raised << " and "
                                << pair.lowered << ": " << weights.raised[lane] << " and "
                                << weights.lowered[lane];
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
