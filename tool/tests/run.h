// Runs the built tovel in a folder of its own and keeps what it printed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver.h"

namespace tool_test {

struct Outcome {
    int status;  // the exit status, or -1 if it did not exit
    std::string out;
    std::string err;
    int signal = 0;  // the signal that ended it, if one did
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
    // tovel as the unprivileged user nobody, for what root's permissions
    // hide; the folder is opened to every user first.
    Outcome tovel_as_nobody(const std::vector<std::string>& args) const;
    // The same, started and left running; its stderr goes to `err_fd` if
    // one is given. wait() collects it.
    pid_t start(const std::vector<std::string>& args, const std::string& limits = "", int err_fd = -1,
                int out_fd = -1) const;
    Outcome wait(pid_t pid) const;
    // A bash command line run inside the folder, with pipefail and with
    // tovel first on the PATH, as a user types it: "tovel filter ... | flac -d ...".
    Outcome shell(const std::string& line) const;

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

// The names in a folder, sorted; a file's bytes.
std::vector<std::string> listing(const std::filesystem::path& dir);
std::string contents(const std::filesystem::path& p);

// A 16-bit PCM WAV of silence that claims `frames` frames and holds them as
// a sparse file, which takes no disk however long it is.
void write_sparse_wav(const std::filesystem::path& path, int channels, int rate, std::uint32_t frames);

// Words as a shell shows them, for the names of test cases.
std::string joined(const std::vector<std::string>& words);

}  // namespace tool_test
