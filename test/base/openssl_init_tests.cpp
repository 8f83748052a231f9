// OpenSSL set-up: the library reads no configuration file of its own. Each
// check runs in a fresh process started with OPENSSL_CONF naming a bad file,
// so that the set-up before the program entry sees it.
#include "base/random.h"

#include "base/fs.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

void ExpectRandomnessWorksWithConfig(const std::string& strContents)
{
    test::TempDir dir;
    const std::string strConf = dir.path() + "/openssl.cnf";
    std::ofstream(strConf) << strContents;
    setenv("OPENSSL_CONF", strConf.c_str(), 1);
    EXPECT_EXIT({
        unsigned char buf[32] = {};
        GetRandBytes(buf, sizeof(buf));
        unsigned char strong[32] = {};
        GetStrongRandBytes(strong, sizeof(strong));
        const int nCode = GetRandHash() != GetRandHash() ? 0 : 1;
        // This is a fresh run of the program, which made a folder of its own
        // on the way here; exit skips destructors, so it removes it first.
        fs::remove_all(dir.path());
        std::exit(nCode);
    }, testing::ExitedWithCode(0), "") << strContents;
    unsetenv("OPENSSL_CONF");
}

} // namespace

TEST(OpenSSLInitDeathTest, ConfigurationFileIsNotLoaded)
{
    const std::string strStyle = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // re-runs the program from its start
    // Garbage.
    ExpectRandomnessWorksWithConfig("openssl_conf = init\n[init\n\x01\x02 = = =\n");
    // Well-formed, but asks for a provider that does not exist: loaded, this
    // would leave OpenSSL without a random generator.
    ExpectRandomnessWorksWithConfig("openssl_conf = init\n[init]\nproviders = prov\n[prov]\nnosuch = nosuch_sect\n"
                                    "[nosuch_sect]\nactivate = 1\n");
    GTEST_FLAG_SET(death_test_style, strStyle);
}
