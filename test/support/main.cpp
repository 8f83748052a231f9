// The main of every unit-test program: its tests run in a network of their
// own where the machine lets them, then GoogleTest runs them.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/** Set in the environment of a process that is in a network of the tests'
 *  own (the functional tests' harness sets it too): its children stay there. */
const char* const PRIVATE_NETWORK_MARK = "TAVRIN_TEST_PRIVATE_NETWORK";

/** Brings the loopback interface of this process's network up; false, with
 *  errno, when that fails. */
bool LoopbackUp()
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

/** Moves the process into a network namespace of its own, where only
 *  loopback is up: a test's listeners then meet no other program's
 *  connections, and its connections no other program's listeners, however
 *  many run beside it. Called first in main, before any thread starts (the
 *  namespace is the calling thread's and those it starts later). Needs the
 *  right to make one (root, also a user namespace's); where it is refused,
 *  says so on standard error and the tests share the machine's network. */
void EnterPrivateNetwork()
{
    if (std::getenv(PRIVATE_NETWORK_MARK)) return;
    if (::unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "no private network here (%s): the tests share the machine's loopback\n",
                     std::strerror(errno));
        return;
    }
    if (!LoopbackUp()) {
        std::fprintf(stderr, "the loopback of the private network could not be brought up: %s\n", std::strerror(errno));
        std::exit(1);
    }
    ::setenv(PRIVATE_NETWORK_MARK, "1", 1);
}

} // namespace

int main(int argc, char** argv)
{
    EnterPrivateNetwork();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
