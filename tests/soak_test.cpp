// Ten minutes of 48 kHz audio, full-scale noise and sines, through an
// instance created with 20 poles while its cutoff (33 Hz to twice the sample
// rate), ripple, pole count and mode change at random every few vectors.
//
// Two bounds. The absolute one: the output never leaves 1e4 times full
// scale. Jumps this large and this often are what the guard is for; a
// single one of them no longer rings as it would without it.
//
// And the superposition bound, which holds the object to the published
// design and the histories it should have. Between two changes the cascade
// is one fixed linear system, so by superposition its output n samples into
// such a stretch is
//     y[n] = sum_{k=0..n} h[k] x[n-k] + z[n],
// with h the impulse response of the stretch's design and z the response of
// that design to no input from the histories the stretch began with. With
// the input never above full scale, |x| <= 1:
//     |y[n]| <= sum_{k=0..n} |h[k]| + |z[n]|.
// The test works both terms out itself, from the record's coefficients and
// from histories of its own: a cascade it runs beside the object over the
// same input, zeroed whenever the object clears (a pole or mode change), and
// where the engine says its guard carried the sections' states across a
// move or started the cascade warm, carried or started by the guard's own
// functions from a guard that watched the same input, and where it says it
// ran a vector
// again, rebuilt the same way (the design run from zero over the last 64
// input samples, zeros before the histories were last zeroed). A cascade that blew up, or a
// processor that ran anything but the published design, would break the
// bound; every design is also checked stable.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "tests/df1.h"
#include "tests/module.h"

