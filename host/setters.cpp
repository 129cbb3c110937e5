// The parameter messages. Each checks its value, stores it and redesigns;
// a pole count or mode that is accepted also clears the histories, since the
// old state belongs to a different cascade.
#include <cmath>

#include "design/limits.h"
#include "host/routines.h"
#include "host/texts.h"
#include "host_calls.h"

void tovel_design(tovel_object* x)
{
    tovel_redesign(x);
    tovel_outlet_list(x->list_outlet, static_cast<short>(5 * (x->poles / 2)), x->list_atoms);
}

void tovel_cutoff(tovel_object* x, double c)
{
    if (!(c >= tovel_cutoff_floor))  // also catches NaN
        c = tovel_cutoff_floor;
    x->cutoff = c;
    x->cutoff_norm = c * x->sample_period;
    tovel_design(x);
}

void tovel_ripple(tovel_object* x, double r)
{
    if (!(r >= 0 && r < tovel_ripple_limit))
        return;
    x->ripple = r;
    tovel_design(x);
}

void tovel_poles(tovel_object* x, std::int32_t p)
{
    if (p < tovel_min_poles || p > tovel_max_poles) {
        post(tovel_text_poles_out_of_range);
        return;
    }
    if (p % 2 != 0) {
        x->poles = p - 1;
        post(tovel_text_poles_lowered, static_cast<long>(p - 1));
    } else {
        x->poles = p;
    }
    tovel_start_new_cascade(x);
    tovel_design(x);
}

void tovel_mode(tovel_object* x, std::int32_t m)
{
    if (m != 0 && m != 1)
        return;
    x->mode = m;
    tovel_start_new_cascade(x);
    tovel_design(x);
}

// No design changes, so no list is sent; the audio side takes the new time
// at its next vector.
void tovel_glide(tovel_object* x, double ms)
{
    if (!(ms >= 0 && ms <= tovel_glide_ceiling))
        return;
    x->glide = ms;
    tovel_engine_set_glide(&x->engine, ms);
}

// The host is trusted for a positive sample rate, but a zero, negative or
// non-finite one would make every later design non-finite: the last good
// period stays instead.
void tovel_set_sample_rate(tovel_object* x, double sample_rate)
{
    if (sample_rate > 0 && std::isfinite(sample_rate))
        x->sample_period = 1 / sample_rate;
}
