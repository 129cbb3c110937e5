// The engine under modulation against a switched bank: static filters that
// ran all along over the same input, the one at each vector's cutoff
// speaking. Whatever the changes, the engine's output keeps the bank's level
// in 10 ms windows (median within 3 dB, few windows 12 dB or more below),
// steps from sample to sample no more than 4 times the bank's largest, and
// peaks within 4 times the input's peak, or 1.25 times the largest peak of
// the static filters it visited where that is larger.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

#include "tests/engine_common.h"

namespace {

using namespace engine_test;

constexpr double rate = 48000;
constexpr double pi = 3.141592653589793;
constexpr std::size_t length = 48000;
constexpr std::size_t window = 480;  // 10 ms

struct Scenario {
    const char* name;
    // The cutoff for the vector that starts at sample t.
    std::function<double(std::size_t t, std::size_t n)> cutoff;
};

// The bank's cutoffs lie on a grid of 1/24 octave from 20 Hz; every
// scenario's cutoff is taken there, by engine and bank alike.
double on_grid(double hz)
{
    return 20 * std::exp2(std::round(24 * std::log2(hz / 20)) / 24);
}

double scattered(std::size_t k)
{
    std::uint64_t z = k + 0x9e3779b97f4a7c15u;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    z ^= z >> 31;
    return 33 * std::pow(24000 / 33.0, static_cast<double>(z >> 11) / 9007199254740992.0);
}

Scenario jump(const char* name, double from, double to)
{
    return {name, [=](std::size_t t, std::size_t) { return t < length / 3 ? from : to; }};
}

Scenario toggle(const char* name, double a, double b, std::size_t period)
{
    return {name, [=](std::size_t t, std::size_t n) { return (t / (period ? period : n)) % 2 ? b : a; }};
}

// A log-sine LFO stepped every `every` samples (0: every vector).
Scenario lfo(const char* name, double hz, double lo, double hi, std::size_t every)
{
    return {name, [=](std::size_t t, std::size_t) {
                const std::size_t at = every ? t / every * every : t;
                return std::sqrt(lo * hi) *
                       std::pow(hi / lo, 0.5 * std::sin(2 * pi * hz * static_cast<double>(at) / rate));
            }};
}

Scenario random_jumps(const char* name, std::size_t period)
{
    return {name, [=](std::size_t t, std::size_t n) { return scattered(t / (period ? period : n)); }};
}

const std::vector<Scenario>& scenarios()
{
    static const std::vector<Scenario> all = {
        jump("jump 20000 -> 20", 20000, 20),
        jump("jump 20 -> 20000", 20, 20000),
        jump("jump 632 -> 33", 632, 33),
        jump("jump 5000 -> 200", 5000, 200),
        toggle("toggle 20/20000 every vector", 20, 20000, 0),
        toggle("toggle 20/20000 every 50 ms", 20, 20000, 2400),
        toggle("toggle 500/1000 every vector", 500, 1000, 0),
        lfo("LFO 5 Hz over 20-20000 every 5 ms", 5, 20, 20000, 240),
        lfo("LFO 20 Hz over 200-10000 every vector", 20, 200, 10000, 0),
        lfo("LFO 1 Hz over 200-10000 every vector", 1, 200, 10000, 0),
        random_jumps("random jumps every vector", 0),
        random_jumps("random jumps every 50 ms", 2400),
    };
    return all;
}

std::vector<float> input_of(bool sine)
{
    if (!sine)
        return noise(length, 5);
    std::vector<float> v(length);
    for (std::size_t t = 0; t < length; ++t)
        v[t] = static_cast<float>(0.9 * std::sin(2 * pi * 220 * static_cast<double>(t) / rate));
    return v;
}

// The module's designs at 48 kHz, and the static filters' outputs over one
// input, each made once.
class Bank {
public:
    Bank(Filter f, bool sine) : designer_(f, rate, 64), in(input_of(sine)) {}
    const Design& design(double hz) { return designer_.at(hz); }
    const std::vector<float>& static_output(double hz)
    {
        auto found = outputs_.find(hz);
        if (found == outputs_.end()) {
            Reference r;
            r.use(design(hz));
            found = outputs_.emplace(hz, r.run(in)).first;
        }
        return found->second;
    }

