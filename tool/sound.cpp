#include "tool/sound.h"

#include <sndfile.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "tool/replacement.h"

namespace tool {
namespace {

struct Closer {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using Sound = std::unique_ptr<SNDFILE, Closer>;

std::string extension_of(const std::string& path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    if (!ext.empty())
        ext.erase(0, 1);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The major format whose extension this is, or 0. libsndfile names some
// types by extensions other than the usual ones.
int major_format_for(std::string ext)
{
    if (ext == "aif")
        ext = "aiff";
    else if (ext == "ogg")
        ext = "oga";
    else if (ext == "mp3")
        ext = "m1a";
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int k = 0; k < count; ++k) {
        SF_FORMAT_INFO info{};
        info.format = k;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info);
        if (info.extension && ext == info.extension)
            return info.format;
    }
    return 0;
}

bool can_write(const SF_INFO& like, int format)
{
    SF_INFO probe = like;
    probe.format = format;
    return sf_format_check(&probe) != 0;
}

bool is_plain(int subtype)
{
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
        return true;
    default:
        return false;
    }
}

// The input's format unless the output's extension or an option
// says otherwise; where the output's type cannot hold the input's samples,
// the nearest it can.
int output_format(const FilterJob& job, const SF_INFO& in)
{
    const int in_major = in.format & SF_FORMAT_TYPEMASK;
    int major = in_major;
    const std::string ext = extension_of(job.out);
    if (!ext.empty() && ext != extension_of(job.in)) {
        major = major_format_for(ext);
        if (major == 0)
            throw Error("unknown output file type ." + ext + ": " + job.out);
    }
    const int endian = major == in_major ? in.format & SF_FORMAT_ENDMASK : 0;

    if (job.float_out || job.bits != 0) {
        const int subtype = job.float_out ? SF_FORMAT_FLOAT
                            : job.bits == 16 ? SF_FORMAT_PCM_16
                            : job.bits == 24 ? SF_FORMAT_PCM_24
                                             : SF_FORMAT_PCM_32;
        if (!can_write(in, major | subtype))
            throw Error("cannot write " + job.out + ": its file type does not take " +
                        (job.float_out ? std::string("float") : std::to_string(job.bits) + "-bit") +
                        " samples");
        return major | subtype;
    }

    // A codec stays with its own file type: libsndfile accepts some, such as
    // MPEG in WAV, that it reads but cannot write. Of the MPEG layers it
    // writes only the third.
    const int in_subtype = in.format & SF_FORMAT_SUBMASK;
    std::vector<int> candidates{major == in_major || is_plain(in_subtype) ? in_subtype : SF_FORMAT_FLOAT,
                                SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_MPEG_LAYER_III};
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &count, sizeof count);
    for (int k = 0; k < count; ++k) {
        SF_FORMAT_INFO info{};
        info.format = k;
        sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &info, sizeof info);
        candidates.push_back(info.format);
    }
    for (int subtype : candidates)
        if (can_write(in, major | subtype | endian))
            return major | subtype | endian;
    throw Error("cannot write " + job.out + ": its file type takes no samples of this kind");
}

bool is_integer(int format)
{
    const int subtype = format & SF_FORMAT_SUBMASK;
    return subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE && subtype != SF_FORMAT_VORBIS &&
           subtype != SF_FORMAT_OPUS && subtype != SF_FORMAT_MPEG_LAYER_I && subtype != SF_FORMAT_MPEG_LAYER_II &&
           subtype != SF_FORMAT_MPEG_LAYER_III;
}

class Progress {
public:
    Progress(sf_count_t total, int sample_rate)
        : total_(total), shown_(isatty(STDERR_FILENO) && total > 30 * static_cast<sf_count_t>(sample_rate))
    {
    }
    ~Progress()
    {
        if (shown_)
            std::fprintf(stderr, "\r%60s\r", "");
    }
    void update(sf_count_t done)
    {
        if (!shown_)
            return;
        // The header's frame count is what there is to go by.
        const double part = std::min(1.0, static_cast<double>(done) / static_cast<double>(total_));
        const std::size_t width = 40;
        const std::string bar(static_cast<std::size_t>(part * width), '#');
        std::fprintf(stderr, "\rfiltering [%-40s] %3d%%", bar.c_str(), static_cast<int>(part * 100));
    }

private:
    sf_count_t total_;
    bool shown_;
};

}  // namespace

void filter_file(const driver::Module& module, const FilterJob& job)
{
    SF_INFO in_info{};
    Sound in(sf_open(job.in.c_str(), SFM_READ, &in_info));
    if (!in)
        throw Error("cannot read " + job.in + ": " + sf_strerror(nullptr));
    SF_INFO out_info = in_info;
    out_info.format = output_format(job, in_info);

    const auto channels = static_cast<std::size_t>(in_info.channels);
    const auto rate = static_cast<float>(in_info.samplerate);
    std::vector<std::unique_ptr<driver::Instance>> instances;
    for (std::size_t c = 0; c < channels; ++c) {
        instances.push_back(make_instance(module, job.settings, rate));
        instances.back()->start(rate, job.vector_length);
    }
    print_new_console_lines();

    Replacement file(job.out);
    Sound out(sf_open_fd(file.fd(), SFM_WRITE, &out_info, SF_FALSE));
    if (!out)
        throw Error("cannot write " + job.out + ": " + sf_strerror(nullptr));
    const bool integer = is_integer(out_info.format);
    if (integer)
        sf_command(out.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

    // Whole vectors per chunk, so that only the file's last vector is partial.
    const std::size_t frames = static_cast<std::size_t>(job.vector_length) *
                               std::max<std::size_t>(1, 16384 / static_cast<std::size_t>(job.vector_length));
    std::vector<float> interleaved(frames * channels);
    std::vector<float> channel(frames);
    long long clipped = 0;
    sf_count_t done = 0;
    Progress progress(in_info.frames, in_info.samplerate);
    for (;;) {
        const sf_count_t got = sf_readf_float(in.get(), interleaved.data(), static_cast<sf_count_t>(frames));
        if (got <= 0)
            break;
        const auto n = static_cast<std::size_t>(got);
        for (std::size_t c = 0; c < channels; ++c) {
            for (std::size_t t = 0; t < n; ++t)
                channel[t] = interleaved[t * channels + c];
            const std::vector<float> y = instances[c]->process(std::span<const float>(channel.data(), n));
            for (std::size_t t = 0; t < n; ++t) {
                interleaved[t * channels + c] = y[t];
                if (integer && !(y[t] >= -1.0f && y[t] <= 1.0f))
                    ++clipped;
            }
        }
        if (sf_writef_float(out.get(), interleaved.data(), got) != got)
            throw Error("cannot write " + job.out + ": " + sf_strerror(out.get()));
        done += got;
        progress.update(done);
    }
    if (sf_error(in.get()) != SF_ERR_NO_ERROR)
        throw Error("cannot read " + job.in + ": " + sf_strerror(in.get()));
    if (sf_close(out.release()) != 0)
        throw Error("cannot write " + job.out + ": " + sf_strerror(nullptr));
    file.commit();
    if (clipped > 0)
        std::fprintf(stderr, "tovel: %lld samples clipped in %s\n", clipped, job.out.c_str());
}

}  // namespace tool
