// The cascade for CPUs with AVX-512F: eight sections per 512-bit register,
// so that ten take two registers where AVX2 needs three. 64-bit code has 32
// registers, which hold their coefficients and histories whole; 32-bit code
// has eight, which hold the outputs of two registers of lanes and little
// more (full_steps). Built, isolated and chosen as the AVX2 kernel is (no
// fused multiply-add).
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
    static constexpr bool ring = false;
    template <int sections>
    static constexpr bool own_steps = registers < 16 && sections > width;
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
    // The full steps of two registers of lanes (nine and ten sections) in
    // 32-bit code, three at a time, in code of their own: compiled from the
    // template, GCC spilled some outputs y1 to the stack and read them back
    // on the next step, which put a store's forwarding on the recurrence.
    // Here every step's outputs y[k - 1] .. y[k - 3] stay in six of the
    // eight registers, by name in turn (zmm0-2 the first register of lanes,
    // zmm3-5 the second), and y[k - 3] is the shift's source, so no
    // hand-over waits on memory. zmm6 and zmm7 take a section's v, its
    // products and its sum, left to right as in the reference: y = a0 v +
    // a1 x1 + a2 x2 + b1 y1 + b2 y2. The coefficients are memory operands and
    // the inputs v go through a ring of three slots, each stored as soon as
    // it is made. Measured under wine at ten sections, the kernel alone:
    // 9.3 and 8.5 time-stamp counter ticks a sample at N = 512 and 4096,
    // against 12.0 and 11.7 through the ring of histories in memory.
    //
    // d holds, in slots of 16 doubles: the coefficients a0, a1, a2, b1, b2
    // (0-4), the ring of v (5-7), then y[k - 3], y[k - 2], y[k - 1] (8-10).
    // A section's step: zmm n holds its y[k - 3] and takes its y[k]; y_1
    // and y_2 its y[k - 1] and y[k - 2]; carry the register whose lane 7
    // enters lane 0; v_now, v_1, v_2 the byte offsets of the ring's slots
    // for v[k], v[k - 1], v[k - 2]; r the register of lanes.
#define TOVEL_SECTION_STEP(n, y_1, y_2, carry, v_now, v_1, v_2, r)                   \
    "valignq $7, " carry ", %%zmm" #n ", %%zmm6\n\t"                               \
    "vmulpd " #r "*64(%[d]), %%zmm6, %%zmm7\n\t"                                  \
    "vmovupd %%zmm6, " #v_now "+" #r "*64(%[d])\n\t"                              \
    "vmovupd " #v_1 "+" #r "*64(%[d]), %%zmm6\n\t"                                \
    "vmulpd 128+" #r "*64(%[d]), %%zmm6, %%zmm6\n\t"                              \
    "vaddpd %%zmm6, %%zmm7, %%zmm7\n\t"                                           \
    "vmovupd " #v_2 "+" #r "*64(%[d]), %%zmm6\n\t"                                \
    "vmulpd 256+" #r "*64(%[d]), %%zmm6, %%zmm6\n\t"                              \
    "vaddpd %%zmm6, %%zmm7, %%zmm7\n\t"                                           \
    "vmulpd 384+" #r "*64(%[d]), %%zmm" #y_1 ", %%zmm6\n\t"                       \
    "vaddpd %%zmm6, %%zmm7, %%zmm7\n\t"                                           \
    "vmulpd 512+" #r "*64(%[d]), %%zmm" #y_2 ", %%zmm6\n\t"                       \
    "vaddpd %%zmm6, %%zmm7, %%zmm" #n "\n\t"
    // Step k, t its sample's byte offset: the second register first, as it
    // reads the first's y[k - 3]; the first takes the sample; the output is
    // the last section's.
#define TOVEL_STEP(n0, y0_1, y0_2, n1, y1_1, y1_2, v_now, v_1, v_2, t)              \
    TOVEL_SECTION_STEP(n1, y1_1, y1_2, "%%zmm" #n0, v_now, v_1, v_2, 1)            \
    "vbroadcastss " #t "(%[in]), %%ymm6\n\t"                                      \
    "vcvtps2pd %%ymm6, %%zmm6\n\t"                                                \
    TOVEL_SECTION_STEP(n0, y0_1, y0_2, "%%zmm6", v_now, v_1, v_2, 0)               \
    "vpermilpd %[lane], %%xmm" #n1 ", %%xmm6\n\t"                                 \
    "vcvtsd2ss %%xmm6, %%xmm6, %%xmm6\n\t"                                        \
    "vmovss %%xmm6, " #t "(%[out])\n\t"
    template <int out_lane>
    static std::ptrdiff_t full_steps(double* d, const float* in, float* out, std::ptrdiff_t steps)
    {
        static_assert(out_lane < 2);
        std::ptrdiff_t threes = steps / 3;
        if (threes == 0)
            return 0;
        asm volatile("vmovupd 1024(%[d]), %%zmm0\n\t"
                     "vmovupd 1152(%[d]), %%zmm1\n\t"
                     "vmovupd 1280(%[d]), %%zmm2\n\t"
                     "vmovupd 1088(%[d]), %%zmm3\n\t"
                     "vmovupd 1216(%[d]), %%zmm4\n\t"
                     "vmovupd 1344(%[d]), %%zmm5\n\t"
                     "1:\n\t"
                     TOVEL_STEP(0, 2, 1, 3, 5, 4, 640, 896, 768, 0)
                     TOVEL_STEP(1, 0, 2, 4, 3, 5, 768, 640, 896, 4)
                     TOVEL_STEP(2, 1, 0, 5, 4, 3, 896, 768, 640, 8)
                     "add $12, %[in]\n\t"
                     "add $12, %[out]\n\t"
                     "dec %[threes]\n\t"
                     "jnz 1b\n\t"
                     "vmovupd %%zmm0, 1024(%[d])\n\t"
                     "vmovupd %%zmm1, 1152(%[d])\n\t"
                     "vmovupd %%zmm2, 1280(%[d])\n\t"
                     "vmovupd %%zmm3, 1088(%[d])\n\t"
                     "vmovupd %%zmm4, 1216(%[d])\n\t"
                     "vmovupd %%zmm5, 1344(%[d])\n\t"
                     : [in] "+r"(in), [out] "+r"(out), [threes] "+r"(threes)
                     : [d] "r"(d), [lane] "i"(out_lane)
                     : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "memory", "cc");
        return steps / 3 * 3;
    }
#undef TOVEL_STEP
#undef TOVEL_SECTION_STEP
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
