// Runs the built tovel in a folder of its own and keeps what it printed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver.h"

namespace tool_test {

struct Outcome {
    int status;  // the exit status, or -1 if it did not exit
    std::string out;
    std::string err;
};

// A fresh folder, removed at the end of the test.
class Folder {
public:
    Folder();
    ~Folder();
    std::filesystem::path path(const std::string& name) const { return dir_ / name; }
    const std::filesystem::path& dir() const { return dir_; }
    // tovel with these arguments, run inside the folder; a shell sets up
    // its limits first, if any are given ("ulimit -f 64").
    Outcome tovel(const std::vector<std::string>& args, const std::string& limits = "") const;

private:
    std::filesystem::path dir_;
};

const driver::Module& module();

// What the object itself produces for one channel, through the driver. The
// steps are written as on tovel's command line: "-m", "poles 6", "--in1", "500".
std::vector<float> filtered(const std::vector<std::string>& args, const std::vector<std::string>& steps,
                            float sample_rate, int vector_length, const std::vector<float>& input);

struct Sound {
    int sample_rate = 0;
    int channels = 0;
    int format = 0;
    std::vector<float> samples;  // interleaved
};
void write_sound(const std::filesystem::path& path, const Sound& s);
Sound read_sound(const std::filesystem::path& path);
std::vector<float> channel(const Sound& s, int c);
std::vector<float> noise(std::size_t n, unsigned seed, float level = 0.5f);

// Words as a shell shows them, for the names of test cases.
std::string joined(const std::vector<std::string>& words);

}  // namespace tool_test