namespace {

constexpr float sample_rate = 48000;
constexpr int vector_length = 64;
constexpr long total_samples = 10L * 60 * 48000;
constexpr double absolute_bound = 1e4;

// The bound on each of the next `length` output samples of `running`, whose
// design stays as it is for that long.
std::vector<double> bound_of_stretch(const Df1Cascade& running, std::size_t length)
{
    Df1Cascade impulse{running.sections, {}};
    Df1Cascade unforced = running;
    std::vector<double> bound(length);
    double sum_h = 0;
    for (std::size_t n = 0; n < length; ++n) {
        sum_h += std::abs(impulse.step(n == 0 ? 1.0 : 0.0));
        bound[n] = sum_h + std::abs(unforced.step(0.0));
    }
    return bound;
}

// The guard's view of a cascade in the list's convention.
tovel_design_slot slot_of(const std::vector<analysis::Biquad>& sections)
{
    tovel_design_slot s{};
    s.sections = static_cast<int>(sections.size());
    for (std::size_t g = 0; g < sections.size(); ++g) {
        s.a0[g] = sections[g].a0;
        s.a1[g] = sections[g].a1;
        s.a2[g] = sections[g].a2;
        s.b1[g] = -sections[g].b1;
        s.b2[g] = -sections[g].b2;
    }
    return s;
}

void set_state(Df1Cascade& c, const tovel_state& s);

void carry(Df1Cascade& c, const std::vector<analysis::Biquad>& from)
{
    c.histories.resize(c.sections.size());
    tovel_state s{};
    for (std::size_t j = 0; j < c.histories.size(); ++j) {
        s.x1[j] = c.histories[j].x1;
        s.x2[j] = c.histories[j].x2;
        s.y1[j] = c.histories[j].y1;
        s.y2[j] = c.histories[j].y2;
    }
    tovel_guard_carry(&s, slot_of(from), slot_of(c.sections));
    set_state(c, s);
}

void set_state(Df1Cascade& c, const tovel_state& s)
{
    c.histories.resize(c.sections.size());
    for (std::size_t j = 0; j < c.histories.size(); ++j)
        c.histories[j] = {s.x1[j], s.x2[j], s.y1[j], s.y2[j]};
}

TEST(Soak, TenMinutesOfRandomRedesignsStayWithinAnAbsoluteAndTheSuperpositionBound)
{
    std::mt19937 random(20261222);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const driver::Atom args[] = {1000, 20, 0, 0.5f};
    driver::Instance filter(tovel_module(), args);
    filter.start(sample_rate, vector_length);
    Df1Cascade beside{record_cascade(record_of(filter)), {}};

    double largest_output = 0, largest_bound = 0;
    long changes = 0, carried = 0, rebuilt = 0;
    std::vector<float> window(tovel_guard_window, 0.0f);  // the last input samples since a zeroing
    tovel_guard watched{};  // the input since a zeroing, as the object's guard watches it
    tovel_guard_restart(&watched);
    long warmed = 0;
    double sine_step = 0, sine_phase = 0;  // radians per sample; 0 means noise
    long signal_until = 0;
    for (long done = 0; done < total_samples;) {
        // A new parameter value, now and then all four.
        const int which = static_cast<int>(random() % 5);
        if (which == 0 || which == 4)
            filter.float_in(1, 33 * std::pow(2 * sample_rate / 33.0, unit(random)));
        if (which == 1 || which == 4)
            filter.message("ripple", std::vector<driver::Atom>{static_cast<float>(unit(random) < 0.1 ? 0 : 30 * unit(random))});
        if (which == 2 || which == 4) {
            filter.message("poles", std::vector<driver::Atom>{static_cast<std::int32_t>(2 + random() % 19)});
            beside.histories.clear();
            window.assign(tovel_guard_window, 0.0f);
            tovel_guard_restart(&watched);
        }
        if (which == 3 || which == 4) {
            filter.message("mode", std::vector<driver::Atom>{static_cast<std::int32_t>(random() % 2)});
            beside.histories.clear();
            window.assign(tovel_guard_window, 0.0f);
            tovel_guard_restart(&watched);
        }
        const std::vector<analysis::Biquad> before = beside.sections;
        beside.sections = record_cascade(record_of(filter));
        ASSERT_TRUE(analysis::is_stable(beside.sections)) << "an unstable design after " << changes << " changes";
        ++changes;

        // Half a second of noise or of one sine, 20 Hz to half the sample rate.
        if (done >= signal_until) {
            sine_step = random() % 2 ? 0 : 2 * 3.141592653589793 * 20 * std::pow(1200.0, unit(random)) / sample_rate;
            signal_until = done + 24000;
        }

        const std::size_t length = static_cast<std::size_t>(vector_length) * (1 + random() % 8);
        std::vector<float> in(length);
        for (float& v : in) {
            v = sine_step == 0 ? static_cast<float>(2 * unit(random) - 1) : static_cast<float>(std::sin(sine_phase));
            sine_phase = std::fmod(sine_phase + sine_step, 2 * 3.141592653589793);
        }

        // The design changes only before the stretch, so the guard can carry
        // only at its start; it may run any vector again.
        for (std::size_t from = 0; from < length; from += vector_length) {
            const std::vector<float> part(in.begin() + static_cast<std::ptrdiff_t>(from),
                                          in.begin() + static_cast<std::ptrdiff_t>(from) + vector_length);
            const std::uint32_t carries = record_of(filter).engine.guard.carries;
            const std::uint32_t rebuilds = record_of(filter).engine.guard.rebuilds;
            const std::uint32_t warm_starts = record_of(filter).engine.guard.warm_starts;
            const std::vector<float> out = filter.process(part);
            if (record_of(filter).engine.guard.carries != carries) {
                ASSERT_EQ(from, 0u) << "a carry inside a stretch with no change";
                carry(beside, before);
                ++carried;
            }
            if (record_of(filter).engine.guard.warm_starts != warm_starts) {
                ASSERT_EQ(from, 0u) << "a warm start inside a stretch with no change";
                tovel_state s{};
                tovel_guard_warm_start(&watched, &s, tovel_kernels_for(tovel_isa::sse2), slot_of(beside.sections),
                                       static_cast<std::ptrdiff_t>(vector_length));
                set_state(beside, s);
                ++warmed;
            }
            if (record_of(filter).engine.guard.rebuilds != rebuilds) {
                beside.histories.clear();
                for (float v : window)
                    beside.step(v);
                ++rebuilt;
            }
            const std::vector<double> bound = bound_of_stretch(beside, vector_length);
            for (std::size_t n = 0; n < part.size(); ++n) {
                beside.step(part[n]);
                const double y = std::abs(static_cast<double>(out[n]));
                const long at = done + static_cast<long>(from + n);
                ASSERT_TRUE(std::isfinite(out[n]) && y <= absolute_bound)
                    << "sample " << at << ": output " << out[n] << " after " << changes << " changes";
                // Room only for rounding: the object's sums and the float output.
                ASSERT_TRUE(y <= bound[n] * (1 + 1e-6) + 1e-6)
                    << "sample " << at << ": output " << out[n] << ", bound " << bound[n] << ", after " << changes
                    << " changes; design " << record_of(filter).poles << " poles, mode " << record_of(filter).mode
                    << ", ripple " << record_of(filter).ripple << ", cutoff " << record_of(filter).cutoff;
                largest_output = std::max(largest_output, y);
                largest_bound = std::max(largest_bound, bound[n]);
            }
            tovel_guard_watch(&watched, sample_rate, part.data(), vector_length);
            window.insert(window.end(), part.begin(), part.end());
            window.erase(window.begin(), window.end() - tovel_guard_window);
        }
        done += static_cast<long>(length);
    }
    EXPECT_GT(carried, 100) << "the guard hardly acted: its carries were not checked";
    EXPECT_GT(warmed, 100) << "the guard hardly acted: its warm starts were not checked";
    std::printf("soak: %ld samples, %ld changes, %ld carries, %ld warm starts, %ld rebuilds, largest |output| %.6g, "
                "largest bound %.6g\n",
                total_samples, changes, carried, warmed, rebuilt, largest_output, largest_bound);
}

}  // namespace
