// The input sound: a file, or standard output of another program for "-".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tool/container.h"

namespace tool {

struct Source;

struct Input {
    Input();
    Input(Input&&) noexcept;
    ~Input();
    SoundFile file;
    SF_INFO info{};
    // The frames it holds, where that is known before reading it: a file's,
    // counted from its size. A pipe's header can only guess (a streaming
    // writer's 0, 0xFFFFFFFF or a length it did not keep to), so a pipe is
    // read to its end and its length is unknown until then.
    std::optional<sf_count_t> frames;
    // What a file's header claims, where it claims a count and not "to the
    // end of the stream"; 0 for a pipe. A file holding fewer is cut short.
    sf_count_t claimed = 0;
    // The speaker of each channel, where the file names them.
    std::vector<int> channel_map;
    std::unique_ptr<Source> source_;  // the bytes as libsndfile reads them
};

Input open_input(const std::string& path);

}  // namespace tool
