// The output sound: a file replaced only once the run has succeeded,
// /dev/null for a dry run, or standard output for "-".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tool/container.h"
#include "tool/replacement.h"

namespace tool {

class Output {
public:
    // Checks and opens before any processing. `frames` is the input's
    // length where it is known; `channel_map` its speakers, kept where the
    // type can name them.
    Output(const FilterJob& job, const SF_INFO& info, std::optional<sf_count_t> frames,
           const std::vector<int>& channel_map);
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Whole frames, interleaved: floats, or integers left-justified in 32 bits.
    void write(const float* samples, sf_count_t frames);
    void write(const int* samples, sf_count_t frames);
    // Completes the file and puts it in place.
    void finish();

    int format() const { return format_; }
    const std::string& shown() const { return shown_; }

    // Where a pipe's writes go, also through libsndfile's virtual I/O.
    struct Pipe {
        int fd;
        sf_count_t position = 0;
        bool gone_back = false;
    };

private:
    void count(sf_count_t frames);

    std::string shown_;
    int channels_;
    int format_ = 0;
    std::optional<std::uint64_t> limit_;  // bytes of samples the type can describe
    std::uint64_t bytes_ = 0;
    std::optional<Replacement> file_;
    Pipe pipe_{-1};
    SoundFile sound_;
};

}  // namespace tool
