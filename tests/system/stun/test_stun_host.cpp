// The control tunnel module in a running hswhost: the data path reads its
// mode and security state through the hooks, the daemon's commands on the
// "stun" device, and a stop that ends its thread first.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "dpcall.h"
#include "hostproc.h"
#include "uw/hsw_dev.h"

namespace {

constexpr const char *STUN_DEVICE = "/vmfs/devices/char/vmkdriver/stun";

uint32_t read_u32_op(int fd, uint16_t opcode)
{
    dpcall::op o;
    std::string err;
    EXPECT_TRUE(dpcall::parse(std::to_string(opcode) + " out=4", &o, &err)) << err;
    dpcall::result r = dpcall::call(fd, o);
    EXPECT_EQ(r.status, 0u) << opcode;
    uint32_t v = 0xDEADBEEFu;
    if (r.buf1.size() >= 4)
        memcpy(&v, r.buf1.data(), 4);
    return v;
}

// One open: what its first and its second read give.
std::pair<std::string, ssize_t> two_reads(void)
{
    int fd = hsw_dev_open(STUN_DEVICE, O_RDWR);
    EXPECT_GE(fd, 0);
    char a[8] = {}, b[8] = {};
    ssize_t n = hsw_dev_read(fd, a, sizeof a);
    ssize_t m = hsw_dev_read(fd, b, sizeof b);
    hsw_dev_close(fd);
    return {std::string(a, n > 0 ? (size_t)n : 0), m};
}

TEST(StunHost, TheTunnelAnswersTheDataPathAndTheDaemonAndTheStopEndsItsThread)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the host's device sockets are root-only";
    hostproc::host_proc h;
    ASSERT_TRUE(h.start(hostproc::build_dir() + "/modules", {"--switch", "dvs0 size=64"})) << h.seen;

    int dp = dpcall::open_device();
    ASSERT_GE(dp, 0);
    EXPECT_EQ(read_u32_op(dp, 390), 2u);  // layer-2 tunnel mode
    EXPECT_EQ(read_u32_op(dp, 987), 0u);  // L3 security off
    dpcall::close_device(dp);

    auto first = two_reads();
    EXPECT_EQ(first.first, "1");
    EXPECT_EQ(first.second, 0);

    // A long write is taken whole and acted on by its first 99 bytes.
    int fd = hsw_dev_open(STUN_DEVICE, O_RDWR);
    ASSERT_GE(fd, 0);
    std::string l3ip = "L3IP 10.1.2.3" + std::string(137, ' ');
    ASSERT_EQ(l3ip.size(), 150u);
    EXPECT_EQ(hsw_dev_write(fd, l3ip.data(), l3ip.size()), 150);
    EXPECT_EQ(hsw_dev_write(fd, "quit", 4), 4);
    hsw_dev_close(fd);

    // After "quit" the thread has ended: a fresh open reads "0".
    std::string after;
    for (int i = 0; i < 200 && after != "0"; i++) {
        after = two_reads().first;
        if (after != "0")
            usleep(10000);
    }
    EXPECT_EQ(after, "0");

    size_t mark = hostproc::hostlog().size();
    EXPECT_EQ(h.stop(), 0);
    std::string log = hostproc::hostlog().substr(mark);
    EXPECT_NE(log.find("hswhost: module stun unloaded"), std::string::npos) << log;
    EXPECT_NE(log.find("hswhost: stopped"), std::string::npos) << log;
}

TEST(StunHost, ASigtermWithTheThreadRunningStopsItAndExitsZero)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the host's device sockets are root-only";
    hostproc::host_proc h;
    ASSERT_TRUE(h.start(hostproc::build_dir() + "/modules", {"--switch", "dvs0 size=64"})) << h.seen;
    EXPECT_EQ(two_reads().first, "1");
    size_t mark = hostproc::hostlog().size();
    EXPECT_EQ(h.stop(), 0);
    std::string log = hostproc::hostlog().substr(mark);
    for (const char *m : {"stun", "qssnet", "trq", "ctldev"})
        EXPECT_NE(log.find(std::string("hswhost: module ") + m + " unloaded"), std::string::npos) << m << "\n" << log;
    EXPECT_EQ(log.find(" left "), std::string::npos) << log;
}

}  // namespace
