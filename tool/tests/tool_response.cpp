// The plot's measurement: the spectrum of an impulse through the object
// against what its coefficient list says, where the list is accurate.
#include <gtest/gtest.h>

#include <cmath>

#include "run.h"
#include "tool/response.h"

namespace tool_test {
namespace {

struct ResponseCase {
    std::vector<std::string> args;
    float sample_rate;
};

void PrintTo(const ResponseCase& c, std::ostream* os)
{
    *os << joined(c.args) << " at " << c.sample_rate << " Hz";
}

class Measurement : public testing::TestWithParam<ResponseCase> {};

TEST_P(Measurement, AgreesWithTheListAndItsDelayAtTheEdge)
{
    const ResponseCase& c = GetParam();
    const tool::Response r = tool::measure(module(), {c.args, {}}, c.sample_rate);
    // Gains that the impulse's float rounding leaves alone: above -60 dB.
    for (double hz = 20; hz < c.sample_rate / 2; hz *= 1.07) {
        const double listed = tool::list_gain(r, hz);
        if (listed > 1e-3) {
            EXPECT_NEAR(20 * std::log10(tool::measured_gain(r, hz)), 20 * std::log10(listed), 1e-3) << hz << " Hz";
        }
    }
    // The group delay where the pass band starts (0 Hz, or half the sample
    // rate for a high-pass, with z = -1 in place of 1): per section
    // (a1 + 2 a2) / (a0 + a1 + a2) - (b1 + 2 b2) / (1 + b1 + b2).
    const double z = r.mode == 0 ? 1 : -1;
    double samples = 0;
    for (std::size_t s = 0; s + 4 < r.list.size(); s += 5) {
        const double a0 = r.list[s], a1 = r.list[s + 1] * z, a2 = r.list[s + 2];
        const double b1 = r.list[s + 3] * z, b2 = r.list[s + 4];
        samples += (a1 + 2 * a2) / (a0 + a1 + a2) - (b1 + 2 * b2) / (1 + b1 + b2);
    }
    const double edge = r.mode == 0 ? 0 : c.sample_rate / 2;
    EXPECT_NEAR(tool::measured_delay(r, edge) * c.sample_rate, samples, 1e-3 * samples);
}

INSTANTIATE_TEST_SUITE_P(Settings, Measurement,
                         testing::Values(ResponseCase{{}, 44100}, ResponseCase{{"1000", "8", "0", "0.5"}, 44100},
                                         ResponseCase{{"2000", "20", "1", "5"}, 48000},
                                         ResponseCase{{"300", "2", "0", "0"}, 22050}));

}  // namespace
}  // namespace tool_test
