// Where each kernel switches from one sample through every section in turn
// to the sections side by side. The length depends on the CPU more than on
// anything the code can know: a Zen 5 double addition takes two cycles
// where a Zen 4 one takes three and feeds every step of the lanes' ramp-up,
// while the plain loop is bound by how many operations issue per cycle. So
// it is measured where the kernels run, once per process and instruction
// set, before tovel_kernels_for first hands their table out
// (dsp/kernel_dispatch.cpp). Either path gives the same bits.
#pragma once

#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <limits>

#include "design/limits.h"
#include "dsp/engine.h"

// Per section count (the index), the vector length from which the kernels
// of one instruction set run the lanes. Read at every call.
using tovel_switch_lengths = std::atomic<int>[tovel_max_sections + 1];
extern tovel_switch_lengths tovel_lanes_from_sse2;
extern tovel_switch_lengths tovel_lanes_from_avx2;
extern tovel_switch_lengths tovel_lanes_from_avx512;

// A switch length at which the plain loop runs every vector.
inline constexpr int tovel_lanes_never = std::numeric_limits<int>::max();

// The switch lengths of an instruction set's kernels: what the measurement
// wrote, for a caller to read or to set.
tovel_switch_lengths& tovel_lanes_from(tovel_isa isa);

// What a measurement filters: a stable section (both poles at radius 0.5)
// in every lane of d, on an input (sample t's) that keeps every history far
// from subnormal; the arithmetic costs the same for any design.
void tovel_probe_design(tovel_design_slot* d);
float tovel_probe_input(int t);

// The measurement, for any two ways of filtering a vector: the quickest of
// three runs of `calls` calls, in time-stamp counter ticks, so that a run
// the operating system interrupts counts for nothing.
template <class Call>
unsigned long long tovel_quickest_ticks(Call call, int calls)
{
    unsigned long long best = std::numeric_limits<unsigned long long>::max();
    for (int run = 0; run < 3; ++run) {
        const unsigned long long start = __rdtsc();
        for (int c = 0; c < calls; ++c)
            call();
        best = std::min(best, __rdtsc() - start);
    }
    return best;
}

// Whether the second takes less time than the first by 2 % at least, so
// that where both take the same time the choice stays the same from run to
// run.
inline bool tovel_clearly_faster(unsigned long long first, unsigned long long second)
{
    return second * 50 < first * 49;
}

// Whether the second way is clearly faster, the two timed (each a
// tovel_quickest_ticks) in three turns and each way's quickest compared:
// timed once each, one after the other, a burst of another job's load
// that met only one of them settled the choice, and a process on a busy
// machine ran the slower way for good. (The kernels' own switch keeps one
// turn: under valgrind three turns chose the plain loop over the lanes at
// ten sections one run in three.)
template <class First, class Second>
bool tovel_second_clearly_faster(First first, Second second)
{
    unsigned long long first_ticks = first(), second_ticks = second();
    for (int turn = 1; turn < 3; ++turn) {
        first_ticks = std::min(first_ticks, first());
        second_ticks = std::min(second_ticks, second());
    }
    return tovel_clearly_faster(first_ticks, second_ticks);
}

// The first length from 1 to `last` at which faster(n) holds at that length
// and the next, or 0 where none is.
template <class Faster>
int tovel_first_faster_length(int last, Faster faster)
{
    bool faster_here = faster(1);
    for (int n = 1; n <= last; ++n) {
        const bool faster_next = faster(n + 1);
        if (faster_here && faster_next)
            return n;
        faster_here = faster_next;
    }
    return 0;
}
