// The cascade for CPUs with AVX-512F: eight sections per 512-bit register,
// so that ten take two registers where AVX2 needs three. 64-bit code has 32
// registers, which hold their coefficients and histories whole; 32-bit code
// has eight, and keeps the histories in memory as AVX2 does there. Built,
// isolated and chosen as the AVX2 kernel is (no fused multiply-add).
#include <immintrin.h>

#include "dsp/kernel.h"

namespace {

struct tovel_lanes_avx512 {
    using reg = __m512d;
    static constexpr int width = 8;
    static constexpr int registers = sizeof(void*) == 8 ? 32 : 8;

    static reg load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, reg v) { _mm512_storeu_pd(p, v); }
    static reg splat(double v) { return _mm512_set1_pd(v); }
    // Three steps apart hide the shift at every section count; two measured
    // 20 % slower at ten sections. Any permutation across the register's
    // 128-bit blocks takes 6 cycles on a Zen 5 (a multiply 3, an addition 2),
    // so a shifted hand-over needs 17 cycles where two steps give 14. Ten
    // sections dealt out between the two registers instead, every other
    // hand-over in its own lane (22 steps end to end, not 27), measured no
    // faster at 64 samples and within 3 % at 512 and 4096: its ramp-up and
    // drain compute both registers at every step, where in order one is
    // idle for most of them, and at ten sections the floating-point pipes
    // (ten multiplies a step on two) set the pace as much as the hand-overs.
    template <int sections>
    static constexpr int skew = 3;
    template <int sections>
    static constexpr bool ring = registers < 16 && sections > width;
    // Measured against one sample at a time at N = 64 to 4096: 3 to 5 %
    // faster at two, three and ten sections, level (within 2 %) at the
    // others. One section has no shift for the sample to ride on.
    template <int sections>
    static constexpr bool batched = registers >= 32 && sections > 1;
    static constexpr tovel_switch_lengths& lanes_from = tovel_lanes_from_avx512;

    // [carry7, v0, .., v6] in one two-source permutation.
    static reg shift_in(reg carry, reg v)
    {
        return _mm512_permutex2var_pd(carry, _mm512_setr_epi64(7, 8, 9, 10, 11, 12, 13, 14), v);
    }
    // The masked form, as the plain one leaves the other lanes undefined,
    // which GCC 12 reports.
    static reg widen(const float* p) { return _mm512_maskz_cvtps_pd(0xff, _mm256_loadu_ps(p)); }
    template <int t>
    static reg sample_in(reg samples, reg v)
    {
        return _mm512_permutex2var_pd(samples, _mm512_setr_epi64(t, 8, 9, 10, 11, 12, 13, 14), v);
    }
    template <int m>
    static reg blend(reg if_set, reg otherwise)
    {
        if constexpr (m == 0xff)
            return if_set;
        else
            return _mm512_mask_blend_pd(static_cast<__mmask8>(m), otherwise, if_set);
    }
    static bool any_subnormal(reg v)
    {
        const reg magnitude = _mm512_abs_pd(v);
        return (_mm512_cmp_pd_mask(magnitude, _mm512_set1_pd(DBL_MIN), _CMP_LT_OQ) &
                _mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_NEQ_OQ)) != 0;
    }
    static reg flush_subnormal(reg v)
    {
        // Not-less-than keeps NaN, which must persist until the histories are cleared.
        const __mmask8 keep = _mm512_cmp_pd_mask(_mm512_abs_pd(v), _mm512_set1_pd(DBL_MIN), _CMP_NLT_UQ);
        const reg sign = _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(v),
                                                              _mm512_set1_epi64(static_cast<long long>(1ull << 63))));
        return _mm512_mask_blend_pd(keep, sign, v);
    }
};

}  // namespace

constinit const tovel_kernel_table tovel_kernels_avx512 = tovel_kernel_table_for<tovel_lanes_avx512>();
