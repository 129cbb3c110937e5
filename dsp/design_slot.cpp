#include "dsp/design_slot.h"

void tovel_set_lanes(tovel_design_slot& to, const tovel_cascade& c)
{
    to.sections = c.sections;
    to.cutoff_norm = c.cutoff_norm;
    to.mode = c.mode;
    for (int g = 0; g < tovel_engine_lanes; ++g) {
        const bool used = g < c.sections;
        const tovel_section& s = c.section[used ? g : 0];
        to.a0[g] = used ? s.a0 : 0.0;
        to.a1[g] = used ? s.a1 : 0.0;
        to.a2[g] = used ? s.a2 : 0.0;
        to.b1[g] = used ? s.b1 : 0.0;
        to.b2[g] = used ? s.b2 : 0.0;
    }
}

void tovel_warp_slot(tovel_design_slot& to, const tovel_prototype& p, const tovel_warp& w)
{
    tovel_warp_sections(p, w, to.a0, to.a1, to.a2, to.b1, to.b2);
    // Only the lanes a longer cascade left hold coefficients.
    for (int g = p.sections; g < to.sections; ++g)
        to.a0[g] = to.a1[g] = to.a2[g] = to.b1[g] = to.b2[g] = 0;
    to.sections = p.sections;
    to.cutoff_norm = w.cutoff_norm;
    to.mode = w.mode;
}
