// The generator advanced by many draws at once.
#include "zvpack/noise.h"

// Combines power-of-two jumps for the set bits of draws: 5 takes the jumps of 1 and 4, in three
// rounds; 0 leaves the seed unchanged.
NoiseState advance_noise(NoiseState state, std::uint64_t draws) {
    std::uint64_t multiplier = 1;
    std::uint64_t increment = 0;
    std::uint64_t step_multiplier = kNoiseMultiplier;
    std::uint64_t step_increment = kNoiseIncrement;
    for (; draws != 0; draws >>= 1) {
        if ((draws & 1) != 0) {
            multiplier *= step_multiplier;
            increment = increment * step_multiplier + step_increment;
        }
        // Updated before the multiplier is squared, because doubling the jump needs its old
        // multiplier.
        step_increment = step_increment * step_multiplier + step_increment;
        step_multiplier *= step_multiplier;
    }
    return {state.seed * multiplier + increment};
}
