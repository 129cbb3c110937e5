// A file written beside its destination and put in its place only once it is
// whole, so that a failed or killed run leaves the destination as it was and
// nothing else behind.
#pragma once

#include <string>

namespace tool {

class Replacement {
public:
    // Checks the destination before anything is written: a symbolic link is
    // followed to the file it names; a folder, a missing folder, a folder
    // without write permission, or a read-only file (unless `force`) fails
    // at once with one line naming it. The new file keeps an old file's mode,
    // and its owner where that is permitted. An old file with other hard
    // links is written through instead, once the new one is whole, so that
    // every name has the new sound.
    explicit Replacement(std::string destination, bool force = false);
    ~Replacement();  // discards the new file unless committed
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    int fd() const { return fd_; }
    void write(const std::string& bytes);
    void commit();

private:
    void create_temporary(const std::string& folder);
    void copy_into_target();
    void discard();

    std::string shown_;   // the destination as given, for messages
    std::string target_;  // the file replaced: the destination or where its links lead
    std::string folder_;  // the target's folder
    std::string named_;   // the temporary's name, while it has one
    int fd_ = -1;
    bool unnamed_ = false;  // the temporary has no name until commit
    bool write_through_ = false;  // the target has other names, which keep it
};

}  // namespace tool
