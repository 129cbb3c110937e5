// The output's container and sample format: from the input's, OUT's
// extension and the options, fitted to what the type can hold and to where
// it goes (a file or a pipe).
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tool/sound.h"

namespace tool {

struct SoundCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SoundFile = std::unique_ptr<SNDFILE, SoundCloser>;

// The input's format unless OUT's extension, --type, --bits or --float say
// otherwise; where the type cannot hold the input's samples, the nearest it
// can. `frames` is the input's length where it is known: a WAV that would
// pass 4 GiB becomes RF64, and another type whose sizes are 32-bit fields is
// refused, before anything is written. Into a pipe only the types that
// stream are taken.
int output_format(const FilterJob& job, const SF_INFO& in, std::optional<sf_count_t> frames, bool to_pipe);

// The bytes of samples a type's 32-bit size fields can describe, with room
// for its header; none for the types whose sizes are not such fields.
std::optional<std::uint64_t> sample_byte_limit(int format);

// Bytes per sample where the file holds plain samples; 0 for a codec.
int sample_bytes(int format);

// The depth an integer output's samples are rounded at; 0 where the file
// takes floats (float samples and the lossy codecs, which do their own
// conversion).
int integer_bits(int format);

bool is_wav(int format);
bool is_flac(int format);
std::string format_name(int format);

}  // namespace tool
