// The cascade's arithmetic, written once and compiled per instruction set.
//
// Each section sits in its own lane, and the sections run skewed in time:
// at step k, section g takes sample k - d g, whose input is what section
// g - 1 produced d steps before. So every lane computes exactly the
// reference's y = a0 v + a1 x1 + a2 x2 + b1 y1 + b2 y2, products summed left
// to right, in double, and the lanes run side by side. A vector of n samples
// takes n + d (S - 1) steps; in the first and last d (S - 1) steps (the
// ramp-up and the drain) the lanes whose sample lies outside the vector keep
// their state. Which lanes those are depends only on the step's distance
// from the vector's start or end, so both are unrolled: each of their steps
// knows its lanes at compile time, blends with a constant, and skips the
// registers that have nothing to do.
//
// A vector shorter than the ramp-up runs the ramp-up's steps and then the
// drain's, unrolled up to the longest such vector; each lane's state is
// written out at the step of its last sample, which then depends on the
// vector's length. Below a length measured per section count and
// instruction set on the machine itself (dsp/kernel_switch.h), the ramp-up
// and the drain cost more than the samples: each sample goes through every
// section in turn instead, as in the reference.
//
// Included only by the kernel_*.cpp files, each compiled for its own
// instruction set: everything here has internal linkage, so no function
// compiled for one set can stand in for another's at link time.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "dsp/engine.h"
#include "dsp/kernel_switch.h"

namespace {

// f(std::integral_constant<int, i>{}) for i = 0 .. N - 1, each call seeing its
// index as a constant. Always inlined, like the steps passed to it: left as
// a call, the histories would live in memory.
template <int N, class F>
[[gnu::always_inline]] inline void tovel_unrolled(F&& f)
{
    [&]<int... i>(std::integer_sequence<int, i...>) __attribute__((always_inline)) {
        (f(std::integral_constant<int, i>{}), ...);
    }(std::make_integer_sequence<int, N>{});
}

// Subnormal histories only ever hold the last trace of a decayed signal;
// left alone they cost a slow path on every later sample. Zero (keeping the
// sign) is what the output shows for them anyway. The test stays off the
// histories' path from one vector to the next: a flush only follows it.
[[gnu::always_inline]] inline bool tovel_subnormal(double v)
{
    return std::fabs(v) < DBL_MIN && v != 0;
}

// The vector registers SSE and AVX code can name: 32-bit code reaches only
// the first eight.
inline constexpr int tovel_vector_registers = sizeof(void*) == 8 ? 16 : 8;

// Lane L of a register, which every instruction set's vector type indexes
// alike.
template <int L, class Reg>
[[gnu::always_inline]] inline double tovel_lane(Reg v)
{
    return v[L];
}

// The coefficients, rows a0, a1, a2, b1, b2, into an array on the stack
// that full steps in memory read as operands.
template <class Lanes, int R, class Reg>
[[gnu::always_inline]] inline void tovel_copy_coefficients(double (*to)[R * Lanes::width], const Reg (&a0)[R],
                                                           const Reg (&a1)[R], const Reg (&a2)[R],
                                                           const Reg (&b1)[R], const Reg (&b2)[R])
{
    constexpr int W = Lanes::width;
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
        Lanes::store(&to[0][r * W], a0[r]);
        Lanes::store(&to[1][r * W], a1[r]);
        Lanes::store(&to[2][r * W], a2[r]);
        Lanes::store(&to[3][r * W], b1[r]);
        Lanes::store(&to[4][r * W], b2[r]);
    }
}

