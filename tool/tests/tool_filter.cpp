// tovel filter against the object's own output, as the driver produces it.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <array>
#include <cstring>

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
    EXPECT_EQ(r.err, "");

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

}  // namespace
}  // namespace tool_test
