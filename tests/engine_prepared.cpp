// What the message side works out ahead of a design for the guard: the
// designs at lower rates and their views only where a warm start may take
// the design, and a warm start that finds them missing works them out, so
// that the audio side does what it would with everything prepared.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/engine_common.h"
#include "tests/modulation.h"

namespace {

using namespace engine_test;

// One step of a sequence: a glide time to set (negative: none), cutoffs to
// publish one after another, then vectors to run.
struct Step {
    double glide_ms;
    std::vector<double> cutoffs;
    int vectors;
};

struct Sequence {
    std::string name;
    std::vector<Step> steps;
    // Whether a warm start may find its design without the lower rates: a
    // glide ended before it arrives leaves a design in force that was never
    // published.
    bool glide_ends_midway;
};

void PrintTo(const Sequence& s, std::ostream* os)
{
    *os << s.name;
}

const std::vector<Sequence>& sequences()
{
    static const std::vector<Sequence> all = {
        {"jumps every vector",
         {{-1, {200}, 2}, {-1, {5000}, 1}, {-1, {200}, 1}, {-1, {5000}, 1}, {-1, {200}, 1}, {-1, {5000}, 3}},
         false},
        {"slider moves, then a jump",
         {{-1, {1000}, 2}, {-1, {1300}, 1}, {-1, {1700}, 1}, {-1, {2600}, 1}, {-1, {2900}, 1}, {-1, {90}, 4}},
         false},
        // The middle design of each pair is never taken: the next is taken in
        // place of the one before it, 5 times away though 2.5 from the last.
        {"designs dropped between vectors",
         {{-1, {1000}, 2}, {-1, {2000, 5000}, 1}, {-1, {2500, 1000}, 1}, {-1, {400, 200}, 1}, {-1, {80}, 2}},
         false},
        {"small moves while a jump may still ring",
         {{-1, {300}, 2}, {-1, {6000}, 1}, {-1, {7000}, 1}, {-1, {6000}, 1}, {-1, {7000}, 1}, {-1, {6500}, 2}},
         false},
        // A long glide from 200 Hz towards 6400, nearby targets on the way,
        // then the glide set to 0: the last target, prepared for carries
        // alone, is taken from the glide's design far below it.
        {"a glide ended far from its target",
         {{1000, {200}, 2}, {-1, {6400}, 2}, {-1, {5000}, 1}, {-1, {3200}, 1}, {0, {}, 2}, {-1, {200}, 2}},
         true},
    };
    return all;
}

class Prepared : public testing::TestWithParam<Sequence> {};

// Two engines take the same sequence: one as the message side prepares the
// designs, the other with every published design fully prepared after the
// fact. Their outputs and the guard's counts agree bit for bit; and unless a
// glide ended midway, no warm start had to work out the lower rates itself.
TEST_P(Prepared, TheAudioSideDoesWhatItWouldWithEverythingPrepared)
{
    const Sequence& sequence = GetParam();
    const long n = 64;
    for (tovel_isa isa : isas_here())
        for (Filter f : {Filter{20, 0, 0.5f}, Filter{4, 1, 29}}) {
            SCOPED_TRACE(testing::Message() << isa_name(isa) << ", " << f.poles << " poles, mode " << f.mode);
            Designer designer(f, modulation::sample_rate, n);
            tovel_engine as_prepared, all_prepared;
            tovel_engine_init(&as_prepared, isa);
            tovel_engine_init(&all_prepared, isa);
            Shown shown;
            const std::vector<float> in = noise(64 * 64, 5);
            std::vector<float> out(n), want(n);
            std::size_t at = 0;
            int lazy_warm_starts = 0, warm_starts_seen = 0;
            for (const Step& step : sequence.steps) {
                if (step.glide_ms >= 0) {
                    tovel_engine_set_glide(&as_prepared, step.glide_ms);
                    tovel_engine_set_glide(&all_prepared, step.glide_ms);
                }
                for (double c : step.cutoffs) {
                    const Design& d = designer.at(c);
                    publish(as_prepared, d);
                    publish(all_prepared, d);
                    const std::uint32_t waiting = all_prepared.waiting & (tovel_fresh_bit - 1);
                    tovel_guard_prepare(&all_prepared.prepared[waiting], all_prepared.slots[waiting]);
                }
                for (int v = 0; v < step.vectors; ++v, at += static_cast<std::size_t>(n)) {
                    const std::uint32_t before = as_prepared.guard.warm_starts;
                    tovel_engine_run(&as_prepared, &in[at], out.data(), n, shown.at());
                    tovel_engine_run(&all_prepared, &in[at], want.data(), n, shown.at());
                    ASSERT_EQ(0, std::memcmp(out.data(), want.data(), sizeof(float) * out.size()))
                        << "vector " << at / static_cast<std::size_t>(n);
                    if (as_prepared.guard.warm_starts != before) {
                        ++warm_starts_seen;
                        if (!as_prepared.glide.moving && !as_prepared.prepared[as_prepared.front].lower_rates)
                            ++lazy_warm_starts;
                    }
                }
            }
            EXPECT_EQ(as_prepared.guard.warm_starts, all_prepared.guard.warm_starts);
            EXPECT_EQ(as_prepared.guard.carries, all_prepared.guard.carries);
            EXPECT_EQ(as_prepared.guard.rebuilds, all_prepared.guard.rebuilds);
            // Every sequence starts warm somewhere, or it shows nothing.
            EXPECT_GT(warm_starts_seen, 0);
            if (sequence.glide_ends_midway)
                EXPECT_GT(lazy_warm_starts, 0) << "the sequence no longer reaches the warm start's own preparation";
            else
                EXPECT_EQ(lazy_warm_starts, 0) << "a warm start found its design prepared for carries alone";
        }
}

INSTANTIATE_TEST_SUITE_P(Sequences, Prepared, testing::ValuesIn(sequences()),
                         [](const testing::TestParamInfo<Sequence>& info) {
                             std::string name;
                             for (char c : info.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// The message side's test for whether a design may be started warm holds
// wherever the guard does start it warm, rounding at the bounds included,
// and leaves out moves the guard carries.
TEST(Prepared, AWarmStartIsForeseenWhereverTheGuardStartsOne)
{
    Designer designer({8, 0, 0.5f}, modulation::sample_rate, 64);
    const tovel_design_slot from = slot_of(designer.at(1000));
    const tovel_kernel_table* kernels = tovel_kernels_for(tovel_isa::sse2);
    struct Move {
        double ratio;
        bool other_sections;
        bool carried;  // where the guard surely carries the state instead
    };
    const double above_four = std::nextafter(4.0, 5.0), below_quarter = std::nextafter(0.25, 0.0);
    const Move moves[] = {{1.5, false, true},         {3.0, false, true},
                          {0.3, false, true},         {4 * (1 - 1e-15), false, false},
                          {4.0, false, false},        {above_four, false, false},
                          {4 * (1 + 1e-12), false, false}, {5.0, false, false},
                          {0.25, false, false},       {below_quarter, false, false},
                          {0.25 * (1 + 1e-15), false, false}, {0.1, false, false},
                          {1.5, true, false},         {3.0, true, false}};
    int warm_starts = 0;
    for (const Move& m : moves) {
        SCOPED_TRACE(testing::Message() << "ratio " << m.ratio << (m.other_sections ? ", another section count" : ""));
        tovel_design_slot to = from, was = from;
        to.cutoff_norm = from.cutoff_norm * m.ratio;
        if (m.other_sections)
            was.sections = from.sections - 1;
        tovel_guard_prepared prepared;
        tovel_guard_prepare(&prepared, to);
        tovel_guard g{};
        tovel_guard_restart(&g);
        g.watched = 1 << 20;
        g.cutoff_norm = was.cutoff_norm;
        g.jumped_at = g.watched;  // a move just before: this one is not alone
        tovel_state s{};
        tovel_guard_adopt(&g, &s, kernels, was, nullptr, to, &prepared, 64);
        const bool foreseen = tovel_guard_may_start_warm(was.cutoff_norm, was.sections, to);
        if (g.warm_starts > 0) {
            ++warm_starts;
            EXPECT_TRUE(foreseen);
        }
        if (m.carried) {
            EXPECT_EQ(g.warm_starts, 0u);
            EXPECT_FALSE(foreseen);
        }
    }
    // The bounds themselves: past them the guard starts warm.
    EXPECT_GE(warm_starts, 7);
}

}  // namespace
