// The guard against histories pumped up by cutoff changes, and the glide:
// what the guard leaves exactly as the plain loop runs it, what it rebuilds
// the histories to, what both bound, and where the glide arrives.
#include <cmath>
#include <complex>
#include <limits>
#include <map>

#include "tests/engine_common.h"
#include "tests/modulation.h"

namespace {

using namespace engine_test;
using modulation::Scenario;
using modulation::Set;

enum class Input { noise, sine };

std::vector<float> signal(Input input, std::size_t length)
{
    if (input == Input::noise)
        return noise(length, 11);
    std::vector<float> v(length);
    for (std::size_t t = 0; t < length; ++t)
        v[t] = static_cast<float>(std::sin(2 * modulation::pi * 440 * static_cast<double>(t) / modulation::sample_rate));
    return v;
}


struct Outcome {
    double peak = 0;  // of |output| over the input's peak
    bool finite = true;
    bool kernels_agree = true;
    std::uint32_t rebuilds = 0;
};

// A scenario through a guarded engine per instruction set, gliding for
// glide_ms.
Outcome play(const Scenario& s, Filter f, Input input, long n, double glide_ms)
{
    Designer designer(f, modulation::sample_rate, n);
    const auto length = static_cast<std::size_t>(s.seconds * modulation::sample_rate) / static_cast<std::size_t>(n) *
                        static_cast<std::size_t>(n);
    const std::vector<float> in = signal(input, length);
    double in_peak = 0;
    for (float v : in)
        in_peak = std::max(in_peak, static_cast<double>(std::abs(v)));

    const std::vector<tovel_isa> isas = isas_here();
    std::vector<tovel_engine> engines(isas.size());
    for (std::size_t k = 0; k < isas.size(); ++k) {
        tovel_engine_init(&engines[k], isas[k]);
        tovel_engine_set_glide(&engines[k], glide_ms);
    }
    Outcome o;
    Shown shown;
    double last = std::numeric_limits<double>::quiet_NaN();
    std::vector<float> out(static_cast<std::size_t>(n)), first(static_cast<std::size_t>(n));
    for (std::size_t t = 0; t < length; t += static_cast<std::size_t>(n)) {
        const double c = s.cutoff(static_cast<long>(t), n);
        if (c != last) {
            const Design& d = designer.at(c);
            for (tovel_engine& e : engines)
                publish(e, d);
            last = c;
        }
        for (std::size_t k = 0; k < engines.size(); ++k) {
            tovel_engine_run(&engines[k], &in[t], k == 0 ? first.data() : out.data(), n, shown.at());
            if (k > 0)
                o.kernels_agree = o.kernels_agree && std::memcmp(first.data(), out.data(), out.size() * sizeof(float)) == 0;
        }
        for (float v : first) {
            o.finite = o.finite && std::isfinite(v);
            o.peak = std::max(o.peak, static_cast<double>(std::abs(v)) / in_peak);
        }
    }
    o.rebuilds = engines[0].guard.rebuilds;
    return o;
}

const std::vector<Scenario>& all_scenarios()
{
    static const std::vector<Scenario> all = modulation::scenarios();
    return all;
}

struct Case {
    long n;
    std::size_t scenario;
    double glide_ms;
};

class Matrix : public testing::TestWithParam<Case> {};

// Finite and within 1e4 of the input's peak for every filter and input; on
// the fast set, and everywhere with a 5 ms glide, within 10.
TEST_P(Matrix, OutputStaysBounded)
{
    const Case c = GetParam();
    const Scenario& s = all_scenarios()[c.scenario];
    const double bound = s.set == Set::fast || c.glide_ms > 0 ? 10 : 1e4;
    double worst = 0;
    std::string where;
    for (int poles : {4, 8, 20})
        for (float ripple : {0.0f, 0.5f, 5.0f, 20.0f})
            for (int mode : {0, 1})
                for (Input input : {Input::noise, Input::sine}) {
                    const Outcome o = play(s, {poles, mode, ripple}, input, c.n, c.glide_ms);
                    const std::string what = testing::PrintToString(poles) + " poles, ripple " +
                                             testing::PrintToString(ripple) + ", mode " + testing::PrintToString(mode) +
                                             (input == Input::noise ? ", noise" : ", sine");
                    EXPECT_TRUE(o.finite) << what;
                    EXPECT_LE(o.peak, bound) << what;
                    EXPECT_TRUE(o.kernels_agree) << what;
                    if (o.peak > worst) {
                        worst = o.peak;
                        where = what + ", " + testing::PrintToString(o.rebuilds) + " rebuilds";
                    }
                }
    std::printf("%s, vectors of %ld, glide %g ms: peak %.3g (%s)\n", s.name.c_str(), c.n, c.glide_ms, worst,
                where.c_str());
}

std::vector<Case> matrix_cases()
{
    std::vector<Case> cases;
    for (double glide_ms : {0.0, 5.0})
        for (long n : {16, 64, 1024})
            for (std::size_t k = 0; k < all_scenarios().size(); ++k)
                cases.push_back({n, k, glide_ms});
    return cases;
}

std::string case_name(const testing::TestParamInfo<Case>& info)
{
    std::string name = all_scenarios()[info.param.scenario].name + " n" + std::to_string(info.param.n) +
                       (info.param.glide_ms > 0 ? " glide" : "");
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Matrix, testing::ValuesIn(matrix_cases()), case_name);

// The plain loop beside a guarded engine, as the model of what the engine
// must do: keep the histories, or, where the engine says it carried the
// sections' states across or started warm, do the same from a guard that
// watched the same input, and where it says it ran a vector again, run the
// cascade from zero over the last 64 input samples before it.
class Beside {
public:
    Beside(tovel_isa isa, long n) : n_(n), kernels_(tovel_kernels_for(isa))
    {
        tovel_engine_init(&e_, isa);
        tovel_guard_restart(&watched_);
    }

