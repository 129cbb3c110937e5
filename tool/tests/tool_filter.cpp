// tovel filter against the object's own output, as the driver produces it.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <pty.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "run.h"

namespace tool_test {
namespace {

struct FilterCase {
    std::vector<std::string> args;
    std::vector<std::string> steps;
    int vector_length;
    int channels;
    int sample_rate;
    std::size_t frames;
};

void PrintTo(const FilterCase& c, std::ostream* os)
{
    *os << joined(c.args) << " " << joined(c.steps) << ", vector " << c.vector_length << ", " << c.channels
        << " channels at " << c.sample_rate << " Hz";
}

class FilterBitForBit : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterBitForBit, FloatWavCarriesExactlyTheObjectsSamples)
{
    const FilterCase& c = GetParam();
    Folder folder;
    Sound in{c.sample_rate, c.channels, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
             noise(c.frames * static_cast<std::size_t>(c.channels), 7)};
    write_sound(folder.path("in.wav"), in);

    std::vector<std::string> cmd{"filter", "in.wav", "out.wav", "--vector", std::to_string(c.vector_length)};
    cmd.insert(cmd.end(), c.args.begin(), c.args.end());
    cmd.insert(cmd.end(), c.steps.begin(), c.steps.end());
    const Outcome r = folder.tovel(cmd);
    ASSERT_EQ(r.status, 0) << r.err;
    // The object's console on stderr, nothing of the tool's own, nothing on stdout.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("tovel: "), std::string::npos) << r.err;

