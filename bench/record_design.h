// The design a record last made, as a value that another engine is handed
// whole: from the coefficients the record shows and its prototype.
#pragma once

#include "design/cascade_design.h"
#include "object/tovel.h"

inline tovel_design_value tovel_record_design(const tovel_object& x)
{
    tovel_design_value v{};
    v.prototype = x.prototype;
    v.cascade.sections = x.poles / 2;
    v.cascade.mode = x.mode;
    v.cascade.cutoff_norm = tovel_designed_cutoff_norm(x.cutoff_norm);
    for (int j = 0; j < v.cascade.sections; ++j)
        v.cascade.section[j] = {x.a_coef[3 * j], x.a_coef[3 * j + 1], x.a_coef[3 * j + 2], x.b_coef[3 * j + 1],
                                x.b_coef[3 * j + 2]};
    v.sample_rate = 1 / x.sample_period;
    return v;
}
