// A peer for the benchmarks: the reference loop's sections (tests/df1.h)
// as a careful hand drives them for one section count, coefficients and
// histories in locals for the whole vector. It differs from the reference
// only in where the state lives, which is what it measures: what the
// compiler makes of the plain loop when nothing goes through memory. Its
// output is the reference's bit for bit.
#pragma once

#include "object/tovel.h"

// The perform routine for `sections` sections, 1 .. tovel_max_sections.
t_perfroutine tovel_bench_plain_df1(int sections);
