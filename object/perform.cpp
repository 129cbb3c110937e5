// The perform routines and clearing. The histories in the record show the
// cascade's state after the last vector; the audio thread keeps its own copy
// (dsp/engine.h) and only ever writes the record's, so a clear from another
// thread can never be half read.
#include <atomic>

#include "object/tovel.h"

namespace {

static_assert(std::atomic_ref<double>::is_always_lock_free);

void tovel_set_history(double& h, double value)
{
    std::atomic_ref<double>(h).store(value, std::memory_order_relaxed);
}

void tovel_zero_histories(tovel_object* x)
{
    for (double& h : x->x_hist)
        tovel_set_history(h, 0.0);
    for (double& h : x->y_hist)
        tovel_set_history(h, 0.0);
}

}  // namespace

t_int* tovel_perform(t_int* w)
{
    auto* x = reinterpret_cast<tovel_object*>(w[1]);
    const float* in = reinterpret_cast<const float*>(w[2]);
    float* out = reinterpret_cast<float*>(w[3]);
    const t_int n = w[4];
    tovel_engine_run(&x->engine, in, out, n, {x->x_hist, x->y_hist});
    return w + 5;
}

t_int* tovel_perform_silent(t_int* w)
{
    float* out = reinterpret_cast<float*>(w[3]);
    const t_int n = w[4];
    for (t_int t = 0; t < n; ++t)
        out[t] = 0.0f;
    return w + 5;
}

void tovel_clear(tovel_object* x)
{
    tovel_zero_histories(x);
    tovel_engine_request_clear(&x->engine);
}

void tovel_start_new_cascade(tovel_object* x)
{
    tovel_zero_histories(x);
    tovel_engine_new_cascade(&x->engine);
}
