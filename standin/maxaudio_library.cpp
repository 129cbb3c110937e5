// The stand-in for the host's signal-processing library (MaxAudio).
#include <cstdarg>
#include <cstring>

#include "standin/state.h"
// Last: its sprintf may only follow the C library's declaration.
#include "host/max/max_api.h"

namespace standin {
namespace {

float host_sample_rate = 44100;
Object* dsp_object = nullptr;

}  // namespace

Object* object_in_dsp()
{
    return dsp_object;
}

void set_sample_rate(float rate)
{
    host_sample_rate = rate;
}

float sample_rate()
{
    return host_sample_rate;
}

void start_dsp(Object& o, float sample_rate, int vector_length, bool connected, bool in_place)
{
    o.chain.clear();
    if (!o.cls->takes_signals)
        return;
    auto it = o.cls->methods.find("dsp");
    if (it == o.cls->methods.end())
        return;
    const auto n = static_cast<std::size_t>(vector_length);
    o.in.assign(n, 0.0f);
    o.out.assign(n, 0.0f);
    o.in_signal = {vector_length, o.in.data(), sample_rate};
    o.out_signal = {vector_length, in_place ? o.in.data() : o.out.data(), sample_rate};
    t_signal* signals[2] = {&o.in_signal, &o.out_signal};
    short counts[2] = {static_cast<short>(connected ? 1 : 0), 1};

    dsp_object = &o;
    reinterpret_cast<void (*)(void*, t_signal**, short*)>(it->second.fn)(o.record, signals, counts);
    dsp_object = nullptr;
}

void run_vector(Object& o, const float* in, float* out)
{
    const auto n = static_cast<std::size_t>(o.in_signal.s_n);
    std::memcpy(o.in.data(), in, n * sizeof(float));
    for (std::vector<t_int>& w : o.chain)
        reinterpret_cast<t_perfroutine>(w[0])(w.data());
    std::memcpy(out, o.out_signal.s_vec, n * sizeof(float));
}

}  // namespace standin

extern "C" {

void z_add_signalmethod(void)
{
    // The class being registered is the one setup() just made.
    standin::Class* c = standin::end_registration();
    if (c)
        c->takes_signals = true;
}

void z_dsp_setup(t_pxobject* record, short signal_inlets)
{
    standin::owner_of(record).signal_inlets = signal_inlets;
}

void z_dsp_free(t_pxobject* record)
{
    standin::release(&standin::owner_of(record));
}

float sys_getsr(void)
{
    return standin::host_sample_rate;
}

void dsp_add(t_perfroutine f, int n, ...)
{
    std::vector<t_int> w{reinterpret_cast<t_int>(f)};
    va_list ap;
    va_start(ap, n);
    for (int k = 0; k < n; ++k)
        w.push_back(va_arg(ap, t_int));
    va_end(ap);
    standin::object_in_dsp()->chain.push_back(std::move(w));
}

}  // extern "C"