    const Sound out = read_sound(folder.path("out.wav"));
    EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(out.sample_rate, c.sample_rate);
    ASSERT_EQ(out.channels, c.channels);
    ASSERT_EQ(out.samples.size(), in.samples.size());
    for (int ch = 0; ch < c.channels; ++ch) {
        const std::vector<float> expected =
            filtered(c.args, c.steps, static_cast<float>(c.sample_rate), c.vector_length, channel(in, ch));
        const std::vector<float> got = channel(out, ch);
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FilterBitForBit,
    testing::Values(FilterCase{{}, {}, 64, 1, 44100, 20000},
                    // A last partial vector, two channels, steps in command-line order.
                    FilterCase{{"1000", "8", "0", "0.5"}, {"-m", "poles 7", "--in1", "2500", "-m", "ripple 2"}, 100, 2,
                               48000, 12345},
                    FilterCase{{"300", "20", "1", "5"}, {"-m", "clear"}, 1, 1, 22050, 3000},
                    // A cutoff that a 32-bit float cannot hold exactly, as a
                    // patch sends it.
                    FilterCase{{"1000", "6", "0", "1"}, {"--in1", "1234.567"}, 64, 1, 44100, 4000},
                    // At the sample rate's edge, where the design stops at its ceiling.
                    FilterCase{{"30000", "6", "1"}, {}, 17, 3, 44100, 5000}));

// Integer output: the object's samples as libsndfile stores them, clipped
// ones counted on stderr.
TEST(Filter, IntegerOutputCountsClippedSamples)
{
    Folder folder;
    Sound in{44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, noise(8000, 3, 1.5f)};
    write_sound(folder.path("in.wav"), in);
    const Outcome r = folder.tovel({"filter", "in.wav", "out.wav", "--bits", "16", "8000", "2", "0", "0"});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::vector<float> expected = filtered({"8000", "2", "0", "0"}, {}, 44100, 64, in.samples);
    std::size_t clipped = 0;
    for (float v : expected)
        clipped += !(v >= -1.0f && v <= 1.0f);
    ASSERT_GT(clipped, 0u);
    EXPECT_EQ(r.err, "tovel: " + std::to_string(clipped) + " samples clipped in out.wav\n");

    const Sound out = read_sound(folder.path("out.wav"));
    EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    for (std::size_t t = 0; t < expected.size(); ++t)
        ASSERT_NEAR(out.samples[t], std::clamp(expected[t], -1.0f, 1.0f), 1.0 / 32768) << "sample " << t;
}

// The output's format: the input's, unless the extension or an option says
// otherwise; where the type cannot hold the input's samples, the nearest.
TEST(Filter, OutputFormatFollowsInputExtensionAndOptions)
{
    struct Case {
        std::string out;
        std::vector<std::string> options;
        int format;
    };
    const std::vector<Case> cases{
        {"same.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"float.wav", {"--float"}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"short.wav", {"--bits", "16"}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"other.aiff", {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {"noextension", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        // Types known by their usual extensions, which take a codec.
        {"other.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"other.mp3", {}, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
    };
    Folder folder;
    write_sound(folder.path("in.wav"), {44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24, noise(1000, 5)});
    write_sound(folder.path("floating.wav"), {44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, noise(1000, 5)});
    for (const Case& c : cases) {
        std::vector<std::string> cmd{"filter", "in.wav", c.out};
        cmd.insert(cmd.end(), c.options.begin(), c.options.end());
        const Outcome r = folder.tovel(cmd);
        ASSERT_EQ(r.status, 0) << c.out << ": " << r.err;
        EXPECT_EQ(read_sound(folder.path(c.out)).format, c.format) << c.out;
    }
    // FLAC holds no float samples: a float input becomes 24-bit. A codec
    // stays with its type: MPEG into WAV becomes float.
    const std::vector<std::array<std::string, 2>> nearest{{"floating.wav", "float.flac"}, {"other.mp3", "decoded.wav"}};
    for (const auto& [in, out] : nearest) {
        const Outcome r = folder.tovel({"filter", in, out});
        ASSERT_EQ(r.status, 0) << out << ": " << r.err;
    }
    EXPECT_EQ(read_sound(folder.path("float.flac")).format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    EXPECT_EQ(read_sound(folder.path("decoded.wav")).format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
}

// The error of each integer sample against the object's float result, in
// steps of the integer's last bit.
struct Errors {
    double mean = 0, rms = 0, largest = 0;
};

Errors errors_in_steps(const std::vector<float>& got, const std::vector<float>& exact, int bits)
{
    const double scale = std::ldexp(1.0, bits - 1);
    Errors e;
    std::size_t n = 0;
    for (std::size_t t = 0; t < exact.size(); ++t) {
        if (!(exact[t] * scale >= -scale && exact[t] * scale < scale - 0.5))
            continue;  // clipped, or rounded to beyond the top
        const double d = (static_cast<double>(got[t]) - exact[t]) * scale;
        e.mean += d;
        e.rms += d * d;
        e.largest = std::max(e.largest, std::fabs(d));
        ++n;
    }
    e.mean /= static_cast<double>(n);
    e.rms = std::sqrt(e.rms / static_cast<double>(n));
    return e;
}

// Rounded to the nearest step, as the independent sum shows: a mean error
// of 0 and an RMS error of 1/sqrt(12) step; every sample as nearbyint of the
// scaled float, clipped to the integer's range; clipped samples counted.
TEST(IntegerOutput, IsRoundedToNearestAndClippedSamplesCounted)
{
    struct Case {
        std::string out;
        std::vector<std::string> options;
        int format;
        int bits;
    };
    const std::vector<Case> cases{
        {"short.wav", {"--bits", "16"}, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16},
        {"long.wav", {"--bits", "24"}, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24},
        {"short.flac", {"--bits", "16"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16},
        {"byte.wav", {"-t", "wav"}, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8},
    };
    Folder folder;
    // Beyond full scale now and then, so that some samples clip.
    const Sound in{44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, noise(100000, 21, 1.1f)};
    write_sound(folder.path("in.wav"), in);
    Sound bytes = in;
    bytes.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
    write_sound(folder.path("in8.wav"), bytes);
    const std::vector<std::string> args{"9000", "4", "0", "1"};
    for (const Case& c : cases) {
        const std::vector<float> input = c.bits == 8 ? read_sound(folder.path("in8.wav")).samples : in.samples;
        const std::vector<float> exact = filtered(args, {}, 44100, 64, input);
        std::vector<std::string> cmd{"filter", c.bits == 8 ? "in8.wav" : "in.wav", c.out};
        cmd.insert(cmd.end(), c.options.begin(), c.options.end());
        cmd.insert(cmd.end(), args.begin(), args.end());
        const Outcome r = folder.tovel(cmd);
        ASSERT_EQ(r.status, 0) << r.err;
        const Sound out = read_sound(folder.path(c.out));
        ASSERT_EQ(out.format, c.format) << c.out;
        ASSERT_EQ(out.samples.size(), exact.size());

        const double scale = std::ldexp(1.0, c.bits - 1);
        std::size_t clipped = 0, wrong = 0;
        for (std::size_t t = 0; t < exact.size(); ++t) {
            clipped += !(exact[t] >= -1 && exact[t] <= 1);
            const double nearest = std::clamp(std::nearbyint(exact[t] * scale), -scale, scale - 1);
            wrong += out.samples[t] * scale != nearest;
        }
        EXPECT_EQ(wrong, 0u) << c.out;
        ASSERT_GT(clipped, 0u);
        EXPECT_EQ(r.err, "tovel: " + std::to_string(clipped) + " samples clipped in " + c.out + "\n");
        const Errors e = errors_in_steps(out.samples, exact, c.bits);
        EXPECT_NEAR(e.mean, 0, 0.01) << c.out;
        EXPECT_LE(e.largest, 0.5) << c.out;
        // A 32-bit float holds 24 bits, so that 24-bit rounding errors take
        // only a few values; coarser ones spread evenly over a step.
        if (c.bits <= 16) {
            EXPECT_NEAR(e.rms, 1 / std::sqrt(12.0), 0.01) << c.out;
        }
    }
}

// Triangular dither two steps wide: no mean error, an RMS error of 1/2 step
// (1/12 of rounding and 1/6 of the dither, in squares), never beyond 1.5
// steps; the same seed gives the same file, another seed another.
TEST(IntegerOutput, DitherIsTriangularAndRepeatsWithItsSeed)
{
    Folder folder;
    // The same signal in both channels, so that only the dither tells them apart.
    const std::vector<float> mono = noise(100000, 5, 0.9f);
    Sound in{48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {}};
    for (float v : mono)
        in.samples.insert(in.samples.end(), {v, v});
    write_sound(folder.path("in.wav"), in);
    const auto run = [&](const std::string& out, const std::vector<std::string>& options) {
        std::vector<std::string> cmd{"filter", "in.wav", out, "--bits", "16", "3000", "6"};
        cmd.insert(cmd.end(), options.begin(), options.end());
        const Outcome r = folder.tovel(cmd);
        EXPECT_EQ(r.status, 0) << r.err;
        return read_sound(folder.path(out));
    };
    const Sound a = run("a.wav", {"--dither"});
    const Sound again = run("again.wav", {"--dither", "--seed", "0"});
    const Sound other = run("other.wav", {"--dither", "--seed", "7"});
    const Sound plain = run("plain.wav", {});
    EXPECT_EQ(a.samples, again.samples);
    EXPECT_NE(a.samples, other.samples);
    for (int ch = 0; ch < 2; ++ch) {
        const std::vector<float> exact = filtered({"3000", "6"}, {}, 48000, 64, channel(in, ch));
        for (const Sound* s : {&a, &other}) {
            const Errors e = errors_in_steps(channel(*s, ch), exact, 16);
            EXPECT_NEAR(e.mean, 0, 0.01) << "channel " << ch;
            EXPECT_NEAR(e.rms, 0.5, 0.01) << "channel " << ch;
            EXPECT_LE(e.largest, 1.5) << "channel " << ch;
        }
        EXPECT_NEAR(errors_in_steps(channel(plain, ch), exact, 16).rms, 1 / std::sqrt(12.0), 0.01);
    }
    // Each channel has a noise of its own.
    EXPECT_EQ(channel(plain, 0), channel(plain, 1));
    EXPECT_NE(channel(a, 0), channel(a, 1));
}

// On a constant input every channel's error is its dither alone. Each
// channel's must be a noise of its own: no two channels correlate, at no
// small lag, whatever the seed, as they would if one channel replayed
// another's stream a few draws later.
TEST(IntegerOutput, DitherOfEveryChannelIsIndependent)
{
    Folder folder;
    constexpr int channels = 8;
    constexpr std::size_t frames = 40000;
    write_sound(folder.path("in.wav"),
                {48000, channels, SF_FORMAT_WAV | SF_FORMAT_FLOAT, std::vector<float>(channels * frames, 0.0f)});
    for (const char* seed : {"0", "1", "12345678901234"}) {
        const Outcome r =
            folder.tovel({"filter", "in.wav", "out.wav", "--bits", "16", "--dither", "--seed", seed, "1000", "8"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Sound out = read_sound(folder.path("out.wav"));
        std::vector<std::vector<double>> steps(channels);
        for (int c = 0; c < channels; ++c) {
            for (float v : channel(out, c))
                steps[static_cast<std::size_t>(c)].push_back(static_cast<double>(v) * 32768);
            double power = 0;
            for (double v : steps[static_cast<std::size_t>(c)])
                power += v * v;
            // Rounded triangular noise of two steps: -1 or 1 where it passes half
            // a step, a quarter of the time.
            EXPECT_NEAR(power / frames, 0.25, 0.01) << "channel " << c << ", seed " << seed;
        }
        double worst = 0;
        for (int a = 0; a < channels; ++a)
            for (int b = a + 1; b < channels; ++b)
                for (int lag = -3; lag <= 3; ++lag) {
                    const std::vector<double>& x = steps[static_cast<std::size_t>(a)];
                    const std::vector<double>& y = steps[static_cast<std::size_t>(b)];
                    double xy = 0, xx = 0, yy = 0;
                    for (std::size_t t = 3; t + 3 < frames; ++t) {
                        const double u = x[t], v = y[static_cast<std::size_t>(static_cast<long>(t) + lag)];
                        xy += u * v;
                        xx += u * u;
                        yy += v * v;
                    }
                    worst = std::max(worst, std::fabs(xy / std::sqrt(xx * yy)));
                }
        // 1/sqrt(frames) is 0.005: six of those over 196 pairs and lags.
        EXPECT_LT(worst, 0.03) << "seed " << seed;
    }
}

// A NaN or an infinity in the input is reported once per channel, where it
// first came and how many there were; the object's output is its own (it
// holds the fault), and an integer file holds silence where that output is
// not a number, not full scale, and counts none of it as clipped.
TEST(NonFiniteInput, OneLinePerChannelAndTheObjectsOwnOutput)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Folder folder;
    Sound in{44100, 3, SF_FORMAT_WAV | SF_FORMAT_FLOAT, noise(3 * 6000, 9)};
    in.samples[3 * 1000 + 0] = nan;
    in.samples[3 * 500 + 2] = inf;
    in.samples[3 * 700 + 2] = -inf;
    in.samples[3 * 3000 + 2] = nan;
    write_sound(folder.path("in.wav"), in);

    std::vector<std::vector<float>> exact;
    for (int ch = 0; ch < 3; ++ch)
        exact.push_back(filtered({}, {}, 44100, 64, channel(in, ch)));
    const auto non_finite = [](const std::vector<float>& v) {
        return std::count_if(v.begin(), v.end(), [](float y) { return !std::isfinite(y); });
    };
    ASSERT_GT(non_finite(exact[0]), 0);

    const Outcome as_float = folder.tovel({"filter", "in.wav", "float.wav"});
    ASSERT_EQ(as_float.status, 0) << as_float.err;
    const std::string line1 = "tovel: in.wav channel 1: 1 non-finite sample, the first at 0.022676 s (frame 1000); "
                              "the object holds such a fault until \"clear\"";
    const std::string line3 = "tovel: in.wav channel 3: 3 non-finite samples, the first at 0.011338 s (frame 500); "
                              "the object holds such a fault until \"clear\"";
    EXPECT_EQ(as_float.err, line1 + "\n" + line3 + "\n");
    const Sound f = read_sound(folder.path("float.wav"));
    for (std::size_t ch = 0; ch < 3; ++ch) {
        const std::vector<float> got = channel(f, static_cast<int>(ch));
        EXPECT_EQ(std::memcmp(got.data(), exact[ch].data(), exact[ch].size() * sizeof(float)), 0);
    }

    const Outcome as_int = folder.tovel({"filter", "in.wav", "short.wav", "--bits", "16"});
    ASSERT_EQ(as_int.status, 0) << as_int.err;
    EXPECT_EQ(as_int.err, line1 + ", and " + std::to_string(non_finite(exact[0])) +
                              " non-finite output samples are silence in short.wav\n" + line3 + ", and " +
                              std::to_string(non_finite(exact[2])) +
                              " non-finite output samples are silence in short.wav\n");
    const Sound s = read_sound(folder.path("short.wav"));
    for (std::size_t ch = 0; ch < 3; ++ch) {
        const std::vector<float> got = channel(s, static_cast<int>(ch));
        for (std::size_t t = 0; t < got.size(); ++t)
            ASSERT_EQ(got[t], std::isfinite(exact[ch][t]) ? std::nearbyint(exact[ch][t] * 32768) / 32768 : 0.0f)
                << "channel " << ch << " frame " << t;
    }
}

// libsndfile trims the frame count of a WAV cut short to what it holds; the
// header's own count tells the user that something is missing.
TEST(ShortInput, IsFilteredWithAWarningGivingBothCounts)
{
    Folder folder;
    const Sound whole{44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, noise(320820, 4)};
    write_sound(folder.path("in.wav"), whole);
    std::filesystem::resize_file(folder.path("in.wav"), 44 + 2 * 49978);
    const Outcome r = folder.tovel({"filter", "in.wav", "out.wav", "--float"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "tovel: in.wav holds 49978 frames, though its header says 320820\n");
    const Sound out = read_sound(folder.path("out.wav"));
    const std::vector<float> expected = filtered({}, {}, 44100, 64, read_sound(folder.path("in.wav")).samples);
    ASSERT_EQ(out.samples.size(), 49978u);
    EXPECT_EQ(std::memcmp(out.samples.data(), expected.data(), expected.size() * sizeof(float)), 0);
}

TEST(OpusOutput, IsWrittenAtTheRatesOpusTakes)
{
    SF_INFO probe{0, 48000, 1, SF_FORMAT_OGG | SF_FORMAT_OPUS, 0, 0};
    if (!sf_format_check(&probe))
        GTEST_SKIP() << "this libsndfile writes no Opus";
    Folder folder;
    write_sound(folder.path("in.wav"), {48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, noise(2 * 48000, 3)});
    write_sound(folder.path("cd.wav"), {44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, noise(2 * 44100, 3)});
    const Outcome r = folder.tovel({"filter", "in.wav", "out.opus", "2000", "8"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Sound out = read_sound(folder.path("out.opus"));
    EXPECT_EQ(out.format, SF_FORMAT_OGG | SF_FORMAT_OPUS);
    EXPECT_EQ(out.sample_rate, 48000);
    EXPECT_NEAR(static_cast<double>(out.samples.size()), 2 * 48000.0, 2 * 48000 * 0.05);

    const Outcome refused = folder.tovel({"filter", "cd.wav", "out.opus"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "tovel: cannot write out.opus: Opus takes 8, 12, 16, 24 or 48 kHz, not 44100 Hz\n");
}

// "-" is standard output: into a pipe (WAV's header written first, as the
// frame count is known), or into a file the shell opened; the console lines
// go to stderr so that the sound stays whole.
TEST(StandardOutput, CarriesTheSoundIntoAPipeOrAFile)
{
    struct Case {
        std::vector<std::string> options;
        int format;
    };
    const std::vector<Case> cases{
        {{}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {{"--bits", "16"}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {{"--bits", "24"}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {{"-t", "flac"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {{"-t", "au", "--bits", "16"}, SF_FORMAT_AU | SF_FORMAT_PCM_16},
    };
    Folder folder;
    const Sound in{44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, noise(2 * 30000, 8)};
    write_sound(folder.path("in.wav"), in);
    std::vector<std::vector<float>> exact;
    for (int ch = 0; ch < 2; ++ch)
        exact.push_back(filtered({"700", "6"}, {}, 44100, 64, channel(in, ch)));

    for (const Case& c : cases) {
        for (const bool pipe : {true, false}) {
            std::vector<std::string> cmd{"filter", "in.wav", "-", "700", "6"};
            cmd.insert(cmd.end(), c.options.begin(), c.options.end());
            std::string bytes;
            Outcome r;
            if (pipe) {
                int ends[2];
                ASSERT_EQ(::pipe(ends), 0);
                const pid_t pid = folder.start(cmd, "", -1, ends[1]);
                close(ends[1]);
                char buffer[65536];
                for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;)
                    bytes.append(buffer, static_cast<std::size_t>(n));
                close(ends[0]);
                r = folder.wait(pid);
            } else {
                r = folder.tovel(cmd);
                bytes = r.out;
            }
            const std::string what = joined(c.options) + (pipe ? " into a pipe" : " into a file");
            ASSERT_EQ(r.status, 0) << what << ": " << r.err;
            EXPECT_EQ(r.err, "") << what;
            std::ofstream(folder.path("got"), std::ios::binary) << bytes;
            const Sound got = read_sound(folder.path("got"));
            EXPECT_EQ(got.format, c.format) << what;
            ASSERT_EQ(got.samples.size(), in.samples.size()) << what;
            const bool integer = (c.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT;
            const double scale = (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 ? 32768 : 8388608;
            for (std::size_t ch = 0; ch < 2; ++ch) {
                const std::vector<float> g = channel(got, static_cast<int>(ch));
                for (std::size_t t = 0; t < g.size(); ++t)
                    ASSERT_EQ(g[t], integer ? std::nearbyint(exact[ch][t] * scale) / scale : exact[ch][t])
                        << what << ", channel " << ch << " frame " << t;
            }
        }
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path("-")));

    // The types whose headers need going back to are refused before their
    // first byte, naming those that stream.
    for (const char* type : {"aiff", "caf", "w64"}) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        const pid_t pid = folder.start({"filter", "in.wav", "-", "-t", type}, "", -1, ends[1]);
        close(ends[1]);
        char byte = 0;
        EXPECT_EQ(read(ends[0], &byte, 1), 0) << type;
        const Outcome r = folder.wait(pid);
        close(ends[0]);
        EXPECT_EQ(r.status, 1) << type;
        EXPECT_TRUE(r.err.starts_with("tovel: cannot write ")) << r.err;
        EXPECT_TRUE(r.err.ends_with(" into a pipe, which allows no going back to its header; WAV, FLAC, AU, Ogg, "
                                    "MP3 and raw can stream\n"))
            << r.err;
    }
}

// Each channel has its own instance with the same settings: what the
// object prints is printed once, as for a single instance.
TEST(MultiChannel, ConsoleLinesArePrintedOnce)
{
    Folder folder;
    write_sound(folder.path("in.wav"), {48000, 6, SF_FORMAT_WAV | SF_FORMAT_FLOAT, noise(6 * 2000, 2)});
    std::ofstream(folder.path("events.txt")) << "0.01 info\n0.02 poles 7\n";
    const Outcome r = folder.tovel(
        {"filter", "in.wav", "out.wav", "1000", "8", "-m", "info", "-m", "clear", "--events", "events.txt"});
    ASSERT_EQ(r.status, 0) << r.err;

    // The lines one instance posts, past those already in the console
    // (the module's own, once it is loaded).
    const driver::Module& loaded = module();
    std::size_t seen = driver::console().size();
    const auto posted = [&seen] {
        const std::vector<std::string>& all = driver::console();
        std::string lines;
        for (; seen < all.size(); ++seen)
            lines += all[seen] + "\n";
        return lines;
    };
    driver::set_host_sample_rate(48000);
    driver::Instance one(loaded, driver::parse_atoms("1000 8"));
    one.message("info");
    one.message("clear");
    one.start(48000, 64);
    std::string expected = posted();
    one.message("info");
    one.message("poles 7");
    expected += posted();
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.out, "");
}

// On a terminal, a long run shows a bar: redrawn only when it changes, and
// no more than ten times a second.
TEST(Progress, IsRedrawnOnlyOnChangeAtMostTenTimesASecond)
{
    Folder folder;
    // Eight minutes at 8 kHz, one sample a vector: about a second of work.
    write_sound(folder.path("in.wav"), {8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, noise(8000 * 60 * 8, 6)});
    int terminal = -1, side = -1;
    ASSERT_EQ(openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
    const auto began = std::chrono::steady_clock::now();
    const pid_t pid = folder.start({"filter", "in.wav", "out.wav", "--vector", "1", "1000", "20"}, "", side);
    close(side);
    std::string shown;
    for (;;) {
        pollfd p{terminal, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n <= 0)
                break;  // the terminal's other side is closed: tovel is done
            shown.append(buffer, static_cast<std::size_t>(n));
        }
    }
    const Outcome r = folder.wait(pid);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    close(terminal);
    ASSERT_EQ(r.status, 0) << shown;

    std::vector<std::string> bars;
    for (std::size_t at = shown.find("\rfiltering ["); at != std::string::npos;
         at = shown.find("\rfiltering [", at + 1))
        bars.push_back(shown.substr(at, shown.find_first_of("\r\n", at + 1) - at));
    ASSERT_GE(bars.size(), 2u) << "a run of " << seconds << " s drew " << shown.size() << " bytes";
    EXPECT_LE(static_cast<double>(bars.size()), 10 * seconds + 1) << seconds << " s";
    for (std::size_t k = 1; k < bars.size(); ++k)
        EXPECT_NE(bars[k], bars[k - 1]) << "drawn twice in a row";
    EXPECT_NE(bars.back().find("%"), std::string::npos);
}

// A pipe's length is unknown until its end: the progress line counts the
// seconds done instead of a share of a total; -q draws nothing.
TEST(Progress, CountsSecondsWhereTheLengthIsUnknown)
{
    Folder folder;
    // Eight minutes at 8 kHz, one sample a vector: about a second of work.
    write_sound(folder.path("in.wav"), {8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, noise(8000 * 60 * 8, 6)});
    ASSERT_EQ(mkfifo(folder.path("in.fifo").c_str(), 0600), 0);
    for (const bool quiet : {false, true}) {
        std::thread writer([&] {
            const std::string bytes = contents(folder.path("in.wav"));
            std::ofstream(folder.path("in.fifo"), std::ios::binary) << bytes;
        });
        int terminal = -1, side = -1;
        ASSERT_EQ(openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
        std::vector<std::string> cmd{"filter", "in.fifo", "out.wav", "--vector", "1", "1000", "20"};
        if (quiet)
            cmd.push_back("-q");
        const pid_t pid = folder.start(cmd, "", side);
        close(side);
        std::string shown;
        char buffer[4096];
        for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
            shown.append(buffer, static_cast<std::size_t>(n));
        const Outcome r = folder.wait(pid);
        writer.join();
        close(terminal);
        ASSERT_EQ(r.status, 0) << shown;
        EXPECT_EQ(read_sound(folder.path("out.wav")).samples.size(), 8000u * 60 * 8);
        if (quiet) {
            EXPECT_EQ(shown, "");
            continue;
        }
        std::vector<double> seconds;
        for (std::size_t at = shown.find("\rfiltering "); at != std::string::npos; at = shown.find("\rfiltering ", at + 1))
            seconds.push_back(std::stod(shown.substr(at + 11)));
        ASSERT_GE(seconds.size(), 2u) << shown;
        EXPECT_EQ(shown.find('%'), std::string::npos) << shown;
        for (std::size_t k = 1; k < seconds.size(); ++k)
            EXPECT_GT(seconds[k], seconds[k - 1]);
        EXPECT_LE(seconds.back(), 480);
    }
}

}  // namespace
}  // namespace tool_test
