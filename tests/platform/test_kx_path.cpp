/*
 * Checks how absolute paths are mapped below the scratch root named by KX_ROOT, how ".." is folded
 * on the way, and that relative and empty paths pass unchanged.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/kx_path.h"
#include "support/kx_test_root.h"

TEST(KxPath, ResolvesAbsolutePathsUnderTheScratchRoot)
{
    ASSERT_TRUE(kx_isScratch());
    EXPECT_EQ(kx_path("/korvane/dev/sn"), kxtest::root() + "/korvane/dev/sn");
    EXPECT_EQ(kx_path("relative/file"), "relative/file");
    EXPECT_EQ(kx_path(""), "");
}

TEST(KxPath, DotDotNeverClimbsOutOfTheScratchRoot)
{
    const std::string r = kxtest::root();
    // A ".." with nothing left to remove is dropped: in the first case one removes korvane, the
    // next finds nothing, and /etc/passwd stays below the root.
    struct Case {
        const char* path;
        std::string expected;
    } cases[] = {
        {"/korvane/../../etc/passwd", r + "/etc/passwd"},
        {"/..", r + "/"},
        {"/korvane/cust/list/../flatness/f.csv", r + "/korvane/cust/flatness/f.csv"},
        {"/korvane/cust/..", r + "/korvane/"},
        {"/korvane/./a/../", r + "/korvane/"},
        {"/korvane/..x/y", r + "/korvane/..x/y"},
        {"/korvane/cust/", r + "/korvane/cust/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kx_path(c.path), c.expected) << c.path;
}

TEST(KxPath, StandsAsWrittenWithoutRoot)
{
    std::string saved = kxtest::root();
    // The checks up to setenv are EXPECTs; a failing ASSERT would return with KX_ROOT still unset.
    unsetenv("KX_ROOT");
    EXPECT_FALSE(kx_isScratch());
    EXPECT_EQ(kx_path("/media/ram/status"), "/media/ram/status");
    setenv("KX_ROOT", saved.c_str(), 1);
}

TEST(KxPath, BufferFormRefusesWhatDoesNotFit)
{
    char buf[8];
    EXPECT_EQ(kx_pathTo(buf, sizeof buf, "/a/very/long/path"), -1);
    EXPECT_STREQ(buf, "");
    char big[512];
    int n = kx_pathTo(big, sizeof big, "/x");
    EXPECT_EQ(std::string(big), kxtest::root() + "/x");
    // The length excludes the terminating NUL: the root plus the 2 characters of "/x".
    EXPECT_EQ(n, static_cast<int>(kxtest::root().size() + 2));
}