    double static_peak(double hz)
    {
        auto found = peaks_.find(hz);
        if (found == peaks_.end()) {
            const std::vector<float>& v = static_output(hz);
            double largest = 0;
            for (float y : v)
                largest = std::max(largest, std::abs(static_cast<double>(y)));
            found = peaks_.emplace(hz, largest).first;
        }
        return found->second;
    }

private:
    Designer designer_;
    std::map<double, double> peaks_;
    std::map<double, std::vector<float>> outputs_;

public:
    const std::vector<float> in;
};

double rms(const float* v, std::size_t n)
{
    double sum = 0;
    for (std::size_t t = 0; t < n; ++t)
        sum += static_cast<double>(v[t]) * v[t];
    return std::sqrt(sum / static_cast<double>(n));
}

double largest_step(const std::vector<float>& v)
{
    double largest = 0;
    for (std::size_t t = 1; t < v.size(); ++t)
        largest = std::max(largest, std::abs(static_cast<double>(v[t]) - v[t - 1]));
    return largest;
}

double peak_of(const float* v, std::size_t n)
{
    double largest = 0;
    for (std::size_t t = 0; t < n; ++t)
        largest = std::max(largest, std::abs(static_cast<double>(v[t])));
    return largest;
}

struct Level {
    double median_db;   // against the bank, over 10 ms windows
    double low_share;   // of windows 12 dB or more below the bank
};

Level level_of(const std::vector<float>& out, const std::vector<float>& switched, const std::vector<float>& in)
{
    std::vector<double> levels;
    std::size_t low = 0;
    // The first 100 ms are the filters' own start.
    for (std::size_t t = 4800; t + window <= length; t += window) {
        const double want = rms(&switched[t], window);
        // Where the bank is 30 dB below the input, its cutoff stops the
        // input: a level there tells nothing of muting.
        if (want < 0.03 * rms(&in[t], window))
            continue;
        const double db = 20 * std::log10(std::max(rms(&out[t], window), 1e-12) / want);
        levels.push_back(db);
        low += db <= -12 ? 1 : 0;
    }
    if (levels.empty())
        return {0, 0};
    std::sort(levels.begin(), levels.end());
    return {levels[levels.size() / 2], static_cast<double>(low) / static_cast<double>(levels.size())};
}

struct Measured {
    double peak, peak_bound;  // the output's, and what it may reach
    Level level, plain_level;  // the engine's, and the plain loop's with the same designs
    bool plain_bounded;        // the plain loop's peak within the bound
    double step_ratio;         // largest step against the bank's
};

Measured play(Bank& bank, const Scenario& s, tovel_isa isa, std::size_t n)
{
    tovel_engine e;
    tovel_engine_init(&e, isa);
    Shown shown;
    Reference plain;
    std::vector<float> out(length), switched(length), plain_out(length);
    double visited_peak = 0, last = -1;
    for (std::size_t t = 0; t + n <= length; t += n) {
        const auto from = bank.in.begin() + static_cast<std::ptrdiff_t>(t);
        const double hz = on_grid(s.cutoff(t, n));
        if (hz != last) {
            publish(e, bank.design(hz));
            plain.use(bank.design(hz));
        }
        last = hz;
        // In place, as a host may hand the vectors.
        std::copy(from, from + static_cast<std::ptrdiff_t>(n), out.begin() + static_cast<std::ptrdiff_t>(t));
        tovel_engine_run(&e, &out[t], &out[t], static_cast<std::ptrdiff_t>(n), shown.at());
        const std::vector<float> plain_part = plain.run({from, from + static_cast<std::ptrdiff_t>(n)});
        std::copy(plain_part.begin(), plain_part.end(), plain_out.begin() + static_cast<std::ptrdiff_t>(t));
        const std::vector<float>& fixed = bank.static_output(hz);
        std::copy(fixed.begin() + static_cast<std::ptrdiff_t>(t), fixed.begin() + static_cast<std::ptrdiff_t>(t + n),
                  switched.begin() + static_cast<std::ptrdiff_t>(t));
        visited_peak = std::max(visited_peak, bank.static_peak(hz));
    }
    Measured m{};
    m.peak = peak_of(out.data(), length);
    m.peak_bound = std::max(4 * peak_of(bank.in.data(), length), 1.25 * visited_peak);
    m.level = level_of(out, switched, bank.in);
    m.plain_level = level_of(plain_out, switched, bank.in);
    m.plain_bounded = peak_of(plain_out.data(), length) <= m.peak_bound;
    m.step_ratio = largest_step(out) / std::max(largest_step(switched), 1e-9);
    return m;
}

TEST(Bank, TheOutputKeepsTheSwitchedBanksLevelWithoutBurstsOrClicks)
{
    const std::vector<Filter> filters = {{20, 0, 0.5f}, {20, 1, 0.5f}, {8, 0, 5}, {20, 0, 29}};
    double worst_low = 0, worst_step = 0, worst_peak = 0;
    int rows = 0, plain_strays = 0;
    double stray_low_db = 0, stray_high_db = 0, stray_low = 0;
    double worst_peak_ratio = 0, lowest_db = 0, highest_db = 0;
    for (Filter f : filters)
        for (bool sine : {false, true}) {
            Bank bank(f, sine);
            for (const Scenario& s : scenarios())
                for (tovel_isa isa : isas_here())
                    for (const std::size_t n : {std::size_t{16}, std::size_t{64}, std::size_t{512}}) {
                        const Measured m = play(bank, s, isa, n);
                        SCOPED_TRACE(testing::Message()
                                     << s.name << ", " << f.poles << " poles, mode " << f.mode << ", ripple "
                                     << f.ripple << (sine ? ", sine" : ", noise") << ", " << isa_name(isa)
                                     << ", vectors of " << n << ": peak " << m.peak << " (may " << m.peak_bound
                                     << "), median " << m.level.median_db << " dB, " << 100 * m.level.low_share
                                     << " % low, step " << m.step_ratio << "x; the plain loop " << m.plain_level.median_db
                                     << " dB, " << 100 * m.plain_level.low_share << " % low");
                        EXPECT_LE(m.peak, m.peak_bound);
                        // Where the plain loop stays bounded and yet strays
                        // from the bank (a steep filter swept across a sine
                        // near its edge, a fast LFO through small steps),
                        // no further than the plain loop.
                        const double plain_db = m.plain_bounded ? std::abs(m.plain_level.median_db) + 0.5 : 0;
                        const double plain_low = m.plain_bounded ? m.plain_level.low_share + 0.02 : 0;
                        EXPECT_LE(std::abs(m.level.median_db), std::max(3.0, plain_db));
                        EXPECT_LE(m.level.low_share, std::max(0.05, plain_low));
                        EXPECT_LE(m.step_ratio, 4);
                        worst_peak_ratio = std::max(worst_peak_ratio, m.peak / m.peak_bound);
                        worst_peak = std::max(worst_peak, m.peak / peak_of(bank.in.data(), length));
                        worst_step = std::max(worst_step, m.step_ratio);
                        ++rows;
                        if (m.plain_bounded && (std::abs(m.plain_level.median_db) > 3 || m.plain_level.low_share > 0.05)) {
                            ++plain_strays;
                            stray_low_db = std::min(stray_low_db, m.level.median_db);
                            stray_high_db = std::max(stray_high_db, m.level.median_db);
                            stray_low = std::max(stray_low, m.level.low_share);
                            continue;
                        }
                        lowest_db = std::min(lowest_db, m.level.median_db);
                        highest_db = std::max(highest_db, m.level.median_db);
                        worst_low = std::max(worst_low, m.level.low_share);
                    }
        }
    std::printf("%d rows: worst peak %.3g times the input's, %.3g of its bound; step %.2fx the bank's; where the plain "
                "loop does not stray while bounded (all but %d rows): median %.2f .. %.2f dB, up to %.1f %% of windows 12 dB low\n",
                rows, worst_peak, worst_peak_ratio, worst_step, plain_strays, lowest_db, highest_db, 100 * worst_low);
    std::printf("the %d rows where it strays: median %.2f .. %.2f dB, up to %.1f %% of windows 12 dB low\n", plain_strays,
                stray_low_db, stray_high_db, 100 * stray_low);
}

}  // namespace
