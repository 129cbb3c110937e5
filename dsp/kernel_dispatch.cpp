// Which kernel table runs: chosen once per instance, from what the CPU and
// the operating system support.
#include "dsp/engine.h"

#include <initializer_list>

bool tovel_isa_runs_here(tovel_isa isa)
{
    // The compilers' checks include the operating system's: AVX and AVX-512
    // count as present only where XCR0 shows that it saves the ymm, opmask
    // and zmm state.
    __builtin_cpu_init();
    switch (isa) {
    case tovel_isa::sse2:
        return true;
    case tovel_isa::avx2:
        return __builtin_cpu_supports("avx2");
    case tovel_isa::avx512:
        return __builtin_cpu_supports("avx512f");
    }
    return false;
}

tovel_isa tovel_best_isa()
{
    for (tovel_isa isa : {tovel_isa::avx512, tovel_isa::avx2})
        if (tovel_isa_runs_here(isa))
            return isa;
    return tovel_isa::sse2;
}

const tovel_kernel_table* tovel_kernels_for(tovel_isa isa)
{
    switch (isa) {
    case tovel_isa::avx512:
        return &tovel_kernels_avx512;
    case tovel_isa::avx2:
        return &tovel_kernels_avx2;
    case tovel_isa::sse2:
        break;
    }
    return &tovel_kernels_sse2;
}
