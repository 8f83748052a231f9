// Runs the test process out of descriptors while a server of it listens on
// a loopback port: the soft limit of open descriptors drops to a few above
// those open, and connections to the port take up the rest, waiting in its
// listen backlog, so that the server's next accept fails with EMFILE. The
// destructor closes them and puts the limit back. Also the CPU time the
// process has used, to show that a server does not spin meanwhile.
#ifndef TAVRIN_TEST_SUPPORT_DESCRIPTOR_LIMIT_H
#define TAVRIN_TEST_SUPPORT_DESCRIPTOR_LIMIT_H

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace test {

/** User plus system CPU seconds of the whole process so far. */
inline double ProcessCpuSeconds()
{
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class DescriptorsExhausted
{
public:
    explicit DescriptorsExhausted(unsigned short port)
    {
        ::getrlimit(RLIMIT_NOFILE, &saved);
        struct rlimit low = saved;
        low.rlim_cur = OpenDescriptors() + 16;
        ::setrlimit(RLIMIT_NOFILE, &low);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        while (true) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) break;
            vFds.push_back(fd);
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        }
        fExhausted = errno == EMFILE;
    }
    ~DescriptorsExhausted()
    {
        for (int fd : vFds) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved);
    }
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

    /** Whether the filling ended on the descriptor limit. */
    bool fExhausted = false;

private:
    struct rlimit saved;
    std::vector<int> vFds;

    static rlim_t OpenDescriptors()
    {
        rlim_t n = 0;
        if (DIR* dir = ::opendir("/proc/self/fd")) {
            while (::readdir(dir)) ++n;
            ::closedir(dir);
        }
        return n;
    }
};

} // namespace test

#endif
