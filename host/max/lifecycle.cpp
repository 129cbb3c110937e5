// Registration of the class, construction of instances, and the hook into
// the host's signal processing.
#include "host/max/lifecycle.h"
#include "host/max/max_api.h"
#include "host/texts.h"

namespace {

void* tovel_class;

tovel_argument tovel_read_argument(const t_atom& a)
{
    if (a.a_type == A_LONG)
        return {true, static_cast<double>(a.a_w.w_long), a.a_w.w_long};
    if (a.a_type == A_FLOAT)
        return {true, static_cast<double>(a.a_w.w_float), tovel_truncate(a.a_w.w_float)};
    return {false, 0, 0};
}

template <typename F>
method tovel_method(F* f)
{
    return reinterpret_cast<method>(f);
}

// The host takes the record's size as a short.
static_assert(sizeof(tovel_object) <= 32767);

}  // namespace

void tovel_outlet_list(void* outlet, short argc, t_atom* argv)
{
    outlet_list(outlet, nullptr, argc, argv);
}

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
    addmess(tovel_method(tovel_glide), "glide", A_FLOAT, 0);
    addmess(tovel_method(tovel_clear), "clear", 0);
    addmess(tovel_method(tovel_info), "info", 0);
    addmess(tovel_method(tovel_assist), "assist", A_CANT, 0);
    post(tovel_text_banner);
    return 0;
}

void* tovel_new(t_symbol*, short argc, t_atom* argv)
{
    auto* x = static_cast<tovel_object*>(newobject(tovel_class));
    x->list_outlet = listout(x);
    z_dsp_setup(&x->header, 1);
    outlet_new(x, "signal");
    floatin(x, 1);

    tovel_init(x, sys_getsr());
    tovel_argument args[4];
    for (int k = 0; k < argc && k < 4; ++k)
        args[k] = tovel_read_argument(argv[k]);
    tovel_configure(x, argc, args);
    return x;
}

void tovel_dsp(tovel_object* x, t_signal** sp, short* count)
{
    dsp_add(count[0] ? tovel_perform : tovel_perform_silent, 4, reinterpret_cast<t_int>(x),
            reinterpret_cast<t_int>(sp[0]->s_vec), reinterpret_cast<t_int>(sp[1]->s_vec),
            static_cast<t_int>(sp[0]->s_n));
    tovel_restart(x, sp[0]->s_sr);
}
