// The audio thread's run of one vector. At a few samples a vector what
// decides is the work around the sections: the checks for news, the
// guard's watch, the kernel's call and the histories shown in the record.
// A vector that finds nothing new goes straight through the sections
// there, one sample at a time as in the plain loop, and shows its last
// sample's histories as it computes them.
#include <algorithm>
#include <atomic>
#include <cfloat>

#include "dsp/engine.h"

namespace {

// An aligned 8-byte store is whole on every x86 CPU, as a relaxed atomic
// store is: one instruction here, where GCC stores an atomic double
// through a general register in 64-bit code, two (at ten sections, a
// tenth of a one-sample vector).
void tovel_show(double& h, double value)
{
    asm("movsd %1, %0" : "=m"(h) : "x"(value));
}

// One jump into straight copies: a loop's counting and addressing cost
// half as much again as the copies (at ten sections, on a one-sample
// vector, a fifth of the routine).
void tovel_show_histories(const tovel_state& s, int sections, tovel_shown_histories shown)
{
    auto show_section = [&](int j) {
        tovel_show(shown.x[2 * j], s.x1[j]);
        tovel_show(shown.x[2 * j + 1], s.x2[j]);
        tovel_show(shown.y[2 * j], s.y1[j]);
        tovel_show(shown.y[2 * j + 1], s.y2[j]);
    };
    static_assert(tovel_max_sections == 10);
    switch (sections) {
    case 10: show_section(9); [[fallthrough]];
    case 9: show_section(8); [[fallthrough]];
    case 8: show_section(7); [[fallthrough]];
    case 7: show_section(6); [[fallthrough]];
    case 6: show_section(5); [[fallthrough]];
    case 5: show_section(4); [[fallthrough]];
    case 4: show_section(3); [[fallthrough]];
    case 3: show_section(2); [[fallthrough]];
    case 2: show_section(1); [[fallthrough]];
    case 1: show_section(0); break;
    default: break;
    }
}

// Subnormal histories only ever hold the last trace of a decayed signal;
// left alone they cost a slow path on every later sample. Zero (keeping
// the sign) is what the output shows for them anyway.
double tovel_flushed(double v)
{
    // Two comparisons and a product: 32-bit code takes std::fabs and
    // std::copysign of a double through the x87 stack and memory.
    return v < DBL_MIN && v > -DBL_MIN ? v * 0.0 : v;
}

// The guard's peak and block means take in the samples it kept, once the
// ring could not hold another short vector besides them and the block they
// continue: at one sample a vector, a catch-up every eight cost as much
// again as the vectors. Called last, as a jump, so that the short runs
// keep no value across a call.
[[gnu::noinline]] int tovel_guard_keep_up(tovel_engine* e, int sections)
{
    tovel_guard_catch_up(&e->guard, e->slots[e->front].sample_rate);
    return sections;
}

// The sections whose histories a short run keeps in registers.
constexpr int tovel_short_in_registers = sizeof(void*) == 8 ? 3 : 2;

// Each sample through every section in turn. Up to three sections (two in
// 32-bit code, which names eight vector registers) the histories stay in
// registers for the whole vector, and each sample's recurrence waits on no
// store; more would not fit (left to itself, GCC kept ten sections' on the
// stack and took half as long again as the reference at one to eight
// samples). Those read and write each history and coefficient where it
// lies, as the reference does, one section at a time: GCC otherwise loads
// two sections' histories at once, and a vector load of two histories
// stored apart waits for both stores (twice as long, measured at two
// sections). The last sample's histories are
// flushed of subnormals, off the path of the sum to the next section, and
// written out and shown from the registers that computed them. Its x2 and
// y2 are the x1 and y1 of the sample before, which a one-sample vector
// flushed when it was the last vector's last; a section's x1 and x2 are
// the y1 and y2 of the one before, the first's samples, never subnormal.
template <int S>
TOVEL_IN_REGISTERS int tovel_short_run(tovel_engine* e, const float* in, float* out, std::ptrdiff_t n, tovel_shown_histories shown)
{
    tovel_state* s = &e->state;
    const tovel_design_slot* d = &e->slots[e->front];
    tovel_guard& g = e->guard;
    std::uint32_t at = g.ring_at;
    constexpr bool in_registers = S <= tovel_short_in_registers;
    tovel_local_histories<S> h;
    if constexpr (in_registers)
        tovel_copy_histories<S>(h, *s);
    // last: the vector's last sample; olds: its x1 and y1 still to flush.
    auto sample = [&](float x, auto last, auto olds) __attribute__((always_inline)) {
        tovel_guard_keep(&g, at, x);
        double v = x, v_kept = v;
#pragma GCC unroll 16
        for (int j = 0; j < S; ++j) {
            // Nothing read before is known to hold here: the coefficients
            // are read where they lie, and the histories too past the
            // registers' sections.
            if constexpr (in_registers)
                asm("" : "+r"(d));
            else
                asm("" : "+r"(s), "+r"(d));
            const double x1 = in_registers ? h.x1[j] : s->x1[j], x2 = in_registers ? h.x2[j] : s->x2[j];
            const double y1 = in_registers ? h.y1[j] : s->y1[j], y2 = in_registers ? h.y2[j] : s->y2[j];
            const double y = d->a0[j] * v + d->a1[j] * x1 + d->a2[j] * x2 + d->b1[j] * y1 + d->b2[j] * y2;
            const double x1_kept = olds && j > 0 ? tovel_flushed(x1) : x1;
            const double y1_kept = olds ? tovel_flushed(y1) : y1;
            const double y_kept = last ? tovel_flushed(y) : y;
            if constexpr (in_registers) {
                h.x2[j] = x1;
                h.x1[j] = v;
                h.y2[j] = y1;
                h.y1[j] = y;
            }
            if constexpr (!in_registers || last) {
                s->x2[j] = x1_kept;
                s->x1[j] = v_kept;
                s->y2[j] = y1_kept;
                s->y1[j] = y_kept;
            }
            if constexpr (last) {
                tovel_show(shown.x[2 * j], v_kept);
                tovel_show(shown.x[2 * j + 1], x1_kept);
                tovel_show(shown.y[2 * j], y_kept);
                tovel_show(shown.y[2 * j + 1], y1_kept);
            }
            v = y;
            v_kept = y_kept;
        }
        return v;
    };
    const std::ptrdiff_t last = n - 1;
    if (last == 0) {
        out[0] = static_cast<float>(sample(in[0], std::true_type{}, std::false_type{}));
    } else {
        for (std::ptrdiff_t t = 0; t < last; ++t)
            out[t] = static_cast<float>(sample(in[t], std::false_type{}, std::false_type{}));
        out[last] = static_cast<float>(sample(in[last], std::true_type{}, std::true_type{}));
    }
    g.ring_at = at;
    g.unwatched += static_cast<std::uint32_t>(n);
    if (g.unwatched > tovel_short_catch_up_after) [[unlikely]]
        return tovel_guard_keep_up(e, S);
    return S;
}

static_assert(tovel_max_sections == 10);
// By the section count that runs alone.
constexpr tovel_run tovel_short_runs[tovel_max_sections] = {
    &tovel_short_run<1>, &tovel_short_run<2>, &tovel_short_run<3>, &tovel_short_run<4>, &tovel_short_run<5>,
    &tovel_short_run<6>, &tovel_short_run<7>, &tovel_short_run<8>, &tovel_short_run<9>, &tovel_short_run<10>};

}  // namespace

