// tovel filter --events: timed cutoffs and messages, each applied at the
// vector boundary at or after its time, against the driver run by hand.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <fstream>

#include "run.h"

namespace tool_test {
namespace {

struct Timed {
    long long frame;  // where the event must land, worked out by hand
    std::vector<std::string> step;  // as on the command line: "--in1", "300" or "-m", "mode 1"
};

// The object over the input with each step sent before the vector that
// starts at its frame, as a host sends what arrives between vectors.
std::vector<float> by_hand(const std::vector<std::string>& args, const std::vector<Timed>& events, float rate,
                           int vector_length, const std::vector<float>& input)
{
    driver::set_host_sample_rate(rate);
    driver::Instance instance(module(), driver::parse_atoms(joined(args)));
    instance.start(rate, vector_length);
    std::vector<float> out;
    std::size_t done = 0;
    for (const Timed& e : events) {
        const auto at = static_cast<std::size_t>(e.frame);
        const std::vector<float> y =
            instance.process(std::span<const float>(input.data() + done, at - done));
        out.insert(out.end(), y.begin(), y.end());
        done = at;
        if (e.step[0] == "--in1")
            instance.float_in(1, std::stof(e.step[1]));
        else
            instance.message(e.step[1]);
    }
    const std::vector<float> y = instance.process(std::span<const float>(input.data() + done, input.size() - done));
    out.insert(out.end(), y.begin(), y.end());
    return out;
}

struct TimingCase {
    int rate;
    int vector_length;
    std::string file;  // the events file
    std::vector<Timed> expected;
};

void PrintTo(const TimingCase& c, std::ostream* os)
{
    *os << c.rate << " Hz, vector " << c.vector_length << ": " << c.file;
}

class EventTiming : public testing::TestWithParam<TimingCase> {};

TEST_P(EventTiming, LandsOnTheVectorBoundaryAtOrAfterItsTime)
{
    const TimingCase& c = GetParam();
    Folder folder;
    const Sound in{c.rate, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, noise(6000, 12)};
    write_sound(folder.path("in.wav"), in);
    std::ofstream(folder.path("events.txt")) << c.file;
    const std::vector<std::string> args{"3000", "8"};
    const Outcome r = folder.tovel({"filter", "in.wav", "out.wav", "--vector", std::to_string(c.vector_length),
                                    "3000", "8", "--events", "events.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    const std::vector<float> got = read_sound(folder.path("out.wav")).samples;
    const std::vector<float> expected =
        by_hand(args, c.expected, static_cast<float>(c.rate), c.vector_length, in.samples);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);

    // The case tells the boundaries apart: one vector later, the result differs.
    std::vector<Timed> late = c.expected;
    late.back().frame += c.vector_length;
    EXPECT_NE(by_hand(args, late, static_cast<float>(c.rate), c.vector_length, in.samples), got);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventTiming,
    testing::Values(TimingCase{1000, 64, "0.5 in1 300\n", {{512, {"--in1", "300"}}}},
                    TimingCase{1000, 64, "0.512 in1 300\n", {{512, {"--in1", "300"}}}},
                    TimingCase{1000, 64, "0.5121 in1 300\n", {{576, {"--in1", "300"}}}},
                    TimingCase{1000, 64, "1e-5 mode 1\n", {{64, {"-m", "mode 1"}}}},
                    // A time too small for a normal double is still a time.
                    TimingCase{1000, 64, "1e-320 in1 300\n", {{0, {"--in1", "300"}}}},
                    // 0.1 s is 4410 frames, whatever the decimal's binary rounding.
                    TimingCase{44100, 64, "0.1 in1 500\n", {{4416, {"--in1", "500"}}}},
                    TimingCase{44100, 1, "0.1 in1 500\n", {{4410, {"--in1", "500"}}}},
                    TimingCase{48000, 100, "0 in1 500\n0.0020833 ripple 5\n",
                               {{0, {"--in1", "500"}}, {100, {"-m", "ripple 5"}}}},
                    // Out of order in the file, and two at one time kept in the file's order.
                    TimingCase{8000, 32, "# a comment\n\n0.3 in1 700 # late\n0.1 poles 4\n  0.1 poles 6\n",
                               {{800, {"-m", "poles 4"}}, {800, {"-m", "poles 6"}}, {2400, {"--in1", "700"}}}}));

// Anything but a time followed by "in1 HZ" or a message fails before any
// processing: one line naming the file and the line, and no output.
TEST(EventErrors, NameTheFileAndTheLine)
{
    struct Case {
        std::string file;
        std::string err;
    };
    const std::vector<Case> cases{
        {"abc in1 300\n", "events.txt line 1: a line starts with a time of 0 or more seconds: \"abc in1 300\""},
        {"-1 in1 300\n", "events.txt line 1: a line starts with a time of 0 or more seconds: \"-1 in1 300\""},
        {"inf in1 300\n", "events.txt line 1: a line starts with a time of 0 or more seconds: \"inf in1 300\""},
        {"# sweep\n\n   \n0 in1 300\n0.5\n", "events.txt line 5: a time needs \"in1 HZ\" or a message after it: \"0.5\""},
        {"0.5 in1\n", "events.txt line 1: in1 takes one number of Hz, a 32-bit float: \"0.5 in1\""},
        {"0.5 in1 abc\n", "events.txt line 1: in1 takes one number of Hz, a 32-bit float: \"0.5 in1 abc\""},
        {"0.5 in1 300 400\n", "events.txt line 1: in1 takes one number of Hz, a 32-bit float: \"0.5 in1 300 400\""},
        {"0.5 in1 1e39\n", "events.txt line 1: in1 takes one number of Hz, a 32-bit float: \"0.5 in1 1e39\""},
        {"0 in1 300\n0.5 300\n",
         "events.txt line 2: the cutoff goes to the right inlet as \"in1 HZ\": \"0.5 300\""},
    };
    Folder folder;
    write_sound(folder.path("in.wav"), {44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, noise(1000, 1)});
    for (const Case& c : cases) {
        std::ofstream(folder.path("events.txt")) << c.file;
        const Outcome r = folder.tovel({"filter", "in.wav", "out.wav", "--events", "events.txt"});
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.err, "tovel: " + c.err + "\n");
        EXPECT_FALSE(std::filesystem::exists(folder.path("out.wav")));
    }
    const Outcome missing = folder.tovel({"filter", "in.wav", "out.wav", "--events", "none.txt"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "tovel: cannot read none.txt: No such file or directory\n");
}

TEST(EventErrors, ThoseAfterTheEndAreReported)
{
    Folder folder;
    write_sound(folder.path("in.wav"), {1000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, noise(4000, 1)});
    std::ofstream(folder.path("events.txt")) << "1 in1 300\n3.99 in1 500\n4.5 in1 700\n9 info\n";
    const Outcome r = folder.tovel({"filter", "in.wav", "out.wav", "--events", "events.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "tovel: events.txt: the events from line 2 on (3) fall after the end of in.wav at 4.000000 s "
                     "and are not applied\n");
}

// "--events -" reads the events from standard input, as IN reads "-";
// both at once cannot be.
TEST(EventInput, ComesFromStandardInputForADash)
{
    Folder folder;
    write_sound(folder.path("in.wav"), {44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, noise(20000, 9)});
    const std::string events = "0.1 in1 300\n0.2 mode 1\n";
    std::ofstream(folder.path("events.txt")) << events;
    Outcome r = folder.tovel({"filter", "in.wav", "file.wav", "1000", "8", "--events", "events.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = folder.shell("printf '" + events + "' | tovel filter in.wav piped.wav 1000 8 --events -");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_sound(folder.path("piped.wav")).samples, read_sound(folder.path("file.wav")).samples);
    EXPECT_NE(read_sound(folder.path("piped.wav")).samples, read_sound(folder.path("in.wav")).samples);

    r = folder.shell("printf '0.1 wobble\\n' | tovel filter in.wav piped.wav 1000 8 --events -");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tovel: standard input line 1: xr.tovel~: doesn't understand \"wobble\"\n");
    r = folder.shell("cat in.wav | tovel filter - out.wav --events -");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tovel: IN and --events cannot both be standard input\n");
    EXPECT_FALSE(std::filesystem::exists(folder.path("out.wav")));
}

}  // namespace
}  // namespace tool_test
