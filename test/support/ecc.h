// The elliptic-curve contexts for tests that sign or verify: ECC_Start and a
// verification handle for the lifetime of the object, as start-up sets them.
#ifndef TAVRIN_TEST_SUPPORT_ECC_H
#define TAVRIN_TEST_SUPPORT_ECC_H

#include "script/key.h"
#include "script/pubkey.h"

#include <gtest/gtest.h>

namespace test {

class ECCScope
{
public:
    ECCScope() { ECC_Start(); }
    ~ECCScope() { ECC_Stop(); }
    ECCScope(const ECCScope&) = delete;
    ECCScope& operator=(const ECCScope&) = delete;

private:
    ECCVerifyHandle handle;
};

/** A fixture whose tests run with both contexts up. */
class ECCTest : public ::testing::Test
{
private:
    ECCScope ecc;
};

} // namespace test

#endif
