// What every host's binding calls on the record: the parameter messages,
// construction's and the dsp method's steps, and the report. Each sends its
// output (the coefficient list, the console lines) through the binding's
// host calls.
#pragma once

#include <cstdint>

#include "object/tovel.h"

// Each binding's own: the coefficient list out of the list outlet, as its
// host's outlets take it.
void tovel_outlet_list(void* outlet, short argc, t_atom* argv);

// The record redesigned and its coefficient list sent: every setter that
// takes a value ends here.
void tovel_design(tovel_object* x);

void tovel_cutoff(tovel_object* x, double c);
void tovel_ripple(tovel_object* x, double r);
void tovel_poles(tovel_object* x, std::int32_t p);
void tovel_mode(tovel_object* x, std::int32_t m);
void tovel_glide(tovel_object* x, double ms);
void tovel_set_sample_rate(tovel_object* x, double sample_rate);

// A creation argument as the host's binding read it from its atom.
struct tovel_argument {
    bool is_number;
    double value;          // as a double
    std::int32_t integer;  // as the host converts a number to an integer
};
// The host's float-to-integer conversion: truncation toward zero, and the
// most negative integer for NaN or anything outside the 32-bit range.
std::int32_t tovel_truncate(double f);
// Construction: the defaults and the host's sample rate; then the arguments
// (count as given, args the first min(count, 4) of them), the cutoff checked
// and the design sent.
void tovel_init(tovel_object* x, double host_sample_rate);
void tovel_configure(tovel_object* x, int count, const tovel_argument* args);
// Processing starts at this sample rate: the design follows it.
void tovel_restart(tovel_object* x, double sample_rate);

void tovel_info(tovel_object* x);
void tovel_assist(tovel_object* x, void* box, std::int32_t which, std::int32_t index, char* buffer);
