// tovel filter in pipes, with sox and flac on the other ends as a user
// strings them together.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "run.h"

namespace tool_test {
namespace {

std::uint32_t le32(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k)
        v = v << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(k)));
    return v;
}

void set_le32(std::string& bytes, std::size_t at, std::uint32_t v)
{
    for (std::size_t k = 0; k < 4; ++k)
        bytes.at(at + k) = static_cast<char>(v >> (8 * k) & 0xff);
}

// The size field of a RIFF file's chunk, by its name.
std::size_t chunk_size_at(const std::string& bytes, const char* name)
{
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        if (bytes.compare(at, 4, name) == 0)
            return at + 4;
        at += 8 + le32(bytes, at + 4) + (le32(bytes, at + 4) & 1);
    }
    throw std::runtime_error(std::string("no chunk ") + name);
}

constexpr std::size_t frames = 30000;

// The tool into a file is the reference: the same samples must come out of
// every pipe.
class Pipes : public testing::Test {
protected:
    void SetUp() override
    {
        in_ = {44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, noise(2 * frames, 3)};
        write_sound(folder_.path("in.wav"), in_);
        const Outcome r = folder_.tovel({"filter", "in.wav", "ref.wav", "1000", "8"});
        ASSERT_EQ(r.status, 0) << r.err;
        reference_ = read_sound(folder_.path("ref.wav"));
    }
    void expect_reference(const std::string& name, const std::string& what) const
    {
        const Sound got = read_sound(folder_.path(name));
        EXPECT_EQ(got.channels, 2) << what;
        EXPECT_EQ(got.samples, reference_.samples) << what;
    }
    Folder folder_;
    Sound in_, reference_;
};

// Writers that stream mark a WAV's length as unknown: ffmpeg with
// 0xFFFFFFFF, sox with 0x7FFFF000, others with 0 or with a count they did
// not keep to. Each is read to its end, written as plain WAV (no RF64, no
// false "short file" warning), and into a pipe its header says "to the end".
TEST_F(Pipes, StreamedInputsAreReadToTheirEnd)
{
    const std::string plain = contents(folder_.path("in.wav"));
    const std::size_t data = chunk_size_at(plain, "data");
    for (const std::uint32_t claim : {0xffffffffu, 0x7ffff000u, 0u, 200000u * 4}) {
        std::string streamed = plain;
        set_le32(streamed, 4, claim == 0 ? 0 : 0xffffffffu);
        set_le32(streamed, data, claim);
        std::ofstream(folder_.path("streamed.wav"), std::ios::binary) << streamed;
        const std::string what = "a data size of " + std::to_string(claim);

        Outcome r = folder_.shell("cat streamed.wav | tovel filter - out.wav 1000 8");
        ASSERT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_EQ(r.err, "") << what;
        expect_reference("out.wav", what);
        const std::string out = contents(folder_.path("out.wav"));
        EXPECT_EQ(out.substr(0, 4), "RIFF") << what;

        r = folder_.shell("cat streamed.wav | tovel filter - - 1000 8 | cat > piped.wav");
        ASSERT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_EQ(r.err, "") << what;
        const std::string piped = contents(folder_.path("piped.wav"));
        EXPECT_EQ(le32(piped, chunk_size_at(piped, "data")), 0xffffffffu) << what;
        expect_reference("piped.wav", what);
    }
}

