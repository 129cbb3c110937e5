// The record's whole cascade: designed from its parameters, set out in the
// record's arrays for the report, the tests and the coefficient list's
// atoms, and handed to the engine as it is. Sending the list is the
// binding's.
#include "design/cascade_design.h"
#include "object/tovel.h"

void tovel_redesign(tovel_object* x)
{
    tovel_design_value& d = x->design;
    // The prototype depends on the poles and ripple alone and costs most of
    // a design, so a new cutoff only warps it. It goes to the engine too,
    // so that a glide can warp it on the audio side.
    if (d.prototype.poles != x->poles || d.prototype.ripple != x->ripple)
        d.prototype = tovel_design_prototype(x->poles, x->ripple);
    d.cascade = tovel_warp_cascade(d.prototype, x->mode, x->cutoff_norm);
    d.sample_rate = 1 / x->sample_period;
    for (int i = 0; i < d.cascade.sections; ++i) {
        const tovel_section& s = d.cascade.section[i];
        double* a = &x->a_coef[3 * i];
        double* b = &x->b_coef[3 * i];
        a[0] = s.a0;
        a[1] = s.a1;
        a[2] = s.a2;
        b[1] = s.b1;
        b[2] = s.b2;

        const double listed[5] = {s.a0, s.a1, s.a2, -s.b1, -s.b2};
        t_atom* atoms = &x->list_atoms[5 * i];
        for (int k = 0; k < 5; ++k) {
            atoms[k].a_type = A_FLOAT;
            atoms[k].a_w.w_float = static_cast<float>(listed[k]);
        }
    }
    tovel_engine_publish(&x->engine, d);
}
