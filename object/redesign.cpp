// The record's whole cascade: designed from its parameters, warped straight
// into the engine's next slot and published, and set out from there in the
// record's arrays for the report, the tests and the coefficient list's
// atoms. Sending the list is the binding's.
#include "design/cascade_design.h"
#include "object/tovel.h"

void tovel_redesign(tovel_object* x)
{
    tovel_prototype& p = x->prototype;
    // The prototype depends on the poles and ripple alone and costs most of
    // a design, so a new cutoff only warps it. It goes to the engine too,
    // so that a glide can warp it on the audio side.
    if (p.poles != x->poles || p.ripple != x->ripple) {
        p = tovel_design_prototype(x->poles, x->ripple);
        // Every atom the list may send is a float: set once, as the first
        // design makes a prototype, so that a new cutoff writes the floats
        // alone.
        for (t_atom& a : x->list_atoms)
            a.a_type = A_FLOAT;
    }
    tovel_design_slot& slot = tovel_engine_slot_to_publish(&x->engine);
    tovel_warp_slot(slot, p, tovel_prepare_warp(x->mode, x->cutoff_norm));
    tovel_engine_publish_slot(&x->engine, p, 1 / x->sample_period);
    // The slot is the audio side's now, for reading alike; the record's own
    // arrays are set out after the publication, so that the fence it ends
    // with waits on fewer stores.
    for (int i = 0; i < slot.sections; ++i) {
        const double a0 = slot.a0[i], a1 = slot.a1[i], a2 = slot.a2[i], b1 = slot.b1[i], b2 = slot.b2[i];
        double* a = &x->a_coef[3 * i];
        double* b = &x->b_coef[3 * i];
        a[0] = a0;
        a[1] = a1;
        a[2] = a2;
        b[1] = b1;
        b[2] = b2;
        // Named one by one: a loop over a local array of the five is kept
        // as a loop through the stack.
        t_atom* atoms = &x->list_atoms[5 * i];
        atoms[0].a_w.w_float = static_cast<float>(a0);
        atoms[1].a_w.w_float = static_cast<float>(a1);
        atoms[2].a_w.w_float = static_cast<float>(a2);
        atoms[3].a_w.w_float = static_cast<float>(-b1);
        atoms[4].a_w.w_float = static_cast<float>(-b2);
    }
}
