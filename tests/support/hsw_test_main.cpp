// main() of every test binary: each test process runs under a host root of
// its own, so tests never touch a real host's files and can run in parallel.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

int main(int argc, char **argv)
{
    char tmpl[] = "/tmp/hsw-test-XXXXXX";
    const char *dir = getenv("HSW_HOST_ROOT");
    bool own = false;
    if (!dir || !dir[0] || getenv("HSW_TEST_KEEP_ROOT") == nullptr) {
        dir = mkdtemp(tmpl);
        if (!dir) {
            perror("mkdtemp");
            return 2;
        }
        setenv("HSW_HOST_ROOT", dir, 1);
        own = true;
    }
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    if (own)
        std::filesystem::remove_all(dir);
    return rc;
}
