// What every benchmark filters: the designs, made by the loaded module, and
// the signals.
#pragma once

#include <memory>
#include <random>
#include <vector>

#include "design/tovel.h"
#include "driver/driver.h"

// An 2S-pole low-pass at 1 kHz with 0.5 % ripple, at 44.1 kHz: the design
// a patch would typically run.
inline const tovel_object& tovel_bench_design(int sections)
{
    static std::vector<std::unique_ptr<driver::Instance>> made(11);
    auto& instance = made[static_cast<std::size_t>(sections)];
    if (!instance) {
        const driver::Atom args[] = {1000.0f, 2 * sections, 0, 0.5f};
        instance = std::make_unique<driver::Instance>(driver::load(TOVEL_MODULE_PATH), args);
        instance->start(44100, 64);
    }
    return *static_cast<const tovel_object*>(instance->record());
}

inline std::vector<float> tovel_bench_noise(std::size_t n)
{
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> v(n);
    for (float& s : v)
        s = u(rng);
    return v;
}
