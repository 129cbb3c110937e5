// The cascade's design as a value: every section's coefficients from the
// pole count, mode, cutoff and ripple and the sample period alone, with no
// host and no instance record, for the object, its tools and its tests alike.
//
// A design is made in two stages, so that a cutoff can move without the rest:
//
//   prototype  poles, ripple -> per section one conjugate pole pair of the
//              analog Chebyshev type I low-pass (Butterworth at zero ripple),
//              bilinear-transformed at a cutoff of 1 radian per sample;
//   warp       prototype, mode, cutoff -> each section moved to the cutoff by
//              a first-order all-pass substitution (low-pass kept, or turned
//              into a high-pass), then scaled to a gain of exactly 1 at 0 Hz
//              (low-pass) or half the sample rate (high-pass).
//
// The warp takes one sine or cosine pair per cascade and a few dozen
// operations per section; it allocates nothing, takes no lock and throws
// nothing, so the audio thread may warp a prototype the message side made.
//
// Every section here is in the record's convention, feedback ADDED:
//
//     y[n] = a0 x[n] + a1 x[n-1] + a2 x[n-2] + b1 y[n-1] + b2 y[n-2]
//
// (the coefficient list shows b1 and b2 negated). Pole counts are even, from
// 2 to tovel_max_poles; mode 0 is the low-pass, any other the high-pass.
#pragma once

#include <cstdint>

#include "design/limits.h"

struct tovel_section {
    double a0, a1, a2, b1, b2;
};

struct tovel_cascade {
    int sections;  // poles / 2; section 0 is the one the signal passes first
    std::int32_t mode;
    double cutoff_norm;  // as designed: within the design's floor and ceiling
    tovel_section section[tovel_max_sections];
};

// One pole pair at the prototype cutoff: X0 X1 X2 feed forward, Y1 Y2 feedback.
struct tovel_prototype_section {
    double x0, x1, x2, y1, y2;
};

// Each coefficient of every section in an array of its own, section i at
// index i, so that a warp reads each of them for many sections at once.
struct tovel_prototype {
    int sections;
    std::int32_t poles;  // what it was made from
    double ripple;
    double x0[tovel_max_sections], x1[tovel_max_sections], x2[tovel_max_sections];
    double y1[tovel_max_sections], y2[tovel_max_sections];
};

// The all-pass substitution for one mode and cutoff, shared by every section.
struct tovel_warp {
    std::int32_t mode;
    double cutoff_norm;  // as designed
    double k;
};

// A design whole, as whoever runs it takes it: the cascade, the prototype it
// was warped from (a glide warps it to other cutoffs) and the sample rate
// its cutoff is relative to.
struct tovel_design_value {
    tovel_prototype prototype;
    tovel_cascade cascade;
    double sample_rate;
};

struct tovel_parameters {
    std::int32_t poles;
    std::int32_t mode;
    double cutoff;  // Hz: where the gain is 1/sqrt(2) of the pass band's highest
    double ripple;  // percent: the pass band's lowest gain is 1 - ripple/100 of its highest
    double sample_period;
};

// The ripple and the cutoff (in cycles per sample) that a design really
// follows: each brought into the range where every design is finite and
// stable (design/limits.h). The stages below apply them, each once: the
// ripple where the prototype is made, the cutoff where the warp is prepared,
// which carries it on to the cascade.
double tovel_designed_ripple(double ripple) noexcept;
double tovel_designed_cutoff_norm(double cutoff_norm) noexcept;

// Section i of the prototype, 0 <= i < poles / 2.
tovel_prototype_section tovel_design_prototype_section(std::int32_t poles, double ripple, int i) noexcept;
tovel_prototype tovel_design_prototype(std::int32_t poles, double ripple) noexcept;

tovel_warp tovel_prepare_warp(std::int32_t mode, double cutoff_norm) noexcept;
// One section moved to the warp's cutoff, before any gain normalisation.
tovel_section tovel_warp_section(const tovel_prototype_section& p, const tovel_warp& w) noexcept;
// The section scaled to unit gain where it passes; its feedback is kept.
tovel_section tovel_normalise_section(const tovel_section& s, std::int32_t mode) noexcept;

// Every section warped and normalised, section i's coefficients at index i
// of the five arrays, which hold at least p.sections each and overlap
// neither each other nor the prototype.
void tovel_warp_sections(const tovel_prototype& p, const tovel_warp& w, double* a0, double* a1, double* a2,
                         double* b1, double* b2) noexcept;
// The whole cascade at cutoff_norm cycles per sample.
tovel_cascade tovel_warp_cascade(const tovel_prototype& p, std::int32_t mode, double cutoff_norm) noexcept;
tovel_cascade tovel_design_cascade(const tovel_parameters& p) noexcept;
