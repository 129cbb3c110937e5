#include "tool/input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "tool/object.h"

namespace tool {
namespace {

std::uint32_t little_endian(const char* p, int size)
{
    std::uint32_t v = 0;
    for (int k = size - 1; k >= 0; --k)
        v = v << 8 | static_cast<unsigned char>(p[k]);
    return v;
}

// Streaming writers mark an unknown length with 0, with 0xFFFFFFFF, or with
// a count just below 2^31 bytes that no 32-bit reader could miscount.
bool says_to_the_end(std::uint32_t data_size)
{
    return data_size == 0 || data_size >= 0x7ffff000;
}

// The frames a RIFF WAVE header claims. libsndfile trims its count to what
// the file holds, so a file cut short would pass unnoticed.
sf_count_t claimed_frames(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    char riff[12];
    if (!f.read(riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return 0;
    std::uint32_t block = 0;
    char head[8];
    while (f.read(head, 8)) {
        const std::uint32_t size = little_endian(head + 4, 4);
        if (std::memcmp(head, "data", 4) == 0)
            return block == 0 || says_to_the_end(size) ? 0 : size / block;
        std::streamoff skip = size + (size & 1);
        if (std::memcmp(head, "fmt ", 4) == 0 && size >= 16) {
            char fmt[16];
            if (!f.read(fmt, 16))
                return 0;
            block = little_endian(fmt + 12, 2);
            skip -= 16;
        }
        f.seekg(skip, std::ios::cur);
    }
    return 0;
}

bool is_regular_file(const std::string& path)
{
    struct stat st {};
    const int got = path == "-" ? fstat(STDIN_FILENO, &st) : stat(path.c_str(), &st);
    return got == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Input open_input(const std::string& path)
{
    Input in;
    in.file.reset(sf_open(path.c_str(), SFM_READ, &in.info));
    if (!in.file)
        throw Error("cannot read " + path + ": " + sf_strerror(nullptr));
    if (is_regular_file(path)) {
        in.frames = in.info.frames;
        const int major = in.info.format & SF_FORMAT_TYPEMASK;
        in.claimed = in.info.frames;
        if (path != "-" && (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX))
            in.claimed = std::max(in.claimed, claimed_frames(path));
    }
    std::vector<int> map(static_cast<std::size_t>(in.info.channels));
    if (sf_command(in.file.get(), SFC_GET_CHANNEL_MAP_INFO, map.data(),
                   static_cast<int>(map.size() * sizeof(int))) == SF_TRUE)
        in.channel_map = map;
    return in;
}

}  // namespace tool