// Out of a file the length is known, and a WAV into a pipe says it.
TEST_F(Pipes, AKnownLengthIsInTheStreamedHeader)
{
    const Outcome r = folder_.shell("tovel filter in.wav - 1000 8 | cat > piped.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string piped = contents(folder_.path("piped.wav"));
    EXPECT_EQ(le32(piped, chunk_size_at(piped, "data")), frames * 2 * 2);
    EXPECT_EQ(le32(piped, 4), piped.size() - 8);
}

// The readers at the other end are the judges: flac -d rejects a stream
// with bytes after its last frame, and sox reads WAV and FLAC from a pipe.
TEST_F(Pipes, PeersReadWhatTheToolStreams)
{
    const std::vector<std::string> lines{
        "tovel filter in.wav - 1000 8 -t flac | flac -d -s -f - -o out.wav",
        "tovel filter in.wav - 1000 8 -t flac | sox -t flac - out.wav",
        "tovel filter in.wav - 1000 8 | sox -t wav - out.wav",
        "cat in.wav | tovel filter - - 1000 8 | sox -t wav - out.wav",
        "sox in.wav -t wav - | tovel filter - - 1000 8 -t flac | flac -d -s -f - -o out.wav",
        // libsndfile goes back to a stream's start once it has told the type.
        "flac -s -c in.wav | tovel filter - out.wav 1000 8",
        "sox in.wav -t flac - | tovel filter - - 1000 8 -t wav | sox -t wav - out.wav",
    };
    for (const std::string& line : lines) {
        std::filesystem::remove(folder_.path("out.wav"));
        const Outcome r = folder_.shell(line);
        ASSERT_EQ(r.status, 0) << line << ": " << r.err;
        expect_reference("out.wav", line);
    }
}

// A WAVE_FORMAT_EXTENSIBLE input keeps its format and its speakers, into a
// file and into a pipe.
TEST(ChannelMask, SurvivesAFileAndAPipe)
{
    Folder folder;
    const std::vector<int> speakers{SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                                    SF_CHANNEL_MAP_LFE,  SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
    {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 6;
        info.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_24;
        SNDFILE* f = sf_open(folder.path("in.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(sf_command(f, SFC_SET_CHANNEL_MAP_INFO, const_cast<int*>(speakers.data()),
                             static_cast<int>(speakers.size() * sizeof(int))),
                  SF_TRUE);
        const std::vector<float> x = noise(6 * 1000, 4);
        sf_writef_float(f, x.data(), 1000);
        sf_close(f);
    }
    const std::string in = contents(folder.path("in.wav"));
    const std::size_t fmt = chunk_size_at(in, "fmt ");
    ASSERT_EQ(le32(in, fmt), 40u);
    for (const std::string line : {"tovel filter in.wav out.wav 1000 8", "tovel filter in.wav - 1000 8 | cat > out.wav"}) {
        const Outcome r = folder.shell(line);
        ASSERT_EQ(r.status, 0) << line << ": " << r.err;
        const std::string out = contents(folder.path("out.wav"));
        const std::size_t out_fmt = chunk_size_at(out, "fmt ");
        // The whole format chunk: tag, channels, rate, depth, speakers, subformat.
        EXPECT_EQ(out.substr(out_fmt, 44), in.substr(fmt, 44)) << line;
        EXPECT_EQ(read_sound(folder.path("out.wav")).format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24) << line;
    }
}

// The README's pipe examples run as written, with flac and sox reading
// what the tool writes.
TEST(Readme, PipeExamplesRun)
{
    std::ifstream readme(TOVEL_README);
    ASSERT_TRUE(readme) << TOVEL_README;
    Folder folder;
    write_sound(folder.path("in.wav"), {44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, noise(2 * 20000, 5)});
    std::size_t run = 0;
    bool flac = false, sox = false;
    for (std::string line; std::getline(readme, line);) {
        if (!line.starts_with("$ ") || line.find("tovel filter") == std::string::npos ||
            line.find(" | ") == std::string::npos)
            continue;
        line.erase(0, 2);
        line = line.substr(0, line.find("  #"));
        const Outcome r = folder.shell(line);
        EXPECT_EQ(r.status, 0) << line << ": " << r.err;
        // Each names the file it ends in.
        std::smatch file;
        ASSERT_TRUE(std::regex_search(line, file, std::regex(R"((\S+\.(wav|flac))$)"))) << line;
        EXPECT_EQ(read_sound(folder.path(file[1])).samples.size(), 2u * 20000) << line;
        std::filesystem::remove(folder.path(file[1]));
        flac |= line.find("| flac") != std::string::npos;
        sox |= line.find("| sox") != std::string::npos;
        ++run;
    }
    EXPECT_GE(run, 3u);
    EXPECT_TRUE(flac && sox);
}

}  // namespace
}  // namespace tool_test
