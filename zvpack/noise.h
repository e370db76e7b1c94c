#pragma once

// The dithering noise generator: a 48-bit linear congruential sequence whose state the
// caller owns, so that a program can let it run on from picture to picture. Lines are
// packed out of order, so the state can also be advanced by any number of draws at once.
#include <cstdint>

// The state of the generator. A program keeps one for its whole run, so that the sequence
// runs on from picture to picture.
struct NoiseState {
    std::uint64_t seed = 0;
};

inline constexpr int kMaxNoise = 100;
inline constexpr std::uint64_t kNoiseMultiplier = 0x5DEECE66DULL;
inline constexpr std::uint64_t kNoiseIncrement = 11;
// The draws of draw_noise_shifts, which runs once for each pixel of a diffusing pass.
inline constexpr int kNoiseDrawsPerPixel = 2;
inline constexpr std::uint32_t kNoiseMask = 4095;
inline constexpr std::uint32_t kDiagonalNoiseDivisor = 100;
inline constexpr std::uint32_t kStraightNoiseDivisor = 20;

// One step of the generator; it runs once for every draw, so it is inlined.
inline std::int32_t noise_random(NoiseState& state) {
    state.seed = state.seed * kNoiseMultiplier + kNoiseIncrement;
    return static_cast<std::int32_t>((state.seed >> 16) & 0x7FFFFFFF);
}

// The generator advanced by any number of draws at once: n steps of x -> m x + c are
// x -> m^n x + c (m^(n-1) + ... + 1), built by squaring. Every line's draws are known in
// advance, so each line starts from its own state and lines need not run in order.
NoiseState advance_noise(NoiseState state, std::uint64_t draws);

struct NoiseShifts {
    std::int32_t diagonal;
    std::int32_t straight;
};

// The diagonal shift takes the first draw, the straight shift the second.
inline NoiseShifts draw_noise_shifts(NoiseState& state, std::uint32_t noise) {
    const auto diagonal_draw = static_cast<std::uint32_t>(noise_random(state));
    const auto straight_draw = static_cast<std::uint32_t>(noise_random(state));
    return {
        static_cast<std::int32_t>((diagonal_draw & kNoiseMask) * noise / kDiagonalNoiseDivisor),
        static_cast<std::int32_t>((straight_draw & kNoiseMask) * noise / kStraightNoiseDivisor)};
}
