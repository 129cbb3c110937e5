// The Max-style host's entry points: registration, construction and the
// dsp method.
#pragma once

#include "host/routines.h"

void* tovel_new(t_symbol* s, short argc, t_atom* argv);
void tovel_dsp(tovel_object* x, t_signal** sp, short* count);
// Exported as main: the one symbol of the module (C++ reserves the name).
extern "C" __attribute__((visibility("default"))) int tovel_main(void);
