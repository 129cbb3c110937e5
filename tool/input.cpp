#include "tool/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tool/object.h"

namespace tool {

// What libsndfile reads: a file or a pipe, its first bytes held with a
// data size of 0 marked "to the end".
struct Source {
    int fd;
    bool regular;        // a file, else a pipe
    sf_count_t length;   // a pipe's as libsndfile takes an unknown one: as long as can be
    std::string head;    // the first bytes, marked
    sf_count_t consumed = 0;  // bytes read from a pipe so far
    sf_count_t position = 0;
};

namespace {

std::uint32_t little_endian(const char* p)
{
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k)
        v = v << 8 | static_cast<unsigned char>(p[k]);
    return v;
}

void set_little_endian(char* p, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        p[k] = static_cast<char>(v >> (8 * k) & 0xff);
}

// Streaming writers mark an unknown length with 0, with 0xFFFFFFFF, or with
// a count just below 2^31 bytes that no 32-bit reader could miscount.
bool says_to_the_end(std::uint32_t data_size)
{
    return data_size == 0 || data_size >= 0x7ffff000;
}

// Where a RIFF WAVE file's sizes are, from its first bytes: the data
// chunk's size field, the frame size from its format chunk. None while the
// bytes end before the data chunk, or for a file of another type.
struct WavHeader {
    std::size_t data_size_at = 0;
    std::uint32_t block = 0;
};

bool is_riff_wave(const std::string& head)
{
    return head.size() >= 12 && head.compare(0, 4, "RIFF") == 0 && head.compare(8, 4, "WAVE") == 0;
}

std::optional<WavHeader> wav_header(const std::string& head)
{
    if (!is_riff_wave(head))
        return std::nullopt;
    WavHeader h;
    for (std::size_t at = 12; at + 8 <= head.size();) {
        const std::uint32_t size = little_endian(&head[at + 4]);
        if (head.compare(at, 4, "data") == 0) {
            h.data_size_at = at + 4;
            return h;
        }
        if (head.compare(at, 4, "fmt ") == 0 && size >= 16 && at + 8 + 16 <= head.size())
            h.block = little_endian(&head[at + 8 + 12]) & 0xffff;
        at += 8 + std::uint64_t{size} + (size & 1);
    }
    return std::nullopt;
}

// A data size of 0 makes libsndfile read nothing, where a streaming writer
// meant "to the end": the sizes then say so.
void mark_to_the_end(std::string& head, const WavHeader& h)
{
    if (little_endian(&head[h.data_size_at]) != 0)
        return;
    set_little_endian(&head[4], 0xffffffff);
    set_little_endian(&head[h.data_size_at], 0xffffffff);
}

// Reading starts with the first bytes, read ahead and held: libsndfile
// goes back to the start once it has told the type, and a pipe's bytes can
// be read only once. A file is read on from where it is asked; a pipe only
// onwards, and back within what is held.
constexpr std::size_t held_at_most = 1 << 20;

sf_count_t source_length(void* source)
{
    return static_cast<Source*>(source)->length;
}

sf_count_t source_seek(sf_count_t offset, int whence, void* to)
{
    auto* s = static_cast<Source*>(to);
    const sf_count_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->position : s->length;
    const sf_count_t target = from + offset;
    const bool reachable =
        s->regular || target <= static_cast<sf_count_t>(s->head.size()) || target == s->consumed;
    if (target < 0 || from < 0 || !reachable)
        return -1;
    return s->position = target;
}

sf_count_t source_read(void* into, sf_count_t count, void* from)
{
    auto* s = static_cast<Source*>(from);
    auto* out = static_cast<char*>(into);
    sf_count_t done = 0;
    while (done < count) {
        const auto held = static_cast<sf_count_t>(s->head.size());
        ssize_t n = 0;
        if (s->position < held) {
            n = static_cast<ssize_t>(std::min(count - done, held - s->position));
            std::memcpy(out + done, s->head.data() + s->position, static_cast<std::size_t>(n));
        } else if (s->regular) {
            n = pread(s->fd, out + done, static_cast<std::size_t>(count - done), s->position);
        } else if (s->position == s->consumed) {
            n = read(s->fd, out + done, static_cast<std::size_t>(count - done));
            if (n > 0) {
                s->consumed += n;
                if (s->head.size() + static_cast<std::size_t>(n) <= held_at_most && s->position == held)
                    s->head.append(out + done, static_cast<std::size_t>(n));
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
        s->position += n;
    }
    return done;
}

sf_count_t source_write(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t source_tell(void* source)
{
    return static_cast<Source*>(source)->position;
}

SF_VIRTUAL_IO source_io{source_length, source_seek, source_read, source_write, source_tell};


}  // namespace

Input::Input() = default;
Input::Input(Input&&) noexcept = default;

Input::~Input()
{
    file.reset();
    if (source_ && source_->fd != STDIN_FILENO)
        close(source_->fd);
}

Input open_input(const std::string& path)
{
    Input in;
    const int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Error("cannot read " + path + ": " + std::strerror(errno));
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    in.source_ = std::make_unique<Source>(Source{fd, regular, regular ? st.st_size : SF_COUNT_MAX, {}});
    Source& source = *in.source_;
    // Up to the data chunk of a WAV, else the first block.
    char buffer[65536];
    while (source.head.size() < held_at_most && !wav_header(source.head) &&
           (source.head.size() < 12 || is_riff_wave(source.head))) {
        const ssize_t n = regular ? pread(fd, buffer, sizeof buffer, static_cast<off_t>(source.head.size()))
                                  : read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        source.head.append(buffer, static_cast<std::size_t>(n));
    }
    source.consumed = static_cast<sf_count_t>(source.head.size());
    if (const std::optional<WavHeader> h = wav_header(source.head)) {
        const std::uint32_t claim = little_endian(&source.head[h->data_size_at]);
        if (regular && h->block > 0 && !says_to_the_end(claim))
            in.claimed = claim / h->block;
        mark_to_the_end(source.head, *h);
    }
    in.file.reset(sf_open_virtual(&source_io, SFM_READ, &in.info, &source));
    if (!in.file)
        throw Error("cannot read " + path + ": " + sf_strerror(nullptr));
    if (regular) {
        in.frames = in.info.frames;
        in.claimed = std::max(in.claimed, in.info.frames);
    }
    std::vector<int> map(static_cast<std::size_t>(in.info.channels));
    if (sf_command(in.file.get(), SFC_GET_CHANNEL_MAP_INFO, map.data(),
                   static_cast<int>(map.size() * sizeof(int))) == SF_TRUE)
        in.channel_map = map;
    return in;
}

}  // namespace tool
