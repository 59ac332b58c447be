// main() of every test binary: each test process runs under a host root of
// its own, so tests never touch a real host's files and can run in parallel.
// A test process started by another (the child of a death test runs the
// binary again) makes its root inside its parent's, under its /tmp, and the
// parent removes it with its own: a child that is killed or stops the host
// leaves nothing behind. With HSW_TEST_KEEP_ROOT the root HSW_HOST_ROOT names
// is used and kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char **argv)
{
    const char *dir = getenv("HSW_HOST_ROOT");
    std::string made;
    if (!dir || !dir[0] || getenv("HSW_TEST_KEEP_ROOT") == nullptr) {
        std::string base = "/tmp";
        std::error_code ec;
        const char *parent = getenv("HSW_TEST_PARENT_ROOT");
        if (parent && parent[0] && std::filesystem::is_directory(parent, ec)) {
            std::filesystem::create_directories(std::string(parent) + "/tmp", ec);
            if (!ec)
                base = std::string(parent) + "/tmp";
        }
        made = base + "/hsw-test-XXXXXX";
        if (!mkdtemp(made.data())) {
            perror("mkdtemp");
            return 2;
        }
        setenv("HSW_HOST_ROOT", made.c_str(), 1);
        setenv("HSW_TEST_PARENT_ROOT", made.c_str(), 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    if (!made.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
    }
    return rc;
}
