// Every kernel against the plain reference loop, bit for bit: output and
// histories, for every section count and vector length, across vector
// boundaries, clears and designs that change between vectors.
#include <cmath>
#include <cfloat>

#include "tests/engine_common.h"

namespace {

using namespace engine_test;

struct Engine {
    tovel_engine e;
    Shown shown;
    explicit Engine(tovel_isa isa) { tovel_engine_init(&e, isa); }
    void publish(const Design& d) { engine_test::publish(e, d); }
    // The vector sits between guards: NaN after the input, which would reach
    // the output if a kernel read it, and a marker after the output, which
    // must stay.
    std::vector<float> run(const std::vector<float>& in)
    {
        constexpr std::size_t guard = 8;
        const float marker = 12345.0f;
        std::vector<float> padded(in);
        padded.resize(in.size() + guard, NAN);
        std::vector<float> out(in.size() + guard, marker);
        tovel_engine_run(&e, padded.data(), out.data(), static_cast<std::ptrdiff_t>(in.size()), shown.at());
        for (std::size_t t = in.size(); t < out.size(); ++t)
            EXPECT_EQ(out[t], marker) << "written " << t - in.size() << " past the end of " << in.size();
        out.resize(in.size());
        return out;
    }
};

// One design per section count, with both modes and a Butterworth among them.
Design design_for(int sections)
{
    return make_design(sections % 3 ? 900.0f : 5000.0f, 2 * sections, sections % 2, sections % 4 ? 0.5f : 0.0f);
}

// The kernels choose their path by vector length: one sample through every
// section below a few samples; the sections' ramp-up and drain overlapping
// below d (S - 1) samples, at most 21; full steps between them beyond. Every
// length up to 64 covers every switch between them on both sides, for every
// section count; then longer vectors. Three vectors of each length: the
// first from cleared histories, the others across a boundary.
TEST(EngineExact, EverySectionCountAndVectorLength)
{
    std::vector<std::size_t> lengths;
    for (std::size_t n = 1; n <= 64; ++n)
        lengths.push_back(n);
    lengths.insert(lengths.end(), {65, 100, 511, 4096});
    for (tovel_isa isa : isas_here())
        for (int sections = 1; sections <= tovel_max_sections; ++sections) {
            const Design design = design_for(sections);
            for (std::size_t n : lengths) {
                SCOPED_TRACE(testing::Message() << isa_name(isa) << ", " << sections << " sections, vectors of " << n);
                Engine engine(isa);
                engine.publish(design);
                Reference reference;
                reference.use(design);
                for (unsigned v = 0; v < 3; ++v) {
                    const std::vector<float> in = noise(n, 100 * v + static_cast<unsigned>(sections));
                    ASSERT_TRUE(same_samples(engine.run(in), reference.run(in))) << "vector " << v;
                    ASSERT_TRUE(same_histories(engine.e.state, reference.x, sections)) << "vector " << v;
                    ASSERT_TRUE(same_shown(engine.shown, reference.x, sections)) << "vector " << v;
                }
            }
        }
}

// Each path leaves the histories as the next vector's path, whichever it
// is, expects them: vectors of lengths drawn at random from all paths.
TEST(EngineExact, VectorsOfChangingLengthCarryTheState)
{
    for (tovel_isa isa : isas_here())
        for (int sections = 1; sections <= tovel_max_sections; ++sections) {
            SCOPED_TRACE(testing::Message() << isa_name(isa) << ", " << sections << " sections");
            const Design design = design_for(sections);
            Engine engine(isa);
            engine.publish(design);
            Reference reference;
            reference.use(design);
            std::mt19937 rng(static_cast<unsigned>(sections));
            std::uniform_int_distribution<std::size_t> length(1, 70);
            for (unsigned v = 0; v < 200; ++v) {
                const std::vector<float> in = noise(length(rng), v);
                ASSERT_TRUE(same_samples(engine.run(in), reference.run(in))) << "vector " << v << " of " << in.size();
                ASSERT_TRUE(same_histories(engine.e.state, reference.x, sections)) << "vector " << v << " of " << in.size();
                ASSERT_TRUE(same_shown(engine.shown, reference.x, sections)) << "vector " << v << " of " << in.size();
            }
        }
}

// A short vector with nothing new runs the short way below the length the
// engine measured at its start, the long way from there. The measured one
// lies where a short vector can go either way, and each way forced holds
// the reference's bits at every short length, across boundaries between
// lengths that go either way.
TEST(EngineExact, ShortVectorsEitherWay)
{
    struct Forced {
        const char* way;
        std::int32_t short_below;
    };
    for (tovel_isa isa : isas_here()) {
        const Engine measured(isa);
        for (int sections = 1; sections <= tovel_max_sections; ++sections) {
            const std::int32_t below = measured.e.short_below[sections];
            EXPECT_TRUE(below >= 1 && below <= tovel_short_vector)
                << isa_name(isa) << ", " << sections << " sections: short below " << below;
        }
        for (const Forced forced : {Forced{"the long way", 0}, Forced{"the short way", tovel_short_vector},
                                    Forced{"the short way below 5", 5}})
            for (int sections = 1; sections <= tovel_max_sections; ++sections) {
                SCOPED_TRACE(testing::Message() << isa_name(isa) << ", " << forced.way << ", " << sections << " sections");
                const Design design = design_for(sections);
                Engine engine(isa);
                engine.e.short_below[sections] = forced.short_below;
                engine.publish(design);
                Reference reference;
                reference.use(design);
                const std::size_t lengths[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                               20, 21, 22, 23, 24, 23, 1,  9,  4,  14, 2,  64, 3,  19, 25, 24, 1};
                for (std::size_t n : lengths) {
                    const std::vector<float> in = noise(n, static_cast<unsigned>(n) + 20 * static_cast<unsigned>(sections));
                    ASSERT_TRUE(same_samples(engine.run(in), reference.run(in))) << "vector of " << n;
                    ASSERT_TRUE(same_histories(engine.e.state, reference.x, sections)) << "vector of " << n;
                    ASSERT_TRUE(same_shown(engine.shown, reference.x, sections)) << "vector of " << n;
                }
            }
    }
}

TEST(EngineExact, AnEmptyVectorWritesNothingAndKeepsTheState)
{
    const Design design = make_design(1000, 10, 0, 0.5);
    for (tovel_isa isa : isas_here()) {
        SCOPED_TRACE(isa_name(isa));
        Engine engine(isa);
        engine.publish(design);
        engine.run(noise(64, 1));
        const tovel_state before = engine.e.state;
        float in[1] = {1}, out[1] = {42};
        tovel_engine_run(&engine.e, in, out, 0, engine.shown.at());
        EXPECT_EQ(out[0], 42);
        EXPECT_EQ(std::memcmp(&before, &engine.e.state, sizeof before), 0);
    }
}

// What happens between two vectors, and what the reference does for it.
struct Event {
    const char* what;
    Design design;  // for a new design
    bool new_cascade = false;
    bool clear = false;
};

TEST(EngineExact, ClearsAndDesignChangesBetweenVectors)
{
    const std::vector<Event> events = {
        {"cutoff change", make_design(3000, 8, 0, 0.5)},
        {"ripple change", make_design(3000, 8, 0, 5)},
        {"clear", {}, false, true},
        {"fewer poles", make_design(3000, 2, 0, 5), true},
        {"more poles", make_design(3000, 20, 0, 5), true},
        {"mode change", make_design(3000, 20, 1, 5), true},
        // At most 4x: a larger move leaves the plain loop.
        {"cutoff change", make_design(750, 20, 1, 5)},
        {"odd pole count lowered", make_design(750, 18, 1, 5), true},
        {"clear", {}, false, true},
    };
    for (tovel_isa isa : isas_here())
        for (std::size_t n : {1u, 7u, 64u, 300u}) {
            SCOPED_TRACE(testing::Message() << isa_name(isa) << ", vectors of " << n);
            const Design first = make_design(800, 8, 0, 0.5);
            Engine engine(isa);
            engine.publish(first);
            Reference reference;
            reference.use(first);
            int sections = first.sections;
            unsigned seed = 1;
            auto both_run = [&] {
                for (int v = 0; v < 2; ++v) {
                    const std::vector<float> in = noise(n, seed++);
                    ASSERT_TRUE(same_samples(engine.run(in), reference.run(in)));
                    ASSERT_TRUE(same_histories(engine.e.state, reference.x, sections));
                    ASSERT_TRUE(same_shown(engine.shown, reference.x, sections));
                }
            };
            both_run();
            for (const Event& event : events) {
                SCOPED_TRACE(event.what);
                if (event.clear) {
                    tovel_engine_request_clear(&engine.e);
                    reference.clear();
                } else {
                    if (event.new_cascade) {
                        tovel_engine_new_cascade(&engine.e);
                        reference.clear();
                    }
                    engine.publish(event.design);
                    reference.use(event.design);
                    sections = event.design.sections;
                }
                both_run();
            }
        }
}

// A loud signal, then silence: the reference's histories decay into
// subnormal numbers and stay there; the kernels' reach exactly zero, with
// the same output values all the way (a zero's sign may differ, as it shows
// only the sign of a subnormal), on each path a vector's length chooses
// that flushes: the lanes, one sample through up to three sections, and a
// short vector with nothing new at any section count, the short way forced
// (or the long way, where short_below is 0).
struct SilentTail {
    int poles;
    std::size_t n;
    std::int32_t short_below = tovel_short_vector;
};

TEST(EngineExact, ASilentTailEndsInZeroHistories)
{
    const SilentTail cases[] = {{4, 1}, {4, 64}, {6, 2}, {8, 5}, {20, 2}, {20, 2, 0}, {20, 16}, {20, 64}};
    for (tovel_isa isa : isas_here())
        for (const SilentTail& c : cases) {
            SCOPED_TRACE(testing::Message() << isa_name(isa) << ", " << c.poles << " poles, vectors of " << c.n
                                              << ", short below " << c.short_below);
            const Design design = make_design(8000, c.poles, 0, 0.5);
            Engine engine(isa);
            engine.e.short_below[design.sections] = c.short_below;
            engine.publish(design);
            Reference reference;
            reference.use(design);
            const std::vector<float> loud = noise(640, 5);
            ASSERT_TRUE(same_samples(engine.run(loud), reference.run(loud)));

            const std::vector<float> silence(c.n, 0.0f);
            bool reference_subnormal = false;
            for (std::size_t v = 0; v < 200'000 / c.n; ++v) {
                const std::vector<float> got = engine.run(silence), want = reference.run(silence);
                for (std::size_t t = 0; t < got.size(); ++t)
                    ASSERT_EQ(got[t], want[t]) << "vector " << v << ", sample " << t;
                for (int k = 0; k < 2 * design.sections; ++k)
                    for (double h : {reference.x.x_hist[k], reference.x.y_hist[k]})
                        reference_subnormal = reference_subnormal || std::fpclassify(h) == FP_SUBNORMAL;
                const double* state = &engine.e.state.x1[0];
                for (std::size_t k = 0; k < sizeof(tovel_state) / sizeof(double); ++k)
                    ASSERT_NE(std::fpclassify(state[k]), FP_SUBNORMAL) << "vector " << v;
            }
            EXPECT_TRUE(reference_subnormal) << "the reference never went subnormal: the case shows nothing";
            for (int j = 0; j < design.sections; ++j)
                EXPECT_TRUE(engine.e.state.y1[j] == 0 && engine.e.state.y2[j] == 0) << "section " << j;
        }
}

TEST(EngineExact, ANonFiniteValueIsNotFlushed)
{
    const Design design = make_design(1000, 6, 0, 0.5);
    for (tovel_isa isa : isas_here()) {
        SCOPED_TRACE(isa_name(isa));
        Engine engine(isa);
        engine.publish(design);
        std::vector<float> in = noise(64, 2);
        in[5] = NAN;
        engine.run(in);
        const std::vector<float> later = engine.run(std::vector<float>(64, 0.0f));
        EXPECT_TRUE(std::isnan(later.back()));
    }
}

}  // namespace

