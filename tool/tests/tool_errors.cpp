// Every failure of the tool: one line on stderr naming the problem and the
// file or option, a non-zero exit status, and nothing written.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <fstream>

#include "host/texts.h"
#include "run.h"

namespace tool_test {
namespace {

struct ErrorCase {
    std::vector<std::string> args;
    std::string names;  // what the message must name
};

void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << "tovel " << joined(c.args);
}

class Errors : public testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, OneLineNonZeroStatusNothingWritten)
{
    const ErrorCase& c = GetParam();
    Folder folder;
    write_sound(folder.path("in.wav"), {44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, noise(500, 1)});
    std::ofstream(folder.path("text.wav")) << "not a sound\n";
    // An output that exists must survive a failed run untouched.
    std::ofstream(folder.path("old.wav")) << "kept\n";
    const std::vector<std::string> before = listing(folder.dir());

    const Outcome r = folder.tovel(c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.err.starts_with("tovel: ")) << r.err;
    EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
    EXPECT_EQ(listing(folder.dir()), before);
    EXPECT_EQ(contents(folder.path("old.wav")), "kept\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Errors,
    testing::Values(ErrorCase{{"filter", "missing.wav", "out.wav"}, "missing.wav"},
                    ErrorCase{{"filter", "missing.wav", "old.wav"}, "missing.wav"},
                    ErrorCase{{"filter", "text.wav", "out.wav"}, "text.wav"},
                    ErrorCase{{"filter", "in.wav", "nowhere/out.wav"}, "nowhere/out.wav"},
                    ErrorCase{{"filter", "in.wav", "out.mystery"}, "out.mystery"},
                    ErrorCase{{"filter", "in.wav", "out.flac", "--float"}, "out.flac"},
                    ErrorCase{{"filter", "in.wav", "old.wav", "--loud"}, "--loud"},
                    ErrorCase{{"filter", "in.wav", "old.wav", "--vector", "0"}, "--vector"},
                    ErrorCase{{"filter", "in.wav", "old.wav", "--vector", "many"}, "--vector"},
                    ErrorCase{{"filter", "in.wav", "old.wav", "--bits", "12"}, "--bits"},
                    ErrorCase{{"filter", "in.wav", "old.wav", "--bits", "sixteen"}, "--bits"},
                    ErrorCase{{"filter", "in.wav"}, "OUT"},
                    ErrorCase{{"design", "--sr", "fast"}, "--sr"},
                    ErrorCase{{"design", "--sr", "0"}, "--sr"},
                    ErrorCase{{"design", "--in1", "high"}, "--in1"},
                    ErrorCase{{"plot", "--sr", "-44100", "-o", "p.svg"}, "--sr"},
                    ErrorCase{{"plot", "-o", "p.pdf"}, "p.pdf"},
                    ErrorCase{{"plot", "-o", "nowhere/p.svg"}, "nowhere/p.svg"},
                    ErrorCase{{"plot"}, "--output"},
                    ErrorCase{{"frobnicate"}, "frobnicate"},
                    ErrorCase{{"design", "--module", "nowhere.so"}, "nowhere.so"}));

// Every option's value is checked alike, naming the option, the value and
// what it may be; a range is checked at both of its ends.
TEST(OptionErrors, NameTheOptionTheValueAndItsRange)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;  // after "tovel: "
    };
    const std::string rate = " is not a sample rate from 1 to 1000000000 Hz";
    const std::string cutoff = " is not a cutoff in Hz from -3.402823466e+38 to 3.402823466e+38 (a 32-bit float)";
    const std::string vector = " is not a whole number from 1 to 65536";
    const std::vector<Case> cases{
        {{"design", "--sr", "1e-30"}, "--sr: 1e-30" + rate},
        {{"design", "--sr", "0.5"}, "--sr: 0.5" + rate},
        {{"design", "--sr", "1e300"}, "--sr: 1e300" + rate},
        {{"plot", "-o", "p.svg", "--sr", "2e9"}, "--sr: 2e9" + rate},
        {{"design", "--sr", "fast"}, "--sr: fast" + rate},
        {{"design", "--in1", "abc"}, "--in1: abc" + cutoff},
        {{"design", "--in1", "1e39"}, "--in1: 1e39" + cutoff},
        {{"design", "--in1", "-1e39"}, "--in1: -1e39" + cutoff},
        {{"filter", "in.wav", "out.wav", "--vector", "abc"}, "--vector: abc" + vector},
        {{"filter", "in.wav", "out.wav", "--vector", "0"}, "--vector: 0" + vector},
        {{"filter", "in.wav", "out.wav", "--vector", "65537"}, "--vector: 65537" + vector},
        {{"filter", "in.wav", "out.wav", "--vector", "1.5"}, "--vector: 1.5" + vector},
        {{"filter", "in.wav", "out.wav", "--bits", "12"}, "--bits: 12 is not 16, 24 or 32"},
        {{"filter", "in.wav", "out.wav", "--dither", "--seed", "-1"},
         "--seed: -1 is not a whole number from 0 to 18446744073709551615"},
    };
    Folder folder;
    write_sound(folder.path("in.wav"), {44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, noise(500, 1)});
    for (const Case& c : cases) {
        const Outcome r = folder.tovel(c.args);
        EXPECT_EQ(r.status, 2) << joined(c.args);
        EXPECT_EQ(r.err, "tovel: " + c.err + "\n");
    }
    // The ends themselves are in range.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"design", "--sr", "1"}, {"design", "--sr", "1e9"}, {"design", "--in1", "3.4e38"},
             {"filter", "in.wav", "out.wav", "--vector", "65536"}, {"filter", "in.wav", "out.wav", "--vector", "1"}}) {
        const Outcome r = folder.tovel(args);
        EXPECT_EQ(r.status, 0) << joined(args) << ": " << r.err;
    }
}

