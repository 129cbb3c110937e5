// The instance record of xr.tovel~ and the routines that act on it.
//
// Section j of the cascade (j = 0 .. poles/2 - 1, the signal passes section 0
// first) computes, with the feedback ADDED:
//
//     y[n] = a0 x[n] + a1 x[n-1] + a2 x[n-2] + b1 y[n-1] + b2 y[n-2]
//
//     a0, a1, a2 = a_coef[3j], a_coef[3j+1], a_coef[3j+2]   (gain-normalised)
//     b1, b2     = b_coef[3j+1], b_coef[3j+2]               (b_coef[3j] unused)
//     x[n-1], x[n-2] = x_hist[2j], x_hist[2j+1]
//     y[n-1], y[n-2] = y_hist[2j], y_hist[2j+1]
//
// The coefficient list on outlet 1 and the "info" report show the other
// convention, feedback SUBTRACTED: five floats per section, a0 a1 a2 -b1 -b2.
//
// Every array is sized for 20 poles, so nothing is ever allocated or resized.
#pragma once

#include <cstdint>

#include "design/cascade_design.h"
#include "design/limits.h"
#include "dsp/engine.h"
#include "host_types.h"  // the binding's, from its folder on the include path

struct tovel_object {
    t_pxobject header;  // the host's, first
    double x_hist[2 * tovel_max_sections];
    double y_hist[2 * tovel_max_sections];
    double a_coef[3 * tovel_max_sections];
    double b_coef[3 * tovel_max_sections];
    std::int32_t poles;  // even, 2 .. 20
    std::int32_t mode;   // 0 low-pass, 1 high-pass
    double cutoff;       // Hz, at least 33 once constructed
    double cutoff_norm;  // cutoff * sample_period, cycles per sample
    double ripple;       // percent, 0 <= ripple < 30
    double glide;        // ms the cutoff takes to follow a change, 0 .. 10000 (0: at once)
    double sample_period;
    void* list_outlet;
    t_atom list_atoms[5 * tovel_max_sections];
    // The prototype of the poles and ripple above, which every new cutoff
    // warps straight into the engine's next slot; a_coef, b_coef and
    // list_atoms are set out from that slot.
    tovel_prototype prototype;
    // What the perform routine owns, and the designs published to it. The
    // routine reads nothing above this line, so messages may run on another
    // thread while it runs.
    tovel_engine engine;
};

// The record's own routines: its redesign, which stores the design in the
// record and hands it to the engine (the binding sends the list), and the
// perform routines and clearing.
void tovel_redesign(tovel_object* x);
t_int* tovel_perform(t_int* w);
t_int* tovel_perform_silent(t_int* w);
void tovel_clear(tovel_object* x);
// Zeroes the histories for the cascade that the next design starts.
void tovel_start_new_cascade(tovel_object* x);
