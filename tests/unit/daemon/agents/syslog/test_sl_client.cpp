// The remote syslog client: the datagram's exact bytes at a UDP socket of
// the test (IPv4 and IPv6), the header's limits, the supervisor-time stamp,
// and the open's failures.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "agents/syslog/qk_sl_client.h"
#include "fw_env.h"

namespace {

// A UDP receiver on the loopback of a family.
struct receiver {
    // Stays -1 when the IPv6 bind fails. A caller checks it before expecting a datagram, and the
    // destructor then closes nothing.
    int fd = -1;
    uint16_t port = 0;
    explicit receiver(int family)
    {
        fd = socket(family, SOCK_DGRAM, 0);
        if (family == AF_INET) {
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // The port in the address is zero, so the kernel picks a free one, and getsockname
            // below reads it back for dest().
            bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
            socklen_t l = sizeof a;
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
            port = ntohs(a.sin_port);
        } else {
            sockaddr_in6 a = {};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
                close(fd);
                fd = -1;
                return;
            }
            socklen_t l = sizeof a;
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
            port = ntohs(a.sin6_port);
        }
        // Bounds the wait in next() to two seconds, so a datagram that never arrives fails the
        // comparison instead of hanging the test.
        timeval tv = {2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~receiver()
    {
        if (fd >= 0)
            close(fd);
    }
    // Takes one datagram and builds the string from the received length, so the trailing zero byte
    // is kept. The 4096-byte buffer is larger than the 2048 bytes expected at most, so a longer
    // datagram would show.
    std::string next()
    {
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        return n < 0 ? std::string("(nothing)") : std::string(buf, (size_t)n);
    }
    // Gives the address in network byte order but the port in host order. The family must be the
    // one the receiver was built with, or nothing reaches its socket.
    sl_dest_t dest(int family) const
    {
        sl_dest_t d = {};
        d.addr_type = family == AF_INET ? 1 : 2;
        if (family == AF_INET) {
            uint32_t a = htonl(INADDR_LOOPBACK);
            memcpy(d.addr, &a, 4);
        } else {
            memcpy(d.addr, &in6addr_loopback, 16);
        }
        d.port = port;
        return d;
    }
};

// The real socket operations. Tests of a failing open or time stamp copy this table and replace a
// single entry.
const sl_ops SOCK_OPS = {sl_sock_open, sl_sock_close, sl_sock_send, sl_get_cpm_timestamp};

class SlClient : public FwTest {
protected:
    sl_obj *h = nullptr;
    void SetUp() override
    {
        FwTest::SetUp();
        // Pins local time to UTC, so the expected time text does not depend on the host's zone.
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_EQ(sl_open(nullptr, "tql-acllog", nullptr, &SOCK_OPS, &h), 0);
    }
    void TearDown() override
    {
        sl_close(h);
        FwTest::TearDown();
    }
};

TEST_F(SlClient, the_datagram_is_the_header_the_text_and_a_zero_byte)
{
    receiver r4(AF_INET);
    sl_dest_t d4 = r4.dest(AF_INET);
    sl_cpm_time_t t = {1700000000, 7, 0};
    // Priority is 4 * 8 + 6 = 38, and the 7 in the time becomes .007. The %s and %n must arrive as
    // written, which shows the text is not used as a format.
    ASSERT_EQ(sl_send(h, &d4, 4, 6, "10.0.0.9", "ACLLOG-PERMIT-FLOW-CREATE", "CPM ID: 10.0.0.9 100%s%n", &t), 0);
    EXPECT_EQ(r4.next(), std::string("<38>1 2023-11-14T22:13:20.007 10.0.0.9 tql-acllog - ACLLOG-PERMIT-FLOW-CREATE "
                                     "CPM ID: 10.0.0.9 100%s%n") + '\0');
    // No time stamp, host name, message id or text: hyphens; priority 191
    // is the largest.
    ASSERT_EQ(sl_send(h, &d4, 23, 7, nullptr, nullptr, nullptr, nullptr), 0);
    // 23 * 8 + 7 = 191. The last three hyphens are the process id, the message id and the text.
    EXPECT_EQ(r4.next(), std::string("<191>1 - - tql-acllog - - -") + '\0');
    // A text longer than the buffer: a 2048-byte datagram ending in zero.
    std::string big(5000, 'm');
    ASSERT_EQ(sl_send(h, &d4, 4, 6, "h", "id", big.c_str(), nullptr), 0);
    std::string got = r4.next();
    ASSERT_EQ(got.size(), 2048u);
    EXPECT_EQ(got.back(), '\0');
    // The header's 26 bytes survive whole and only the text is cut: 2048 - 26 - 1 leaves 2021 of
    // the 5000 characters.
    EXPECT_EQ(got.substr(0, 26), "<38>1 - h tql-acllog - id ");

    // IPv6 where the host has it.
    receiver r6(AF_INET6);
    if (r6.fd >= 0) {
        sl_dest_t d6 = r6.dest(AF_INET6);
        ASSERT_EQ(sl_send(h, &d6, 4, 6, "h", "m", "six", nullptr), 0);
        EXPECT_EQ(r6.next(), std::string("<38>1 - h tql-acllog - m six") + '\0');
    }
    // Without an IPv6 socket an IPv6 server fails, IPv4 still works.
    auto *pd = static_cast<sl_linux_data *>(h->pd);
    // Kept so the client has its own descriptor back before TearDown closes it.
    int v6 = pd->v6;
    pd->v6 = -1;
    // The temporary receiver is gone after this statement; only its address is needed, as the send
    // must fail.
    sl_dest_t d6 = receiver(AF_INET6).dest(AF_INET6);
    EXPECT_EQ(sl_send(h, &d6, 4, 6, "h", "m", "six", nullptr), -4);
    EXPECT_EQ(sl_send(h, &d4, 4, 6, "h", "m", "four", nullptr), 0);
    EXPECT_EQ(r4.next(), std::string("<38>1 - h tql-acllog - m four") + '\0');
    pd->v6 = v6;
    sl_dest_t bad = d4;
    bad.addr_type = 3;
    EXPECT_EQ(sl_send(h, &bad, 4, 6, "h", "m", "x", nullptr), -4);
}

TEST_F(SlClient, the_header_refuses_what_it_cannot_carry)
{
    receiver r4(AF_INET);
    sl_dest_t d4 = r4.dest(AF_INET);
    EXPECT_EQ(sl_send(h, &d4, 24, 0, "h", "m", "x", nullptr), -1);
    // 4 * 8 + 8 = 40 would still be a valid priority, so the severity has to be checked by itself.
    EXPECT_EQ(sl_send(h, &d4, 4, 8, "h", "m", "x", nullptr), -1);
    EXPECT_EQ(sl_send(h, &d4, 4, 6, "h", std::string(33, 'i').c_str(), "x", nullptr), -1);
    EXPECT_EQ(sl_send(h, &d4, 4, 6, "h", std::string(32, 'i').c_str(), "x", nullptr), 0);
    // The first datagram read is the 32-character one, so the refused sends before it put nothing
    // on the wire.
    EXPECT_EQ(r4.next(), "<38>1 - h tql-acllog - " + std::string(32, 'i') + " x" + '\0');

    // Names are kept to their limits; the open refuses a missing operation
    // and a failed platform open.
    sl_obj *o = nullptr;
    ASSERT_EQ(sl_open(nullptr, std::string(60, 'a').c_str(), nullptr, &SOCK_OPS, &o), 0);
    // An overlong application name is cut to 47 characters, whereas an overlong message id is
    // refused.
    EXPECT_EQ(std::string(o->appname), std::string(47, 'a'));
    EXPECT_STREQ(o->hostname, "-");
    EXPECT_STREQ(o->procid, "-");
    sl_close(o);
    sl_ops no_send = SOCK_OPS;
    no_send.pSend = nullptr;
    // A non-null start value shows that the failed open itself clears the pointer.
    o = reinterpret_cast<sl_obj *>(1);
    EXPECT_EQ(sl_open(nullptr, nullptr, nullptr, &no_send, &o), -1);
    EXPECT_EQ(o, nullptr);
    sl_ops failing = SOCK_OPS;
    failing.pOpen = [](void **) { return -4; };
    EXPECT_EQ(sl_open(nullptr, nullptr, nullptr, &failing, &o), -3);
    EXPECT_EQ(o, nullptr);
    // A time-stamp provider that overran its buffer.
    sl_ops overrun = SOCK_OPS;
    // Writes nothing and only reports 33 bytes, so the refusal rests on the returned length. The
    // provider is consulted even though the send passes no time.
    overrun.getTimeStamp = [](char *, size_t, const void *) -> size_t { return 33; };
    ASSERT_EQ(sl_open(nullptr, nullptr, nullptr, &overrun, &o), 0);
    EXPECT_EQ(sl_send(o, &d4, 4, 6, "h", "m", "x", nullptr), -3);
    sl_close(o);
}

}  // namespace