// A write that fails halfway, here at a file-size limit, leaves the old
// output as it was and no partial file.
TEST(WriteFailure, LeavesTheOldOutputAndNoPartialFile)
{
    Folder folder;
    write_sound(folder.path("in.wav"), {44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, noise(200000, 1)});
    std::ofstream(folder.path("old.wav")) << "kept\n";
    const std::vector<std::string> before = listing(folder.dir());

    // 64 blocks of 512 bytes, a fraction of the 1.6 MB the output needs.
    const Outcome r = folder.tovel({"filter", "in.wav", "old.wav"}, "ulimit -f 64; trap '' XFSZ");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("cannot write old.wav"), std::string::npos) << r.err;
    EXPECT_EQ(listing(folder.dir()), before);
    EXPECT_EQ(contents(folder.path("old.wav")), "kept\n");
}

// A setting the object refuses or ignores would give another filter than
// the one asked for: the run fails before any audio with the object's line,
// or one naming what it takes where the object says nothing. One it adjusts
// is a warning, and the run goes on.
TEST(ObjectRejections, FailBeforeAnyAudioAndAdjustmentsWarn)
{
    const std::string lowered = "xr.tovel~: number of poles must be even\n\tsetting poles to 6\n";
    struct Case {
        std::vector<std::string> args;
        std::string events;  // the events file's text, if any
        int status;
        std::string err;  // past the banner, where the run goes on
    } cases[] = {
        {{"1000", "1"}, "", 1, "tovel: creation argument 2 (poles): " + std::string(tovel_text_poles_out_of_range)},
        {{"1000", "40"}, "", 1, "tovel: creation argument 2 (poles): " + std::string(tovel_text_poles_out_of_range)},
        {{"1000", "8", "2"}, "", 1,
         "tovel: creation argument 3 (mode): the object ignores a mode of 2; it takes 0 (low-pass) or 1 (high-pass)"},
        {{"1000", "8", "0", "30"}, "", 1,
         "tovel: creation argument 4 (ripple): the object ignores a ripple of 30; it takes 0 up to but not "
         "including 30 percent"},
        {{"1000", "8", "0", "0.5", "1"}, "", 1,
         "tovel: xr.tovel~ takes up to 4 creation arguments (cutoff poles mode ripple) and ignores all 5 given"},
        {{"1000", "eight"}, "", 1, "tovel: creation argument 2 (poles) eight is not a number, and the object skips it"},
        {{"1000", "8", "-m", "poles 40"}, "", 1,
         "tovel: -m \"poles 40\": " + std::string(tovel_text_poles_out_of_range)},
        {{"1000", "8", "-m", "ripple 30"}, "", 1,
         "tovel: -m \"ripple 30\": the object ignores a ripple of 30; it takes 0 up to but not including 30 percent"},
        {{"1000", "8", "-m", "mode -1"}, "", 1,
         "tovel: -m \"mode -1\": the object ignores a mode of -1; it takes 0 (low-pass) or 1 (high-pass)"},
        {{"1000", "8", "-m", "glide 20000"}, "", 1,
         "tovel: -m \"glide 20000\": the object ignores a glide of 20000; it takes 0 to 10000 ms"},
        {{"1000", "8", "-m", "wobble"}, "", 1, "tovel: -m \"wobble\": xr.tovel~: doesn't understand \"wobble\""},
        // Events are tried before the run as well, in time order.
        {{"1000", "8"}, "0.5 poles 6\n0.1 wobble 3\n", 1,
         "tovel: events.txt line 2: xr.tovel~: doesn't understand \"wobble\""},
        {{"1000", "8"}, "0.1 poles 6\n0.2 ripple -1\n", 1,
         "tovel: events.txt line 2: the object ignores a ripple of -1; it takes 0 up to but not including 30 percent"},
        // Adjusted: the object's own line, or the tool's where it says nothing.
        {{"1000", "7"}, "", 0, lowered},
        {{"1000", "8", "-m", "poles 7"}, "", 0, lowered},
        {{"1000", "8", "--in1", "10"}, "", 0, "tovel: --in1 10: the object raises the cutoff of 10 Hz to 33 Hz\n"},
        {{"-5", "8"}, "", 0, "tovel: creation argument 1 (cutoff): the object raises the cutoff of -5 Hz to 33 Hz\n"},
    };
    for (const Case& c : cases) {
        Folder folder;
        write_sound(folder.path("in.wav"), {44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, noise(500, 1)});
        std::ofstream(folder.path("old.wav")) << "kept\n";
        std::vector<std::string> cmd{"filter", "in.wav", "old.wav"};
        cmd.insert(cmd.end(), c.args.begin(), c.args.end());
        if (!c.events.empty()) {
            std::ofstream(folder.path("events.txt")) << c.events;
            cmd.insert(cmd.end(), {"--events", "events.txt"});
        }
        const Outcome r = folder.tovel(cmd);
        EXPECT_EQ(r.status, c.status) << joined(c.args) << ": " << r.err;
        EXPECT_EQ(r.out, "") << joined(c.args);
        if (c.status != 0) {
            EXPECT_EQ(r.err, c.err + "\n") << joined(c.args);
            EXPECT_EQ(contents(folder.path("old.wav")), "kept\n") << joined(c.args);
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << joined(c.args) << ": " << r.err;
            EXPECT_EQ(read_sound(folder.path("old.wav")).samples.size(), 500u) << joined(c.args);
        }
    }
}