// How many steps apart neighbouring sections run (d) is the Lanes' choice: section
// g's input comes from section g - 1 through a lane shift, and the register
// then waits on that shift, a0 v and four additions (about 20 cycles); spread
// over enough steps, each section's own recurrence (b1 y1 and two additions,
// 9 cycles) sets the pace instead.
//
// Lanes provides: reg, width, registers (how many the code can name);
// skew<S>; ring<S>, whether the full steps go through the ring of
// histories in memory (ring_steps below); own_steps<S>, whether its own
// code, full_steps<out_lane>, takes them (own_steps below);
// lanes_from, its instruction set's switch lengths; load, store; splat;
// shift_in (lane 0 from
// carry's last lane, lane i from v's lane i - 1); blend<m> (lanes
// of m's set bits from the first argument); any_subnormal; flush_subnormal;
// batched<S>, whether the full steps take a register of samples at a time,
// and for them widen (a register's worth of floats to doubles) and
// sample_in<t> (shift_in with samples' lane t for the carry).
// Arithmetic on reg uses the plain operators.
template <class Lanes, int S>
void tovel_lanes_run(tovel_state* state, const tovel_design_slot* d, const float* in, float* out,
                     std::ptrdiff_t n)
{
    using reg = typename Lanes::reg;
    constexpr int W = Lanes::width;
    constexpr int R = (S + W - 1) / W;
    constexpr int out_lane = (S - 1) % W;
    constexpr int skew = Lanes::template skew<S>;
    constexpr int lag = skew * (S - 1);  // steps until the last section takes sample 0

    reg a0[R], a1[R], a2[R], b1[R], b2[R], x1[R], x2[R], y1[R], y2[R];
    // What the next section reads three steps back, y[k - 3], where the
    // sections run three steps apart.
    reg o3[R];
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
        o3[r] = y2[r];  // read only by lanes not yet started until it is y[k - 3]
    }

    // Each kind of step below spells out the section's sum and the shift of
    // its histories itself: shared through helper lambdas they compiled to
    // the same arithmetic, but the SSE2 kernel at ten sections ran about 10 %
    // slower, measured side by side, from how GCC then allocated registers.
    //
    // A step in which every lane has a sample of the vector. Every lane then
    // has had one for the steps before too, so the state is what the next
    // section reads (o3 is y[k - 3]).
    auto full_step = [&](std::ptrdiff_t k) {
        const double sample = static_cast<double>(in[k]);
        // Last register first: each reads its own and the previous register's
        // old outputs before they move on, and few values are live at once.
#pragma GCC unroll 16
        for (int r = R - 1; r >= 0; --r) {
            const reg* from = skew == 3 ? o3 : y2;
            const reg v = S == 1 ? Lanes::splat(sample)
                          : Lanes::shift_in(r == 0 ? Lanes::splat(sample) : from[r - 1], from[r]);
            const reg y = a0[r] * v + a1[r] * x1[r] + a2[r] * x2[r] + b1[r] * y1[r] + b2[r] * y2[r];
            x2[r] = x1[r];
            x1[r] = v;
            if constexpr (skew == 3)
                o3[r] = y2[r];
            y2[r] = y1[r];
            y1[r] = y;
        }
        out[k - lag] = static_cast<float>(tovel_lane<out_lane>(y1[R - 1]));
    };

    // The full steps where eight registers cannot hold the state of two or
    // more registers of lanes. (One register's state is left to the
    // compiler: measured under wine at two to eight sections, the plain full
    // steps took 1.2 to 1.6 floors a sample at N = 4096 against 1.6 to 2.1
    // through the ring.) Spilled
    // by the compiler, every history went to the stack and back on every
    // step, copied on from slot to slot (42 stack operands a step at ten
    // sections). Here step k writes its inputs v and outputs y to slot
    // (k - lag) % 4 of a ring, and the older histories and the next
    // section's input are read back from the slots of the steps before,
    // never copied on: x1, x2 = v[k - 1], v[k - 2]; y2 = y[k - 2]; the
    // shift's source y[k - skew]; y1, the value each step's result waits on,
    // is the register. Four steps at a time every slot is a constant place
    // on the stack, and no address is worked out. The compiler still keeps
    // what fits of the ring in registers; measured, ten sections took 6.2
    // ns a sample against 8.9 spilled, and a ring forced into memory (a
    // compiler barrier every step) was slower again from two registers up.
    auto ring_steps = [&] {
        // Whole cache lines each, as the copy of the coefficients: the
        // record's arrays lie where the host put it, mostly across lines,
        // and every load that splits one costs two. Measured under wine at
        // ten sections on AVX-512 and AVX2, 1.75 and 2.14 floors a sample at
        // N = 512 against 2.27 and 2.37 with the coefficients read from the
        // record and the rings on 32 bytes.
        alignas(64) double v_ring[4][R * W], y_ring[4][R * W], coefficients[5][R * W];
        tovel_copy_coefficients<Lanes>(coefficients, a0, a1, a2, b1, b2);
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            Lanes::store(&v_ring[3][r * W], x1[r]);
            Lanes::store(&v_ring[2][r * W], x2[r]);
            Lanes::store(&y_ring[3][r * W], y1[r]);
            Lanes::store(&y_ring[2][r * W], y2[r]);
            if constexpr (skew == 3)
                Lanes::store(&y_ring[1][r * W], o3[r]);
        }
        auto ring_step = [&](auto slot, std::ptrdiff_t k) __attribute__((always_inline)) {
            constexpr int now = slot;
            // The coefficients as memory operands, read where they are
            // used: seen through the same pointer from step to step, GCC
            // loaded some ahead and spilled them (AVX2 at five sections: 52
            // stack operands every four steps against 33, and 13 % slower).
            const double(*c)[R * W] = coefficients;
            asm("" : "+r"(c));
            const double sample = static_cast<double>(in[k]);
            const double* v_1 = v_ring[(now + 3) & 3];
            const double* v_2 = v_ring[(now + 2) & 3];
            const double* y_2 = y_ring[(now + 2) & 3];
            const double* from = y_ring[(now + 4 - skew) & 3];
#pragma GCC unroll 16
            for (int r = R - 1; r >= 0; --r) {
                const reg v = Lanes::shift_in(r == 0 ? Lanes::splat(sample) : Lanes::load(&from[(r - 1) * W]),
                                              Lanes::load(&from[r * W]));
                const reg y = Lanes::load(&c[0][r * W]) * v + Lanes::load(&c[1][r * W]) * Lanes::load(&v_1[r * W]) +
                              Lanes::load(&c[2][r * W]) * Lanes::load(&v_2[r * W]) +
                              Lanes::load(&c[3][r * W]) * y1[r] + Lanes::load(&c[4][r * W]) * Lanes::load(&y_2[r * W]);
                Lanes::store(&v_ring[now][r * W], v);
                Lanes::store(&y_ring[now][r * W], y);
                y1[r] = y;
            }
            out[k - lag] = static_cast<float>(tovel_lane<out_lane>(y1[R - 1]));
        };
        std::ptrdiff_t k = lag;
        for (; k + 4 <= n; k += 4)
            tovel_unrolled<4>([&](auto slot) __attribute__((always_inline)) { ring_step(slot, k + slot); });
        tovel_unrolled<3>([&](auto slot) __attribute__((always_inline)) {
            if (k + slot < n)
                ring_step(slot, k + slot);
        });
        const std::ptrdiff_t last = (n - 1 - lag) & 3;
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            x1[r] = Lanes::load(&v_ring[last][r * W]);
            x2[r] = Lanes::load(&v_ring[(last + 3) & 3][r * W]);
            y2[r] = Lanes::load(&y_ring[(last + 3) & 3][r * W]);
            if constexpr (skew == 3)
                o3[r] = Lanes::load(&y_ring[(last + 2) & 3][r * W]);
        }
    };

    // The full steps where the registers hold every history: step k writes
    // its v and y to slots k % 2 and k % Y of rings of registers and reads
    // the older ones where they are. Shifted on from name to name as in
    // full_step, every history took a register copy each step (AVX-512 at
    // ten sections: 41 copies every 6 steps, which GCC's unrolling kept);
    // through the rings the loop has none. Measured at N = 512, SSE2 at ten
    // sections took 2.3 floors a sample against 3.5, the 32-bit AVX-512
    // kernel at one section 1.06 against 1.19. Where the registers hold the
    // coefficients and histories (ten a register of lanes) the compiler
    // keeps its copies off the recurrence, and there the rings measured up
    // to 10 % slower (AVX-512 at ten sections, N = 64).
    auto register_ring_steps = [&](std::ptrdiff_t k) {
        constexpr int Y = std::max(2, skew);  // y[k - 1] .. y[k - Y], the oldest being the shift's source
        constexpr int period = Y == 3 ? 6 : 2;
        reg v_ring[2][R], y_ring[Y][R];
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            v_ring[1][r] = x1[r];
            v_ring[0][r] = x2[r];
            y_ring[Y - 1][r] = y1[r];
            y_ring[Y - 2][r] = y2[r];
            if constexpr (skew == 3)
                y_ring[0][r] = o3[r];
        }
        auto step = [&](auto phase, std::ptrdiff_t t) __attribute__((always_inline)) {
            constexpr int p = phase;
            constexpr int v_now = p % 2, v_1 = (p + 1) % 2;
            constexpr int y_now = p % Y, y_1 = (p + Y - 1) % Y, y_2 = (p + Y - 2) % Y;
            constexpr int from = (p + Y - skew) % Y;
            const double sample = static_cast<double>(in[t]);
#pragma GCC unroll 16
            for (int r = R - 1; r >= 0; --r) {
                const reg v = S == 1 ? Lanes::splat(sample)
                              : Lanes::shift_in(r == 0 ? Lanes::splat(sample) : y_ring[from][r - 1], y_ring[from][r]);
                const reg y = a0[r] * v + a1[r] * v_ring[v_1][r] + a2[r] * v_ring[v_now][r] +
                              b1[r] * y_ring[y_1][r] + b2[r] * y_ring[y_2][r];
                v_ring[v_now][r] = v;
                y_ring[y_now][r] = y;
            }
            out[t - lag] = static_cast<float>(tovel_lane<out_lane>(y_ring[y_now][R - 1]));
        };
        for (; k + period <= n; k += period)
            tovel_unrolled<period>([&](auto p) __attribute__((always_inline)) { step(p, k + p); });
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            x1[r] = v_ring[1][r];
            x2[r] = v_ring[0][r];
            y1[r] = y_ring[Y - 1][r];
            y2[r] = y_ring[Y - 2][r];
            if constexpr (skew == 3)
                o3[r] = y_ring[0][r];
        }
        return k;
    };

    // The full steps the Lanes take in their own code, some at a time, from
    // and back to one array: the coefficients, a ring of three slots for
    // the inputs v (slot 2 is v[k - 1], slot 1 v[k - 2]), and y[k - 3],
    // y[k - 2], y[k - 1]. The steps left over are full_step's.
    auto own_steps = [&](std::ptrdiff_t k) {
        if constexpr (Lanes::template own_steps<S>) {
            alignas(64) double data[11][R * W];
            tovel_copy_coefficients<Lanes>(data, a0, a1, a2, b1, b2);
#pragma GCC unroll 16
            for (int r = 0; r < R; ++r) {
                Lanes::store(&data[7][r * W], x1[r]);
                Lanes::store(&data[6][r * W], x2[r]);
                Lanes::store(&data[10][r * W], y1[r]);
                Lanes::store(&data[9][r * W], y2[r]);
                Lanes::store(&data[8][r * W], o3[r]);
            }
            const std::ptrdiff_t taken = Lanes::template full_steps<out_lane>(data[0], &in[k], &out[k - lag], n - k);
#pragma GCC unroll 16
            for (int r = 0; r < R; ++r) {
                x1[r] = Lanes::load(&data[7][r * W]);
                x2[r] = Lanes::load(&data[6][r * W]);
                y1[r] = Lanes::load(&data[10][r * W]);
                y2[r] = Lanes::load(&data[9][r * W]);
                o3[r] = Lanes::load(&data[8][r * W]);
            }
            k += taken;
        }
        return k;
    };

    // The full steps a register of samples at a time: converted together,
    // each sample enters section 0 through the permutation that shifts the
    // lanes anyway, where one at a time it takes a conversion and a
    // broadcast more: at ten sections in two registers the floating-point
    // pipes are otherwise busy for about 6 of a step's 7 cycles, and a
    // recurrence that waits for one loses the cycle. The step is spelled
    // out again, as full_step's is: taken through a helper for how section 0
    // gets its input, it changed how GCC laid out the other kernels too.
    auto batched_steps = [&](std::ptrdiff_t k) __attribute__((always_inline)) {
        if constexpr (Lanes::template batched<S>) {
            for (; k + W <= n; k += W) {
                const reg samples = Lanes::widen(&in[k]);
                tovel_unrolled<W>([&](auto t) __attribute__((always_inline)) {
#pragma GCC unroll 16
                    for (int r = R - 1; r >= 0; --r) {
                        const reg* from = skew == 3 ? o3 : y2;
                        const reg v = r == 0 ? Lanes::template sample_in<t>(samples, from[0])
                                             : Lanes::shift_in(from[r - 1], from[r]);
                        const reg y = a0[r] * v + a1[r] * x1[r] + a2[r] * x2[r] + b1[r] * y1[r] + b2[r] * y2[r];
                        x2[r] = x1[r];
                        x1[r] = v;
                        if constexpr (skew == 3)
                            o3[r] = y2[r];
                        y2[r] = y1[r];
                        y1[r] = y;
                    }
                    out[k + t - lag] = static_cast<float>(tovel_lane<out_lane>(y1[R - 1]));
                });
            }
        }
        return k;
    };

    // The ramp-up's step k, unrolled: the lanes g with skew g <= k have started,
    // the first few of a register; the registers with none are skipped.
    auto ramp_up_step = [&](auto step, double sample) __attribute__((always_inline)) {
        constexpr int k = step;
        tovel_unrolled<R>([&](auto last_first) __attribute__((always_inline)) {
            constexpr int r = R - 1 - last_first;
            constexpr int started = std::clamp(k / skew - r * W + 1, 0, W);
            if constexpr (started > 0) {
                constexpr int m = (1 << started) - 1;
                const reg* from = skew == 3 ? o3 : y2;
                const reg v = S == 1 ? Lanes::splat(sample)
                              : Lanes::shift_in(r == 0 ? Lanes::splat(sample) : from[r - 1], from[r]);
                const reg y = a0[r] * v + a1[r] * x1[r] + a2[r] * x2[r] + b1[r] * y1[r] + b2[r] * y2[r];
                // o3 matters only once its lane has run three steps.
                if constexpr (skew == 3)
                    o3[r] = y2[r];
                x2[r] = Lanes::template blend<m>(x1[r], x2[r]);
                x1[r] = Lanes::template blend<m>(v, x1[r]);
                y2[r] = Lanes::template blend<m>(y1[r], y2[r]);
                y1[r] = Lanes::template blend<m>(y, y1[r]);
            }
        });
    };

    // The drain's step n + j, unrolled. Lane g takes its last sample at
    // j = skew g - 1; past it, it runs on (section 0 on zeros, each next one
    // on what the one before produced), so its outputs still reach the lane
    // behind on time; its state is written to *state at that step, in
    // memory rather than in registers, which stay few enough for the full
    // steps. A register whose lanes are all past their last sample is no
    // longer computed; its outputs move on for as long as the next
    // register's first lane reads them.
    auto keep_lanes = [&](auto m, double* to, reg v) __attribute__((always_inline)) {
        Lanes::store(to, Lanes::template blend<m>(v, Lanes::load(to)));
    };
    auto drain_step = [&](auto step) __attribute__((always_inline)) {
        constexpr int j = step;
        tovel_unrolled<R>([&](auto last_first) __attribute__((always_inline)) {
            constexpr int r = R - 1 - last_first;
            constexpr int last_section = std::min(r * W + W - 1, S - 1);
            if constexpr (skew * last_section > j) {
                const reg* from = skew == 3 ? o3 : y2;
                const reg v = Lanes::shift_in(r == 0 ? Lanes::splat(0.0) : from[r - 1], from[r]);
                const reg y = a0[r] * v + a1[r] * x1[r] + a2[r] * x2[r] + b1[r] * y1[r] + b2[r] * y2[r];
                x2[r] = x1[r];
                x1[r] = v;
                if constexpr (skew == 3)
                    o3[r] = y2[r];
                y2[r] = y1[r];
                y1[r] = y;
                constexpr int done = (j + 1) / skew;  // the section whose last sample this was, if any
                if constexpr ((j + 1) % skew == 0 && done / W == r) {
                    constexpr std::integral_constant<int, 1 << (done % W)> m;
                    keep_lanes(m, &state->x1[r * W], x1[r]);
                    keep_lanes(m, &state->x2[r * W], x2[r]);
                    keep_lanes(m, &state->y1[r * W], y1[r]);
                    keep_lanes(m, &state->y2[r * W], y2[r]);
                }
            } else if constexpr (r + 1 < R && skew * (r + 1) * W > j) {
                if constexpr (skew == 3)
                    o3[r] = y2[r];
                y2[r] = y1[r];
            }
        });
        out[n - lag + j] = static_cast<float>(tovel_lane<out_lane>(y1[R - 1]));
    };

    auto store_state = [&] {
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            Lanes::store(&state->x1[r * W], x1[r]);
            Lanes::store(&state->x2[r * W], x2[r]);
            Lanes::store(&state->y1[r * W], y1[r]);
            Lanes::store(&state->y2[r * W], y2[r]);
        }
    };

    // A vector shorter than the ramp-up: its n + lag steps, unrolled up to
    // the longest such vector's. Lanes start as in the ramp-up and run on
    // past their last sample, as in the drain; each lane's state is written
    // out at the step of its last sample, which depends on n, through a
    // copy of all the registers. Nothing reads *state before the end.
    auto short_step = [&](auto step) __attribute__((always_inline)) {
        constexpr int k = step;
        if (k >= n + lag)
            return false;
        if constexpr (k < lag) {
            ramp_up_step(step, k < n ? static_cast<double>(in[k]) : 0.0);
        } else {
#pragma GCC unroll 16
            for (int r = R - 1; r >= 0; --r) {
                const reg* from = skew == 3 ? o3 : y2;
                const reg v = Lanes::shift_in(r == 0 ? Lanes::splat(0.0) : from[r - 1], from[r]);
                const reg y = a0[r] * v + a1[r] * x1[r] + a2[r] * x2[r] + b1[r] * y1[r] + b2[r] * y2[r];
                x2[r] = x1[r];
                x1[r] = v;
                if constexpr (skew == 3)
                    o3[r] = y2[r];
                y2[r] = y1[r];
                y1[r] = y;
            }
            out[k - lag] = static_cast<float>(tovel_lane<out_lane>(y1[R - 1]));
        }
        // skew g for the section g whose last sample this step took
        const std::ptrdiff_t finished = k + 1 - n;
        if (finished >= 0 && finished % skew == 0) {
            double now[4][R * W];
#pragma GCC unroll 16
            for (int r = 0; r < R; ++r) {
                Lanes::store(&now[0][r * W], x1[r]);
                Lanes::store(&now[1][r * W], x2[r]);
                Lanes::store(&now[2][r * W], y1[r]);
                Lanes::store(&now[3][r * W], y2[r]);
            }
            const std::ptrdiff_t g = finished / skew;
            state->x1[g] = now[0][g];
            state->x2[g] = now[1][g];
            state->y1[g] = now[2][g];
            state->y2[g] = now[3][g];
        }
        return true;
    };

    if (n < lag) {
        [&]<int... k>(std::integer_sequence<int, k...>) __attribute__((always_inline)) {
            static_cast<void>((short_step(std::integral_constant<int, k>{}) && ...));
        }(std::make_integer_sequence<int, std::max(2 * lag - 1, 0)>{});
    } else {
        tovel_unrolled<lag>([&](auto step) __attribute__((always_inline)) {
            ramp_up_step(step, static_cast<double>(in[step]));
        });
        if constexpr (Lanes::template ring<S>)
            ring_steps();
        else {
            std::ptrdiff_t k = lag;
            if constexpr (Lanes::template own_steps<S>)
                k = own_steps(k);
            else if constexpr (10 * R > Lanes::registers)
                k = register_ring_steps(k);
            k = batched_steps(k);
            for (; k < n; ++k)
                full_step(k);
        }
        store_state();  // section 0's final state, and the padding lanes'
        tovel_unrolled<lag>(drain_step);
    }

    // The padding lanes' x1 and x2 hold what the last section produced some
    // steps before the end, so every history is tested here.
    bool subnormal = false;
    for (double* h : {state->x1, state->x2, state->y1, state->y2}) {
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r)
            subnormal |= Lanes::any_subnormal(Lanes::load(&h[r * W]));
    }
    if (subnormal) [[unlikely]] {
        for (double* h : {state->x1, state->x2, state->y1, state->y2}) {
#pragma GCC unroll 16
            for (int r = 0; r < R; ++r)
                Lanes::store(&h[r * W], Lanes::flush_subnormal(Lanes::load(&h[r * W])));
        }
    }
}

