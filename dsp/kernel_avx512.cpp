// The cascade for x86-64 CPUs with AVX-512VL: the AVX2 kernel's four
// sections per 256-bit register, with the 32 registers the EVEX encoding
// reaches, which hold ten sections' coefficients and histories whole. Built,
// isolated and chosen as the AVX2 kernel is (-mavx512vl, no fused
// multiply-add).
#include "dsp/kernel.h"

namespace {

#include "dsp/kernel_lanes_256.h"

struct tovel_lanes_avx512 : tovel_lanes_256 {
    static constexpr int registers = 32;
    // Three steps apart hide the shift at every section count: the third
    // register's state fits.
    template <int registers_used>
    static constexpr int skew = 3;
    // Measured side by side on a record's own design and histories, per
    // section count: below these lengths one sample through every section in
    // turn is faster than the lanes.
    static constexpr int plain_below[tovel_max_sections + 1] = {0, 10, 7, 6, 6, 10, 9, 9, 9, 6, 9};

    // [carry3, v0, v1, v2] in one two-source permutation.
    static reg shift_in(reg carry, reg v)
    {
        return _mm256_permutex2var_pd(carry, _mm256_setr_epi64x(3, 4, 5, 6), v);
    }
};

}  // namespace

constinit const tovel_kernel_table tovel_kernels_avx512 = tovel_kernel_table_for<tovel_lanes_avx512>();
