// ctldev's kernel sockets and the NetFlow export device, with real raw
// sockets on the loopback interface (root only).
#include "trq_test_host.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "hsw_dev.h"

namespace {

const char *NF_DEV = "/vmfs/devices/char/vmkdriver/_$none$l210";

// A UDP receiver on 127.0.0.1.
struct udp_rx {
    int fd = -1;
    uint16_t port = 0;
    udp_rx()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        socklen_t l = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
        port = ntohs(a.sin_port);
    }
    ~udp_rx() { close(fd); }
    // The payload of the next datagram, or "<none>".
    std::string recv(int ms = 2000)
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return "<none>";
        char buf[2048];
        ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        return n < 0 ? "<none>" : std::string(buf, (size_t)n);
    }
};

// An IPv4/UDP datagram to 127.0.0.1:port, the total-length and
// flags/fragment fields in host byte order (the host stack's convention).
std::vector<uint8_t> datagram(uint16_t port, const std::string &payload, uint8_t proto = 17, uint16_t frag = 0x4000)
{
    uint16_t total = (uint16_t)(28 + payload.size());
    std::vector<uint8_t> d(total, 0);
    d[0] = 0x45;
    memcpy(&d[2], &total, 2);
    memcpy(&d[6], &frag, 2);
    d[8] = 64;
    d[9] = proto;
    uint32_t lo = htonl(INADDR_LOOPBACK);
    memcpy(&d[12], &lo, 4);
    memcpy(&d[16], &lo, 4);
    uint16_t sport = htons(40000), dport = htons(port), ulen = htons((uint16_t)(8 + payload.size()));
    memcpy(&d[20], &sport, 2);
    memcpy(&d[22], &dport, 2);
    memcpy(&d[24], &ulen, 2);
    memcpy(&d[28], payload.data(), payload.size());
    return d;
}

class ctldev_socket : public trq_host {
protected:
    void SetUp() override
    {
        trq_host::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "raw sockets need root";
        ASSERT_EQ(load_ctldev(), 0);
    }
};

TEST_F(ctldev_socket, udp_and_gre_sockets_send_to_the_header_destination)
{
    EXPECT_EQ(qk_net_if_ip_addr(), 0u);
    udp_rx rx;
    auto d = datagram(rx.port, "hello tunnel");
    // Not created yet: the sends fail.
    EXPECT_EQ(qk_socket_send(d.data(), (uint32_t)d.size()), -1);
    EXPECT_EQ(qk_socket_gre_send(d.data(), (uint32_t)d.size()), -1);
    ASSERT_EQ(qk_socket_init(), 0);
    EXPECT_EQ(qk_socket_send(d.data(), (uint32_t)d.size()), 0);
    EXPECT_EQ(rx.recv(), "hello tunnel");
    EXPECT_EQ(qk_socket_send_dont_wait(d.data(), (uint32_t)d.size()), 0);
    EXPECT_EQ(rx.recv(), "hello tunnel");
    // Too short to carry a header: refused without reading past it.
    EXPECT_EQ(qk_socket_send(d.data(), 19), -1);
    qk_socket_cleanup();
    EXPECT_EQ(qk_socket_send(d.data(), (uint32_t)d.size()), -1);

    // GRE: a failed option setting leaves no socket; a later init makes one.
    hsw_fault_arm("vmk_SocketSetOpt", 1);
    EXPECT_EQ(qk_socket_gre_init(), -1);
    EXPECT_EQ(vmk_SocketOpenCount(), 0);
    EXPECT_EQ(qk_socket_gre_init(), 0);
    EXPECT_EQ(vmk_SocketOpenCount(), 1);
    auto g = datagram(rx.port, "gre", 47);
    EXPECT_EQ(qk_socket_gre_send(g.data(), (uint32_t)g.size()), 0);
    qk_socket_gre_cleanup();
    EXPECT_EQ(vmk_SocketOpenCount(), 0);
    // Unload closes what the tunnel module left open.
    ASSERT_EQ(qk_socket_init(), 0);
    ASSERT_EQ(qk_socket_gre_init(), 0);
    unload_ctldev();
    EXPECT_EQ(vmk_SocketOpenCount(), 0);
}

