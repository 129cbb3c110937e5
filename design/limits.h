// Where the design stops following its parameters, so that every design is
// finite and stable whatever the cutoff, ripple or sample rate, and how large
// a cascade can grow.
#pragma once

#include <cstdint>

// Every array of the record and the engine is sized for this many poles, two
// per second-order section.
inline constexpr int tovel_max_poles = 20;
inline constexpr int tovel_max_sections = tovel_max_poles / 2;

// The design is stable only below half the sample rate: at 0.5 it has a
// double pole at z = -1 (and no gain at all for the high-pass), above it the
// poles leave the unit circle, and it repeats with period 1. Measured with
// this design, the 32-bit coefficient list of a 20-pole high-pass still has
// every pole inside the unit circle at 0.4995 and has one on or outside it
// at 0.4999; the doubles hold up to both.
inline constexpr double tovel_cutoff_norm_ceiling = 0.4995;

// At the other end, both poles of a section close in on z = 1 at a distance
// of about the cutoff, so whether they stay inside the circle comes down to
// terms of its square: measured over every pole count, mode and ripple, the
// doubles hold stable down to 3e-8 and lose it at 1.5e-8 (the 32-bit list
// already at about 3e-4, which no floor can help). Only sample rates above
// 330 MHz ever reach this floor with the lowest cutoff of 33 Hz.
inline constexpr double tovel_cutoff_norm_floor = 1e-7;

// 100 (1 - 1/sqrt 2): above this ripple 1/ES^2 - 1 is negative, its square
// root has no real value and the pole warp would be NaN. At this double the
// rounded radicand is still +4.4e-16; three steps of the last digit higher
// it is already negative, so the ceiling must not be rounded up.
inline constexpr double tovel_ripple_ceiling = 29.289321881345245;

// What the messages and creation arguments accept; each is applied by its
// setter alone. A cutoff below the floor, in Hz, or one that is not a number,
// is raised to it without a message, and there is no upper bound: the design
// clamps what it cannot follow. A ripple, in percent, is taken from 0 up to
// but not including the limit (the design keeps to its ceiling above), and
// any other is ignored. A pole count from the minimum to tovel_max_poles is
// taken, an odd one lowered by one; any other is refused with a notice.
inline constexpr double tovel_cutoff_floor = 33;
inline constexpr double tovel_ripple_limit = 30;
inline constexpr std::int32_t tovel_min_poles = 2;
// A glide's time, in ms, is taken from 0 to the ceiling, both included; any
// other is ignored.
inline constexpr double tovel_glide_ceiling = 10000;

// Loops over every section at once run in 8-lane vector instructions where
// the CPU has them: each function so marked is compiled twice and the
// loader picks (on ELF targets, which resolve the choice at load time).
// Without FMA contraction both give the same bits. The sanitizers'
// runtimes are not up yet when the loader asks, so their builds keep one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOVEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TOVEL_SANITIZED 1
#endif
#endif
#if defined(__ELF__) && defined(__x86_64__) && !defined(TOVEL_SANITIZED)
#define TOVEL_SECTION_LANES __attribute__((target_clones("avx512f", "default")))
#else
#define TOVEL_SECTION_LANES
#endif

// Lanes of L sections: a vector where L > 1, which instructions of that
// width carry (or, for a width the CPU lacks, several narrower ones).
template <int L>
struct tovel_lanes_of;
template <>
struct tovel_lanes_of<8> {
    typedef double type __attribute__((vector_size(64)));
};
template <>
struct tovel_lanes_of<4> {
    typedef double type __attribute__((vector_size(32)));
};
template <>
struct tovel_lanes_of<2> {
    typedef double type __attribute__((vector_size(16)));
};
template <>
struct tovel_lanes_of<1> {
    using type = double;
};

// A loop over `count` sections in such functions: run.template
// operator()<L>(i) for runs of L = 8, 4, 2 and 1 lanes from lane i, so
// that no remainder of up to seven lanes goes one lane at a time.
template <class Run>
[[gnu::always_inline]] inline void tovel_in_runs(int count, Run&& run)
{
    int i = 0;
    for (; i + 8 <= count; i += 8)
        run.template operator()<8>(i);
    if (i + 4 <= count) {
        run.template operator()<4>(i);
        i += 4;
    }
    if (i + 2 <= count) {
        run.template operator()<2>(i);
        i += 2;
    }
    if (i < count)
        run.template operator()<1>(i);
}
