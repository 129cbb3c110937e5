// The reference loop (tests/df1.h) as a perform routine, for tests and
// benchmarks only: the fast routine is held to it bit for bit, and it never
// ships.
#pragma once

#include "object/tovel.h"

// A perform routine on the record's own arrays: every coefficient and
// history read from the record and the histories written back at each
// sample and section.
t_int* tovel_perform_reference(t_int* w);