    void publish(const Design& d)
    {
        engine_test::publish(e_, d);
        from_ = to_;
        to_ = d;
        reference_.use(d);
    }
    // Runs one vector through both; false where the outputs differ.
    bool run(const std::vector<float>& in)
    {
        std::vector<float> out(in.size());
        const std::uint32_t before = e_.guard.rebuilds, carried = e_.guard.carries, warmed = e_.guard.warm_starts;
        tovel_engine_run(&e_, in.data(), out.data(), static_cast<t_int>(in.size()), shown_.at());
        if (e_.guard.carries != carried)
            carry(reference_, from_, to_);
        if (e_.guard.warm_starts != warmed)
            warm_start(reference_, watched_, kernels_, to_, static_cast<std::ptrdiff_t>(in.size()));
        tovel_guard_watch(&watched_, 1 / to_.sample_period, in.data(), static_cast<std::ptrdiff_t>(in.size()));
        if (e_.guard.rebuilds != before) {
            reference_.clear();
            reference_.run(std::vector<float>(past_.end() - tovel_guard_window, past_.end()));
        }
        past_.insert(past_.end(), in.begin(), in.end());
        const bool same = same_bits(out, reference_.run(in));
        return same && same_shown(shown_, reference_.x, to_.sections);
    }
    std::uint32_t rebuilds() const { return e_.guard.rebuilds; }
    std::uint32_t carries() const { return e_.guard.carries + e_.guard.warm_starts; }
    long n() const { return n_; }

private:
    tovel_engine e_;
    Shown shown_;
    Reference reference_;
    Design from_, to_;
    long n_;
    const tovel_kernel_table* kernels_;
    tovel_guard watched_{};  // the same input as the engine's guard
    std::vector<float> past_ = std::vector<float>(tovel_guard_window, 0.0f);
};

// Plays one cutoff per vector (NaN: no change) through the model and the
// guarded engine of every instruction set, over full-scale noise.
struct Exactly {
    long first_difference = -1;  // the first vector where the engine left the model
    std::uint32_t rebuilds = 0;  // the most on any instruction set
    std::uint32_t carries = 0;
};

Exactly play_beside(Filter f, long n, const std::vector<double>& cutoffs)
{
    Designer designer(f, modulation::sample_rate, n);
    const std::vector<float> in = noise(cutoffs.size() * static_cast<std::size_t>(n), 3);
    Exactly result;
    for (tovel_isa isa : isas_here()) {
        Beside beside(isa, n);
        for (std::size_t v = 0; v < cutoffs.size() && result.first_difference < 0; ++v) {
            if (!std::isnan(cutoffs[v]))
                beside.publish(designer.at(cutoffs[v]));
            const auto from = in.begin() + static_cast<std::ptrdiff_t>(v) * n;
            if (!beside.run(std::vector<float>(from, from + n)))
                result.first_difference = static_cast<long>(v);
        }
        result.rebuilds = std::max(result.rebuilds, beside.rebuilds());
        result.carries = std::max(result.carries, beside.carries());
    }
    return result;
}

constexpr double same = std::numeric_limits<double>::quiet_NaN();

// `count` vectors holding `from`, then `to` for the rest.
std::vector<double> one_change(double from, double to, std::size_t before, std::size_t count)
{
    std::vector<double> c(count, same);
    c[0] = from;
    c[before] = to;
    return c;
}

// Cycles through `values`, one every `every` vectors.
std::vector<double> stepping(const std::vector<double>& values, std::size_t every, std::size_t count)
{
    std::vector<double> c(count, same);
    for (std::size_t v = 0; v < count; v += every)
        c[v] = values[(v / every) % values.size()];
    return c;
}

// A walk of random steps, each at most `largest` either way, within 33 Hz
// and 20 kHz.
std::vector<double> walk(double largest, std::size_t count)
{
    std::vector<double> c(count);
    double f = 1000;
    for (std::size_t v = 0; v < count; ++v) {
        const double step = std::pow(largest, 2 * modulation::scattered(v, 1, 2) - 3);  // 1/largest .. largest
        f = std::clamp(f * step, 33.0, 20000.0);
        c[v] = f;
    }
    return c;
}

std::vector<double> log_sine(double rate, double lo, double hi, long n, std::size_t count)
{
    std::vector<double> c(count);
    for (std::size_t v = 0; v < count; ++v)
        c[v] = modulation::lfo(rate, lo, hi).cutoff(static_cast<long>(v) * n, n);
    return c;
}

struct Untouched {
    const char* what;
    Filter filter;
    long n;
    std::vector<double> cutoffs;
};

// Where the guard must not act at all: the output is the plain loop's, bit
// for bit, on every instruction set.
TEST(Guard, LeavesThePlainLoopsOutputWhereChangesAreFewFarApartOrSmall)
{
    const Filter steep{20, 0, 20}, steep_high{20, 1, 20}, mild{8, 0, 0.5f}, butterworth{4, 1, 0};
    std::vector<Untouched> cases;
    // Any single change of at most 4x either way away from the clamp at the
    // top (a move of 2x up to it rings to 150 times the input's peak).
    for (Filter f : {steep, steep_high, mild, butterworth})
        for (long n : {16L, 64L, 1024L})
            for (auto [from, to] : {std::pair{1500.0, 6000.0}, std::pair{6000.0, 1500.0}, std::pair{33.0, 132.0},
                                    std::pair{10000.0, 2500.0}, std::pair{1000.0, 1250.0}})
                cases.push_back({"a single change", f, n, one_change(from, to, 10, 30000 / static_cast<std::size_t>(n) + 20)});
    // Changes further apart than 20 ms and 2 vectors, and than the 60 dB
    // fall of each one's ringing (under 50 ms for these designs).
    for (Filter f : {mild, butterworth}) {
        cases.push_back({"changes 50 ms apart", f, 64, stepping({1000, 4000, 500, 3000, 800}, 38, 600)});
        cases.push_back({"changes 3 vectors apart", f, 1024, stepping({1000, 4000, 500, 3000, 800}, 3, 60)});
    }
    cases.push_back({"changes 25 ms apart", butterworth, 16, stepping({1000, 4000, 500, 3000, 800}, 75, 1500)});
    // Any sequence of steps of at most 1.2 times, every vector.
    for (Filter f : {steep, steep_high, mild, butterworth})
        for (long n : {16L, 64L, 1024L})
            cases.push_back({"steps of at most 1.2x", f, n, walk(1.2, 96000 / static_cast<std::size_t>(n))});
    // A log-sine LFO over 200 to 10000 Hz at 5 Hz: steps of at most 1.085x
    // between 64-sample vectors.
    for (Filter f : {steep, steep_high, mild, butterworth})
        for (long n : {16L, 64L})
            cases.push_back({"a 5 Hz LFO", f, n, log_sine(5, 200, 10000, n, 96000 / static_cast<std::size_t>(n))});

    for (const Untouched& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << ", " << c.filter.poles << " poles, mode " << c.filter.mode
                                        << ", ripple " << c.filter.ripple << ", vectors of " << c.n);
        const Exactly e = play_beside(c.filter, c.n, c.cutoffs);
        EXPECT_EQ(e.rebuilds, 0u);
        EXPECT_EQ(e.carries, 0u);
        EXPECT_EQ(e.first_difference, -1);
    }
}

