// A test helper that makes this process's file writes fail past a size, as a
// full disk would, for as long as the object lives.
#ifndef TAVRIN_TEST_SUPPORT_FILE_LIMIT_H
#define TAVRIN_TEST_SUPPORT_FILE_LIMIT_H

#include <csignal>
#include <sys/resource.h>

namespace test {

/** Limits the size of files this process writes to `nBytes`; a write past it
 *  fails (EFBIG) instead of raising SIGXFSZ. */
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit(rlim_t nBytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = saved;
        limit.rlim_cur = nBytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    struct rlimit saved;
    void (*oldHandler)(int);
};

} // namespace test

#endif
