// The cascade for CPUs without AVX2: two sections per register. SSE2 is the
// baseline of every build (the 32-bit Windows one sets it too).
#include <emmintrin.h>

#include "dsp/kernel.h"

namespace {

struct tovel_lanes_sse2 {
    static constexpr int registers = tovel_vector_registers;
    using reg = __m128d;
    static constexpr int width = 2;

    static reg load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, reg v) { _mm_storeu_pd(p, v); }
    static reg splat(double v) { return _mm_set1_pd(v); }
    // The shift is one shuffle: two steps apart hide it.
    template <int sections>
    static constexpr int skew = 2;
    template <int sections>
    static constexpr bool ring = registers < 16 && sections > width;
    template <int sections>
    static constexpr bool own_steps = false;
    template <int sections>
    static constexpr bool batched = false;
    static constexpr tovel_switch_lengths& lanes_from = tovel_lanes_from_sse2;

    static reg shift_in(reg carry, reg v)
    {
        return _mm_shuffle_pd(carry, v, 1);
    }
    template <int m>
    static reg blend(reg if_set, reg otherwise)
    {
        if constexpr (m == 0b11)
            return if_set;
        else if constexpr (m == 0b01)
            return _mm_move_sd(otherwise, if_set);
        else
            return _mm_shuffle_pd(otherwise, if_set, 0b10);
    }
    static bool any_subnormal(reg v)
    {
        const reg magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), v);
        return _mm_movemask_pd(_mm_and_pd(_mm_cmplt_pd(magnitude, _mm_set1_pd(DBL_MIN)),
                                          _mm_cmpneq_pd(v, _mm_setzero_pd()))) != 0;
    }
    static reg flush_subnormal(reg v)
    {
        const reg sign = _mm_set1_pd(-0.0);
        // Not-less-than keeps NaN, which must persist until the histories are cleared.
        const reg keep = _mm_cmpnlt_pd(_mm_andnot_pd(sign, v), _mm_set1_pd(DBL_MIN));
        return _mm_and_pd(v, _mm_or_pd(keep, sign));
    }
};

}  // namespace

constinit const tovel_kernel_table tovel_kernels_sse2 = tovel_kernel_table_for<tovel_lanes_sse2>();