// Where it acts, the histories are exactly the carried ones, or the
// cascade's run from zero over the last 64 input samples, however the
// vectors cut them.
TEST(Guard, CarriesOrRebuildsTheHistoriesAsItSays)
{
    for (long n : {5L, 16L, 64L, 100L, 1024L})
        for (Filter f : {Filter{20, 0, 20}, Filter{4, 1, 0.5f}}) {
            SCOPED_TRACE(testing::Message() << f.poles << " poles, vectors of " << n);
            const Exactly e = play_beside(f, n, stepping({24000, 100, 1000, 33}, 1, 200));
            EXPECT_GT(e.carries, 100u);
            EXPECT_EQ(e.first_difference, -1);
        }
}

// The look-ahead on its own: a vector whose output goes over the bound runs
// again from the cascade run from zero over the 64 input samples before it,
// and one within the bound keeps the plain loop's output; either way the
// guard watches it once, and the ring ends with its last samples. In place
// too, where a long vector is looked at in parts and only the part over the
// bound runs again.
TEST(Guard, TheLookAheadRunsAVectorOverItsBoundAgainFromTheSamplesBeforeIt)
{
    struct Case {
        int poles;
        long n;
        bool in_place;
        double disturbance;  // added to every section's output histories
    };
    const Case cases[] = {
        {4, 16, false, 1e3}, {4, 16, true, 1e3},  {2, 5, false, 1e3},  {20, 64, false, 1e3},
        {20, 300, true, 1e3}, {8, 300, false, 1e3}, {4, 16, false, 0}, {20, 300, true, 0},
    };
    constexpr long before = 192;  // twelve 16-sample vectors
    const std::vector<float> in = noise(before + 300, 5);
    for (const tovel_isa isa : isas_here())
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << isa_name(isa) << ", " << c.poles << " poles, " << c.n
                                            << (c.in_place ? " in place" : "") << ", disturbance " << c.disturbance);
            const Design d = make_design(2000, c.poles, 0, 0.5f);
            const tovel_design_slot slot = slot_of(d);
            Reference plain;
            plain.use(d);
            plain.run(std::vector<float>(in.begin(), in.begin() + before));
            tovel_guard g{};
            tovel_guard_restart(&g);
            for (long t = 0; t < before; t += 16)
                tovel_guard_watch(&g, slot.sample_rate, &in[static_cast<std::size_t>(t)], 16);
            tovel_state s{};
            for (int j = 0; j < d.sections; ++j) {
                s.x1[j] = plain.x.x_hist[2 * j];
                s.x2[j] = plain.x.x_hist[2 * j + 1];
                s.y1[j] = plain.x.y_hist[2 * j] + c.disturbance;
                s.y2[j] = plain.x.y_hist[2 * j + 1] + c.disturbance;
            }
            g.ahead = 1 << 20;
            const std::vector<float> vector(in.begin() + before, in.begin() + before + c.n);
            std::vector<float> out(vector.size()), source = vector;
            const float* from = c.in_place ? out.data() : source.data();
            if (c.in_place)
                out = vector;
            tovel_guard_run_ahead(&g, &s, tovel_kernels_for(isa), slot, from, out.data(), c.n);

            const bool again = c.disturbance != 0;
            if (again) {
                plain.clear();
                plain.run(std::vector<float>(in.begin() + before - tovel_guard_window, in.begin() + before));
            }
            EXPECT_TRUE(same_bits(out, plain.run(vector)));
            EXPECT_EQ(g.rebuilds, again ? 1u : 0u);
            EXPECT_EQ(g.watched, before + c.n);
            for (int k = 0; k < tovel_guard_window; ++k)
                EXPECT_EQ(g.ring[(g.ring_at + static_cast<std::uint32_t>(k)) % tovel_guard_window],
                          in[static_cast<std::size_t>(before + c.n - tovel_guard_window + k)])
                    << "ring sample " << k;
        }
}