namespace {

// Through the loaded module: after every vector the record's histories are
// the plain loop's, and a pole change zeroes them at once.
TEST(EngineExact, TheRecordShowsTheHistoriesAfterEachVector)
{
    const driver::Atom args[] = {700.0f, 10, 0, 1.0f};
    driver::Instance filter(tovel_module(), args);
    filter.start(44100, 64);
    const tovel_object& x = record_of(filter);
    Reference reference;
    reference.use(design_of(x));
    auto histories_match = [&] {
        return std::memcmp(x.x_hist, reference.x.x_hist, sizeof x.x_hist) == 0 &&
               std::memcmp(x.y_hist, reference.x.y_hist, sizeof x.y_hist) == 0;
    };
    for (unsigned v = 0; v < 4; ++v) {
        const std::vector<float> in = noise(64, v + 40);
        ASSERT_TRUE(same_samples(filter.process(in), reference.run(in)));
        ASSERT_TRUE(histories_match()) << "vector " << v;
    }
    filter.message("poles 14");
    reference.use(design_of(x));
    reference.clear();
    EXPECT_TRUE(histories_match());
    const std::vector<float> in = noise(64, 50);
    ASSERT_TRUE(same_samples(filter.process(in), reference.run(in)));
    EXPECT_TRUE(histories_match());
}

}  // namespace
