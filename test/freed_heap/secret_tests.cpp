// No freed heap block holds a secret after it went to text and back.
#include "script/base58.h"
#include "script/key.h"

#include "freed_block_search.h"
#include "support/ecc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

/** Makes the block at p look used: a block filled and freed with no other use
 *  may be left out by the compiler, its allocation and free together. */
void KeepBlock(const void* p)
{
    asm volatile("" : : "r"(p) : "memory");
}

class FreedHeapTest : public test::ECCTest
{
protected:
    void SetUp() override { SelectParams("main"); }
};

TEST_F(FreedHeapTest, SearchFindsAPlainCopy)
{
    CKey key;
    key.MakeNewKey(true);
    FreedBlockSearch search({key.begin()});
    {
        std::vector<unsigned char> copy(key.begin(), key.end());
        KeepBlock(copy.data());
        copy.insert(copy.begin(), 0x80);
        KeepBlock(copy.data());
    }
    EXPECT_GE(search.Found(), 1u);
    // A block C code frees is searched too.
    const size_t nBefore = search.Found();
    void* p = std::malloc(64);
    ASSERT_NE(p, nullptr);
    std::memcpy(static_cast<unsigned char*>(p) + 7, key.begin(), 32);
    KeepBlock(p);
    std::free(p);
    search.Stop();
    EXPECT_EQ(search.Found(), nBefore + 1);
}

TEST_F(FreedHeapTest, SecretTexts)
{
    for (bool fCompressed : {true, false}) {
        CKey key;
        key.MakeNewKey(fCompressed);
        FreedBlockSearch search({key.begin()});
        CKey back;
        {
            const std::string text = CTAVRINSecret(key).ToString();
            CTAVRINSecret secret;
            ASSERT_TRUE(secret.SetString(text));
            back = secret.GetKey();
            // Reusing the object moves nothing out of wiped storage either.
            secret.SetKey(back);
            ASSERT_TRUE(secret.SetString(" " + text + " "));
        }
        search.Stop();
        EXPECT_TRUE(back == key);
        EXPECT_GT(search.Searched(), 0u);
        EXPECT_EQ(search.Found(), 0u) << fCompressed;
    }
}

TEST_F(FreedHeapTest, ExtendedPrivateKeyTexts)
{
    const unsigned char seed[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    CExtKey master;
    master.SetMaster(seed, sizeof(seed));
    CExtKey child;
    ASSERT_TRUE(master.Derive(child, 0x80000000u));
    FreedBlockSearch search({master.key.begin(), child.key.begin()});
    CExtKey back, backChild;
    {
        const std::string text = CTAVRINExtKey(master).ToString();
        const CTAVRINExtKey parsed(text);
        back = parsed.GetKey();
        ASSERT_TRUE(back.Derive(backChild, 0x80000000u));
        const CTAVRINExtKey childText(backChild);
        ASSERT_TRUE(CTAVRINExtKey(childText.ToString()).IsValid());
    }
    search.Stop();
    EXPECT_TRUE(back == master);
    EXPECT_TRUE(backChild == child);
    EXPECT_GT(search.Searched(), 0u);
    EXPECT_EQ(search.Found(), 0u);
}

} // namespace