// The designs a warm start runs at lower rates keep the cascade's response
// in Hz, measured from their coefficients against the design's own, where
// the frequencies sit well below the lower rate's half. (Each section keeps
// its frequency and damping; a steep design's sharp peaks near the cutoff
// move by more.)
TEST(Guard, ItsLowerRateDesignsKeepTheResponseInHz)
{
    struct Case {
        int poles;
        std::int32_t mode;
        double cutoff, ripple;
    };
    const auto magnitude_db = [](const tovel_design_slot& d, double f_norm) {
        const std::complex<double> z1 = std::polar(1.0, -2 * modulation::pi * f_norm), z2 = z1 * z1;
        std::complex<double> h = 1;
        for (int j = 0; j < d.sections; ++j)
            h *= (d.a0[j] + d.a1[j] * z1 + d.a2[j] * z2) / (1.0 - d.b1[j] * z1 - d.b2[j] * z2);
        return 20 * std::log10(std::abs(h));
    };
    const double rate = 44100;
    std::size_t compared = 0;
    for (const Case c : {Case{2, 0, 33, 0.5}, Case{8, 0, 200, 0.5}, Case{12, 1, 60, 5}, Case{4, 1, 40, 0}}) {
        tovel_design_slot d{};
        tovel_set_lanes(d, tovel_design_cascade({c.poles, c.mode, c.cutoff, c.ripple, 1 / rate}));
        d.sample_rate = rate;
        tovel_guard_prepared p;
        tovel_guard_prepare(&p, d);
        for (int l = 1; l <= p.coarser; ++l) {
            const double lower = rate / std::pow(tovel_guard_block, l);
            for (double f : {c.cutoff / 2, c.cutoff, 1.5 * c.cutoff, 2 * c.cutoff})
                if (f <= 0.1 * lower) {
                    // A quarter of a dB, and 5 % of a stop band's depth.
                    const double own = magnitude_db(d, f / rate);
                    EXPECT_NEAR(magnitude_db(p.at_lower_rate[l - 1], f / lower), own, 0.25 + 0.05 * std::abs(own))
                        << c.poles << " poles, mode " << c.mode << ", " << c.cutoff << " Hz, at " << f
                        << " Hz, level " << l;
                    ++compared;
                }
        }
    }
    EXPECT_GT(compared, 0u) << "no lower-rate design was compared";
}

// What a warm start draws on, the input's last samples and block means,
// does not depend on how the vectors cut the input.
TEST(Guard, WatchesTheSameInputAlikeHoweverVectorsCutIt)
{
    const std::vector<float> in = noise(50000, 21);
    auto watched = [&](std::vector<std::size_t> cuts) {
        tovel_guard g{};
        tovel_guard_restart(&g);
        for (std::size_t t = 0, k = 0; t < in.size(); ++k) {
            const std::size_t n = std::min(cuts[k % cuts.size()], in.size() - t);
            tovel_guard_watch(&g, 48000, &in[t], static_cast<std::ptrdiff_t>(n));
            t += n;
        }
        return g;
    };
    const tovel_guard one = watched({1});
    for (const std::vector<std::size_t>& cuts :
         {std::vector<std::size_t>{64}, {5, 7, 100}, {16}, {1000, 3}, {4096}, {13, 64, 255, 2}}) {
        SCOPED_TRACE(testing::PrintToString(cuts));
        const tovel_guard g = watched(cuts);
        for (int level = 0; level < tovel_guard_levels; ++level) {
            EXPECT_EQ(g.block_filled[level], one.block_filled[level]) << "level " << level;
            EXPECT_EQ(g.means_at[level], one.means_at[level]) << "level " << level;
            const int from = tovel_guard_means_from(level);
            EXPECT_EQ(std::memcmp(g.means + from, one.means + from,
                                  static_cast<std::size_t>(tovel_guard_kept(level)) * sizeof(float)),
                      0)
                << "level " << level;
        }
        float a[tovel_guard_window], b[tovel_guard_window];
        for (int k = 0; k < tovel_guard_window; ++k) {
            a[k] = g.ring[(g.ring_at + static_cast<std::uint32_t>(k)) % tovel_guard_window];
            b[k] = one.ring[(one.ring_at + static_cast<std::uint32_t>(k)) % tovel_guard_window];
        }
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    }
    // The means are means: level 0's last one is that of the last full block.
    const std::size_t last_block = in.size() / 8 * 8 - 8;
    float sum = 0;
    for (std::size_t t = last_block; t < last_block + 8; ++t)
        sum += in[t];
    const auto kept = static_cast<std::uint32_t>(tovel_guard_kept(0));
    EXPECT_NEAR(one.means[tovel_guard_means_from(0) + (one.means_at[0] + kept - 1) % kept], sum / 8, 1e-6);
}

