// Test helpers for a real full disk: a tmpfs mounted in the calling process's
// own mount namespace (gone with the process), and the skip of the tests that
// need one where no tmpfs can be mounted. Call the mount in a child process.
#ifndef TAVRIN_TEST_SUPPORT_TMPFS_H
#define TAVRIN_TEST_SUPPORT_TMPFS_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace test {

/** Mounts a tmpfs with `strOptions` ("size=64k,mode=0700", say) on strDir in
 *  a mount namespace of this process's own; false when that fails. */
inline bool MountPrivateTmpfs(const std::string& strDir, const std::string& strOptions)
{
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", strDir.c_str(), "tmpfs", 0, strOptions.c_str()) == 0;
}

} // namespace test

/** Only root may mount: elsewhere the test skips, except in CI (which runs as
 *  root), where a test that cannot mount fails rather than skip unseen. */
#define TAVRIN_SKIP_UNLESS_ROOT()                                                     \
    do {                                                                              \
        if (::geteuid() != 0) {                                                       \
            if (std::getenv("CI")) FAIL() << "mounting a tmpfs needs root, and CI is"; \
            GTEST_SKIP() << "mounting a tmpfs needs root";                            \
        }                                                                             \
    } while (0)

#endif
