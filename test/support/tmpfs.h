// Test helpers for a real full disk: a tmpfs mounted in the calling process's
// own mount namespace (gone with the process), resized to fill it or give it
// room again, left no free inode, or made read-only, and the skip of the tests that need one
// where no tmpfs can be mounted. Call the mount in a child process.
#ifndef TAVRIN_TEST_SUPPORT_TMPFS_H
#define TAVRIN_TEST_SUPPORT_TMPFS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace test {

/** Mounts a tmpfs with `strOptions` ("size=64k,mode=0700", say) on strDir in
 *  a mount namespace of this process's own; false when that fails. */
inline bool MountPrivateTmpfs(const std::string& strDir, const std::string& strOptions)
{
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", strDir.c_str(), "tmpfs", 0, strOptions.c_str()) == 0;
}

/** The bytes in use on the file system of path; 0 when they cannot be read. */
inline uintmax_t UsedBytes(const std::string& path)
{
    struct statvfs st;
    if (::statvfs(path.c_str(), &st) != 0) return 0;
    return static_cast<uintmax_t>(st.f_blocks - st.f_bfree) * st.f_frsize;
}

/** Gives the tmpfs mounted on strDir a size of nBytes, no less than it holds
 *  (UsedBytes leaves no byte free); false when that fails. */
inline bool ResizeTmpfs(const std::string& strDir, uintmax_t nBytes)
{
    const std::string strOptions = "size=" + std::to_string(nBytes);
    return ::mount("tmpfs", strDir.c_str(), "tmpfs", MS_REMOUNT, strOptions.c_str()) == 0;
}

/** Leaves the tmpfs mounted on strDir no free inode, so that no new name
 *  (a file, a link, a folder) can be made on it whatever room is left;
 *  false when that fails. */
inline bool FillTmpfsInodes(const std::string& strDir)
{
    struct statvfs st;
    if (::statvfs(strDir.c_str(), &st) != 0 || st.f_files == st.f_ffree) return false;
    const std::string strOptions = "nr_inodes=" + std::to_string(st.f_files - st.f_ffree);
    return ::mount("tmpfs", strDir.c_str(), "tmpfs", MS_REMOUNT, strOptions.c_str()) == 0;
}

/** Makes the tmpfs mounted on strDir read-only; false when that fails. */
inline bool RemountTmpfsReadOnly(const std::string& strDir)
{
    return ::mount("tmpfs", strDir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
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
