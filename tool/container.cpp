#include "tool/container.h"

#include <cctype>
#include <filesystem>
#include <vector>

#include "tool/object.h"

namespace tool {
namespace {

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string extension_of(const std::string& path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    if (!ext.empty())
        ext.erase(0, 1);
    return lower(ext);
}

// libsndfile's list of major formats or of subtypes.
std::vector<SF_FORMAT_INFO> formats_listed(int count_command, int info_command)
{
    int count = 0;
    sf_command(nullptr, count_command, &count, sizeof count);
    std::vector<SF_FORMAT_INFO> listed(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        listed[static_cast<std::size_t>(k)].format = k;
        sf_command(nullptr, info_command, &listed[static_cast<std::size_t>(k)], sizeof(SF_FORMAT_INFO));
    }
    return listed;
}

// The major format whose extension this is, or 0. libsndfile names some
// types by extensions other than the usual ones.
int major_format_for(std::string ext)
{
    if (ext == "aif")
        ext = "aiff";
    else if (ext == "ogg" || ext == "opus")
        ext = "oga";
    else if (ext == "mp3")
        ext = "m1a";
    for (const SF_FORMAT_INFO& info : formats_listed(SFC_GET_FORMAT_MAJOR_COUNT, SFC_GET_FORMAT_MAJOR))
        if (info.extension && ext == info.extension)
            return info.format;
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

// The types that can be written front to back, never going back to a
// header: WAV with a header that says "to the end of the stream", FLAC with
// its totals left unset as a streaming encoder leaves them, AU whose size
// libsndfile marks unknown in a pipe, Ogg, MPEG and raw.
bool streams(int format)
{
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_FLAC:
    case SF_FORMAT_AU:
    case SF_FORMAT_OGG:
    case SF_FORMAT_MPEG:
    case SF_FORMAT_RAW:
        return true;
    default:
        return false;
    }
}

int chosen_format(const FilterJob& job, const SF_INFO& in)
{
    const int in_major = in.format & SF_FORMAT_TYPEMASK;
    int major = in_major;
    const std::string ext = !job.type.empty() ? lower(job.type) : job.out == "-" ? "" : extension_of(job.out);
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
    // .opus names Ogg with Opus inside, where Vorbis comes first otherwise.
    if (ext == "opus")
        candidates.insert(candidates.begin(), SF_FORMAT_OPUS);
    for (const SF_FORMAT_INFO& info : formats_listed(SFC_GET_FORMAT_SUBTYPE_COUNT, SFC_GET_FORMAT_SUBTYPE))
        candidates.push_back(info.format);
    for (int subtype : candidates)
        if (can_write(in, major | subtype | endian))
            return major | subtype | endian;
    throw Error("cannot write " + job.out + ": " + format_name(major) + " holds no " + std::to_string(in.channels) +
                "-channel sound at " + std::to_string(in.samplerate) + " Hz");
}

// libsndfile checks an Opus file's rate only when it opens one.
bool is_opus_rate(int rate)
{
    for (int r : {8000, 12000, 16000, 24000, 48000})
        if (rate == r)
            return true;
    return false;
}

}  // namespace

int output_format(const FilterJob& job, const SF_INFO& in, std::optional<sf_count_t> frames, bool to_pipe)
{
    int format = chosen_format(job, in);
    if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS && !is_opus_rate(in.samplerate))
        throw Error("cannot write " + job.out + ": Opus takes 8, 12, 16, 24 or 48 kHz, not " +
                    std::to_string(in.samplerate) + " Hz");
    if (to_pipe) {
        if (!streams(format))
            throw Error("cannot write " + format_name(format) +
                        " into a pipe, which allows no going back to its header; WAV, FLAC, AU, Ogg, MP3 and "
                        "raw can stream");
        // A streamed WAV's header holds the count when it fits and says
        // "to the end" otherwise, so the 64-bit form is never needed.
        return format;
    }
    const std::optional<std::uint64_t> limit = sample_byte_limit(format);
    if (!frames || !limit)
        return format;
    const double bytes = static_cast<double>(*frames) * in.channels * sample_bytes(format);
    if (bytes <= static_cast<double>(*limit))
        return format;
    // RF64 is taken only here, when the length is known to need it: readers
    // of WAV take it as its 64-bit form, though not all of them can.
    if (is_wav(format))
        return SF_FORMAT_RF64 | (format & SF_FORMAT_SUBMASK);
    char size[32];
    std::snprintf(size, sizeof size, "%.1f GB", bytes / 1e9);
    throw Error("cannot write " + job.out + ": " + size + " of samples do not fit in " + format_name(format) +
                ", whose sizes stop at 4 GiB (.wav, .w64, .caf and .flac hold more)");
}

std::optional<std::uint64_t> sample_byte_limit(int format)
{
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_RAW:
    case SF_FORMAT_W64:
    case SF_FORMAT_RF64:
    case SF_FORMAT_CAF:
    case SF_FORMAT_FLAC:
    case SF_FORMAT_OGG:
    case SF_FORMAT_MPEG:
        return std::nullopt;
    default:
        // Room for the header and the chunks libsndfile adds.
        return 0xffffffffULL - 65536;
    }
}

int sample_bytes(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return 1;
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4;
    case SF_FORMAT_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

int integer_bits(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
        return 0;
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_DPCM_8:
        return 8;
    case SF_FORMAT_DWVW_12:
        return 12;
    case SF_FORMAT_ALAC_20:
        return 20;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_24:
        return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32:
        return 32;
    default:  // 16-bit PCM, and the codecs that encode 16-bit samples
        return 16;
    }
}

bool is_wav(int format)
{
    const int major = format & SF_FORMAT_TYPEMASK;
    return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
}

bool is_flac(int format)
{
    return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
}

std::string format_name(int format)
{
    SF_FORMAT_INFO info{};
    info.format = format & SF_FORMAT_TYPEMASK;
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info);
    return info.name ? info.name : "this file type";
}

}  // namespace tool
