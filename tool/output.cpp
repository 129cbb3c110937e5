#include "tool/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tool/object.h"

namespace tool {
namespace {

void put(std::string& bytes, std::uint64_t value, int size)
{
    for (int k = 0; k < size; ++k)
        bytes.push_back(static_cast<char>(value >> (8 * k) & 0xff));
}

// WAVE_FORMAT_EXTENSIBLE's speaker bits, in libsndfile's channel map terms.
std::uint32_t speaker_mask(const std::vector<int>& map)
{
    static const int speakers[] = {
        SF_CHANNEL_MAP_LEFT,           SF_CHANNEL_MAP_RIGHT,           SF_CHANNEL_MAP_CENTER,
        SF_CHANNEL_MAP_LFE,            SF_CHANNEL_MAP_REAR_LEFT,       SF_CHANNEL_MAP_REAR_RIGHT,
        SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER, SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER, SF_CHANNEL_MAP_REAR_CENTER,
        SF_CHANNEL_MAP_SIDE_LEFT,      SF_CHANNEL_MAP_SIDE_RIGHT,      SF_CHANNEL_MAP_TOP_CENTER,
        SF_CHANNEL_MAP_TOP_FRONT_LEFT, SF_CHANNEL_MAP_TOP_FRONT_CENTER, SF_CHANNEL_MAP_TOP_FRONT_RIGHT,
        SF_CHANNEL_MAP_TOP_REAR_LEFT,  SF_CHANNEL_MAP_TOP_REAR_CENTER,  SF_CHANNEL_MAP_TOP_REAR_RIGHT};
    std::uint32_t mask = 0;
    for (int channel : map) {
        if (channel == SF_CHANNEL_MAP_MONO)
            channel = SF_CHANNEL_MAP_CENTER;
        for (std::size_t bit = 0; bit < std::size(speakers); ++bit)
            if (speakers[bit] == channel)
                mask |= 1u << bit;
    }
    return mask;
}

// libsndfile writes no WAV into a pipe, since it goes back to fill in the
// sizes. The header goes first, as a streaming writer's, and the samples
// follow as raw ones: the true count where the input's is known and fits,
// else "to the end of the stream". An extensible input stays extensible,
// with its speakers.
std::string streamed_wav_header(const SF_INFO& info, std::optional<sf_count_t> frames,
                                const std::vector<int>& channel_map)
{
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    const int bytes = sample_bytes(info.format);
    if (bytes == 0 || subtype == SF_FORMAT_ULAW || subtype == SF_FORMAT_ALAW || subtype == SF_FORMAT_PCM_S8)
        throw Error("cannot write this kind of WAV to a pipe: 8, 16, 24 or 32-bit or float samples can be");
    const bool floating = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    const bool extensible = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX;
    const auto channels = static_cast<std::uint64_t>(info.channels);
    const auto rate = static_cast<std::uint64_t>(info.samplerate);
    const std::uint64_t block = channels * static_cast<std::uint64_t>(bytes);
    const std::uint64_t fmt_size = extensible ? 40 : 16;
    const std::uint64_t header = 4 + 8 + fmt_size + 8;
    const std::uint64_t data = frames ? static_cast<std::uint64_t>(*frames) * block : 0xffffffff;
    const bool known = frames && data + header <= 0xffffffff;
    std::string h = "RIFF";
    put(h, known ? data + header : 0xffffffff, 4);
    h += "WAVEfmt ";
    put(h, fmt_size, 4);
    const std::uint64_t code = floating ? 3 : 1;
    put(h, extensible ? 0xfffe : code, 2);
    put(h, channels, 2);
    put(h, rate, 4);
    put(h, rate * block, 4);
    put(h, block, 2);
    put(h, 8 * static_cast<std::uint64_t>(bytes), 2);
    if (extensible) {
        put(h, 22, 2);
        put(h, 8 * static_cast<std::uint64_t>(bytes), 2);  // valid bits
        put(h, speaker_mask(channel_map), 4);
        // The subformat's GUID: the format code, then the fixed tail.
        put(h, code, 4);
        h.append("\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 12);
    }
    h += "data";
    put(h, known ? data : 0xffffffff, 4);
    return h;
}

// libsndfile's FLAC encoder goes back at the end to fill in the totals it
// could not know at the start, and in a pipe those bytes would land at the
// end of the stream, where no decoder takes them. A seek to where the stream already is does
// nothing; any other fails, and what would have been written there is
// dropped, so the stream is what a streaming encoder writes.
sf_count_t pipe_length(void* pipe)
{
    return static_cast<Output::Pipe*>(pipe)->position;
}

sf_count_t pipe_seek(sf_count_t offset, int whence, void* to)
{
    auto* pipe = static_cast<Output::Pipe*>(to);
    const sf_count_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? pipe->position + offset : -1;
    if (target == pipe->position)
        return target;
    pipe->gone_back = true;
    return -1;
}

sf_count_t pipe_read(void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t pipe_write(const void* bytes, sf_count_t count, void* to)
{
    auto* pipe = static_cast<Output::Pipe*>(to);
    if (pipe->gone_back)
        return count;
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t n =
            ::write(pipe->fd, static_cast<const char*>(bytes) + done, static_cast<std::size_t>(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    pipe->position += done;
    return done;
}

sf_count_t pipe_tell(void* pipe)
{
    return static_cast<Output::Pipe*>(pipe)->position;
}

SF_VIRTUAL_IO pipe_io{pipe_length, pipe_seek, pipe_read, pipe_write, pipe_tell};

bool is_dev_null(const std::string& path)
{
    struct stat st {}, null {};
    return stat(path.c_str(), &st) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(st.st_mode) &&
           st.st_rdev == null.st_rdev;
}

}  // namespace

Output::Output(const FilterJob& job, const SF_INFO& in, std::optional<sf_count_t> frames,
               const std::vector<int>& channel_map)
    : shown_(job.out == "-" ? "standard output" : job.out), channels_(in.channels)
{
    const bool to_stdout = job.out == "-";
    if (to_stdout && isatty(STDOUT_FILENO))
        throw Error("standard output is a terminal: send it into a file or a pipe, or name OUT");
    const bool pipe = to_stdout && lseek(STDOUT_FILENO, 0, SEEK_CUR) < 0;
    format_ = output_format(job, in, frames, pipe);
    SF_INFO info = in;
    info.format = format_;
    // What streams into a pipe says its size where it fits or streams to
    // the end.
    if (!pipe)
        limit_ = sample_byte_limit(format_);

    if (pipe && is_flac(format_)) {
        pipe_.fd = STDOUT_FILENO;
        sound_.reset(sf_open_virtual(&pipe_io, SFM_WRITE, &info, &pipe_));
    } else if (pipe && is_wav(format_)) {
        pipe_.fd = STDOUT_FILENO;
        const std::string header = streamed_wav_header(info, frames, channel_map);
        if (pipe_write(header.data(), static_cast<sf_count_t>(header.size()), &pipe_) !=
            static_cast<sf_count_t>(header.size()))
            throw Error(std::string("cannot write to standard output: ") + std::strerror(errno));
        info.format = SF_FORMAT_RAW | (format_ & SF_FORMAT_SUBMASK) | SF_ENDIAN_LITTLE;
        sound_.reset(sf_open_fd(STDOUT_FILENO, SFM_WRITE, &info, SF_FALSE));
    } else if (to_stdout) {
        sound_.reset(sf_open_fd(STDOUT_FILENO, SFM_WRITE, &info, SF_FALSE));
    } else if (is_dev_null(job.out)) {
        const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            throw Error("cannot write /dev/null: " + std::string(std::strerror(errno)));
        sound_.reset(sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE));
    } else {
        file_.emplace(job.out, job.force);
        sound_.reset(sf_open_fd(file_->fd(), SFM_WRITE, &info, SF_FALSE));
    }
    if (!sound_)
        throw Error("cannot write " + shown_ + ": " + sf_strerror(nullptr));
    // A float file's PEAK chunk carries the time it was written: without it
    // the same run writes the same bytes.
    sf_command(sound_.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (!channel_map.empty() && !pipe)
        sf_command(sound_.get(), SFC_SET_CHANNEL_MAP_INFO, const_cast<int*>(channel_map.data()),
                   static_cast<int>(channel_map.size() * sizeof(int)));
}

// An input of unknown length can outgrow a type whose sizes are 32-bit
// fields: the run fails then, rather than writing sizes that lie.
void Output::count(sf_count_t frames)
{
    bytes_ += static_cast<std::uint64_t>(frames) * static_cast<std::uint64_t>(channels_) *
              static_cast<std::uint64_t>(sample_bytes(format_));
    if (limit_ && bytes_ > *limit_)
        throw Error("cannot write " + shown_ + ": the input runs past the 4 GiB of samples that " +
                    format_name(format_) + " can hold (.w64, .rf64 and .caf hold more)");
}

void Output::write(const float* samples, sf_count_t frames)
{
    count(frames);
    if (sf_writef_float(sound_.get(), samples, frames) != frames)
        throw Error("cannot write " + shown_ + ": " + sf_strerror(sound_.get()));
}

void Output::write(const int* samples, sf_count_t frames)
{
    count(frames);
    if (sf_writef_int(sound_.get(), samples, frames) != frames)
        throw Error("cannot write " + shown_ + ": " + sf_strerror(sound_.get()));
}

void Output::finish()
{
    if (sf_close(sound_.release()) != 0)
        throw Error("cannot write " + shown_ + ": " + sf_strerror(nullptr));
    if (file_)
        file_->commit();
}

}  // namespace tool
