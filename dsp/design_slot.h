// A design as the kernels read it: section g of the cascade in lane g of
// each coefficient array (structure of arrays, padded to a whole number of
// 8-lane registers, padding lanes with zero coefficients), so that a kernel
// loads each coefficient of four sections at once. It is the one layout
// besides the design's own.
#pragma once

#include <cstdint>

#include "design/cascade_design.h"
#include "design/limits.h"

// Every section, rounded up to whole 8-lane registers (AVX-512's; AVX2's
// hold 4).
inline constexpr int tovel_engine_lanes = (tovel_max_sections + 7) / 8 * 8;
static_assert(tovel_engine_lanes >= tovel_max_sections && tovel_engine_lanes % 8 == 0);

struct tovel_design_slot {
    std::int32_t sections;
    std::uint32_t reset_epoch;
    double cutoff_norm;  // as designed: within the design's floor and ceiling
    double sample_rate;
    // What a glide needs to design this cascade at another cutoff.
    std::int32_t mode;
    tovel_prototype prototype;
    double a0[tovel_engine_lanes];
    double a1[tovel_engine_lanes];
    double a2[tovel_engine_lanes];
    double b1[tovel_engine_lanes];  // feedback added, as in the record
    double b2[tovel_engine_lanes];
};

// The cascade's sections, mode and cutoff into the slot's lanes.
void tovel_set_lanes(tovel_design_slot& to, const tovel_cascade& c);
// The prototype warped straight into the slot's lanes, with its mode and
// cutoff. The slot's lanes from its section count up must be zero, as
// every slot's are; they stay so.
void tovel_warp_slot(tovel_design_slot& to, const tovel_prototype& p, const tovel_warp& w);
