#pragma once
// Makes writes fail the way a full disk does, for any user and on any file system: while a
// file_size_limit lives, a write that would take a file past `bytes` fails with EFBIG ("File
// too large") instead of the process receiving SIGXFSZ.
#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>

namespace bv::test {

class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes) {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_), 0);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = saved_;
        lower.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lower), 0);
    }
    ~file_size_limit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

} // namespace bv::test
