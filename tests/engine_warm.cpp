// The warm start's own loops, on every kernel this machine runs.
#include <cmath>
#include <cstring>

#include "tests/engine_common.h"

namespace {

using namespace engine_test;

constexpr double rate = 48000;

struct Case {
    Filter filter;
    double cutoff;
};

// The guard after watching in[0 .. end) in vectors of 64.
tovel_guard watched(const std::vector<float>& in, std::size_t end)
{
    tovel_guard g{};
    tovel_guard_restart(&g);
    for (std::size_t t = 0; t < end; t += 64)
        tovel_guard_watch(&g, rate, &in[t], static_cast<std::ptrdiff_t>(std::min<std::size_t>(64, end - t)));
    return g;
}

// Designs whose ringing dies within the ring, or whose lower-rate designs
// would come too near their rate's half: the warm start runs from zero over
// the ring's last samples, whichever loop takes them. What it leaves is the
// plain loop's histories over those samples, to the rounding, at 1 to 10
// sections, in both modes, over odd and even counts.
TEST(WarmStart, FromTheRingIsThePlainLoopOverItsLastSamplesOnEveryKernel)
{
    const Case cases[] = {
        {{2, 0, 0.5f}, 3000},  {{2, 0, 0.5f}, 1500}, {{2, 0, 0.5f}, 2000},   {{2, 0, 0.5f}, 2500},
        {{2, 1, 0.5f}, 4000},  {{4, 0, 29}, 12000},  {{4, 0, 0.5f}, 13000},  {{4, 1, 0.5f}, 7000},
        {{6, 0, 0.5f}, 9000},  {{6, 0, 0.5f}, 15000}, {{6, 1, 5}, 9000},
        {{8, 0, 0.5f}, 14000}, {{8, 1, 0}, 6000},    {{10, 0, 0.5f}, 15000}, {{10, 0, 0}, 19000},
        {{12, 0, 0}, 16000},   {{12, 1, 0.5f}, 8000}, {{14, 0, 0}, 18000},    {{14, 0, 0}, 21000},
        {{16, 0, 0}, 20000},   {{16, 1, 0}, 4000},   {{18, 0, 0}, 21000},    {{20, 0, 0}, 22000},
    };
    const std::vector<float> in = noise(4000, 23);
    for (const tovel_isa isa : isas_here()) {
        const tovel_kernel_table* kernels = tovel_kernels_for(isa);
        for (const Case& c : cases) {
            Designer designer(c.filter, rate, 64);
            const Design& d = designer.at(c.cutoff);
            tovel_guard_prepared p;
            tovel_guard_prepare(&p, slot_of(d));
            SCOPED_TRACE(testing::Message() << isa_name(isa) << ", " << c.filter.poles << " poles, ripple "
                                            << c.filter.ripple << ", mode " << c.filter.mode << ", " << c.cutoff
                                            << " Hz, " << p.lead << " samples");
            ASSERT_EQ(p.coarser, 0);
            for (const std::size_t start : {std::size_t{3001}, std::size_t{3500}}) {
                Reference warm, ran;
                warm.use(d);
                ran.use(d);
                warm_start(warm, watched(in, start), kernels, d, 16);
                ran.run(std::vector<float>(in.begin() + static_cast<std::ptrdiff_t>(start) - p.lead,
                                           in.begin() + static_cast<std::ptrdiff_t>(start)));
                for (int j = 0; j < 2 * d.sections; ++j) {
                    const double x = ran.x.x_hist[j], y = ran.x.y_hist[j];
                    EXPECT_NEAR(warm.x.x_hist[j], x, 1e-12 * std::max(1.0, std::abs(x))) << "x " << j;
                    EXPECT_NEAR(warm.x.y_hist[j], y, 1e-12 * std::max(1.0, std::abs(y))) << "y " << j;
                }
            }
        }
    }
}

// Every kernel's engine starts warm to the same bits in its sections' lanes
// (the kernels leave what they like in the others), from the ring or from
// the block means: the engines of a patch must not depend on the CPU. Also
// over silence and a signal that ends in it, where the histories are zeros
// that different orders of summing could sign differently.
TEST(WarmStart, EveryKernelStartsWarmToTheSameBits)
{
    const Case cases[] = {
        {{2, 0, 0.5f}, 40},   {{4, 1, 5}, 200},     {{6, 0, 0.5f}, 300},   {{6, 0, 29}, 9000}, {{8, 0, 0.5f}, 50},
        {{10, 0, 0.5f}, 200}, {{10, 1, 0.5f}, 5000}, {{12, 0, 20}, 1000},  {{14, 1, 0}, 80},   {{16, 0, 0.5f}, 14000},
        {{16, 0, 5}, 33},     {{18, 0, 0.5f}, 700},  {{20, 0, 0.5f}, 2000},
    };
    std::vector<float> loud = noise(20000, 29), fading = loud, silent(20000, 0.0f);
    for (std::size_t t = 12000; t < fading.size(); ++t)
        fading[t] = 0;
    const std::vector<tovel_isa> isas = isas_here();
    for (const Case& c : cases)
        for (const std::vector<float>* in : {&loud, &fading, &silent})
            for (const std::ptrdiff_t n : {16, 512}) {
                Designer designer(c.filter, rate, n);
                const tovel_design_slot slot = slot_of(designer.at(c.cutoff));
                const tovel_guard g = watched(*in, 19003);
                tovel_state first{};
                tovel_guard_warm_start(&g, &first, tovel_kernels_for(isas.front()), slot, n);
                for (const tovel_isa isa : isas) {
                    tovel_state s{};
                    tovel_guard_warm_start(&g, &s, tovel_kernels_for(isa), slot, n);
                    const auto bytes = static_cast<std::size_t>(slot.sections) * sizeof(double);
                    EXPECT_TRUE(std::memcmp(s.x1, first.x1, bytes) == 0 && std::memcmp(s.x2, first.x2, bytes) == 0 &&
                                std::memcmp(s.y1, first.y1, bytes) == 0 && std::memcmp(s.y2, first.y2, bytes) == 0)
                        << isa_name(isa) << " against " << isa_name(isas.front()) << ", " << c.filter.poles
                        << " poles, " << c.cutoff << " Hz, "
                        << (in == &loud ? "noise" : in == &fading ? "fading" : "silence") << ", n = " << n;
                }
            }
}

}  // namespace
