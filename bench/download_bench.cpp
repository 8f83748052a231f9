// Node-to-node download of the long chain (TAVRIN_CHAIN_FIXTURE, its "full"
// folder, 305,530 blocks): test host A serves a copy of it on loopback
// ("-whitelist": A is in initial download), test host B starts on an empty
// regtest directory with "-addnode" to A and takes every block; B's validator
// is a thread of this program that answers every "validatereqs" with "True".
// Timed from B's exec to B's tip at the last height (its block count polled
// over RPC with its cookie every 50 ms). The floor is the replay floor of the long-chain
// benchmark on the blocks A serves: one sequential pass over the blk files
// that decodes and hashes every record. Both hosts are stopped and their
// copies removed after each iteration. A second baseline, "messages", is the
// download's message sequence alone over loopback (no node, no validation):
// how far the network path's prescribed exchanges go towards the node's time.
// Benchmark thread only (the validator and the baseline's ends are threads
// of their own).
#include "base/streams.h"
#include "base/utilstrencodings.h"
#include "base/version.h"
#include "net/certificates.h"
#include "net/protocol.h"
#include "types/block.h"
#include "types/chainparams.h"
#include "types/chainparamsbase.h"
#include "types/crypto/common.h"
#include "types/hash.h"

#include "tools/copytree.h"

#include "blkfiles.h"
#include "httpclient.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = boost::filesystem;

const int CHAIN_HEIGHT = 305530;
/** An iteration that has not reached the last block by then is an error. */
const int DOWNLOAD_TIMEOUT_SECONDS = 3600;
/** The largest message the benchmark's threads read: B's requests to the
 *  validator are a few strings, regtest blocks far below it. */
const uint32_t MAX_MESSAGE = 1 << 20;

/** The fixture's "full" regtest folder, or an empty path. */
fs::path FullChain()
{
    const char* fixture = std::getenv("TAVRIN_CHAIN_FIXTURE");
    if (fixture == nullptr || *fixture == '\0') return {};
    const fs::path dir = fs::path(fixture) / "full" / "regtest";
    return fs::is_directory(dir / "blocks") ? dir : fs::path();
}

