// The cascade for CPUs with AVX2: four sections per register, chosen at run
// time. The build compiles this file alone with -mavx2 (no fused
// multiply-add); every function in it has internal linkage and the table is
// constant-initialised, so no AVX2 code runs unless the table is chosen. A
// test checks the object file for any function the linker could merge with
// another file's copy.
#include <immintrin.h>

#include "dsp/kernel.h"

namespace {

struct tovel_lanes_avx2 {
    using reg = __m256d;
    static constexpr int width = 4;
    static constexpr int registers = tovel_vector_registers;

    static reg load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, reg v) { _mm256_storeu_pd(p, v); }
    static reg splat(double v) { return _mm256_set1_pd(v); }
    // Neighbouring sections three steps apart hide the shift's latency for up
    // to two registers. At three (nine or ten sections) the state no longer
    // fits the sixteen registers with that, and two steps apart is faster.
    // With eight registers the histories live in memory (see
    // tovel_lanes_run), where the extra step costs nothing, except at five
    // sections: two steps apart there measured 6 to 13 % faster (and 5 to
    // 14 % slower at six, eight, nine and ten sections).
    template <int sections>
    static constexpr int skew = registers < 16 ? (sections == 5 ? 2 : 3) : sections <= 2 * width ? 3 : 2;
    // Eight registers take the full steps of one register of lanes as they
    // are, but for two sections, where the ring measured faster on short
    // vectors and level on long ones.
    template <int sections>
    static constexpr bool ring = registers < 16 && (sections > width || sections == 2);
    template <int sections>
    static constexpr bool own_steps = false;
    template <int sections>
    static constexpr bool batched = false;
    static constexpr tovel_switch_lengths& lanes_from = tovel_lanes_from_avx2;

    // [carry3, v0 | v1, v2]: the halves [carry2, carry3 | v0, v1], then one
    // in-lane shuffle. A rotation of each register blended with the previous
    // one's has a longer path (vpermpd alone is 6 cycles here) and measured
    // 10 % slower at three registers.
    static reg shift_in(reg carry, reg v)
    {
        return _mm256_shuffle_pd(_mm256_permute2f128_pd(carry, v, 0x21), v, 0b0101);
    }
    template <int m>
    static reg blend(reg if_set, reg otherwise)
    {
        if constexpr (m == 0xf)
            return if_set;
        else
            return _mm256_blend_pd(otherwise, if_set, m);
    }
    static bool any_subnormal(reg v)
    {
        const reg magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
        return _mm256_movemask_pd(_mm256_and_pd(_mm256_cmp_pd(magnitude, _mm256_set1_pd(DBL_MIN), _CMP_LT_OQ),
                                                _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_NEQ_OQ))) != 0;
    }
    static reg flush_subnormal(reg v)
    {
        const reg sign = _mm256_set1_pd(-0.0);
        // Not-less-than keeps NaN, which must persist until the histories are cleared.
        const reg keep = _mm256_cmp_pd(_mm256_andnot_pd(sign, v), _mm256_set1_pd(DBL_MIN), _CMP_NLT_UQ);
        return _mm256_and_pd(v, _mm256_or_pd(keep, sign));
    }
};

}  // namespace

constinit const tovel_kernel_table tovel_kernels_avx2 = tovel_kernel_table_for<tovel_lanes_avx2>();
