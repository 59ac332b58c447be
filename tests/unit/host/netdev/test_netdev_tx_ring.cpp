// The afpacket backend's transmit ring inside a receive burst, on one end
// of a veth pair (needs root): the frames of the burst's transmits wait in
// the ring until the burst ends and then leave with one kick; a burst that
// fills the ring is kicked as it fills, so that every frame is taken and
// arrives, in order.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "netdev/netdev.h"
#include "netdev/netdev_internal.h"

namespace {

class AfpacketTxRing : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: a veth pair";
        here = "hswtx" + std::to_string(getpid()) + "a";
        there = "hswtx" + std::to_string(getpid()) + "b";
        std::string cmd = "ip link add " + here + " type veth peer name " + there + " && sysctl -qw net.ipv6.conf." +
                          here + ".disable_ipv6=1 net.ipv6.conf." + there + ".disable_ipv6=1 && ip link set " + here +
                          " up && ip link set " + there + " up";
        ASSERT_EQ(system(cmd.c_str()), 0);
        made = true;
        // Protocol 0 until the bind: with one, the socket takes every
        // interface's frames until it is bound.
        rx = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK, 0);
        ASSERT_GE(rx, 0);
        int space = 1 << 24;
        setsockopt(rx, SOL_SOCKET, SO_RCVBUFFORCE, &space, sizeof(space));
        sockaddr_ll sll{};
        sll.sll_family = AF_PACKET;
        sll.sll_protocol = htons(ETH_P_ALL);
        sll.sll_ifindex = (int)if_nametoindex(there.c_str());
        ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr *>(&sll), sizeof(sll)), 0);
        std::string err;
        ASSERT_EQ(hsw_netdev_open(("afpacket:" + here).c_str(), 0x4711, &dev, &err), VMK_OK) << err;
    }
    void TearDown() override
    {
        if (dev)
            hsw_netdev_close(dev);
        if (rx >= 0)
            close(rx);
        if (made) {
            EXPECT_EQ(system(("ip link del " + here).c_str()), 0);
        }
    }
    // Frame i: from 02:00:00:4a:i>>8:i (a flow of its own), its number in
    // the payload.
    static std::vector<uint8_t> frame(uint32_t i)
    {
        std::vector<uint8_t> f(1500, 0x41);
        const uint8_t head[14] = {2, 0, 0, 0x4b, 0, 1, 2, 0, 0, 0x4a, (uint8_t)(i >> 8), (uint8_t)i, 0x88, 0xb5};
        memcpy(f.data(), head, sizeof head);
        f[14] = (uint8_t)(i >> 8);
        f[15] = (uint8_t)i;
        return f;
    }
    // The numbers of our frames that arrived, in their order, until want
    // came or nothing came for a while (wait: whether to wait at all).
    std::vector<uint32_t> arrived(size_t want, bool wait)
    {
        std::vector<uint32_t> got;
        uint8_t buf[2048];
        for (int idle = 0; got.size() < want;) {
            ssize_t n = recv(rx, buf, sizeof buf, 0);
            if (n < 0) {
                if (!wait)
                    break;
                pollfd p = {rx, POLLIN, 0};
                if (poll(&p, 1, 100) == 0 && ++idle == 100)
                    break;  // 10 s without a frame
                continue;
            }
            idle = 0;
            if (n == 1500 && memcmp(buf + 6, "\x02\x00\x00\x4a", 4) == 0)
                got.push_back((uint32_t)(buf[14] << 8 | buf[15]));
        }
        return got;
    }
    std::string here, there;
    bool made = false;
    int rx = -1;
    hsw_netdev *dev = nullptr;
};

TEST_F(AfpacketTxRing, a_bursts_frames_leave_at_its_end_and_all_arrive_when_they_overfill_the_ring)
{
    // Twenty transmits of 16 frames (320, more than the ring's 256 slots),
    // as the data path makes them for frames of different flows.
    constexpr uint32_t CALLS = 20, EACH = 16;
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t i = 0; i < CALLS * EACH; i++)
        frames.push_back(frame(i));
    hsw_netdev_tx_batch_begin();
    for (uint32_t c = 0; c < CALLS; c++) {
        hsw_netdev_frame burst[EACH];
        for (uint32_t k = 0; k < EACH; k++)
            burst[k] = {frames[c * EACH + k].data(), 1500, 0, 0};
        VMK_ReturnStatus st = VMK_OK;
        ASSERT_EQ(dev->ops->transmit_burst(dev, burst, EACH, &st), EACH) << "call " << c << ": status " << st;
        if (c == 0) {
            // Held back: the kernel sends a kicked frame before the kick returns.
            EXPECT_TRUE(arrived(EACH, false).empty()) << "the first transmit's frames left before the burst's end";
        }
    }
    hsw_netdev_tx_batch_end();
    std::vector<uint32_t> got = arrived(CALLS * EACH, true);
    ASSERT_EQ(got.size(), CALLS * EACH);
    for (uint32_t i = 0; i < got.size(); i++)
        ASSERT_EQ(got[i], i) << "out of order at " << i;
}

}  // namespace
