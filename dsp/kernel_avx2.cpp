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
    // 14 % slower at six and eight sections). Nine and ten sections keep
    // their outputs in registers (full_steps), two steps apart.
    template <int sections>
    static constexpr int skew = sections > 2 * width || (registers < 16 && sections == 5) ? 2 : 3;
    // Eight registers take the full steps of one register of lanes as they
    // are, but for two sections, where the ring measured faster on short
    // vectors and level on long ones; those of three, full_steps.
    template <int sections>
    static constexpr bool ring = registers < 16 && (sections == 2 || (sections > width && sections <= 2 * width));
    template <int sections>
    static constexpr bool own_steps = registers < 16 && sections > 2 * width;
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
    // The full steps of three registers of lanes (nine and ten sections) in
    // 32-bit code, six at a time, in code of their own, as the AVX-512
    // kernel's two registers take theirs (see there). The six outputs
    // y[k - 1] and y[k - 2] fill six of the eight registers, by name in turn
    // (ymm0-2 and ymm3-5), so the lanes run two steps apart and y[k - 2] is
    // the shift's source: its two instructions (about 4 cycles), a0 v and
    // four additions take about 15 cycles where two steps take 14, and the
    // loads of the coefficients and inputs set the pace more. The sum runs
    // left to right as in the reference. Measured
    // under wine at ten sections, the kernel alone: 16.4, 11.6 and 11.1
    // time-stamp counter ticks a sample at N = 64, 512 and 4096, against
    // 19.6, 13.9 and 13.2 three steps apart through the ring of histories in
    // memory.
    //
    // d as for the AVX-512 kernel, in slots of 12 doubles; the ring of v
    // holds three slots so that v is stored as soon as it is made, and six
    // steps bring both rings back to where they started. A section's step:
    // ymm n holds its y[k - 2] and takes its y[k]; y_1 its y[k - 1]; carry
    // the register whose lane 3 enters lane 0.
#define TOVEL_SECTION_STEP(n, y_1, carry, v_now, v_1, v_2, r)                        \
    "vperm2f128 $0x21, %%ymm" #n ", " carry ", %%ymm6\n\t"                         \
    "vshufpd $5, %%ymm" #n ", %%ymm6, %%ymm6\n\t"                                  \
    "vmulpd " #r "*32(%[d]), %%ymm6, %%ymm7\n\t"                                  \
    "vmovupd %%ymm6, " #v_now "+" #r "*32(%[d])\n\t"                              \
    "vmovupd " #v_1 "+" #r "*32(%[d]), %%ymm6\n\t"                                \
    "vmulpd 96+" #r "*32(%[d]), %%ymm6, %%ymm6\n\t"                               \
    "vaddpd %%ymm6, %%ymm7, %%ymm7\n\t"                                           \
    "vmovupd " #v_2 "+" #r "*32(%[d]), %%ymm6\n\t"                                \
    "vmulpd 192+" #r "*32(%[d]), %%ymm6, %%ymm6\n\t"                              \
    "vaddpd %%ymm6, %%ymm7, %%ymm7\n\t"                                           \
    "vmulpd 288+" #r "*32(%[d]), %%ymm" #y_1 ", %%ymm6\n\t"                       \
    "vaddpd %%ymm6, %%ymm7, %%ymm7\n\t"                                           \
    "vmulpd 384+" #r "*32(%[d]), %%ymm" #n ", %%ymm6\n\t"                         \
    "vaddpd %%ymm6, %%ymm7, %%ymm" #n "\n\t"
    // Step k, t its sample's byte offset: the last register first, each
    // reading the y[k - 2] of the one before it.
#define TOVEL_STEP(n0, n1, n2, b0, b1, b2, v_now, v_1, v_2, t)                      \
    TOVEL_SECTION_STEP(n2, b2, "%%ymm" #n1, v_now, v_1, v_2, 2)                    \
    TOVEL_SECTION_STEP(n1, b1, "%%ymm" #n0, v_now, v_1, v_2, 1)                    \
    "vbroadcastss " #t "(%[in]), %%xmm7\n\t"                                      \
    "vcvtps2pd %%xmm7, %%ymm7\n\t"                                                \
    TOVEL_SECTION_STEP(n0, b0, "%%ymm7", v_now, v_1, v_2, 0)                       \
    "vpermilpd %[lane], %%xmm" #n2 ", %%xmm6\n\t"                                 \
    "vcvtsd2ss %%xmm6, %%xmm6, %%xmm6\n\t"                                        \
    "vmovss %%xmm6, " #t "(%[out])\n\t"
    template <int out_lane>
    static std::ptrdiff_t full_steps(double* d, const float* in, float* out, std::ptrdiff_t steps)
    {
        static_assert(out_lane < 2);
        std::ptrdiff_t sixes = steps / 6;
        if (sixes == 0)
            return 0;
        asm volatile("vmovupd 864(%[d]), %%ymm0\n\t"
                     "vmovupd 896(%[d]), %%ymm1\n\t"
                     "vmovupd 928(%[d]), %%ymm2\n\t"
                     "vmovupd 960(%[d]), %%ymm3\n\t"
                     "vmovupd 992(%[d]), %%ymm4\n\t"
                     "vmovupd 1024(%[d]), %%ymm5\n\t"
                     "1:\n\t"
                     TOVEL_STEP(0, 1, 2, 3, 4, 5, 480, 672, 576, 0)
                     TOVEL_STEP(3, 4, 5, 0, 1, 2, 576, 480, 672, 4)
                     TOVEL_STEP(0, 1, 2, 3, 4, 5, 672, 576, 480, 8)
                     TOVEL_STEP(3, 4, 5, 0, 1, 2, 480, 672, 576, 12)
                     TOVEL_STEP(0, 1, 2, 3, 4, 5, 576, 480, 672, 16)
                     TOVEL_STEP(3, 4, 5, 0, 1, 2, 672, 576, 480, 20)
                     "add $24, %[in]\n\t"
                     "add $24, %[out]\n\t"
                     "dec %[sixes]\n\t"
                     "jnz 1b\n\t"
                     "vmovupd %%ymm0, 864(%[d])\n\t"
                     "vmovupd %%ymm1, 896(%[d])\n\t"
                     "vmovupd %%ymm2, 928(%[d])\n\t"
                     "vmovupd %%ymm3, 960(%[d])\n\t"
                     "vmovupd %%ymm4, 992(%[d])\n\t"
                     "vmovupd %%ymm5, 1024(%[d])\n\t"
                     : [in] "+r"(in), [out] "+r"(out), [sixes] "+r"(sixes)
                     : [d] "r"(d), [lane] "i"(out_lane)
                     : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "memory", "cc");
        return steps / 6 * 6;
    }
#undef TOVEL_STEP
#undef TOVEL_SECTION_STEP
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