// Each sample through every section in turn, as in the reference, for the
// few samples the lanes do not pay for. Up to three sections the compiler
// keeps the histories in registers for the whole vector. Past that they do
// not fit, and kept as locals anyway they are copied to the stack and back
// around the loop and packed into vector stores that the next vector's
// loads cannot take their values from directly: about three times slower
// than the reference on one-sample vectors of ten sections (the benchmarks'
// plain DF1 peer shows it). So the loop over more
// sections is the reference's own, reading and writing each history where
// it lies.
template <class Lanes, int S>
[[gnu::noinline]] void tovel_plain_run(tovel_state* state, const tovel_design_slot* d, const float* in, float* out,
                                       std::ptrdiff_t n)
{
    auto section = [&](int j, double v) __attribute__((always_inline)) {
        const double y = d->a0[j] * v + d->a1[j] * state->x1[j] + d->a2[j] * state->x2[j] +
                         d->b1[j] * state->y1[j] + d->b2[j] * state->y2[j];
        state->x2[j] = state->x1[j];
        state->x1[j] = v;
        state->y2[j] = state->y1[j];
        state->y1[j] = y;
        return y;
    };
    // A section's x1 and x2 are the y1 and y2 of the one before (the first's
    // are samples, whose doubles are never subnormal), so the y's tell. Up
    // to three sections they stay in registers, tested after the vector.
    // Past that they are tested as the last sample makes them: loaded again
    // after the vector, just stored one by one, they cost about 15 ticks of
    // the time-stamp counter a vector, a fifth to a half of a one-sample
    // vector's time at four to ten sections; tested as tovel_subnormal does,
    // 175 instructions a vector at ten sections, against 53 for the
    // smallest magnitude. A silent tail needs the test wherever the plain
    // loop runs every vector.
    bool subnormal = false;
    if constexpr (S <= 3) {
        for (std::ptrdiff_t t = 0; t < n; ++t) {
            double v = in[t];
#pragma GCC unroll 16
            for (int j = 0; j < S; ++j)
                v = section(j, v);
            out[t] = static_cast<float>(v);
        }
#pragma GCC unroll 16
        for (int j = 0; j < S; ++j) {
            subnormal |= tovel_subnormal(state->y1[j]);
            subnormal |= tovel_subnormal(state->y2[j]);
        }
    } else if (n > 0) {
        for (std::ptrdiff_t t = 0; t < n - 1; ++t) {
            double v = in[t];
#pragma GCC unroll 1
            for (int j = 0; j < S; ++j)
                v = section(j, v);
            out[t] = static_cast<float>(v);
        }
        double v = in[n - 1];
        double smallest = DBL_MAX;
#pragma GCC unroll 1
        for (int j = 0; j < S; ++j) {
            v = section(j, v);
            smallest = std::min(smallest, std::min(std::fabs(v), std::fabs(state->y2[j])));
        }
        out[n - 1] = static_cast<float>(v);
        // Zeros too, two instructions a history: in a silence the flush
        // leaves them as they are.
        subnormal = smallest < DBL_MIN;
    }
    constexpr int W = Lanes::width;
    constexpr int R = (S + W - 1) / W;
    if (subnormal) [[unlikely]] {
        for (double* h : {state->x1, state->x2, state->y1, state->y2}) {
#pragma GCC unroll 16
            for (int r = 0; r < R; ++r)
                Lanes::store(&h[r * W], Lanes::flush_subnormal(Lanes::load(&h[r * W])));
        }
    }
}

template <class Lanes, int S>
void tovel_kernel_run(tovel_state* state, const tovel_design_slot* d, const float* in, float* out,
                      std::ptrdiff_t n)
{
    if (n < Lanes::lanes_from[S].load(std::memory_order_relaxed))
        tovel_plain_run<Lanes, S>(state, d, in, out, n);
    else
        tovel_lanes_run<Lanes, S>(state, d, in, out, n);
}

template <class Lanes, std::size_t... I>
constexpr tovel_kernel_table tovel_make_kernel_table(std::index_sequence<I...>)
{
    return {{&tovel_kernel_run<Lanes, static_cast<int>(I) + 1>...}};
}

template <class Lanes>
constexpr tovel_kernel_table tovel_kernel_table_for()
{
    return tovel_make_kernel_table<Lanes>(std::make_index_sequence<tovel_max_sections>{});
}

}  // namespace
