// Where the design stops following its parameters, so that every design is
// finite and stable whatever the cutoff, ripple or sample rate.
#pragma once

// The design is stable only below half the sample rate: at 0.5 it has a
// double pole at z = -1 (and no gain at all for the high-pass), above it the
// poles leave the unit circle, and it repeats with period 1. Measured with
// this design, the 32-bit coefficient list of a 20-pole high-pass still has
// every pole inside the unit circle at 0.4995 and has one on or outside it
// at 0.4999; the doubles hold up to both.
inline constexpr double tovel_cutoff_norm_ceiling = 0.4995;

// 100 (1 - 1/sqrt 2): above this ripple the ellipse's minor-axis term has no
// real value and the pole warp would be NaN.
inline constexpr double tovel_ripple_ceiling = 29.289321881345245;
