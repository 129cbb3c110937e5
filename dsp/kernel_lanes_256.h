// Four sections per 256-bit register: what the AVX2 and the AVX-512VL
// kernels share. Included only by those kernels' files, each compiled for its
// own instruction set, inside their anonymous namespace.
#pragma once

#include <immintrin.h>

#include <cfloat>

struct tovel_lanes_256 {
    using reg = __m256d;
    static constexpr int width = 4;

    static reg load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, reg v) { _mm256_storeu_pd(p, v); }
    static reg splat(double v) { return _mm256_set1_pd(v); }
    template <int L>
    static double lane(reg v)
    {
        return v[L];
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