// A warm start ahead of a long vector comes near the cascade that ran all
// along, where one ahead of a 64-sample vector cannot: slow rings at the
// 33 Hz floor, and a 220 Hz sine just inside a 226 Hz cutoff, whose last
// section rings at the sine's own frequency.
TEST(Guard, AWarmStartAheadOfALongVectorFollowsTheCascadeThatRanAllAlong)
{
    constexpr double rate = 48000;
    struct Case {
        Filter filter;
        double cutoff;
        Input input;
    };
    const Case cases[] = {
        {{20, 0, 0.5f}, 33, Input::noise},  {{20, 0, 29}, 33, Input::noise},  {{20, 0, 0.5f}, 226, Input::sine},
        {{20, 0, 29}, 226, Input::noise},   {{20, 0, 0.5f}, 300, Input::noise},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.filter.poles << " poles, ripple " << c.filter.ripple << ", " << c.cutoff
                                        << " Hz, " << (c.input == Input::sine ? "sine" : "noise"));
        std::vector<float> in = noise(48000, 5);
        if (c.input == Input::sine)
            for (std::size_t t = 0; t < in.size(); ++t)
                in[t] = static_cast<float>(0.9 * std::sin(2 * modulation::pi * 220 * static_cast<double>(t) / rate));
        Designer designer(c.filter, rate, 512);
        const Design& d = designer.at(c.cutoff);
        Reference all_along;
        all_along.use(d);
        const std::vector<float> wanted = all_along.run(in);
        const tovel_design_slot slot = slot_of(d);
        const tovel_kernel_table* kernels = tovel_kernels_for(tovel_isa::sse2);
        double error = 0, level = 0;
        for (const std::size_t start : {std::size_t{17003}, std::size_t{26011}, std::size_t{40001}}) {
            tovel_guard g{};
            tovel_guard_restart(&g);
            for (std::size_t t = 0; t < start; t += 512)
                tovel_guard_watch(&g, rate, &in[t], static_cast<std::ptrdiff_t>(std::min<std::size_t>(512, start - t)));
            tovel_state s{};
            tovel_guard_warm_start(&g, &s, kernels, slot, 512);
            std::vector<float> out(2400);
            kernels->by_sections[slot.sections - 1](&s, &slot, &in[start], out.data(), 2400);
            for (std::size_t k = 0; k < out.size(); ++k) {
                const double y = wanted[start + k];
                error += (out[k] - y) * (out[k] - y);
                level += y * y;
            }
        }
        // Ahead of 64-sample vectors the error is 1.4 to 11 dB below the
        // cascade's level, where silence would be 0 dB below it.
        EXPECT_LT(10 * std::log10(error / level), -15);
    }
}

// A design whose ringing dies within the ring's samples starts warm as if
// it had run from zero over the last of them, as many as its ringing
// lasts: whichever loop the warm start takes, what follows is the plain
// loop's output from there, to the rounding.
TEST(Guard, AWarmStartOfAShortRingIsThePlainLoopOverItsLastSamples)
{
    constexpr double rate = 48000;
    struct Case {
        Filter filter;
        double cutoff;
    };
    const Case cases[] = {
        {{2, 0, 0.5f}, 3000}, {{2, 0, 29}, 5000}, {{2, 1, 5}, 9000},   {{4, 0, 0.5f}, 5000},
        {{4, 0, 29}, 12000},  {{4, 1, 0}, 7000},  {{10, 0, 0.5f}, 15000},
    };
    const std::vector<float> in = noise(4000, 11);
    constexpr std::size_t start = 3001;  // inside a block of the means
    const tovel_kernel_table* kernels = tovel_kernels_for(tovel_isa::sse2);
    for (const Case& c : cases) {
        Designer designer(c.filter, rate, 64);
        const Design& d = designer.at(c.cutoff);
        tovel_guard_prepared p;
        tovel_guard_prepare(&p, slot_of(d));
        SCOPED_TRACE(testing::Message() << c.filter.poles << " poles, ripple " << c.filter.ripple << ", mode "
                                        << c.filter.mode << ", " << c.cutoff << " Hz, " << p.lead << " samples");
        ASSERT_EQ(p.coarser, 0);
        tovel_guard g{};
        tovel_guard_restart(&g);
        for (std::size_t t = 0; t < start; t += 64)
            tovel_guard_watch(&g, rate, &in[t], static_cast<std::ptrdiff_t>(std::min<std::size_t>(64, start - t)));
        Reference warm, ran;
        warm.use(d);
        ran.use(d);
        warm_start(warm, g, kernels, d, 64);
        ran.run(std::vector<float>(in.begin() + static_cast<std::ptrdiff_t>(start) - p.lead,
                                   in.begin() + static_cast<std::ptrdiff_t>(start)));
        const std::vector<float> after(in.begin() + static_cast<std::ptrdiff_t>(start), in.end());
        const std::vector<float> wanted = ran.run(after), got = warm.run(after);
        double largest = 0;
        for (std::size_t k = 0; k < after.size(); ++k)
            largest = std::max(largest, std::abs(static_cast<double>(got[k]) - wanted[k]));
        EXPECT_LT(largest, 1e-5);
    }
}

