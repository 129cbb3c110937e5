// What every benchmark filters: the designs, made by the loaded module, and
// the signals; and the records and buffers they run in, as the host hands
// them to the perform routine.
#pragma once

#include <cstdlib>
#if defined(_WIN32)
#include <malloc.h>
#endif
#include <cstring>
#include <memory>
#include <vector>

#include "bench/record_design.h"
#include "object/tovel.h"
#include "driver/driver.h"
#include "tests/noise.h"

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
    return noise(n, 12345);
}

// Every record and buffer sits at the start of its own 4 KiB page, so that
// no placement favours one routine.
template <typename T>
struct Page {
    T* p;
#if defined(_WIN32)
    // The Windows C runtime has no aligned_alloc.
    explicit Page(std::size_t count) : p(static_cast<T*>(_aligned_malloc((count * sizeof(T) + 4095) / 4096 * 4096, 4096))) {}
    ~Page() { _aligned_free(p); }
#else
    explicit Page(std::size_t count)
        : p(static_cast<T*>(std::aligned_alloc(4096, (count * sizeof(T) + 4095) / 4096 * 4096)))
    {
    }
    ~Page() { std::free(p); }
#endif
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
};

// A copy of a designed record with fresh histories, its engine on `isa`, and
// the perform routine's arguments for vectors of up to `capacity` samples of
// noise (w[4], the length, is the caller's to change).
struct Filter {
    Page<tovel_object> record{1};
    Page<float> in, out;
    t_int w[5];

    Filter(int sections, t_int capacity, tovel_isa isa)
        : in(static_cast<std::size_t>(capacity)), out(static_cast<std::size_t>(capacity))
    {
        tovel_object* x = record.p;
        std::memcpy(x, &tovel_bench_design(sections), sizeof(tovel_object));
        for (double& h : x->x_hist)
            h = 0;
        for (double& h : x->y_hist)
            h = 0;
        tovel_engine_init(&x->engine, isa);
        tovel_engine_publish(&x->engine, tovel_record_design(*x));
        const std::vector<float> noise = tovel_bench_noise(static_cast<std::size_t>(capacity));
        std::memcpy(in.p, noise.data(), noise.size() * sizeof(float));
        w[0] = 0;
        w[1] = reinterpret_cast<t_int>(x);
        w[2] = reinterpret_cast<t_int>(in.p);
        w[3] = reinterpret_cast<t_int>(out.p);
        w[4] = capacity;
    }
};
