// Where each kernel switches from one sample through every section in turn
// to the sections side by side. The length depends on the CPU more than on
// anything the code can know: a Zen 5 double addition takes two cycles
// where a Zen 4 one takes three and feeds every step of the lanes' ramp-up,
// while the plain loop is bound by how many operations issue per cycle. So
// it is measured where the kernels run, once per process and instruction
// set, before tovel_kernels_for first hands their table out
// (dsp/kernel_dispatch.cpp). Either path gives the same bits.
#pragma once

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