// Short vectors with nothing new leave their samples to the guard's ring
// alone, and the peak and block means take them in later: by the time
// anything reads the guard (the next long vector, or news), it holds what
// the watch of every vector would have, whatever the cuts. The peak takes
// in a late spike of the unwatched tail; it may differ by the release over
// a ring's length, no more.
TEST(Guard, ShortVectorsLeaveTheWatchAsEveryVectorWatched)
{
    std::vector<float> in = noise(20000, 31);
    for (float& v : in)
        v *= 0.1f;
    in[5000] = 1;
    in[in.size() - 16 - 20] = -2;  // among the last short vectors' samples
    const Design design = make_design(1000, 8, 0, 0.5);
    auto watched = [&](std::vector<std::size_t> cuts) {
        tovel_engine e;
        tovel_engine_init(&e, tovel_isa::sse2);
        publish(e, design);
        Shown shown;
        std::vector<float> out(in.size());
        const std::size_t end = in.size() - 16;
        for (std::size_t t = 0, k = 0; t < end; ++k) {
            const std::size_t n = std::min(cuts[k % cuts.size()], end - t);
            tovel_engine_run(&e, &in[t], &out[t], static_cast<std::ptrdiff_t>(n), shown.at());
            t += n;
        }
        tovel_engine_run(&e, &in[end], &out[end], 16, shown.at());
        return e.guard;
    };
    const tovel_guard every = watched({16});
    EXPECT_NEAR(every.input_peak, 2, 1e-3);
    for (const std::vector<std::size_t>& cuts :
         {std::vector<std::size_t>{1}, {3}, {5, 7}, {15}, {1, 15, 2, 9}, {8, 100, 4}}) {
        SCOPED_TRACE(testing::PrintToString(cuts));
        const tovel_guard g = watched(cuts);
        EXPECT_EQ(g.watched, every.watched);
        for (int level = 0; level < tovel_guard_levels; ++level) {
            EXPECT_EQ(g.block_filled[level], every.block_filled[level]) << "level " << level;
            EXPECT_EQ(g.means_at[level], every.means_at[level]) << "level " << level;
            const int from = tovel_guard_means_from(level);
            const auto bytes = static_cast<std::size_t>(tovel_guard_kept(level)) * sizeof(float);
            EXPECT_EQ(std::memcmp(&g.means[from], &every.means[from], bytes), 0) << "level " << level;
        }
        for (std::uint32_t k = 0; k < tovel_guard_window; ++k)
            ASSERT_EQ(g.ring[(g.ring_at + k) % tovel_guard_window], every.ring[(every.ring_at + k) % tovel_guard_window])
                << "the ring's sample " << k;
        EXPECT_NEAR(g.input_peak, every.input_peak, 1e-4 * every.input_peak);
    }
}

// A non-finite input sample spoils the histories, and no rebuild may
// mend them behind the patch's back: they stay so, through changes that
// would otherwise rebuild, until "clear".
TEST(Guard, ANonFiniteInputHoldsUntilClear)
{
    Designer designer({8, 0, 0.5f}, modulation::sample_rate, 64);
    for (tovel_isa isa : isas_here())
        for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
            SCOPED_TRACE(testing::Message() << isa_name(isa) << ", input " << bad);
            tovel_engine e;
            tovel_engine_init(&e, isa);
            std::vector<float> out(64);
            Shown shown;
            auto run = [&](double cutoff, std::vector<float> in) {
                publish(e, designer.at(cutoff));
                tovel_engine_run(&e, in.data(), out.data(), 64, shown.at());
            };
            for (int v = 0; v < 10; ++v)
                run(v % 2 ? 24000 : 100, noise(64, static_cast<unsigned>(v)));
            const auto acts = [&] { return e.guard.rebuilds + e.guard.carries + e.guard.warm_starts; };
            ASSERT_GT(acts(), 0u) << "the toggles never made the guard act: the test shows nothing";
            std::vector<float> spoilt = noise(64, 99);
            spoilt[7] = bad;
            run(1000, spoilt);
            const std::uint32_t acted = acts();
            for (int v = 0; v < 40; ++v) {
                run(v % 2 ? 24000 : 100, noise(64, static_cast<unsigned>(v + 200)));
                ASSERT_FALSE(std::isfinite(out[63])) << "vector " << v << " after the fault";
            }
            EXPECT_EQ(acts(), acted);

            tovel_engine_request_clear(&e);
            for (int v = 0; v < 40; ++v) {
                run(v % 2 ? 24000 : 100, noise(64, static_cast<unsigned>(v + 300)));
                ASSERT_TRUE(std::all_of(out.begin(), out.end(), [](float y) { return std::isfinite(y); }))
                    << "vector " << v << " after the clear";
            }
            EXPECT_GT(acts(), acted) << "the guard did not come back after the clear";
        }
}

