// The waits for a new tip, a given block or a given height. They watch the
// command table's record of the latest tip, which RPCNotifyBlockChange keeps,
// and hold only its mutex, released while they sleep. Each wait holds one
// HTTP worker for its whole length.
#include "rpc/blockchain.h"
#include "rpc/chaincommands.h"

#include "rpc/server.h"

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

// Shared by the help texts of the three commands. They begin with a std::string so that this
// pointer can be joined to them with +.
const char* const WAIT_WORKER_NOTE =
    "\nEach waiting call occupies one of the RPC server's worker threads (\"-rpcthreads\", 4 by default)\n"
    "until it returns.\n";

/** Waits until `done` holds for latestblock, the time-out in milliseconds
 *  passes (0: none; negative: one short wait) or the server stops; the
 *  latest block then. */
UniValue WaitFor(int nTimeout, const std::function<bool(const CUpdatedBlock&)>& done)
{
    // Filled under the mutex and turned into JSON after its release, so building the reply does
    // not delay the thread that announces new blocks.
    CUpdatedBlock block;
    {
        std::unique_lock<std::mutex> lock(cs_blockchange);
        // Evaluated with cs_blockchange held, once before sleeping and again after each wake-up. A
        // condition already met thus returns at once. `done` must not lock that mutex itself,
        // which would deadlock. The test for a stopping server matters most for waits without a
        // time-out, which nothing but a notification can wake.
        const auto ready = [&] { return done(latestblock) || !IsRPCRunning(); };
        if (nTimeout) {
            // Fixed once before the wait, so wake-ups that do not meet the condition do not extend
            // it: with 1000, the limit stays one second from here. A negative value puts the limit
            // in the past.
            const auto deadline = std::chrono::system_clock::now() + std::chrono::milliseconds(nTimeout);
            // The result is not used: a time-out and a met condition give the same form of reply,
            // and the client tells them apart by the hash or height.
            cond_blockchange.wait_until(lock, deadline, ready);
        } else {
            cond_blockchange.wait(lock, ready);
        }
        // The wait returns with the mutex held again, so hash and height are copied as a matching
        // pair.
        block = latestblock;
    }
    UniValue ret(UniValue::VOBJ);
    ret.__pushKV("hash", block.hash.GetHex());
    ret.__pushKV("height", block.height);
    return ret;
}

int TimeoutParam(const JSONRPCRequest& request, size_t nPos)
{
    // nPos counts from 0. A missing argument gives 0, which WaitFor takes as no time limit; a
    // value that is not a number raises an error before any waiting begins.
    return request.params.size() > nPos ? request.params[nPos].get_int() : 0;
}

} // namespace

UniValue waitfornewblock(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() > 1) {
        ThrowHelpWithExamples(std::string("waitfornewblock (timeout)\n"
                                  "\nWaits for a specific new block and returns useful info about it.\n"
                                  "\nReturns the current block on timeout or exit.\n") +
                          WAIT_WORKER_NOTE +
                          "\nArguments:\n"
                          "1. timeout (int, optional, default=0) Time in milliseconds to wait for a response. 0 indicates no timeout.\n"
                          "\nResult:\n"
                          "{                           (json object)\n"
                          "  \"hash\" : {       (string) The blockhash\n"
                          "  \"height\" : {     (int) Block height\n"
                          "}\n",
                      "waitfornewblock", "1000");
    }
    const int nTimeout = TimeoutParam(request, 0);
    CUpdatedBlock start;
    {
        // The scope must end before WaitFor, which locks the same non-recursive mutex. A block
        // that arrives in between is not missed, because the condition compares with this earlier
        // copy and is then true at the first test.
        std::lock_guard<std::mutex> lock(cs_blockchange);
        start = latestblock;
    }
    return WaitFor(nTimeout, [&start](const CUpdatedBlock& block) {
        // Both fields are compared, since a reorganization can replace the tip with another block
        // at the same height. A tip that moves to a lower height ends the wait as well.
        return block.height != start.height || block.hash != start.hash;
    });
}

UniValue waitforblock(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() < 1 || request.params.size() > 2) {
        ThrowHelpWithExamples(std::string("waitforblock <blockhash> (timeout)\n"
                                  "\nWaits for a specific new block and returns useful info about it.\n"
                                  "\nReturns the current block on timeout or exit.\n") +
                          WAIT_WORKER_NOTE +
                          "\nArguments:\n"
                          "1. \"blockhash\" (required, string) Block hash to wait for.\n"
                          "2. timeout       (int, optional, default=0) Time in milliseconds to wait for a response. 0 indicates no timeout.\n"
                          "\nResult:\n"
                          "{                           (json object)\n"
                          "  \"hash\" : {       (string) The blockhash\n"
                          "  \"height\" : {     (int) Block height\n"
                          "}\n",
                      "waitforblock", "\"0000000000079f8ef3d2c688c244eb7a4570b24c9ed7b4a8c619eb02596f8862\", 1000");
    }
    const uint256 hash = uint256S(request.params[0].get_str());
    const int nTimeout = TimeoutParam(request, 1);
    // Compares with the latest tip alone: a block that is already below the tip does not end the
    // wait. The reference to hash stays valid because WaitFor returns before this function does.
    return WaitFor(nTimeout, [&hash](const CUpdatedBlock& block) { return block.hash == hash; });
}

UniValue waitforblockheight(const JSONRPCRequest& request)
{
    if (request.fHelpRequested || request.params.size() < 1 || request.params.size() > 2) {
        ThrowHelpWithExamples(std::string("waitforblockheight <height> (timeout)\n"
                                  "\nWaits for (at least) block height and returns the height and hash\n"
                                  "of the current tip.\n"
                                  "\nReturns the current block on timeout or exit.\n") +
                          WAIT_WORKER_NOTE +
                          "\nArguments:\n"
                          "1. height  (required, int) Block height to wait for (int)\n"
                          "2. timeout (int, optional, default=0) Time in milliseconds to wait for a response. 0 indicates no timeout.\n"
                          "\nResult:\n"
                          "{                           (json object)\n"
                          "  \"hash\" : {       (string) The blockhash\n"
                          "  \"height\" : {     (int) Block height\n"
                          "}\n",
                      "waitforblockheight", "\"100\", 1000");
    }
    const int nHeight = request.params[0].get_int();
    const int nTimeout = TimeoutParam(request, 1);
    // At least, not exactly: a wait for 100 ends when the tip jumps from 99 to 101, and returns at
    // once if that height has already been reached. The reply then names the tip, not the block at
    // height 100.
    return WaitFor(nTimeout, [nHeight](const CUpdatedBlock& block) { return block.height >= nHeight; });
}
