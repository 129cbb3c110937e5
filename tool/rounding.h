// What a float sample becomes in an integer file: rounded to the nearest
// step, after triangular dither where it is asked for.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tool {

// A float sample as the nearest integer of `bits`, left-justified in 32 bits
// as libsndfile takes integers (its own conversion with clipping on rounds
// down, half a step low on average). Scaled by 2^(bits-1), as libsndfile
// reads integers back.
class Rounding {
public:
    explicit Rounding(int bits)
        : scale_(std::ldexp(1.0, bits - 1)), justify_(std::ldexp(1.0, 32 - bits))
    {
    }
    std::int32_t operator()(float y, double dither) const
    {
        const double v = std::clamp(std::nearbyint(static_cast<double>(y) * scale_ + dither), -scale_, scale_ - 1);
        return static_cast<std::int32_t>(v * justify_);
    }

private:
    double scale_, justify_;
};

// Triangular dither of two steps peak to peak, the same on every machine
// for a seed. Each channel's draws are a hash of its own key and the draw's
// number, so the channels are separate streams rather than one stream at
// different offsets, and no channel replays another's noise.
class Dither {
public:
    Dither(std::uint64_t seed, std::uint64_t channel) : key_(mix(seed ^ mix(channel + 0x9e3779b97f4a7c15ULL))) {}
    double operator()() { return uniform() + uniform() - 1; }

private:
    // splitmix64's finaliser: a bijection whose every output bit depends on
    // every input bit.
    static std::uint64_t mix(std::uint64_t z)
    {
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double uniform()
    {
        const std::uint64_t z = mix(mix(++draws_ * 0x9e3779b97f4a7c15ULL ^ key_) + key_);
        return static_cast<double>(z >> 11) * 0x1p-53;
    }
    std::uint64_t key_;
    std::uint64_t draws_ = 0;
};

}  // namespace tool
