#include "base/clientversion.h"
#include "base/sanity.h"
#include "base/translation.h"
#include "base/util.h"
#include "support/oracle.h"

#include <gtest/gtest.h>

#include <cstdio>

TEST(VersionTest, UserAgent)
{
    struct Case {
        int nVersion;
        std::vector<std::string> comments;
        std::string expected;
    };
    // The number holds two decimal digits for each part after the first: 160604 reads as 0, 16, 6,
    // 4. A last part of zero is left out, so 160600 ends at 0.16.6. Empty comments still get their
    // separator.
    const std::vector<Case> cases{
        {CLIENT_VERSION, {}, "/Pellard:0.16.6.4/"},
        {CLIENT_VERSION, {"a", "b"}, "/Pellard:0.16.6.4(a; b)/"},
        {CLIENT_VERSION, {"only"}, "/Pellard:0.16.6.4(only)/"},
        {CLIENT_VERSION, {"", ""}, "/Pellard:0.16.6.4(; )/"},
        {160600, {}, "/Pellard:0.16.6/"},
        {1000000, {}, "/Pellard:1.0.0/"},
        {99, {}, "/Pellard:0.0.0.99/"},
    };
    EXPECT_EQ(CLIENT_VERSION, 160604);
    EXPECT_EQ(CLIENT_NAME, "Pellard");
    for (const Case& c : cases) EXPECT_EQ(FormatSubVersion(CLIENT_NAME, c.nVersion, c.comments), c.expected);
}

TEST(VersionTest, FullVersionCarriesTheSourceRevision)
{
    // The revision the build took from git, or the placeholder outside git.
    std::string strRevision = "0000000";
    const std::string command = "git -C '" + test::TestDir() + "' rev-parse HEAD 2>/dev/null";
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buf[64] = {};
        const bool fRead = std::fgets(buf, sizeof(buf), pipe) != nullptr;
        // Taken only if git succeeded and gave a line; otherwise the placeholder stays. The cut to
        // 7 characters also drops the newline.
        if (pclose(pipe) == 0 && fRead) strRevision = std::string(buf).substr(0, 7);
    }
    const std::string strFull = FormatFullVersion();
    ASSERT_EQ(strFull.size(), 19u) << strFull;
    EXPECT_EQ(strFull.find_first_not_of("0123456789abcdef", 12), std::string::npos) << strFull;
    EXPECT_EQ(FormatFullVersion(), "v0.16.06.4-g" + strRevision);
    EXPECT_EQ(FormatFullVersion(), CLIENT_BUILD);
}

TEST(VersionTest, SanityChecksPass)
{
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(glibc_sanity_test());
        EXPECT_TRUE(glibcxx_sanity_test());
        EXPECT_TRUE(sanity_test_range_fmt());
    }
    const char src[] = "copy me";
    // sizeof(src) counts the terminating zero, so the copy is a complete C string.
    char dest[sizeof(src)] = {};
    EXPECT_EQ(memcpy_int(dest, src, sizeof(src)), dest);
    EXPECT_STREQ(dest, src);
}

TEST(VersionTest, CopyrightHolders)
{
    EXPECT_EQ(CopyrightHolders("Copyright (C) 2026 "), "Copyright (C) 2026 The TAVRIN developers");
    // The translator is given the text with its %s still open, so the name is filled in after
    // translation.
    boost::signals2::scoped_connection connection = translationInterface.Translate.connect([](const char* psz) {
        return std::string(psz) == "The %s developers" ? std::string("Die %s-Entwickler") : std::string(psz);
    });
    EXPECT_EQ(CopyrightHolders("(C) "), "(C) Die TAVRIN-Entwickler");
}
