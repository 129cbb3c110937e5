// Registration of the class, construction of instances, and the hook into
// the host's signal processing.
#include <cstdint>
#include <limits>

#include "design/tovel.h"
#include "host/max_api.h"

namespace {

void* tovel_class;

// What the host's own float-to-integer conversion gives: truncation toward
// zero, and the most negative integer for NaN or anything out of range.
std::int32_t tovel_truncate(float f)
{
    if (!(f > -2147483649.0f && f < 2147483648.0f))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(f);
}

bool tovel_is_number(const t_atom& a)
{
    return a.a_type == A_LONG || a.a_type == A_FLOAT;
}

double tovel_atom_double(const t_atom& a)
{
    return a.a_type == A_LONG ? static_cast<double>(a.a_w.w_long) : static_cast<double>(a.a_w.w_float);
}

std::int32_t tovel_atom_int(const t_atom& a)
{
    return a.a_type == A_LONG ? a.a_w.w_long : tovel_truncate(a.a_w.w_float);
}

template <typename F>
method tovel_method(F* f)
{
    return reinterpret_cast<method>(f);
}

}  // namespace

extern "C" int tovel_main(void)
{
    setup(&tovel_class, tovel_method(tovel_new), tovel_method(z_dsp_free),
          static_cast<short>(sizeof(tovel_object)), nullptr, A_GIMME, 0);
    addmess(tovel_method(tovel_dsp), "dsp", A_CANT, 0);
    addftx(tovel_method(tovel_cutoff), 1);
    z_add_signalmethod();
    addmess(tovel_method(tovel_ripple), "ripple", A_FLOAT, 0);
    addmess(tovel_method(tovel_poles), "poles", A_LONG, 0);
    addmess(tovel_method(tovel_mode), "mode", A_LONG, 0);
    addmess(tovel_method(tovel_clear), "clear", 0);
    addmess(tovel_method(tovel_info), "info", 0);
    addmess(tovel_method(tovel_assist), "assist", A_CANT, 0);
    post("xr.tovel~ by the tovel developers");
    return 0;
}

void* tovel_new(t_symbol*, short argc, t_atom* argv)
{
    auto* x = static_cast<tovel_object*>(newobject(tovel_class));
    tovel_engine_init(&x->engine, tovel_best_isa());
    x->list_outlet = listout(x);
    z_dsp_setup(&x->header, 1);
    outlet_new(x, "signal");
    floatin(x, 1);

    tovel_clear(x);
    x->mode = 0;
    x->poles = 4;
    x->ripple = 0.5;
    x->sample_period = 1 / 44100.0;
    tovel_set_sample_rate(x, sys_getsr());
    x->cutoff = 4410;
    // The setters below redesign before the cutoff argument is checked;
    // those intermediate designs use the default cutoff.
    x->cutoff_norm = x->cutoff * x->sample_period;

    if (argc >= 1 && argc <= 4) {
        if (tovel_is_number(argv[0]))
            x->cutoff = tovel_atom_double(argv[0]);
        if (argc >= 2 && tovel_is_number(argv[1]))
            tovel_poles(x, tovel_atom_int(argv[1]));
        if (argc >= 3 && tovel_is_number(argv[2]))
            tovel_mode(x, tovel_atom_int(argv[2]));
        if (argc >= 4 && tovel_is_number(argv[3]))
            tovel_ripple(x, tovel_atom_double(argv[3]));
    }

    if (!(x->cutoff >= 33))
        x->cutoff = 33;
    x->cutoff_norm = x->cutoff * x->sample_period;
    tovel_design(x);
    return x;
}

void tovel_dsp(tovel_object* x, t_signal** sp, short* count)
{
    dsp_add(count[0] ? tovel_perform : tovel_perform_silent, 4, reinterpret_cast<t_int>(x),
            reinterpret_cast<t_int>(sp[0]->s_vec), reinterpret_cast<t_int>(sp[1]->s_vec),
            static_cast<t_int>(sp[0]->s_n));
    tovel_set_sample_rate(x, sp[0]->s_sr);
    if (!(x->cutoff >= 33))
        x->cutoff = 33;
    x->cutoff_norm = x->cutoff * x->sample_period;
    tovel_design(x);
}
