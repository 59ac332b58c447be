// The debug FIFO's open: what takes its path is replaced, also on a later
// poll once an open failed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/dpa_fifo.h"
#include "uw/host_root.h"

namespace {

// The FIFO lies under the process's host root, which is read once and kept:
// the test takes only the FIFO's path, so the tests after it in this process
// find the root they started with.
struct DpaFifoOpen : testing::Test {
    std::string path;
    void SetUp() override
    {
        path = hsw_host_path(DPA_FIFO_PATH);
        ASSERT_FALSE(path.empty());
        ASSERT_EQ(hsw_host_mkdirs(DPA_FIFO_PATH), 0);
        unlink(path.c_str());
    }
    void TearDown() override
    {
        qssdpa_fifo_close();
        unlink(path.c_str());
    }
    void plain_file()
    {
        unlink(path.c_str());
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("dump opflex channel\n", f);
        fclose(f);
    }
    bool is_fifo()
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    }
};

TEST_F(DpaFifoOpen, APlainFileAtThePathIsReplacedAtStart)
{
    ASSERT_NO_FATAL_FAILURE(plain_file());
    EXPECT_EQ(qssdpa_debug_init(), 0);
    EXPECT_GE(dpa_fifo_fd, 0);
    EXPECT_TRUE(is_fifo());
}

// The state a writer leaves when its write makes a plain file between the
// daemon's unlink and mkfifo: no FIFO open, a file at the path. The next
// read or poll makes the FIFO again; a writer then reaches the reader.
TEST_F(DpaFifoOpen, AFifoLostToAPlainFileIsMadeAgainOnTheNextPoll)
{
    using poll_fn = int (*)();
    for (poll_fn poll : {poll_fn(qssdpa_fifo_read), poll_fn(qssdpa_fifo_poll_fd)}) {
        qssdpa_fifo_close();
        ASSERT_NO_FATAL_FAILURE(plain_file());
        ASSERT_EQ(dpa_fifo_fd, -1);
        poll();
        ASSERT_GE(dpa_fifo_fd, 0);
        EXPECT_TRUE(is_fifo());
        int w = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(w, 0) << "no reader on the FIFO";
        EXPECT_EQ(write(w, "x", 1), 1);
        close(w);
        char c = 0;
        EXPECT_EQ(read(dpa_fifo_fd, &c, 1), 1);
        EXPECT_EQ(c, 'x');
    }
}

}  // namespace
