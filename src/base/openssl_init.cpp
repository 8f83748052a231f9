// OpenSSL library set-up.
#include "base/openssl_init.h"

#include "base/random.h"

#include <openssl/crypto.h>

#include <mutex>

// OpenSSL 3 locks its shared state itself, so the node installs no locking
// callbacks, and it erases its random generator's state at process exit on
// its own (RAND_cleanup no longer exists). There is no screen to seed from on
// this platform (RAND_screen was Windows-only); the generator seeds itself
// from the operating system, and RandAddSeed adds the high-resolution clock.

static std::once_flag initOpenSSLFlag;

static void DoInitOpenSSL()
{
    // Never load an OpenSSL configuration file (from OPENSSL_CONF or the
    // default location): it could change how the library behaves for us.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    RandAddSeed();
}

void InitOpenSSL()
{
    std::call_once(initOpenSSLFlag, DoInitOpenSSL);
}

namespace {

class CInit
{
public:
    CInit() { InitOpenSSL(); }
};

} // namespace

static CInit instance_of_cinit;