bool WriteAll(int fd, const unsigned char* buf, size_t n)
{
    while (n > 0) {
        const ssize_t sent = write(fd, buf, n);
        if (sent <= 0) return false;
        buf += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

/** One framed regtest message. */
bool SendMessage(int fd, const char* pszCommand, const std::vector<unsigned char>& payload)
{
    std::vector<unsigned char> msg(CMessageHeader::HEADER_SIZE, 0);
    std::memcpy(msg.data(), Params(CBaseChainParams::REGTEST).MessageStart(), CMessageHeader::MESSAGE_START_SIZE);
    std::memcpy(msg.data() + CMessageHeader::MESSAGE_START_SIZE, pszCommand,
                std::min<size_t>(std::strlen(pszCommand), CMessageHeader::COMMAND_SIZE));
    WriteLE32(msg.data() + CMessageHeader::MESSAGE_SIZE_OFFSET, static_cast<uint32_t>(payload.size()));
    const uint256 hash = Hash(payload.begin(), payload.end());
    std::memcpy(msg.data() + CMessageHeader::CHECKSUM_OFFSET, hash.begin(), CMessageHeader::CHECKSUM_SIZE);
    msg.insert(msg.end(), payload.begin(), payload.end());
    return WriteAll(fd, msg.data(), msg.size());
}

/** Frames the messages of one connection out of large reads, so that the
 *  validator costs B's requests a read per burst rather than two per message.
 *  The bound applies to every message, blocks included. */
class MessageReader
{
public:
    explicit MessageReader(int fdIn) : fd(fdIn) {}

    /** The next message; false when the connection ended, sent a size over
     *  the bound or a wrong checksum, or fStop was set while waiting. */
    bool Next(const std::atomic<bool>& fStop, std::string& strCommand, std::vector<unsigned char>& payload)
    {
        while (!Complete()) {
            if (fStop) return false;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            if (!Fill()) return false;
        }
        return Take(strCommand, payload);
    }

    /** Whether the buffer holds a whole message (or a size over the bound, which Take refuses). */
    bool Complete() const
    {
        const size_t nHave = vBuffer.size() - nBegin;
        if (nHave < CMessageHeader::HEADER_SIZE) return false;
        const uint32_t nSize = ReadLE32(vBuffer.data() + nBegin + CMessageHeader::MESSAGE_SIZE_OFFSET);
        return nSize > MAX_MESSAGE || nHave >= CMessageHeader::HEADER_SIZE + nSize;
    }

    /** One read of what the socket holds, waiting for it; false when the connection ended. */
    bool Fill()
    {
        if (nBegin > 0) {
            vBuffer.erase(vBuffer.begin(), vBuffer.begin() + nBegin);
            nBegin = 0;
        }
        const size_t nHave = vBuffer.size();
        vBuffer.resize(nHave + READ_SIZE);
        const ssize_t nRead = read(fd, vBuffer.data() + nHave, READ_SIZE);
        vBuffer.resize(nHave + static_cast<size_t>(std::max<ssize_t>(nRead, 0)));
        return nRead > 0;
    }

    /** Takes the whole message at the front (Complete() must hold); false on
     *  a size over the bound or a wrong checksum. */
    bool Take(std::string& strCommand, std::vector<unsigned char>& payload)
    {
        const unsigned char* header = vBuffer.data() + nBegin;
        const char* pchCommand = reinterpret_cast<const char*>(header + CMessageHeader::MESSAGE_START_SIZE);
        strCommand.assign(pchCommand, strnlen(pchCommand, CMessageHeader::COMMAND_SIZE));
        const uint32_t nSize = ReadLE32(header + CMessageHeader::MESSAGE_SIZE_OFFSET);
        if (nSize > MAX_MESSAGE) return false;
        payload.assign(header + CMessageHeader::HEADER_SIZE, header + CMessageHeader::HEADER_SIZE + nSize);
        nBegin += CMessageHeader::HEADER_SIZE + nSize;
        const uint256 hash = Hash(payload.begin(), payload.end());
        return std::memcmp(hash.begin(), header + CMessageHeader::CHECKSUM_OFFSET, CMessageHeader::CHECKSUM_SIZE) == 0;
    }

private:
    static const size_t READ_SIZE = 1 << 16;
    const int fd;
    std::vector<unsigned char> vBuffer;
    size_t nBegin = 0;
};

/** The validator's "version": no services (B must not take it for a peer
 *  to sync headers from), nothing listening. */
std::vector<unsigned char> VersionPayload()
{
    CDataStream s(STREAM_NETWORK, PROTOCOL_VERSION);
    const uint64_t nServices = 0;
    s << PROTOCOL_VERSION << nServices << static_cast<int64_t>(std::time(nullptr));
    for (int i = 0; i < 2; i++) {
        // Services, an unspecified IPv6 address, port 0.
        s << nServices;
        for (int j = 0; j < 16 + 2; j++) s << static_cast<unsigned char>(0);
    }
    s << static_cast<uint64_t>(0x5eed) << std::string("/download-bench:0.1/") << static_cast<int32_t>(0) << true;
    return std::vector<unsigned char>(s.begin(), s.end());
}

/** The validator: takes B's connections on a loopback port, one at a time,
 *  and approves every request until stopped. */
class Validator
{
public:
    Validator()
    {
        fdListen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa = bench::LoopbackAddr(0);
        socklen_t len = sizeof(sa);
        if (fdListen < 0 || bind(fdListen, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
            listen(fdListen, 4) != 0 || getsockname(fdListen, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            throw std::runtime_error("the validator cannot listen on loopback");
        }
        nPort = ntohs(sa.sin_port);
        thread = std::thread([this] { Run(); });
    }

    ~Validator()
    {
        fStop = true;
        thread.join();
        close(fdListen);
    }

    unsigned short Port() const { return nPort; }
    int Approved() const { return nApproved; }

private:
    int fdListen = -1;
    unsigned short nPort = 0;
    std::atomic<bool> fStop{false};
    std::atomic<int> nApproved{0};
    std::thread thread;

    /** Waits up to 100 ms for fd to be readable. */
    static bool Readable(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 100) > 0;
    }

    void Run()
    {
        while (!fStop) {
            if (!Readable(fdListen)) continue;
            const int fd = accept(fdListen, nullptr, nullptr);
            if (fd < 0) continue;
            Serve(fd);
            close(fd);
        }
    }

    void Serve(int fd)
    {
        MessageReader reader(fd);
        std::string strCommand;
        std::vector<unsigned char> payload;
        while (reader.Next(fStop, strCommand, payload)) {
            bool fSent = true;
            if (strCommand == NetMsgType::VERSION) {
                fSent = SendMessage(fd, NetMsgType::VERSION, VersionPayload()) &&
                        SendMessage(fd, NetMsgType::VERACK, {});
            } else if (strCommand == NetMsgType::PING && payload.size() >= 8) {
                fSent = SendMessage(fd, NetMsgType::PONG, std::vector<unsigned char>(payload.begin(), payload.begin() + 8));
            } else if (strCommand == NetMsgType::VALIDATE_REQUEST) {
                CRequestValidate request;
                try {
                    CDataStream s(payload.begin(), payload.end(), STREAM_NETWORK, PROTOCOL_VERSION);
                    s >> request;
                } catch (const std::ios_base::failure&) {
                    return;
                }
                CResponseValidate response;
                response.strRequestId = request.strRequestId;
                response.strBlockHash = request.strBlockHash;
                response.strNodeId = "0";
                response.strAnswer = "True";
                CDataStream s(STREAM_NETWORK, PROTOCOL_VERSION);
                s << response;
                fSent = SendMessage(fd, NetMsgType::VALIDATE_RESPONSE, std::vector<unsigned char>(s.begin(), s.end()));
                nApproved++;
            }
            if (!fSent) return;
        }
    }
};

/** A test host run as a child, stdin and stdout on pipes. */
class Host
{
public:
    explicit Host(const std::vector<std::string>& args)
    {
        int out[2];
        int in[2];
        if (pipe(out) != 0 || pipe(in) != 0) throw std::runtime_error("pipe failed");
        pid = fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(in[0], STDIN_FILENO);
            close(out[0]);
            close(out[1]);
            close(in[0]);
            close(in[1]);
            std::vector<char*> argv{const_cast<char*>(TAVRIN_TESTNODE)};
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(TAVRIN_TESTNODE, argv.data());
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        fdOut = out[0];
        fdIn = in[1];
    }

    /** The next line of its standard output ("" at its end). */
    std::string Line()
    {
        std::string line;
        char c;
        while (read(fdOut, &c, 1) == 1 && c != '\n') line.push_back(c);
        return line;
    }

    /** Asks it to stop and waits; whether it exited 0. */
    bool Stop()
    {
        if (pid <= 0) return true;
        const ssize_t nWritten = write(fdIn, "stop\n", 5);
        close(fdIn);
        char c;
        while (read(fdOut, &c, 1) == 1) {
        }
        close(fdOut);
        int nStatus = 0;
        waitpid(pid, &nStatus, 0);
        pid = -1;
        return nWritten == 5 && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    }

    ~Host() { Stop(); }

private:
    pid_t pid = -1;
    int fdOut = -1;
    int fdIn = -1;
};

/** B's block count over RPC with its cookie; -1 while it cannot answer. */
int BlockCount(unsigned short nRpcPort, const fs::path& cookie)
{
    std::string strAuth;
    {
        std::ifstream file(cookie.string());
        if (!std::getline(file, strAuth) || strAuth.empty()) return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = bench::LoopbackAddr(nRpcPort);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    const std::string strBody = "{\"method\":\"getblockcount\",\"params\":[],\"id\":1}";
    const std::string strRequest = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Basic " +
                                   EncodeBase64(strAuth) + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                   std::to_string(strBody.size()) + "\r\n\r\n" + strBody;
    std::string strReply;
    if (WriteAll(fd, reinterpret_cast<const unsigned char*>(strRequest.data()), strRequest.size())) {
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;) strReply.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    const size_t pos = strReply.find("\"result\":");
    if (strReply.compare(0, 12, "HTTP/1.1 200") != 0 || pos == std::string::npos) return -1;
    return std::atoi(strReply.c_str() + pos + 9);
}

/** A private folder removed when it goes. */
struct TempDir {
    fs::path path;
    TempDir()
    {
        char dirTemplate[] = "/tmp/tavrin-bench-download-XXXXXX";
        if (!mkdtemp(dirTemplate)) throw std::runtime_error("mkdtemp failed");
        path = dirTemplate;
    }
    ~TempDir()
    {
        boost::system::error_code ec;
        fs::remove_all(path, ec);
    }
};

/** One download; its seconds, or a negative number when B did not reach the
 *  last block. nApproved: the validator's approvals. */
double TimeDownload(const fs::path& full, int& nApproved)
{
    TempDir dirA;
    TempDir dirB;
    test::CopyPrivateTree(full / "blocks", dirA.path / "regtest" / "blocks");
    test::CopyPrivateTree(full / "chainstate", dirA.path / "regtest" / "chainstate");

    Validator validator;
    const unsigned short nPortA = bench::FreePort();
    const std::vector<std::string> common{"-regtest", "-disablewallet", "-listenonion=0", "-dnsseed=0",
                                          "-upnp=0", "-discover=0"};
    std::vector<std::string> argsA{"-datadir=" + dirA.path.string(), "-listen=1",
                                   "-bind=127.0.0.1:" + std::to_string(nPortA), "-whitelist=127.0.0.1",
                                   "-connvalidate=127.0.0.1:" + std::to_string(bench::FreePort())};
    argsA.insert(argsA.end(), common.begin(), common.end());
    Host a(argsA);
    if (a.Line() != "init ok") return -1;

    const unsigned short nRpcPort = bench::FreePort();
    std::vector<std::string> argsB{"-datadir=" + dirB.path.string(), "-listen=0",
                                   "-addnode=127.0.0.1:" + std::to_string(nPortA),
                                   "-connvalidate=127.0.0.1:" + std::to_string(validator.Port()), "-server",
                                   "-rpcport=" + std::to_string(nRpcPort)};
    argsB.insert(argsB.end(), common.begin(), common.end());
    const auto start = std::chrono::steady_clock::now();
    Host b(argsB);
    double dSeconds = -1;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(DOWNLOAD_TIMEOUT_SECONDS)) {
        if (BlockCount(nRpcPort, dirB.path / "regtest" / ".cookie") >= CHAIN_HEIGHT) {
            dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    nApproved = validator.Approved();
    const bool fStoppedB = b.Stop();
    const bool fStoppedA = a.Stop();
    return fStoppedA && fStoppedB ? dSeconds : -1;
}

/** The records of A's blk files: each one's bytes, the genesis block first
 *  (genchain writes the chain in height order). */
struct StoredBlocks {
    std::vector<unsigned char> vData;
    /** Offset and size of each record in vData. */
    std::vector<std::pair<size_t, size_t>> vRecords;
};

StoredBlocks ReadStoredBlocks(const fs::path& blocks)
{
    std::vector<fs::path> vFiles;
    for (fs::directory_iterator it(blocks); it != fs::directory_iterator(); ++it) {
        if (it->path().filename().string().rfind("blk", 0) == 0) vFiles.push_back(it->path());
    }
    std::sort(vFiles.begin(), vFiles.end());
    const unsigned char* magic = Params(CBaseChainParams::REGTEST).MessageStart();
    StoredBlocks stored;
    for (const fs::path& file : vFiles) {
        const std::vector<unsigned char> data = bench::ReadAll(file);
        size_t pos = 0;
        while (pos + 8 <= data.size() && std::memcmp(data.data() + pos, magic, 4) == 0) {
            const size_t nSize = std::min<size_t>(ReadLE32(data.data() + pos + 4), data.size() - pos - 8);
            stored.vRecords.emplace_back(stored.vData.size(), nSize);
            stored.vData.insert(stored.vData.end(), data.begin() + pos + 8, data.begin() + pos + 8 + nSize);
            pos += 8 + nSize;
        }
    }
    return stored;
}

/** A connected pair of loopback TCP sockets with TCP_NODELAY, as the hosts use. */
void LoopbackPair(int& fdOne, int& fdTwo)
{
    const int fdListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = bench::LoopbackAddr(0);
    socklen_t len = sizeof(sa);
    fdOne = socket(AF_INET, SOCK_STREAM, 0);
    if (fdListen < 0 || fdOne < 0 || bind(fdListen, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
        listen(fdListen, 1) != 0 || getsockname(fdListen, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
        connect(fdOne, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        throw std::runtime_error("no loopback connection");
    }
    fdTwo = accept(fdListen, nullptr, nullptr);
    close(fdListen);
    if (fdTwo < 0) throw std::runtime_error("no loopback connection");
    const int nOne = 1;
    setsockopt(fdOne, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));
    setsockopt(fdTwo, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));
}

std::vector<unsigned char> Serialized(const CRequestValidate& request)
{
    CDataStream s(STREAM_NETWORK, PROTOCOL_VERSION);
    s << request;
    return std::vector<unsigned char>(s.begin(), s.end());
}

/** The message sequence of the download alone, one thread per end and
 *  blocking sockets: B keeps 16 one-entry "getdata" in flight to A, A answers
 *  each with the next stored record (heights 1 to the last); for a block of a later layout B sends a
 *  "validatereqs" and an "inv" to the validator and frees the slot at its
 *  "validateresp", for a first-layout block at its arrival. Every message
 *  carries its checksum, which the receiver checks. Its seconds. */
double TimeMessages(const StoredBlocks& stored)
{
    int fdBA, fdAB, fdBV, fdVB;
    LoopbackPair(fdBA, fdAB);
    LoopbackPair(fdBV, fdVB);
    std::atomic<bool> fStop{false};
    std::thread a([&] {
        MessageReader reader(fdAB);
        std::string strCommand;
        std::vector<unsigned char> payload;
        for (int nNext = 1; nNext <= CHAIN_HEIGHT && reader.Next(fStop, strCommand, payload);) {
            if (strCommand != NetMsgType::GETDATA) continue;
            const auto& record = stored.vRecords[nNext++];
            const auto begin = stored.vData.begin() + record.first;
            if (!SendMessage(fdAB, NetMsgType::BLOCK, std::vector<unsigned char>(begin, begin + record.second))) break;
        }
    });
    std::thread v([&] {
        MessageReader reader(fdVB);
        std::string strCommand;
        std::vector<unsigned char> payload;
        CResponseValidate response;
        response.strRequestId = "_sync_1_1";
        response.strBlockHash = std::string(64, 'a');
        response.strNodeId = "0";
        response.strAnswer = "True";
        CDataStream s(STREAM_NETWORK, PROTOCOL_VERSION);
        s << response;
        const std::vector<unsigned char> vResponse(s.begin(), s.end());
        while (reader.Next(fStop, strCommand, payload)) {
            if (strCommand == NetMsgType::VALIDATE_REQUEST && !SendMessage(fdVB, NetMsgType::VALIDATE_RESPONSE, vResponse)) break;
        }
    });

    CDataStream getdata(STREAM_NETWORK, PROTOCOL_VERSION);
    getdata << std::vector<CInv>{CInv(INV_BLOCK, uint256())};
    const std::vector<unsigned char> vGetData(getdata.begin(), getdata.end());
    const std::vector<unsigned char> vRequest =
        Serialized(CRequestValidate("_sync_1_1", std::string(64, 'a'), "regtest-certificate", "", ""));
    CDataStream inv(STREAM_NETWORK, PROTOCOL_VERSION);
    inv << std::vector<CInv>{CInv(INV_BLOCK, uint256())};
    const std::vector<unsigned char> vInv(inv.begin(), inv.end());

    const int nBlocks = CHAIN_HEIGHT;
    int nRequested = 0;
    int nReceived = 0;
    int nDone = 0;
    bool fOk = true;
    const auto Request = [&] {
        if (nRequested < nBlocks) fOk &= SendMessage(fdBA, NetMsgType::GETDATA, vGetData);
        nRequested++;
    };
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 16; i++) Request();
    MessageReader readerA(fdBA);
    MessageReader readerV(fdBV);
    std::string strCommand;
    std::vector<unsigned char> payload;
    while (fOk && nDone < nBlocks) {
        pollfd p[2] = {{fdBA, POLLIN, 0}, {fdBV, POLLIN, 0}};
        if (!readerA.Complete() && !readerV.Complete() && poll(p, 2, 1000) <= 0) break;
        if (p[0].revents) fOk &= readerA.Fill();
        if (p[1].revents) fOk &= readerV.Fill();
        while (fOk && readerA.Complete()) {
            fOk &= readerA.Take(strCommand, payload) && strCommand == NetMsgType::BLOCK;
            if (GetBlockLayout(++nReceived) == BlockLayout::BLOCK) {
                nDone++;
                Request();
            } else {
                fOk &= SendMessage(fdBV, NetMsgType::VALIDATE_REQUEST, vRequest) &&
                       SendMessage(fdBV, NetMsgType::INV, vInv);
            }
        }
        while (fOk && readerV.Complete()) {
            fOk &= readerV.Take(strCommand, payload) && strCommand == NetMsgType::VALIDATE_RESPONSE;
            nDone++;
            Request();
        }
    }
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fStop = true;
    shutdown(fdBA, SHUT_RDWR);
    shutdown(fdBV, SHUT_RDWR);
    a.join();
    v.join();
    for (const int fd : {fdBA, fdAB, fdBV, fdVB}) close(fd);
    return fOk && nDone == nBlocks ? dSeconds : -1;
}

void DownloadOurs(benchmark::State& state)
{
    const fs::path full = FullChain();
    if (full.empty()) {
        state.SkipWithError("TAVRIN_CHAIN_FIXTURE names no long-chain fixture");
        return;
    }
    int nApproved = 0;
    for (auto _ : state) {
        const double dSeconds = TimeDownload(full, nApproved);
        if (dSeconds < 0) {
            state.SkipWithError("B did not reach the last block, or a host did not stop cleanly");
            return;
        }
        state.SetIterationTime(dSeconds);
    }
    state.counters["blocks"] = CHAIN_HEIGHT;
    state.counters["blocks/s"] = benchmark::Counter(CHAIN_HEIGHT, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["approved"] = nApproved;
}

void DownloadFloor(benchmark::State& state)
{
    const fs::path full = FullChain();
    if (full.empty()) {
        state.SkipWithError("TAVRIN_CHAIN_FIXTURE names no long-chain fixture");
        return;
    }
    bench::BlkFilesPass pass(full / "blocks");
    for (auto _ : state) {
        pass.Run();
        if (pass.nRecords < CHAIN_HEIGHT + 1) {
            state.SkipWithError("the blk files do not hold the whole chain");
            return;
        }
    }
    state.counters["blocks"] = static_cast<double>(pass.nRecords);
    state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(pass.nRecords), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = static_cast<double>(pass.nBytes) / 1e6;
}

void DownloadMessages(benchmark::State& state)
{
    const fs::path full = FullChain();
    if (full.empty()) {
        state.SkipWithError("TAVRIN_CHAIN_FIXTURE names no long-chain fixture");
        return;
    }
    SelectParams(CBaseChainParams::REGTEST);
    const StoredBlocks stored = ReadStoredBlocks(full / "blocks");
    if (static_cast<int>(stored.vRecords.size()) < CHAIN_HEIGHT + 1) {
        state.SkipWithError("the blk files do not hold the whole chain");
        return;
    }
    for (auto _ : state) {
        const double dSeconds = TimeMessages(stored);
        if (dSeconds < 0) {
            state.SkipWithError("the message exchange broke off");
            return;
        }
        state.SetIterationTime(dSeconds);
    }
    state.counters["blocks"] = CHAIN_HEIGHT;
    state.counters["blocks/s"] = benchmark::Counter(CHAIN_HEIGHT, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK(DownloadOurs)->Name("Download/ours")->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(DownloadFloor)->Name("Download/floor")->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(DownloadMessages)->Name("Download/messages")->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
