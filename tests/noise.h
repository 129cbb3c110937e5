// Full-scale white noise, the same for the same seed: the input the tests
// and benchmarks filter.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

inline std::vector<float> noise(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> v(n);
    for (float& s : v)
        s = u(rng);
    return v;
}
