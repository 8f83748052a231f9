// No freed heap block holds a secret after it went to text and back. This
// program replaces the global operator new and delete: while a search is
// armed, every block is searched for the secret bytes before it is freed.
#include "script/base58.h"
#include "script/key.h"

#include "support/ecc.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

const size_t MAX_NEEDLES = 4;
bool fArmed = false;
unsigned char needles[MAX_NEEDLES][32];
size_t nNeedles = 0;
size_t nSearched = 0;
size_t nFound = 0;

void Search(void* p)
{
    if (!fArmed || p == nullptr) return;
    const size_t size = malloc_usable_size(p);
    nSearched++;
    for (size_t i = 0; i < nNeedles; i++) {
        if (memmem(p, size, needles[i], 32) != nullptr) nFound++;
    }
}

/** Searches every block freed while it lives for the secrets it was given. */
class FreedBlockSearch
{
public:
    explicit FreedBlockSearch(const std::vector<const unsigned char*>& secrets)
    {
        assert(secrets.size() <= MAX_NEEDLES);
        nNeedles = secrets.size();
        for (size_t i = 0; i < nNeedles; i++) std::memcpy(needles[i], secrets[i], 32);
        nSearched = 0;
        nFound = 0;
        fArmed = true;
    }
    ~FreedBlockSearch() { Stop(); }
    FreedBlockSearch(const FreedBlockSearch&) = delete;
    FreedBlockSearch& operator=(const FreedBlockSearch&) = delete;

    void Stop() { fArmed = false; }
    size_t Searched() const { return nSearched; }
    size_t Found() const { return nFound; }
};

void* Allocate(size_t n)
{
    return std::malloc(n == 0 ? 1 : n);
}

} // namespace

void* operator new(size_t n)
{
    void* p = Allocate(n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept
{
    Search(p);
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace {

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
        copy.insert(copy.begin(), 0x80);
    }
    search.Stop();
    EXPECT_GE(search.Found(), 1u);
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
