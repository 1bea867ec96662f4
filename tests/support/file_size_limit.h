#pragma once

#include <csignal>
#include <sys/resource.h>

namespace vantoro::testing {

// While it lives, no file of this process may grow past `bytes`: a write beyond it fails
// (EFBIG) as a write to a full disk fails, and SIGXFSZ is ignored meanwhile.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes = 0) {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        handler_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = before_;
        limited.rlim_cur = bytes;
        active_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool active() const { return active_; }

private:
    struct rlimit before_ {};
    void (*handler_)(int) = nullptr;
    bool active_ = false;
};

}  // namespace vantoro::testing
