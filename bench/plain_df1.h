// A peer for the benchmarks: the direct-form-I cascade as a careful hand
// writes it for one section count, coefficients and histories in locals for
// the whole vector. Its sums are the reference loop's, in the same order, so
// its output is the same bit for bit.
#pragma once

#include "object/tovel.h"

// The perform routine for `sections` sections, 1 .. tovel_max_sections.
t_perfroutine tovel_bench_plain_df1(int sections);
