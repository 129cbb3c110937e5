#include "tool/replacement.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "tool/object.h"

namespace tool {
namespace {

// A run stopped by a signal is a failed run too: a temporary file that has
// a name goes before the signal takes its usual course. One file is written
// at a time. An unnamed temporary needs none of this: the kernel drops it
// with the process, even on SIGKILL.
std::atomic<const char*> unfinished{nullptr};

void remove_unfinished(int signal)
{
    if (const char* path = unfinished.load())
        unlink(path);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Every signal whose default ends the process and that can be caught; one
// ignored when tovel started (nohup's SIGHUP, a shell's trap '') stays so.
void watch_signals()
{
    static bool watching = false;
    if (watching)
        return;
    watching = true;
    std::vector<int> signals{SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS, SIGFPE,
                             SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM,   SIGTERM, SIGXCPU, SIGXFSZ,
                             SIGPROF, SIGIO,   SIGPWR,  SIGSYS,  SIGVTALRM, SIGSTKFLT};
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        signals.push_back(s);
    for (int s : signals) {
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        struct sigaction act {};
        act.sa_handler = remove_unfinished;
        sigemptyset(&act.sa_mask);
        sigaction(s, &act, nullptr);
    }
}

std::string cannot_write(const std::string& path, const std::string& why)
{
    return "cannot write " + path + ": " + why;
}

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a chain of symbolic links ends at (which need not exist yet).
std::string followed(const std::string& shown)
{
    std::string path = shown;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::vector<char> link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = readlink(path.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<std::size_t>(n) >= link.size())
            throw Error(cannot_write(shown, "its symbolic link cannot be read"));
        std::string next(link.data(), static_cast<std::size_t>(n));
        if (!next.starts_with('/') && path.find('/') != std::string::npos)
            next = folder_of(path).append("/").append(next);
        path = next;
    }
    throw Error(cannot_write(shown, std::strerror(ELOOP)));
}

// access(2) answers for the user, ACLs included, but root passes it
// whatever the bits say; a file that no one may write is read-only for root
// too. A read-only mount is told apart: --force cannot help there.
bool is_read_only(const std::string& path, const struct stat& st)
{
    if (access(path.c_str(), W_OK) != 0)
        return errno == EACCES || errno == EPERM;
    return geteuid() == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool on_read_only_mount(const std::string& path)
{
    return access(path.c_str(), W_OK) != 0 && errno == EROFS;
}

// Hidden beside the target, its last six letters to be varied until no
// file has the name: by mkstemp, or for linking the unnamed file under.
std::string temporary_pattern(const std::string& folder, const std::string& name)
{
    std::string pattern;
    pattern.append(folder).append("/.").append(name).append(".XXXXXX");
    return pattern;
}

std::string random_name(const std::string& pattern)
{
    static std::mt19937 generator(std::random_device{}());
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string name = pattern;
    for (std::size_t k = name.size() - 6; k < name.size(); ++k)
        name[k] = letters[pick(generator)];
    return name;
}

// The old file's owner and group where the user may give a file away (root),
// else its group alone where the user is in that group; else the file is
// the user's own, as any new file.
void keep_owner(int fd, const struct stat& old)
{
    if (old.st_uid == geteuid() && old.st_gid == getegid())
        return;
    if (fchown(fd, old.st_uid, old.st_gid) == 0)
        return;
    const int group_kept = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    static_cast<void>(group_kept);
}

}  // namespace

Replacement::Replacement(std::string destination, bool force)
    : shown_(std::move(destination)), target_(followed(shown_)), folder_(folder_of(target_))
{
    struct stat folder {};
    if (stat(folder_.c_str(), &folder) != 0)
        throw Error(cannot_write(shown_, errno == ENOENT ? "there is no folder " + folder_
                                                         : folder_ + ": " + std::strerror(errno)));
    if (!S_ISDIR(folder.st_mode))
        throw Error(cannot_write(shown_, folder_ + " is not a folder"));

    struct stat old {};
    const bool exists = stat(target_.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        throw Error(cannot_write(shown_, "it is a folder"));
    if (exists && !S_ISREG(old.st_mode))
        throw Error(cannot_write(shown_, "it is not a regular file (- writes to standard output)"));
    if (on_read_only_mount(exists ? target_ : folder_))
        throw Error(cannot_write(shown_, "it is on a read-only file system"));
    if (exists && !force && is_read_only(target_, old))
        throw Error(cannot_write(shown_, "it is read-only (--force replaces it)"));
    if (access(folder_.c_str(), W_OK | X_OK) != 0)
        throw Error(cannot_write(shown_, errno == EACCES ? "no permission to write in the folder " + folder_
                                                         : folder_ + ": " + std::strerror(errno)));

    // Other names of the same file see the new audio too: it is copied
    // into the file once whole, where a rename would leave them the old.
    write_through_ = exists && old.st_nlink > 1;
    watch_signals();
    create_temporary(folder_);
    mode_t mode = 0;
    if (exists) {
        keep_owner(fd_, old);
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // After the owner, whose change clears set-id bits.
    if (fchmod(fd_, mode) != 0) {
        const std::string why = std::strerror(errno);
        discard();
        throw Error(cannot_write(shown_, why));
    }
}

void Replacement::create_temporary(const std::string& folder)
{
    // Unnamed where the file system allows it (Linux's O_TMPFILE), so that
    // not even SIGKILL can leave it behind.
    fd_ = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
        unnamed_ = true;
        return;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        throw Error(cannot_write(shown_, std::strerror(errno)));
    std::string name = temporary_pattern(folder, name_of(target_));
    // No signal between the file's creation and its handler knowing it.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    fd_ = mkstemp(name.data());
    const int error = errno;
    if (fd_ >= 0) {
        named_ = name;
        unfinished.store(named_.c_str());
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (fd_ < 0)
        throw Error(cannot_write(shown_, std::strerror(error)));
}

Replacement::~Replacement()
{
    discard();
}

void Replacement::discard()
{
    unfinished.store(nullptr);
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    if (!named_.empty())
        unlink(named_.c_str());
    named_.clear();
}

void Replacement::write(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Error(cannot_write(shown_, std::strerror(errno)));
        done += static_cast<std::size_t>(n);
    }
}

void Replacement::commit()
{
    // On disk before it takes the old file's place, so that a crash soon
    // after leaves one or the other whole.
    if (fsync(fd_) != 0)
        throw Error(cannot_write(shown_, std::strerror(errno)));
    if (write_through_) {
        copy_into_target();
        discard();
        return;
    }
    if (unnamed_) {
        // A name of its own first: linkat cannot replace a file, rename can.
        const std::string pattern = temporary_pattern(folder_, name_of(target_));
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        for (int tries = 0;; ++tries) {
            named_ = random_name(pattern);
            unfinished.store(named_.c_str());
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, named_.c_str(), AT_SYMLINK_FOLLOW) == 0)
                break;
            const int error = errno;
            unfinished.store(nullptr);
            named_.clear();
            if (error != EEXIST || tries == 100)
                throw Error(cannot_write(shown_, std::strerror(error)));
        }
    }
    const int closed = close(fd_);
    fd_ = -1;
    if (closed != 0)
        throw Error(cannot_write(shown_, std::strerror(errno)));
    if (std::rename(named_.c_str(), target_.c_str()) != 0)
        throw Error(cannot_write(shown_, std::strerror(errno)));
    unfinished.store(nullptr);
    named_.clear();
}

// The new file's bytes over the old file's, in the old file itself: its
// links, owner and mode stay. The old audio lasts until the run has
// succeeded; a crash during the copy leaves it partly new.
void Replacement::copy_into_target()
{
    const int target = open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (target < 0)
        throw Error(cannot_write(shown_, std::strerror(errno)));
    off_t from = 0;
    struct stat st {};
    int error = fstat(fd_, &st) == 0 ? 0 : errno;
    while (error == 0 && from < st.st_size) {
        const ssize_t n = copy_file_range(fd_, &from, target, nullptr, static_cast<std::size_t>(st.st_size - from), 0);
        if (n < 0 && errno != EINTR)
            error = errno;
        else if (n == 0)
            error = EIO;
    }
    if (error == 0 && fsync(target) != 0)
        error = errno;
    if (close(target) != 0 && error == 0)
        error = errno;
    if (error != 0)
        throw Error(cannot_write(shown_, std::strerror(error)));
}

}  // namespace tool
