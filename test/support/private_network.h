// A network of the tests' own: the unit-test programs and the GUI's test
// programs enter it first thing in main, before any thread starts. Where the
// machine allows it, only loopback is up there, and no other program on the
// machine meets their listeners, connections or ports.
#ifndef TAVRIN_TEST_SUPPORT_PRIVATE_NETWORK_H
#define TAVRIN_TEST_SUPPORT_PRIVATE_NETWORK_H

#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace test {

/** Set in the environment of a process that is in a network of the tests'
 *  own (the functional tests' harness sets it too): its children stay there. */
inline const char* const PRIVATE_NETWORK_MARK = "TAVRIN_TEST_PRIVATE_NETWORK";

// The steps of EnterPrivateNetwork.
namespace privatenet {

/** Brings the loopback interface of this process's network up; false, with
 *  errno, when that fails. */
inline bool LoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof(ifr));
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool fUp = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    if (fUp) {
        ifr.ifr_flags |= IFF_UP;
        fUp = ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    }
    const int nError = errno;
    ::close(fd);
    errno = nError;
    return fUp;
}

/** Writes `text` to the file at `path`; false, with errno, when that fails. */
inline bool WriteFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool fWritten = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int nError = errno;
    ::close(fd);
    errno = nError;
    return fWritten;
}

/** For a normal user: a user namespace of the process's own, in which it
 *  keeps its user and group ids, with a network namespace in it. False,
 *  with errno, where the machine allows no user namespace (nothing changed
 *  then); exits when the namespace was made but its ids could not be mapped. */
inline bool EnterOwnUserNamespace()
{
    const unsigned int nUid = ::geteuid();
    const unsigned int nGid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    if (!WriteFile("/proc/self/uid_map", std::to_string(nUid) + " " + std::to_string(nUid) + " 1") ||
        !WriteFile("/proc/self/setgroups", "deny") ||
        !WriteFile("/proc/self/gid_map", std::to_string(nGid) + " " + std::to_string(nGid) + " 1")) {
        std::fprintf(stderr, "the ids of the user namespace could not be mapped: %s\n", std::strerror(errno));
        std::exit(1);
    }
    return true;
}

/** Drops every capability the process holds in its user namespace: it
 *  then has a normal user's rights there, as it had outside (a file its
 *  mode forbids writing stays so). */
inline void DropCapabilities()
{
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2];
    std::memset(data, 0, sizeof(data));
    if (::syscall(SYS_capset, &header, data) != 0) {
        std::fprintf(stderr, "the capabilities of the user namespace could not be dropped: %s\n", std::strerror(errno));
        std::exit(1);
    }
}

} // namespace privatenet

/** Moves the process into a network namespace of its own, where only
 *  loopback is up: a test's listeners then meet no other program's
 *  connections, and its connections no other program's listeners, however
 *  many run beside it. Called first in main, before any thread starts (the
 *  namespace is the calling thread's and those it starts later, and a user
 *  namespace is made by a process of one thread only). Root (also a user
 *  namespace's) makes it at once; a normal user within a user namespace of
 *  its own, where the machine allows one, then drops the capabilities that
 *  namespace gave it. Where neither is allowed, says so on standard error,
 *  and the tests share the machine's network. */
inline void EnterPrivateNetwork()
{
    if (std::getenv(PRIVATE_NETWORK_MARK)) return;
    bool fOwnUsers = false;
    if (::unshare(CLONE_NEWNET) != 0) {
        const int nError = errno;
        if (::geteuid() == 0 || !privatenet::EnterOwnUserNamespace()) {
            std::fprintf(stderr, "no private network here (%s): the tests share the machine's loopback\n",
                         std::strerror(nError));
            return;
        }
        fOwnUsers = true;
    }
    if (!privatenet::LoopbackUp()) {
        std::fprintf(stderr, "the loopback of the private network could not be brought up: %s\n", std::strerror(errno));
        std::exit(1);
    }
    if (fOwnUsers) privatenet::DropCapabilities();
    ::setenv(PRIVATE_NETWORK_MARK, "1", 1);
}

} // namespace test

#endif
