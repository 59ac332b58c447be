#include "uw/host_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// A path with a ".." element maps to nothing, so no caller can reach a file
// outside the root; names that merely contain dots are ordinary.
TEST(HostRoot, RefusesPathsThatClimbOutOfTheRoot)
{
    std::string root = hsw_host_root();
    std::string outside = "/../hsw-escape-" + std::to_string(getpid()) + "/f";
    const char *refused[] = {"/..", "/../etc/passwd", "/tmp/../../etc", "/tmp/..", "//..//x", "/a/b/../../..",
                             outside.c_str()};
    for (const char *p : refused) {
        EXPECT_EQ(hsw_host_path(p), "") << p;
        char buf[4096];
        EXPECT_EQ(hsw_host_path(p, buf, sizeof buf), -1) << p;
        EXPECT_EQ(hsw_host_mkdirs(p), -1) << p;
    }
    // Nothing was made beside the root.
    struct stat st;
    std::string beside = root + outside.substr(0, outside.rfind('/'));
    EXPECT_NE(stat(beside.c_str(), &st), 0);
    rmdir(beside.c_str());

    const char *kept[] = {"/tmp/..x", "/tmp/x..", "/tmp/.../y", "/tmp/./y", "/.hidden"};
    for (const char *p : kept)
        EXPECT_EQ(hsw_host_path(p), root + p) << p;
}
