#include "run.h"

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "tests/host_rate.h"

extern char** environ;

namespace tool_test {
namespace {

std::string slurp(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

Folder::Folder()
{
    std::string name = (std::filesystem::temp_directory_path() / "tovel-test-XXXXXX").string();
    if (!mkdtemp(name.data()))
        throw std::runtime_error("mkdtemp failed");
    dir_ = name;
}

Folder::~Folder()
{
    std::filesystem::remove_all(dir_);
}

namespace {

pid_t spawn(std::vector<std::string> words, const std::filesystem::path& dir, int err_fd, int out_fd = -1)
{
    // The captured output goes beside the folder, so that the folder holds
    // only what tovel wrote.
    const std::string out_path = dir.string() + ".stdout", err_path = dir.string() + ".stderr";
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot run " + words[0]);
    return pid;
}

}  // namespace

pid_t Folder::start(const std::vector<std::string>& args, const std::string& limits, int err_fd, int out_fd) const
{
    std::vector<std::string> words{TOVEL_EXECUTABLE};
    if (!limits.empty())
        words = {"/bin/sh", "-c", limits + "; exec \"$0\" \"$@\"", TOVEL_EXECUTABLE};
    words.insert(words.end(), args.begin(), args.end());
    return spawn(words, dir_, err_fd, out_fd);
}

Outcome Folder::wait(pid_t pid) const
{
    const std::string out_path = dir_.string() + ".stdout", err_path = dir_.string() + ".stderr";
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out_path), slurp(err_path),
              WIFSIGNALED(status) ? WTERMSIG(status) : 0};
    std::filesystem::remove(out_path);
    std::filesystem::remove(err_path);
    return r;
}

Outcome Folder::tovel(const std::vector<std::string>& args, const std::string& limits) const
{
    return wait(start(args, limits));
}

Outcome Folder::shell(const std::string& line) const
{
    const std::string folder = std::filesystem::path(TOVEL_EXECUTABLE).parent_path().string();
    return wait(spawn({"/bin/bash", "-o", "pipefail", "-c", "PATH=\"$0:$PATH\"; " + line, folder}, dir_, -1));
}

Outcome Folder::tovel_as_nobody(const std::vector<std::string>& args) const
{
    std::filesystem::permissions(dir_, std::filesystem::perms::all);
    std::vector<std::string> words{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                   TOVEL_EXECUTABLE};
    words.insert(words.end(), args.begin(), args.end());
    return wait(spawn(words, dir_, -1));
}

const driver::Module& module()
{
    return driver::load(TOVEL_MODULE_PATH);
}

std::vector<float> filtered(const std::vector<std::string>& args, const std::vector<std::string>& steps,
                            float sample_rate, int vector_length, const std::vector<float>& input)
{
    std::vector<driver::Atom> atoms;
    for (const std::string& a : args)
        atoms.push_back(driver::parse_atom(a));
    const ScopedHostRate host(sample_rate);
    driver::Instance instance(module(), atoms);
    for (std::size_t k = 0; k + 1 < steps.size(); k += 2) {
        if (steps[k] == "-m")
            instance.message(steps[k + 1]);
        else
            instance.float_in(1, std::stof(steps[k + 1]));
    }
    instance.start(sample_rate, vector_length);
    return instance.process(input);
}

void write_sound(const std::filesystem::path& path, const Sound& s)
{
    SF_INFO info{};
    info.samplerate = s.sample_rate;
    info.channels = s.channels;
    info.format = s.format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        throw std::runtime_error("cannot write " + path.string());
    sf_writef_float(f, s.samples.data(), static_cast<sf_count_t>(s.samples.size()) / s.channels);
    sf_close(f);
}

Sound read_sound(const std::filesystem::path& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        throw std::runtime_error("cannot read " + path.string());
    // Block by block: a file read from a stream may not know its length.
    Sound s{info.samplerate, info.channels, info.format, {}};
    std::vector<float> block(4096 * static_cast<std::size_t>(info.channels));
    for (sf_count_t n; (n = sf_readf_float(f, block.data(), 4096)) > 0;)
        s.samples.insert(s.samples.end(), block.begin(), block.begin() + n * info.channels);
    sf_close(f);
    return s;
}

std::vector<float> channel(const Sound& s, int c)
{
    std::vector<float> v;
    for (std::size_t k = static_cast<std::size_t>(c); k < s.samples.size(); k += static_cast<std::size_t>(s.channels))
        v.push_back(s.samples[k]);
    return v;
}

std::vector<float> noise(std::size_t n, unsigned seed, float level)
{
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> d(-level, level);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(g);
    return v;
}

std::vector<std::string> listing(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string contents(const std::filesystem::path& p)
{
    return slurp(p);
}

void write_sparse_wav(const std::filesystem::path& path, int channels, int rate, std::uint32_t frames)
{
    const auto c = static_cast<std::uint32_t>(channels), r = static_cast<std::uint32_t>(rate);
    const std::uint32_t data = 2 * c * frames;
    std::string b = "RIFF";
    const auto put = [&b](std::uint32_t value, int size) {
        for (int k = 0; k < size; ++k)
            b.push_back(static_cast<char>(value >> (8 * k) & 0xff));
    };
    put(36 + data, 4);
    b += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(c, 2);
    put(r, 4);
    put(r * 2 * c, 4);
    put(2 * c, 2);
    put(16, 2);
    b += "data";
    put(data, 4);
    std::ofstream(path, std::ios::binary) << b;
    std::filesystem::resize_file(path, b.size() + data);
}

std::string joined(const std::vector<std::string>& words)
{
    std::string s;
    for (const std::string& w : words)
        s += (s.empty() ? "" : " ") + (w.find(' ') == std::string::npos ? w : "\"" + w + "\"");
    return s;
}

}  // namespace tool_test
