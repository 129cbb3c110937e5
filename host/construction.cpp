// What building an instance and starting its processing do in every host.
// Each host's binding makes the record, its inlets and outlets, reads its
// own atoms into creation arguments, and calls these.
#include <limits>

#include "host/routines.h"

std::int32_t tovel_truncate(double f)
{
    if (!(f > -2147483649.0 && f < 2147483648.0))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(f);
}

void tovel_init(tovel_object* x, double host_sample_rate)
{
    tovel_engine_init(&x->engine, tovel_best_isa());
    x->prototype = tovel_prototype{};  // none made yet
    tovel_clear(x);
    x->mode = 0;
    x->poles = 4;
    x->ripple = 0.5;
    x->glide = 0;
    x->sample_period = 1 / 44100.0;
    tovel_set_sample_rate(x, host_sample_rate);
    x->cutoff = 4410;
    // The setters that apply the arguments redesign before the cutoff
    // argument is checked; those intermediate designs use the default cutoff.
    x->cutoff_norm = x->cutoff * x->sample_period;
}

void tovel_configure(tovel_object* x, int count, const tovel_argument* args)
{
    // One to four arguments are cutoff, poles, mode, ripple; any other count
    // is ignored whole. A non-number skips its own argument alone.
    if (count >= 1 && count <= 4) {
        if (args[0].is_number)
            x->cutoff = args[0].value;
        if (count >= 2 && args[1].is_number)
            tovel_poles(x, args[1].integer);
        if (count >= 3 && args[2].is_number)
            tovel_mode(x, args[2].integer);
        if (count >= 4 && args[3].is_number)
            tovel_ripple(x, args[3].value);
    }
    // Checked, normalised and designed as a float at the cutoff inlet is.
    tovel_cutoff(x, x->cutoff);
}

void tovel_restart(tovel_object* x, double sample_rate)
{
    tovel_set_sample_rate(x, sample_rate);
    tovel_cutoff(x, x->cutoff);
}
