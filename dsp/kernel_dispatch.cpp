// Which kernel table runs: chosen once per instance, from what the CPU and
// the operating system support; and where its kernels switch paths,
// measured once per process.
#include "dsp/engine.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <new>

#include "dsp/kernel_switch.h"

// Until measured, the lanes at every length.
constinit tovel_switch_lengths tovel_lanes_from_sse2{};
constinit tovel_switch_lengths tovel_lanes_from_avx2{};
constinit tovel_switch_lengths tovel_lanes_from_avx512{};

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

tovel_switch_lengths& tovel_lanes_from(tovel_isa isa)
{
    switch (isa) {
    case tovel_isa::avx512:
        return tovel_lanes_from_avx512;
    case tovel_isa::avx2:
        return tovel_lanes_from_avx2;
    case tovel_isa::sse2:
        break;
    }
    return tovel_lanes_from_sse2;
}

void tovel_probe_design(tovel_design_slot* d)
{
    for (int g = 0; g < tovel_engine_lanes; ++g) {
        d->a0[g] = 0.25;
        d->a1[g] = 0.5;
        d->a2[g] = 0.25;
        d->b1[g] = 0.5;
        d->b2[g] = -0.25;
    }
}

float tovel_probe_input(int t)
{
    return t % 3 == 0 ? 0.5f : -0.25f;
}

namespace {

// What the measurement filters, tovel_probe_design's, with its arrays 8 bytes
// past a cache line, as in most records: the host allocates a record with
// 8- or 16-byte alignment, and its histories and coefficients then split
// cache lines in the lanes' vector loads and stores, most often in
// AVX-512's. Aligned, the lanes measured up to twice as fast on vectors
// shorter than 16, which moved the switch by up to ten lengths.
struct tovel_probe {
    static constexpr int longest = 512;
    static constexpr std::size_t line = 64, past_line = 8;
    alignas(line) unsigned char bytes[3 * line + sizeof(tovel_design_slot) + sizeof(tovel_state)];
    tovel_design_slot* design;
    tovel_state* state;
    float in[longest], out[longest];

    tovel_probe()
    {
        constexpr std::size_t design_at = (line + past_line - offsetof(tovel_design_slot, a0) % line) % line;
        constexpr std::size_t state_at =
            (design_at + sizeof(tovel_design_slot) + line - 1) / line * line + past_line - offsetof(tovel_state, x1);
        design = new (bytes + design_at) tovel_design_slot{};
        state = new (bytes + state_at) tovel_state{};
        tovel_probe_design(design);
        for (int t = 0; t < longest; ++t)
            in[t] = tovel_probe_input(t);
    }
};

// Whether the lanes filter vectors of n samples faster than the plain loop.
// About 16 samples a run.
bool tovel_lanes_faster(tovel_kernel kernel, std::atomic<int>& lanes_from, tovel_probe& p, int n)
{
    auto quickest = [&](int from) {
        lanes_from.store(from, std::memory_order_relaxed);
        return tovel_quickest_ticks([&] { kernel(p.state, p.design, p.in, p.out, n); }, std::max(1, 16 / n));
    };
    const unsigned long long plain = quickest(tovel_lanes_never);
    return tovel_clearly_faster(plain, quickest(0));
}

// Per section count, the first length from which the lanes are faster at
// that length and the next, looked for up to 32 samples (from three
// sections up, every switch measured here lies below 20). Where they never
// are, the plain loop runs every length up to 32, and every length if the
// lanes do not pay at 512 samples either (one or two sections in two
// lanes: the plain loop keeps their histories in registers). 120 to 300
// microseconds for all ten section counts on a Zen 5, most of it at nine
// and ten sections.
void tovel_measure_switch_lengths(tovel_isa isa, const tovel_kernel_table& kernels)
{
    tovel_switch_lengths& lanes_from = tovel_lanes_from(isa);
    tovel_probe p;
    for (int s = 1; s <= tovel_max_sections; ++s) {
        const tovel_kernel kernel = kernels.by_sections[s - 1];
        p.design->sections = s;
        auto faster = [&](int n) { return tovel_lanes_faster(kernel, lanes_from[s], p, n); };
        constexpr int last = 32;
        int from = tovel_first_faster_length(last, faster);
        if (from == 0)
            from = faster(tovel_probe::longest) ? last + 1 : tovel_lanes_never;
        lanes_from[s].store(from, std::memory_order_relaxed);
    }
}

// An instruction set's table, its switch lengths measured at the first
// call: before any engine can run its kernels. A table for a set this
// machine does not run is handed out unmeasured, as it is never run.
template <tovel_isa isa>
const tovel_kernel_table* tovel_measured(const tovel_kernel_table& kernels)
{
    static const bool measured = tovel_isa_runs_here(isa) && (tovel_measure_switch_lengths(isa, kernels), true);
    static_cast<void>(measured);
    return &kernels;
}

}  // namespace

const tovel_kernel_table* tovel_kernels_for(tovel_isa isa)
{
    switch (isa) {
    case tovel_isa::avx512:
        return tovel_measured<tovel_isa::avx512>(tovel_kernels_avx512);
    case tovel_isa::avx2:
        return tovel_measured<tovel_isa::avx2>(tovel_kernels_avx2);
    case tovel_isa::sse2:
        break;
    }
    return tovel_measured<tovel_isa::sse2>(tovel_kernels_sse2);
}
