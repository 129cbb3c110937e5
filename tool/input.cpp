#include "tool/input.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "tool/object.h"

namespace tool {

// A file is read through libsndfile's virtual I/O, with its header's data
// size of 0 read as "to the end".
struct PatchedFile {
    int fd;
    sf_count_t length;
    sf_count_t position = 0;
    std::string head;  // the first bytes, marked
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

// A pipe's bytes can be read once. Its header is read first, its sizes
// marked where it means "to the end", and it goes on to libsndfile through
// a socket, whose writer gets an error rather than SIGPIPE if the reading
// stops early. The relay owns `from` from here on.
int relayed(int from)
{
    std::string head;
    char buffer[65536];
    while (head.size() < (1 << 20) && !wav_header(head) && (head.size() < 12 || is_riff_wave(head))) {
        const ssize_t n = read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    if (const std::optional<WavHeader> h = wav_header(head))
        mark_to_the_end(head, *h);
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw Error(std::string("cannot read standard input: ") + std::strerror(errno));
    std::thread([from, to = ends[1], head = std::move(head)] {
        const auto send_all = [to](const char* p, std::size_t n) {
            while (n > 0) {
                const ssize_t sent = send(to, p, n, MSG_NOSIGNAL);
                if (sent < 0 && errno == EINTR)
                    continue;
                if (sent <= 0)
                    return false;
                p += sent;
                n -= static_cast<std::size_t>(sent);
            }
            return true;
        };
        bool open = send_all(head.data(), head.size());
        char chunk[65536];
        while (open) {
            const ssize_t n = read(from, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            open = n > 0 && send_all(chunk, static_cast<std::size_t>(n));
        }
        close(to);
        if (from != STDIN_FILENO)
            close(from);
    }).detach();
    return ends[0];
}

sf_count_t file_length(void* f)
{
    return static_cast<PatchedFile*>(f)->length;
}

sf_count_t file_seek(sf_count_t offset, int whence, void* f)
{
    auto* file = static_cast<PatchedFile*>(f);
    const sf_count_t from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->position : file->length;
    const sf_count_t to = from + offset;
    if (to < 0)
        return -1;
    return file->position = to;
}

sf_count_t file_read(void* into, sf_count_t count, void* f)
{
    auto* file = static_cast<PatchedFile*>(f);
    const ssize_t n = pread(file->fd, into, static_cast<std::size_t>(count), file->position);
    if (n <= 0)
        return 0;
    const auto head = static_cast<sf_count_t>(file->head.size());
    for (sf_count_t k = file->position; k < std::min(head, file->position + n); ++k)
        static_cast<char*>(into)[k - file->position] = file->head[static_cast<std::size_t>(k)];
    file->position += n;
    return n;
}

sf_count_t file_write(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t file_tell(void* f)
{
    return static_cast<PatchedFile*>(f)->position;
}

SF_VIRTUAL_IO patched_io{file_length, file_seek, file_read, file_write, file_tell};

bool is_regular(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Input::Input() = default;
Input::Input(Input&&) noexcept = default;

Input::~Input()
{
    file.reset();
    if (patched_ && patched_->fd != STDIN_FILENO)
        close(patched_->fd);
}

Input open_input(const std::string& path)
{
    Input in;
    const int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Error("cannot read " + path + ": " + std::strerror(errno));
    if (!is_regular(fd)) {
        in.file.reset(sf_open_fd(relayed(fd), SFM_READ, &in.info, SF_TRUE));
    } else {
        struct stat st {};
        fstat(fd, &st);
        in.patched_ = std::make_unique<PatchedFile>(PatchedFile{fd, st.st_size, 0, std::string(4096, '\0')});
        std::string& head = in.patched_->head;
        const ssize_t n = pread(fd, head.data(), head.size(), 0);
        head.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (const std::optional<WavHeader> h = wav_header(head)) {
            const std::uint32_t claim = little_endian(&head[h->data_size_at]);
            if (h->block > 0 && !says_to_the_end(claim))
                in.claimed = claim / h->block;
            mark_to_the_end(head, *h);
        }
        in.file.reset(sf_open_virtual(&patched_io, SFM_READ, &in.info, in.patched_.get()));
    }
    if (!in.file)
        throw Error("cannot read " + path + ": " + sf_strerror(nullptr));
    if (in.patched_) {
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