// -q leaves errors alone; --dither with nothing to act on says so; "-inf"
// is a value wherever a value goes.
TEST(Quiet, LeavesOnlyErrors)
{
    Folder folder;
    write_sound(folder.path("in.wav"), {44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, std::vector<float>(500, 4.0f)});
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"out.wav", "1000", "7", "-m", "info", "--bits", "16"}, 0, ""},
        {{"out.wav", "1000", "7", "-m", "info", "--bits", "16", "-q", "--in1", "5"}, 0, ""},
        {{"out.wav", "1000", "40", "-q"}, 1,
         "tovel: creation argument 2 (poles): " + std::string(tovel_text_poles_out_of_range) + "\n"},
        {{"out.wav", "--float", "--dither"}, 0,
         "tovel: --dither has no effect on out.wav, whose samples are not integers\n"},
        {{"out.wav", "--in1", "-inf"}, 0, "tovel: --in1 -inf: the object raises the cutoff of -inf Hz to 33 Hz\n"},
        {{"out.wav", "-inf"}, 1, "tovel: creation argument 1 (cutoff) -inf is not a number, and the object skips it\n"},
    };
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        std::vector<std::string> cmd{"filter", "in.wav"};
        cmd.insert(cmd.end(), c.args.begin(), c.args.end());
        const Outcome r = folder.tovel(cmd);
        EXPECT_EQ(r.status, c.status) << joined(c.args) << ": " << r.err;
        EXPECT_EQ(r.out, "") << joined(c.args);
        if (k == 0)  // without -q, for the contrast
            EXPECT_NE(r.err.find("samples clipped"), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err, c.err) << joined(c.args);
    }
}

}  // namespace
}  // namespace tool_test
