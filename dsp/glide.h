// The glide of the cutoff, on the audio side. The engine asks it at the
// start of each vector where the cutoff stands, and at each of its steps
// for the design to run until the next.
#pragma once

#include <cstddef>

#include "dsp/design_slot.h"

// A glide of the cutoff: ln(cutoff_norm) follows the target's through a
// one-pole smoother, alpha = 1 - exp(-step / (T fs)), redesigned every step
// samples on the audio side and snapped to the target's own design once
// within tovel_glide_arrival of it. One step a 64-sample vector keeps a
// moving glide at 1.3 times a static 20-pole vector (4.2 times with four
// steps of 16, each a warp and a short kernel run); with the guard behind
// it, a 5 ms glide holds the scenario table's extreme toggles below 4 times
// the input's peak (tests/engine_modulation.cpp) at either step.
inline constexpr int tovel_glide_step = 64;
inline constexpr double tovel_glide_arrival = 1e-3;

struct tovel_glide_state {
    double ms, rate;  // what alpha was worked out for
    double alpha;
    double at;        // ln of the cutoff_norm in force
    double target;    // ln of the published design's
    std::ptrdiff_t phase;      // samples into the current step
    bool moving;      // running `design`, not the published one
    tovel_design_slot design;
};

// What a newly taken design or glide time does to the glide: a new sample
// rate keeps its place in Hz, and the time is worked out again for it.
void tovel_glide_follow(tovel_glide_state& gl, const tovel_design_slot& d, double ms);
// At the start of a vector, with the glide's time ms and `in_force` the
// cutoff of the design in force (0 for none): starts a glide where a new
// cutoff arrives, ends it with its time set to 0, and where other
// parameters arrived while it moves (adopted), redesigns at the cutoff it
// has reached. Returns whether it was moving before.
bool tovel_glide_start_vector(tovel_glide_state& gl, const tovel_design_slot& target, double ms, bool adopted,
                              double in_force);
// At a step's start: moves the cutoff on and redesigns there (true), or
// arrives at the target, whose own design then runs (false).
bool tovel_glide_move(tovel_glide_state& gl, const tovel_design_slot& target);
// How many of `left` samples run before the next step, counted as run.
std::ptrdiff_t tovel_glide_take(tovel_glide_state& gl, std::ptrdiff_t left);