// The cases that broke the object as it was, through the loaded module, at
// 48 kHz with full-scale noise and 64-sample vectors.
struct Broken {
    const char* what;
    std::vector<driver::Atom> args;
    double a, b;   // the cutoffs it toggles between
    int every;     // vectors
    double bound;  // on |output|
};

TEST(Guard, TheObjectNoLongerBlowsUpWhereItDid)
{
    const std::vector<Broken> cases = {
        // Non-finite by sample 2304; the first change rings as specified.
        {"the defaults toggled 24000/100 Hz every 128 samples", {}, 24000, 100, 2, 1e4},
        // 1.258 times louder every vector.
        {"[xr.tovel~ 500 20] toggled 1000/500 Hz every vector", {500.0f, 20}, 1000, 500, 1, 10},
        {"20 poles at ripple 5 toggled 1000/1250 Hz every vector", {1000.0f, 20, 0, 5.0f}, 1000, 1250, 1, 10},
        // 1.6e13 within 4 s.
        {"20 poles at ripple 20 toggled 33/23976 Hz every 0.5 s", {1000.0f, 20, 0, 20.0f}, 33, 23976, 375, 1e4},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.what);
        driver::Instance filter(tovel_module(), c.args);
        filter.start(48000, 64);
        double peak = 0;
        for (int v = 0; v < 3000; ++v) {
            if (v % c.every == 0)
                filter.float_in(1, (v / c.every) % 2 ? c.b : c.a);
            for (float y : filter.process(noise(64, static_cast<unsigned>(v)))) {
                ASSERT_TRUE(std::isfinite(y)) << "vector " << v;
                peak = std::max(peak, static_cast<double>(std::abs(y)));
            }
        }
        EXPECT_LE(peak, c.bound);
        std::printf("%s: peak %.3g\n", c.what, peak);
    }
}

// The ripple moves the poles too: toggled before every vector at one cutoff,
// or with the cutoff, it may not pump the histories either.
TEST(Guard, RippleTogglesStayWithinFourTimesTheInputsPeak)
{
    for (float cutoff : {200.0f, 1000.0f, 8000.0f}) {
        SCOPED_TRACE(testing::Message() << cutoff << " Hz");
        driver::Instance filter(tovel_module(), std::vector<driver::Atom>{cutoff, 20, 0, 0.0f});
        filter.start(48000, 64);
        double peak = 0;
        for (int v = 0; v < 3000; ++v) {
            filter.message("ripple", std::vector<driver::Atom>{v % 2 ? 29.0f : 0.0f});
            for (float y : filter.process(noise(64, static_cast<unsigned>(v))))
                peak = std::max(peak, static_cast<double>(std::abs(y)));
        }
        EXPECT_LE(peak, 4.0);
        std::printf("20 poles at %g Hz, ripple toggled 0/29 %% every vector: peak %.3g\n", cutoff, peak);
    }
}

// The glide, on one engine per instruction set fed by the module's designs.
class Gliding {
public:
    Gliding(tovel_isa isa, Filter f, double ms) : designer_(f, modulation::sample_rate, 64)
    {
        tovel_engine_init(&e, isa);
        tovel_engine_set_glide(&e, ms);
    }
    void cutoff(double c) { publish(e, designer_.at(c)); }
    std::vector<float> run(std::size_t vectors)
    {
        std::vector<float> out(64 * vectors);
        const std::vector<float> in = noise(out.size(), seed_++);
        for (std::size_t v = 0; v < vectors; ++v)
            tovel_engine_run(&e, &in[64 * v], &out[64 * v], 64, shown.at());
        return out;
    }
    Designer& designer() { return designer_; }

    tovel_engine e;
    Shown shown;

private:
    Designer designer_;
    unsigned seed_ = 1;
};

// Once arrived, the cutoff's own design runs: from the same histories the
// engine and the plain loop with the design made directly give the same
// output, bit for bit.
TEST(Glide, ArrivesAtTheDirectDesign)
{
    for (tovel_isa isa : isas_here())
        for (Filter f : {Filter{20, 0, 20}, Filter{4, 1, 0.5f}}) {
            SCOPED_TRACE(testing::Message() << isa_name(isa) << ", " << f.poles << " poles");
            Gliding g(isa, f, 5);
            g.cutoff(1000);
            g.run(10);
            g.cutoff(8000);
            g.run(1);
            ASSERT_TRUE(g.e.glide.moving);
            // 5 ms at 48 kHz: ln 8 falls below 1e-3 within ten time constants.
            g.run(60);
            ASSERT_FALSE(g.e.glide.moving);
            Reference plain;
            plain.use(g.designer().at(8000));
            const tovel_state s = g.e.state;
            for (int j = 0; j < f.poles / 2; ++j) {
                plain.x.x_hist[2 * j] = s.x1[j];
                plain.x.x_hist[2 * j + 1] = s.x2[j];
                plain.x.y_hist[2 * j] = s.y1[j];
                plain.x.y_hist[2 * j + 1] = s.y2[j];
            }
            const std::vector<float> in = noise(256, 77);
            std::vector<float> out(in.size());
            tovel_engine_run(&g.e, in.data(), out.data(), static_cast<t_int>(in.size()), g.shown.at());
            EXPECT_TRUE(same_samples(out, plain.run(in)));
        }
}

