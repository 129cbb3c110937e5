// The cascade one section at a time, for a 32-bit CPU without SSE2.
#include <cmath>

#include "dsp/kernel.h"

namespace {

struct tovel_lanes_scalar {
    using reg = double;
    using mask = bool;
    static constexpr int width = 1;

    static reg load(const double* p) { return *p; }
    static void store(double* p, reg v) { *p = v; }
    static reg splat(double v) { return v; }
    static reg lane_index(int first, int scale) { return first * scale; }
    // No shift at all: two steps apart cover a0 v and the four additions.
    template <int registers>
    static constexpr int skew = 2;

    template <int registers>
    static reg shift_in(reg carry, reg)
    {
        return carry;
    }
    template <int L>
    static double lane(reg v)
    {
        return v;
    }
    static mask at_most(reg v, double limit) { return v <= limit; }
    static mask active(reg index, double lo, double hi) { return index >= lo && index <= hi; }
    static reg select(mask m, reg if_set, reg otherwise) { return m ? if_set : otherwise; }
    static reg flush_subnormal(reg v) { return std::fabs(v) < DBL_MIN ? std::copysign(0.0, v) : v; }
};

}  // namespace

const tovel_kernel_table tovel_kernels_scalar = tovel_kernel_table_for<tovel_lanes_scalar>();
