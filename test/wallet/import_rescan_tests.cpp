// Imports whose rescan meets a full disk (a file-size limit just above what
// the files hold when the import begins): each command reports the refused
// write as error -4 instead of success, and a plain restart rescans what was
// not stored, so that every payment is back.
#include "wallet/wallet.h"

#include "script/base58.h"
#include "base/utilstrencodings.h"
#include "wallet/db.h"
#include "wallet/rpchandlers.h"

#include "child_process.h"
#include "paid_chain_env.h"
#include "rpc/rpc_env.h"
#include "support/file_limit.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using ImportRescan = test::PaidChainTest;

TEST_F(ImportRescan, AFullDiskIsAnErrorAndTheNextStartRescans)
{
    const std::string strSecret = CTAVRINSecret(key).ToString();
    const std::string strAddress = CTAVRINAddress(key.GetPubKey().GetID()).ToString();
    const std::string strDump = tmp.path() + "/dump.txt";
    {
        std::ofstream(strDump) << strSecret << " 2000-01-01T00:00:00Z label= # addr=" << strAddress << "\n";
    }
    const std::string strFailure = "The rescan found transaction ";
    const struct {
        std::string strMethod, strParams;
        std::function<UniValue(const JSONRPCRequest&)> call;
    } vCases[] = {
        {"importprivkey", "[\"" + strSecret + "\"]", importprivkey},
        {"importaddress", "[\"" + strAddress + "\"]", importaddress},
        {"importpubkey", "[\"" + HexStr(key.GetPubKey()) + "\"]", importpubkey},
        {"importwallet", "[\"" + strDump + "\"]", importwallet},
        {"importmulti",
         "[[{\"scriptPubKey\": {\"address\": \"" + strAddress + "\"}, \"timestamp\": 0, \"keys\": [\"" + strSecret +
             "\"]}]]",
         importmulti},
    };
    for (const auto& c : vCases) {
        SCOPED_TRACE(c.strMethod);
        Restore("nokey");
        int nStatus = 0;
        const std::string strOutcome = test::RunChild(
            [&](int fd) {
                CWallet* pwallet = CWallet::CreateWalletFromFile(strFile);
                if (!pwallet) ::_exit(4);
                pwalletMain = pwallet;
                test::EndWarmup();
                DB_LOG_STAT* pstat = nullptr;
                if (bitdb.penv->log_stat(&pstat, 0) != 0) ::_exit(5);
                const uintmax_t nLogSize = pstat->st_cur_offset;
                ::free(pstat);
                // Room for the key, its records and the rewound best block,
                // not for the payments the rescan finds.
                const uintmax_t nLimit = std::max(nLogSize, boost::filesystem::file_size(PathOf(strFile))) + 4096;
                std::string strResult;
                {
                    test::ScopedFileSizeLimit limit(nLimit);
                    strResult = test::Outcome([&] { return c.call(test::Request(c.strMethod, c.strParams)); });
                }
                (void)!::write(fd, strResult.data(), strResult.size());
            },
            -1, &nStatus);
        ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << nStatus;
        if (c.strMethod == "importmulti") {
            const UniValue results = test::Json(strOutcome);
            ASSERT_EQ(results.size(), 1u) << strOutcome;
            EXPECT_FALSE(results[0]["success"].get_bool());
            EXPECT_EQ(results[0]["error"]["code"].get_int(), -4);
            EXPECT_EQ(results[0]["error"]["message"].get_str().rfind(strFailure, 0), 0u) << strOutcome;
        } else {
            EXPECT_EQ(strOutcome.rfind("error -4 " + strFailure, 0), 0u) << strOutcome;
        }
        CheckRestart(false);
    }
}

} // namespace