// T is the time constant of the cutoff's way in log frequency: after T it
// has covered 1 - 1/e of it, after 3 T 95 %; at no time does it overshoot.
TEST(Glide, TakesItsTimeConstantToCoverMostOfTheWay)
{
    for (double ms : {5.0, 40.0, 200.0}) {
        SCOPED_TRACE(testing::Message() << ms << " ms");
        Gliding g(tovel_isa::sse2, {8, 0, 0.5f}, ms);
        g.cutoff(200);
        g.run(4);
        g.cutoff(6400);
        const double from = std::log(200.0), way = std::log(6400.0) - from;
        long samples = 0;
        double covered_at_t = 0, covered_at_3t = 0;
        while (g.e.glide.moving || samples == 0) {
            g.run(1);
            samples += 64;
            const double covered =
                g.e.glide.moving ? (std::log(g.e.glide.design.cutoff_norm * modulation::sample_rate) - from) / way : 1;
            ASSERT_LE(covered, 1.0);
            const double t = static_cast<double>(samples) / modulation::sample_rate * 1000;
            if (t <= ms)
                covered_at_t = covered;
            if (t <= 3 * ms)
                covered_at_3t = covered;
        }
        // Sampled at vector ends, 1.3 ms apart.
        const double late = 1 - std::exp(-(ms - 64 / modulation::sample_rate * 1000) / ms);
        EXPECT_GE(covered_at_t, late - 0.01);
        EXPECT_LE(covered_at_t, 1 - std::exp(-1.0) + 0.01);
        EXPECT_GE(covered_at_3t, 0.9);
    }
}

// Poles, mode and ripple, and a new sample rate, take effect at the next
// vector, at the cutoff the glide has reached; the glide goes on.
TEST(Glide, OtherParametersTakeEffectAtOnce)
{
    for (tovel_isa isa : isas_here()) {
        SCOPED_TRACE(isa_name(isa));
        Gliding g(isa, {8, 0, 0.5f}, 100);
        g.cutoff(200);
        g.run(4);
        g.cutoff(6400);
        g.run(10);
        ASSERT_TRUE(g.e.glide.moving);
        const double reached = g.e.glide.design.cutoff_norm;

        Design d = g.designer().at(6400);
        Design other = make_design(6400, 12, 1, 3);
        other.cutoff_norm = d.cutoff_norm;
        other.sample_period = d.sample_period;
        publish(g.e, other);
        std::vector<float> out(64);
        const std::vector<float> in = noise(64, 5);
        tovel_engine_run(&g.e, in.data(), out.data(), 64, g.shown.at());
        EXPECT_TRUE(g.e.glide.moving);
        // The 12-pole high-pass at 3 % ripple, at the cutoff the glide is at.
        const tovel_design_slot& now = g.e.glide.design;
        ASSERT_EQ(now.sections, 6);
        const tovel_cascade want = tovel_warp_cascade(tovel_design_prototype(12, 3), 1, now.cutoff_norm);
        for (int j = 0; j < 6; ++j) {
            const tovel_section& w = want.section[j];
            EXPECT_TRUE(now.a0[j] == w.a0 && now.a1[j] == w.a1 && now.a2[j] == w.a2 && now.b1[j] == w.b1 &&
                        now.b2[j] == w.b2)
                << "section " << j;
        }
        // At most one step of 16 samples on: still far from 6400 Hz.
        EXPECT_LT(g.e.glide.design.cutoff_norm, 1.1 * reached);

        // Twice the sample rate: the same cutoff in Hz is half the normalised one.
        Design faster = other;
        faster.cutoff_norm = other.cutoff_norm / 2;
        faster.sample_period = other.sample_period / 2;
        const double hz = g.e.glide.design.cutoff_norm * g.e.glide.design.sample_rate;
        publish(g.e, faster);
        tovel_engine_run(&g.e, in.data(), out.data(), 16, g.shown.at());  // up to the next step
        EXPECT_EQ(g.e.glide.design.sample_rate, 2 * modulation::sample_rate);
        EXPECT_NEAR(g.e.glide.design.cutoff_norm * g.e.glide.design.sample_rate / hz, 1, 0.1);
    }
}

// Glide 0 takes a new cutoff at once, as without a glide; set to 0 while
// gliding, it ends the glide at the next vector.
TEST(Glide, ZeroTakesTheDesignAtOnce)
{
    Gliding g(tovel_isa::sse2, {8, 0, 0.5f}, 0);
    g.cutoff(200);
    g.run(2);
    g.cutoff(6400);
    g.run(1);
    EXPECT_FALSE(g.e.glide.moving);
    tovel_engine_set_glide(&g.e, 50);
    g.cutoff(300);
    g.run(1);
    EXPECT_TRUE(g.e.glide.moving);
    tovel_engine_set_glide(&g.e, 0);
    g.run(1);
    EXPECT_FALSE(g.e.glide.moving);
}

}  // namespace

