// Files that are not what their name claims, or sit at an edge of what a
// sound file can be. Each run of tovel filter ends in one of two ways: one
// line on stderr, a non-zero status and no output file, or success with the
// correct result; never a crash and never a partial output.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "run.h"

namespace tool_test {
namespace {

std::string bytes_of(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_bytes(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
}

// The first `size` bytes of a good float WAV of 1000 frames.
std::function<void(const Folder&)> cut_to(std::size_t size)
{
    return [size](const Folder& folder) {
        write_sound(folder.path("whole.wav"), {44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, noise(1000, 5)});
        write_bytes(folder.path("in.wav"), bytes_of(folder.path("whole.wav")).substr(0, size));
        std::filesystem::remove(folder.path("whole.wav"));
    };
}

std::function<void(const Folder&)> channels(int count, std::size_t frames)
{
    return [count, frames](const Folder& folder) {
        write_sound(folder.path("in.wav"), {48000, count, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                            noise(frames * static_cast<std::size_t>(count), 11)});
    };
}

void put(std::string& bytes, std::uint32_t value, int size)
{
    for (int k = 0; k < size; ++k)
        bytes.push_back(static_cast<char>(value >> (8 * k) & 0xff));
}

// A 16-bit PCM WAV written byte by byte, so that its header may claim what
// no library would write: `frames` frames of silence.
std::function<void(const Folder&)> pcm_claiming(std::uint32_t channels, std::uint32_t rate, std::uint32_t frames)
{
    return [=](const Folder& folder) {
        const std::uint32_t data = 2 * channels * frames;
        std::string b = "RIFF";
        put(b, 36 + data, 4);
        b += "WAVEfmt ";
        put(b, 16, 4);
        put(b, 1, 2);  // PCM
        put(b, channels, 2);
        put(b, rate, 4);
        put(b, rate * 2 * channels, 4);
        put(b, 2 * channels, 2);
        put(b, 16, 2);
        b += "data";
        put(b, data, 4);
        b.append(data, '\0');
        write_bytes(folder.path("in.wav"), b);
    };
}

struct BadFile {
    const char* what;
    std::function<void(const Folder&)> make;  // writes in.wav
};

void PrintTo(const BadFile& c, std::ostream* os)
{
    *os << c.what;
}

class BadFiles : public testing::TestWithParam<BadFile> {};

TEST_P(BadFiles, OneLineErrorOrTheCorrectResult)
{
    Folder folder;
    GetParam().make(folder);
    const Outcome r = folder.tovel({"filter", "in.wav", "out.wav"});
    ASSERT_GE(r.status, 0) << "killed by a signal: " << r.err;
    if (r.status != 0) {
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.err.starts_with("tovel: ")) << r.err;
        EXPECT_FALSE(std::filesystem::exists(folder.path("out.wav")));
        return;
    }
    // Success: every frame libsndfile reads from the input, filtered as the
    // object itself filters it, in every channel.
    const Sound in = read_sound(folder.path("in.wav"));
    const Sound out = read_sound(folder.path("out.wav"));
    ASSERT_EQ(out.channels, in.channels);
    ASSERT_EQ(out.samples.size(), in.samples.size());
    for (int ch = 0; ch < in.channels; ++ch) {
        const std::vector<float> expected = filtered({}, {}, static_cast<float>(in.sample_rate), 64, channel(in, ch));
        const std::vector<float> got = channel(out, ch);
        ASSERT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadFiles,
    testing::Values(BadFile{"an empty file", cut_to(0)},
                    BadFile{"a header cut inside RIFF", cut_to(6)},
                    BadFile{"a header cut inside fmt", cut_to(24)},
                    BadFile{"a header cut before the data", cut_to(40)},
                    BadFile{"data cut inside a sample", cut_to(1000)},
                    BadFile{"a text file named .wav",
                            [](const Folder& f) { write_bytes(f.path("in.wav"), "RIFF is not a sound\nbut text\n"); }},
                    BadFile{"no frames", channels(1, 0)},
                    BadFile{"64 channels", channels(64, 300)},
                    BadFile{"1024 channels", channels(1024, 70)},
                    BadFile{"65535 channels claimed", pcm_claiming(65535, 44100, 2)},
                    BadFile{"0 channels claimed", pcm_claiming(0, 44100, 10)},
                    BadFile{"a sample rate of 0 claimed", pcm_claiming(1, 0, 100)},
                    BadFile{"a sample rate of 4294967295 claimed", pcm_claiming(1, 4294967295u, 100)}));

}  // namespace
}  // namespace tool_test
