// A file written beside its destination and renamed over it only once it is
// whole, so that a failed run leaves the destination as it was and no
// partial file behind.
#pragma once

#include <string>

namespace tool {

class Replacement {
public:
    // Creates the temporary file in the destination's folder, with a name no
    // other process can take first.
    explicit Replacement(std::string destination);
    ~Replacement();  // removes the temporary file unless committed
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    int fd() const { return fd_; }
    void write(const std::string& bytes);
    void commit();

private:
    std::string destination_;
    std::string temporary_;
    int fd_ = -1;
};

}  // namespace tool