void tovel_engine_choose_short_way(tovel_engine* e, int alone)
{
    const std::int32_t below = alone > 0 ? e->short_below[alone] : 0;
    e->short_lengths = below > 1 ? static_cast<std::size_t>(below - 1) : 0;
    e->short_way = tovel_short_runs[std::max(alone, 1) - 1];
}

int tovel_engine_run_long(tovel_engine* e, const float* in, float* out, std::ptrdiff_t n,
                          tovel_shown_histories shown)
{
    if (n <= 0)
        return 0;
    tovel_guard& g = e->guard;
    // Short vectors leave samples the guard has not taken in; the guard is
    // read from here on.
    if (g.unwatched > 0)
        tovel_guard_catch_up(&g, e->slots[e->front].sample_rate);
    int sections;
    if (std::atomic_ref<std::uint32_t>(e->news).load(std::memory_order_relaxed) != e->news_seen || e->glide.moving) {
        sections = tovel_engine_run_news(e, in, out, n);
    } else {
        const tovel_design_slot& d = e->slots[e->front];
        sections = d.sections;
        if (g.ahead > 0) {
            tovel_guard_run_ahead(&g, &e->state, e->kernels, d, in, out, n);
        } else {
            tovel_guard_watch(&g, d.sample_rate, in, n);
            e->kernel(&e->state, &d, in, out, n);
        }
    }
    tovel_show_histories(e->state, sections, shown);
    tovel_engine_choose_short_way(e, e->glide.moving || g.ahead > 0 ? 0 : sections);
    return sections;
}