// The tunnel's key-push timer sends on another thread while the socket is
// made: a send sees no socket (and fails) or the finished one, so whatever
// arrives is the datagram's own payload.
TEST_F(ctldev_socket, a_send_beside_the_sockets_creation_sees_none_or_the_finished_socket)
{
    udp_rx rx;
    auto d = datagram(rx.port, "key push");
    for (int round = 0; round < 3; round++) {
        std::atomic<bool> stop{false};
        std::atomic<int> sent{0};
        std::thread timer([&] {
            while (!stop.load(std::memory_order_relaxed))
                if (qk_socket_send_dont_wait(d.data(), (uint32_t)d.size()) == 0 && sent.fetch_add(1) > 20)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(qk_socket_init(), 0);
        EXPECT_EQ(rx.recv(10000), "key push") << round;
        stop = true;
        timer.join();
        qk_socket_cleanup();
        while (rx.recv(0) != "<none>") {
        }
    }
}

TEST_F(ctldev_socket, netflow_device_sends_only_valid_datagrams_once_enabled)
{
    udp_rx rx;
    int fd = hsw_dev_open(NF_DEV, O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_LT(hsw_dev_open(NF_DEV, O_WRONLY | O_NONBLOCK), 0);
    EXPECT_EQ(errno, EBUSY);
    auto good = datagram(rx.port, std::string(24, 'v'));
    // Not enabled yet.
    EXPECT_EQ(hsw_dev_write(fd, good.data(), good.size()), -1);
    auto ioctl_code = [&](uint32_t cmd, uint32_t code) {
        hsw_uw_buf b = {&code, 4, HSW_UW_IN};
        return hsw_dev_ioctl(fd, cmd, HSW_UW_TOKEN(0), &b, 1);
    };
    EXPECT_EQ(ioctl_code(CTLDEV_NF_IOCTL_ENABLE, 0x12345678), -1);
    EXPECT_EQ(ioctl_code(CTLDEV_NF_IOCTL_ENABLE, CTLDEV_NF_DISABLE_CODE), -1);
    EXPECT_EQ(ioctl_code(2, CTLDEV_NF_ENABLE_CODE), -1);
    EXPECT_EQ(hsw_dev_write(fd, good.data(), good.size()), -1);
    ASSERT_EQ(ioctl_code(CTLDEV_NF_IOCTL_ENABLE, CTLDEV_NF_ENABLE_CODE), 0);
    EXPECT_EQ(hsw_dev_write(fd, good.data(), good.size()), (ssize_t)good.size());
    EXPECT_EQ(rx.recv(), std::string(24, 'v'));

    struct {
        const char *what;
        std::vector<uint8_t> d;
    } bad[] = {
        {"27 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 27)},
        {"1501 bytes", datagram(rx.port, std::string(1473, 'x'))},
        {"network-order total length", [&] {
             auto d = good;
             uint16_t be = htons((uint16_t)d.size());
             memcpy(&d[2], &be, 2);
             return d;
         }()},
        {"fragment offset", datagram(rx.port, std::string(24, 'v'), 17, 0x0001)},
        {"fragment offset's top bit", datagram(rx.port, std::string(24, 'v'), 17, 0x1000)},
        {"protocol 6", datagram(rx.port, std::string(24, 'v'), 6)},
        {"options", [&] {
             auto d = good;
             d[0] = 0x46;
             return d;
         }()},
        {"length other than the write", [&] {
             auto d = good;
             d.push_back(0);
             return d;
         }()},
    };
    for (auto &b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(hsw_dev_write(fd, b.d.data(), b.d.size()), -1);
    }
    EXPECT_EQ(rx.recv(100), "<none>");
    // Disabled again, and after a reopen, until the enable ioctl.
    ASSERT_EQ(ioctl_code(CTLDEV_NF_IOCTL_DISABLE, CTLDEV_NF_DISABLE_CODE), 0);
    EXPECT_EQ(hsw_dev_write(fd, good.data(), good.size()), -1);
    ASSERT_EQ(ioctl_code(CTLDEV_NF_IOCTL_ENABLE, CTLDEV_NF_ENABLE_CODE), 0);
    ASSERT_EQ(hsw_dev_close(fd), 0);
    EXPECT_EQ(vmk_SocketOpenCount(), 0);
    fd = hsw_dev_open(NF_DEV, O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(hsw_dev_write(fd, good.data(), good.size()), -1);
    ASSERT_EQ(hsw_dev_close(fd), 0);
}

// The NetFlow send refuses what cannot hold its headers.
TEST_F(ctldev_socket, netflow_send_checks_its_input)
{
    ASSERT_EQ(ctldev::qk_socket_nf_init(), 0);
    udp_rx rx;
    auto d = datagram(rx.port, "");
    EXPECT_EQ(ctldev::qk_socket_nf_send(d.data(), 27), -1);
    EXPECT_EQ(ctldev::qk_socket_nf_send(nullptr, 28), -1);
    EXPECT_EQ(ctldev::qk_socket_nf_send(d.data(), 28), 28);
    EXPECT_EQ(rx.recv(), "");
    ctldev::qk_socket_nf_cleanup();
}

}  // namespace
