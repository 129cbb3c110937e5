#include "tool/replacement.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tool/object.h"

namespace tool {
namespace {

std::string failure(const std::string& path)
{
    return "cannot write " + path + ": " + std::strerror(errno);
}

// A run stopped from the terminal is a failed run too: its temporary file
// goes before the signal takes its usual course. One file is written at a
// time.
std::atomic<const char*> unfinished{nullptr};

void remove_unfinished(int signal)
{
    if (const char* path = unfinished.load())
        unlink(path);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void watch(const std::string& temporary)
{
    unfinished.store(temporary.c_str());
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        std::signal(s, remove_unfinished);
}

}  // namespace

Replacement::Replacement(std::string destination) : destination_(std::move(destination))
{
    const std::filesystem::path dest(destination_);
    const std::filesystem::path folder = dest.has_parent_path() ? dest.parent_path() : ".";
    temporary_ = (folder / ("." + dest.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(temporary_.begin(), temporary_.end());
    name.push_back('\0');
    fd_ = mkstemp(name.data());
    if (fd_ < 0)
        throw Error(failure(destination_));
    temporary_ = name.data();
    watch(temporary_);
    // mkstemp makes the file private; the result gets a new file's usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
}

Replacement::~Replacement()
{
    unfinished.store(nullptr);
    if (fd_ >= 0) {
        close(fd_);
        unlink(temporary_.c_str());
    }
}

void Replacement::write(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Error(failure(destination_));
        done += static_cast<std::size_t>(n);
    }
}

void Replacement::commit()
{
    if (close(fd_) != 0) {
        fd_ = -1;
        unlink(temporary_.c_str());
        throw Error(failure(destination_));
    }
    fd_ = -1;
    if (std::rename(temporary_.c_str(), destination_.c_str()) != 0) {
        const std::string message = failure(destination_);
        unlink(temporary_.c_str());
        throw Error(message);
    }
    unfinished.store(nullptr);
}

}  // namespace tool
