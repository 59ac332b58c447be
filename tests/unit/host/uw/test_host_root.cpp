/*
 * Checks that an absolute path maps to the root plus that path, as a string or in a caller's
 * buffer, and that parent directories are really made on disk there.
 */
#include "uw/host_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

TEST(HostRoot, MapsAbsolutePathsUnderTheRoot)
{
    // The root is read once per process, from the environment.
    std::string root = hsw_host_root();
    // Fatal, because back() on an empty string is undefined.
    ASSERT_FALSE(root.empty());
    EXPECT_NE(root.back(), '/');
    EXPECT_EQ(hsw_host_path("/tmp/dpafifo"), root + "/tmp/dpafifo");
    EXPECT_EQ(hsw_host_path("/vmfs/devices/char/vmkdriver/qssnet"),
              root + "/vmfs/devices/char/vmkdriver/qssnet");
    EXPECT_EQ(hsw_host_path("relative"), "");
    EXPECT_EQ(hsw_host_path(nullptr), "");

    char small[8];
    // The path alone needs 13 bytes with its null, so 8 cannot hold it.
    EXPECT_EQ(hsw_host_path("/tmp/dpafifo", small, sizeof small), -1);
    char big[4096];
    // Fatal, since big is uninitialized until a call fills it.
    ASSERT_EQ(hsw_host_path("/tmp/dpafifo", big, sizeof big), 0);
    EXPECT_EQ(std::string(big), root + "/tmp/dpafifo");
}

TEST(HostRoot, MakesParentDirectoriesOnlyUnderTheRoot)
{
    std::string root = hsw_host_root();
    ASSERT_EQ(hsw_host_mkdirs("/vmfs/devices/char/vmkdriver/qssnet"), 0);
    struct stat st;
    ASSERT_EQ(stat((root + "/vmfs/devices/char/vmkdriver").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The last element is not created.
    EXPECT_NE(stat((root + "/vmfs/devices/char/vmkdriver/qssnet").c_str(), &st), 0);
    EXPECT_EQ(hsw_host_mkdirs("relative/path"), -1);
}
