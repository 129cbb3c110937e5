// The cascade's arithmetic, written once and compiled per instruction set.
//
// Each section sits in its own lane, and the sections run skewed in time:
// at step k, section g takes sample k - g, whose input is what section g - 1
// produced at step k - 1. So every lane computes exactly the reference's
// y = a0 v + a1 x1 + a2 x2 + b1 y1 + b2 y2, products summed left to right,
// in double, and the lanes run side by side. A vector of n samples takes
// n + S - 1 steps; in the first and last S - 1 steps the lanes whose sample
// lies outside the vector keep their state.
//
// Included only by the kernel_*.cpp files, each compiled for its own
// instruction set: everything here has internal linkage, so no function
// compiled for one set can stand in for another's at link time.
#pragma once

#include <cfloat>
#include <cstddef>
#include <utility>

#include "dsp/engine.h"

namespace {

// Lanes provides: reg, mask, width; load, store, splat; shift_in (lane 0
// from carry's last lane, lane i from v's lane i - 1); shift_in_sample (lane
// 0 from a sample); lane<L>; active (lanes with lo <= index <= hi); select;
// flush_subnormal. Arithmetic on reg uses the plain operators.
template <class Lanes, int S>
void tovel_kernel_run(tovel_state* state, const tovel_design_slot* d, const float* in, float* out,
                      t_int n)
{
    using reg = typename Lanes::reg;
    constexpr int W = Lanes::width;
    constexpr int R = (S + W - 1) / W;
    constexpr int out_lane = (S - 1) % W;

    reg a0[R], a1[R], a2[R], b1[R], b2[R], x1[R], x2[R], y1[R], y2[R], index[R];
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
        a0[r] = Lanes::load(&d->a0[r * W]);
        a1[r] = Lanes::load(&d->a1[r * W]);
        a2[r] = Lanes::load(&d->a2[r * W]);
        b1[r] = Lanes::load(&d->b1[r * W]);
        b2[r] = Lanes::load(&d->b2[r * W]);
        x1[r] = Lanes::load(&state->x1[r * W]);
        x2[r] = Lanes::load(&state->x2[r * W]);
        y1[r] = Lanes::load(&state->y1[r * W]);
        y2[r] = Lanes::load(&state->y2[r * W]);
        index[r] = Lanes::lane_index(r * W);
    }

    // One step: every section advances by one sample. In a partial step only
    // the lanes whose sample k - g lies in 0 .. n-1 take the new state.
    auto step = [&](t_int k, double sample, auto partial) {
        reg v[R];
        v[0] = Lanes::shift_in_sample(sample, y1[0]);
#pragma GCC unroll 16
        for (int r = 1; r < R; ++r)
            v[r] = Lanes::shift_in(y1[r - 1], y1[r]);
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            const reg y = a0[r] * v[r] + a1[r] * x1[r] + a2[r] * x2[r] + b1[r] * y1[r] + b2[r] * y2[r];
            if constexpr (partial) {
                const auto live = Lanes::active(index[r], static_cast<double>(k - n + 1),
                                                static_cast<double>(k));
                x2[r] = Lanes::select(live, x1[r], x2[r]);
                x1[r] = Lanes::select(live, v[r], x1[r]);
                y2[r] = Lanes::select(live, y1[r], y2[r]);
                y1[r] = Lanes::select(live, y, y1[r]);
            } else {
                x2[r] = x1[r];
                x1[r] = v[r];
                y2[r] = y1[r];
                y1[r] = y;
            }
        }
        // The last section has just produced sample k - (S - 1).
        if (k >= S - 1)
            out[k - (S - 1)] = static_cast<float>(Lanes::template lane<out_lane>(y1[R - 1]));
    };

    const t_int steps = n + S - 1;
    const t_int full_begin = S - 1;
    const t_int full_end = n;  // steps in which every section has a sample
    t_int k = 0;
    for (; k < full_begin && k < steps; ++k)
        step(k, k < n ? static_cast<double>(in[k]) : 0.0, std::true_type{});
    for (; k < full_end; ++k)
        step(k, static_cast<double>(in[k]), std::false_type{});
    for (; k < steps; ++k)
        step(k, 0.0, std::true_type{});  // past the vector's end: lane 0 is idle

    // Subnormal histories only ever hold the last trace of a decayed signal;
    // left alone they cost a slow path on every later sample. Zero (keeping
    // the sign) is what the output shows for them anyway.
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
        Lanes::store(&state->x1[r * W], Lanes::flush_subnormal(x1[r]));
        Lanes::store(&state->x2[r * W], Lanes::flush_subnormal(x2[r]));
        Lanes::store(&state->y1[r * W], Lanes::flush_subnormal(y1[r]));
        Lanes::store(&state->y2[r * W], Lanes::flush_subnormal(y2[r]));
    }
}

template <class Lanes, std::size_t... I>
constexpr tovel_kernel_table tovel_make_kernel_table(std::index_sequence<I...>)
{
    return {{&tovel_kernel_run<Lanes, static_cast<int>(I) + 1>...}};
}

template <class Lanes>
constexpr tovel_kernel_table tovel_kernel_table_for()
{
    return tovel_make_kernel_table<Lanes>(std::make_index_sequence<10>{});
}

}  // namespace
