// An output past 4 GiB: written as RF64 and read back whole, every frame.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/statvfs.h>

#include <cstring>
#include <random>

#include "run.h"

namespace tool_test {
namespace {

// What the file system holding the folder has free, in bytes; where it
// cannot tell, the test fails.
double free_bytes_beside(const Folder& folder)
{
    struct statvfs disk {};
    EXPECT_EQ(statvfs(folder.dir().c_str(), &disk), 0) << folder.dir();
    return static_cast<double>(disk.f_bavail) * static_cast<double>(disk.f_frsize);
}

// 8 channels of float at 96 kHz for 24 minutes: 4.42 GB of samples, from a
// 16-bit input of half that, which a plain WAV still holds. Channel c is
// the same noise c frames later, so that one run of the object by hand
// gives every channel's expected output, and a mix-up of channels shows.
TEST(LargeOutput, PastFourGibibytesIsRf64AndReadsBackWhole)
{
    constexpr int channels = 8, rate = 96000;
    constexpr sf_count_t frames = sf_count_t{rate} * 60 * 24;
    Folder folder;
    const double free_bytes = free_bytes_beside(folder);
    if (free_bytes < 8e9)
        GTEST_SKIP() << "needs 8 GB free beside " << folder.dir() << ", has " << free_bytes / 1e9 << " GB";

    std::vector<short> source(static_cast<std::size_t>(frames));
    std::mt19937 generator(41);
    std::uniform_int_distribution<int> level(-16000, 16000);
    for (short& s : source)
        s = static_cast<short>(level(generator));
    {
        SF_INFO info{0, rate, channels, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, 0};
        SNDFILE* f = sf_open(folder.path("in.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        std::vector<short> block(4096 * channels);
        for (sf_count_t t = 0; t < frames; t += 4096) {
            const sf_count_t n = std::min<sf_count_t>(4096, frames - t);
            for (sf_count_t k = 0; k < n; ++k)
                for (int c = 0; c < channels; ++c)
                    block[static_cast<std::size_t>(k * channels + c)] =
                        t + k >= c ? source[static_cast<std::size_t>(t + k - c)] : short{0};
            ASSERT_EQ(sf_writef_short(f, block.data(), n), n);
        }
        ASSERT_EQ(sf_close(f), 0);
    }

    const Outcome r = folder.tovel({"filter", "in.wav", "out.wav", "--float", "2000", "6"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::filesystem::remove(folder.path("in.wav"));

    std::vector<float> input(source.size());
    for (std::size_t t = 0; t < source.size(); ++t)
        input[t] = static_cast<float>(source[t]) / 32768.0f;
    source = {};
    const std::vector<float> expected = filtered({"2000", "6"}, {}, rate, 64, input);
    input = {};

    SF_INFO info{};
    SNDFILE* f = sf_open(folder.path("out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
    EXPECT_EQ(info.channels, channels);
    EXPECT_EQ(info.frames, frames);
    EXPECT_GT(std::filesystem::file_size(folder.path("out.wav")), 4294967296u);
    std::vector<float> block(65536 * channels);
    sf_count_t read = 0;
    std::size_t wrong = 0;
    for (sf_count_t n; (n = sf_readf_float(f, block.data(), 65536)) > 0; read += n)
        for (sf_count_t k = 0; k < n; ++k)
            for (int c = 0; c < channels; ++c) {
                const sf_count_t t = read + k - c;
                const float want = t >= 0 ? expected[static_cast<std::size_t>(t)] : 0.0f;
                wrong += std::memcmp(&block[static_cast<std::size_t>(k * channels + c)], &want, sizeof want) != 0;
            }
    sf_close(f);
    EXPECT_EQ(read, frames);
    EXPECT_EQ(wrong, 0u);
}

// A pipe's length is known only at its end: an output type whose sizes are
// 32-bit fields is chosen, and the run fails once the samples outgrow it,
// leaving nothing behind. 2.2 GB of 16-bit silence from a sparse file,
// written as float.
TEST(LargeOutput, AnUnknownLengthOutgrowingItsTypeFailsThen)
{
    Folder folder;
    const double free_bytes = free_bytes_beside(folder);
    if (free_bytes < 5e9)
        GTEST_SKIP() << "needs 5 GB free beside " << folder.dir() << ", has " << free_bytes / 1e9 << " GB";
    write_sparse_wav(folder.path("in.wav"), 2, 44100, 540000000);
    const std::vector<std::string> before = listing(folder.dir());
    const Outcome r = folder.shell("cat in.wav | tovel filter - out.aiff --float 1000 8");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tovel: cannot write out.aiff: the input runs past the 4 GiB of samples that AIFF (Apple/SGI) "
                     "can hold (.w64, .rf64 and .caf hold more)\n");
    EXPECT_EQ(listing(folder.dir()), before);
}

}  // namespace
}  // namespace tool_test
