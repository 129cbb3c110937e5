// xr.tovel~ as a Pd external: Pd's class, inlets and outlets, and Pd's
// float atoms turned into the values the shared setters take. The design,
// the processing, the setters and the report are the shared code's, as in
// the Max-style build, and so are construction's and the dsp method's steps.
#include <cstdint>

#include "host/routines.h"
#include "host/texts.h"

namespace {

t_class* tovel_pd_class;

// Pd's numbers are all floats. Where an integer is wanted the float is
// converted as the Max-style host converts one.
std::int32_t tovel_pd_integer(t_floatarg f)
{
    return tovel_truncate(static_cast<double>(f));
}

void tovel_pd_cutoff(tovel_object* x, t_floatarg c)
{
    tovel_cutoff(x, c);
}

void tovel_pd_ripple(tovel_object* x, t_floatarg r)
{
    tovel_ripple(x, r);
}

void tovel_pd_poles(tovel_object* x, t_floatarg p)
{
    tovel_poles(x, tovel_pd_integer(p));
}

void tovel_pd_mode(tovel_object* x, t_floatarg m)
{
    tovel_mode(x, tovel_pd_integer(m));
}

void tovel_pd_glide(tovel_object* x, t_floatarg ms)
{
    tovel_glide(x, ms);
}

// Pd always hands the main signal inlet a vector, zeros or the inlet's
// float when nothing is connected, so the filter always runs on it.
void tovel_pd_dsp(tovel_object* x, t_signal** sp)
{
    dsp_add(tovel_perform, 4, reinterpret_cast<t_int>(x), reinterpret_cast<t_int>(sp[0]->s_vec),
            reinterpret_cast<t_int>(sp[1]->s_vec), static_cast<t_int>(sp[0]->s_n));
    tovel_restart(x, static_cast<double>(sp[0]->s_sr));
}

void* tovel_pd_new(t_symbol*, int argc, t_atom* argv)
{
    auto* x = reinterpret_cast<tovel_object*>(pd_new(tovel_pd_class));
    t_object* object = &x->header.object;
    // Pd places outlets and inlets left to right in the order they are made.
    outlet_new(object, &s_signal);
    x->list_outlet = outlet_new(object, &s_list);
    inlet_new(object, &object->ob_pd, &s_float, gensym("ft1"));

    tovel_init(x, static_cast<double>(sys_getsr()));
    tovel_argument args[4];
    for (int k = 0; k < argc && k < 4; ++k) {
        const double value = static_cast<double>(atom_getfloat(&argv[k]));
        args[k] = {argv[k].a_type == A_FLOAT, value, tovel_truncate(value)};
    }
    tovel_configure(x, argc, args);
    return x;
}

template <typename F>
t_method tovel_pd_method(F* f)
{
    return reinterpret_cast<t_method>(f);
}

}  // namespace

void tovel_outlet_list(void* outlet, short argc, t_atom* argv)
{
    outlet_list(static_cast<t_outlet*>(outlet), &s_list, argc, argv);
}

// Pd finds the class's setup by its name: "." is spelt 0x2e, "~" _tilde.
extern "C" __attribute__((visibility("default"))) void setup_xr0x2etovel_tilde(void)
{
    tovel_pd_class = class_new(gensym("xr.tovel~"),
                               reinterpret_cast<t_newmethod>(tovel_pd_method(tovel_pd_new)), nullptr,
                               sizeof(tovel_object), CLASS_DEFAULT, A_GIMME, A_NULL);
    CLASS_MAINSIGNALIN(tovel_pd_class, tovel_object, header.signal_float);
    class_addmethod(tovel_pd_class, tovel_pd_method(tovel_pd_dsp), gensym("dsp"), A_CANT, A_NULL);
    class_addmethod(tovel_pd_class, tovel_pd_method(tovel_pd_cutoff), gensym("ft1"), A_FLOAT, A_NULL);
    // A missing argument reads as 0, as the Max-style host gives it.
    class_addmethod(tovel_pd_class, tovel_pd_method(tovel_pd_ripple), gensym("ripple"), A_DEFFLOAT, A_NULL);
    class_addmethod(tovel_pd_class, tovel_pd_method(tovel_pd_poles), gensym("poles"), A_DEFFLOAT, A_NULL);
    class_addmethod(tovel_pd_class, tovel_pd_method(tovel_pd_mode), gensym("mode"), A_DEFFLOAT, A_NULL);
    class_addmethod(tovel_pd_class, tovel_pd_method(tovel_pd_glide), gensym("glide"), A_DEFFLOAT, A_NULL);
    class_addmethod(tovel_pd_class, tovel_pd_method(tovel_clear), gensym("clear"), A_NULL);
    class_addmethod(tovel_pd_class, tovel_pd_method(tovel_info), gensym("info"), A_NULL);
    post(tovel_text_banner);
}
