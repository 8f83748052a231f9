// The main of every unit-test program: its tests run in a network of their
// own where the machine lets them, then GoogleTest runs them.
#include "support/private_network.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    test::EnterPrivateNetwork();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
