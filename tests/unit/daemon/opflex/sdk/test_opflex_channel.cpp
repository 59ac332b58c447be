// The channel layers over real sockets on the loopback: the stream names
// and socket options, both stream adapters' reads, the reliable
// connection's backoff, silence and statuses on the tick, and the
// connection manager's controllers, policy channels and fail-open.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "opflex/sdk/connmgr.h"
#include "opflex/sdk/dconn.h"
#include "opflex/sdk/dconn_stream.h"
#include "opflex/sdk/fail_open.h"
#include "opflex/sdk/opflex_settings.h"
#include "opflex/sdk/opflex_stream.h"
#include "opflex/sdk/opflex_timeval.h"
#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/poll_loop.h"
#include "opflex/sdk/qwp_util.h"
#include "opflex/sdk/rconn.h"
#include "opflex/sdk/stream_fd.h"
#include "opflex/sdk/vconn.h"
#include "opflex/sdk/vconn_stream.h"
#include "opflex_api_double.h"

using namespace opflex;

namespace {

// A listening TCP socket on 127.0.0.1 with an ephemeral port.
struct listener {
    int fd = -1;
    uint16_t port = 0;
    listener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still zero here, so the kernel picks a free one, which getsockname reads
        // back.
        bind(fd, (sockaddr *)&sin, sizeof sin);
        listen(fd, 8);
        socklen_t len = sizeof sin;
        getsockname(fd, (sockaddr *)&sin, &len);
        port = ntohs(sin.sin_port);
    }
    int accept_one()
    {
        pollfd p{fd, POLLIN, 0};
        // Bounded at five seconds, so a connection that never comes gives -1 and a failed check,
        // not a hang.
        if (poll(&p, 1, 5000) != 1)
            return -1;
        return accept(fd, nullptr, nullptr);
    }
    ~listener() { close(fd); }
};

// A port nothing listens on.
uint16_t closed_port()
{
    // The listener closes its socket on return, after the port number has been copied, so
    // connecting to that port is refused.
    listener l;
    return l.port;
}

// Runs the manager (or a connection) and the poll loop until done() holds,
// at most a few seconds of real time.
bool run_until(const std::function<void()> &step, const std::function<void()> &wait,
               const std::function<bool()> &done)
{
    // A steady clock, so a change of the system's time cannot cut the wait short or stretch it.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        // Each pass steps first, then tests, and registers its waits only if it has to go on. That
        // way done() sees the state the step has just produced.
        step();
        if (done())
            return true;
        wait();
        int n;
        const pollfd *fds = poll_fds(&n);
        // Copied because poll() writes its results into the array, and poll_fds gives a const
        // view.
        std::vector<pollfd> v(fds, fds + n);
        // Which descriptors became ready is not looked at; the next step simply tries again. The
        // 20 ms limit also brings in changes that no descriptor announces.
        poll(v.data(), v.size(), poll_has_immediate_wake() ? 0 : 20);
        // wait() registers its descriptors afresh on each pass, so the old ones must go.
        poll_loop_clear();
    }
    step();
    return done();
}

class Channel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears what the API double recorded, so that statuses and ticks of one test do not show
        // in the next.
        opflex_double::api_reset();
        opflex_settings_init();
        qwputil_init();
        time_exit();
    }
    void TearDown() override
    {
        poll_loop_clear();
        opflex_double::api_reset();
    }
    std::vector<int> statuses(int channel = -1)
    {
        std::vector<int> v;
        // Each record is a status and its channel. A negative channel selects all of them; the
        // order of reporting is kept.
        for (auto &s : opflex_double::api().statuses)
            if (channel < 0 || s.second == channel)
                v.push_back(s.first);
        return v;
    }
};

TEST_F(Channel, StreamNamesAndSchemes)
{
    struct {
        const char *in, *out;
    } ports[] = {
        {"tcp:10.1.1.1", "tcp:10.1.1.1:6633"},       {"tcp:10.1.1.1:7000", "tcp:10.1.1.1:7000"},
        {"dtcp:10.1.1.1", "dtcp:10.1.1.1:6633"},     {"ssl:10.1.1.1", "ssl:10.1.1.1:6633"},
        {"unix:/x", "unix:/x"},
    };
    for (auto &p : ports) {
        // The default port is added only where none is given, and a unix path gets none. The
        // returned string belongs to the caller, hence the xfree.
        char *full = stream_name_with_default_ports(p.in, 6633, 6633);
        EXPECT_STREQ(p.out, full);
        xfree(full);
    }
    // Three answers: 0 for a local scheme without probes, 1 for a network scheme that needs them,
    // -1 for an unknown scheme.
    EXPECT_EQ(0, stream_or_pstream_needs_probes("punix:/x"));
    EXPECT_EQ(1, stream_or_pstream_needs_probes("dtcp:1.2.3.4"));
    EXPECT_EQ(-1, stream_or_pstream_needs_probes("foo:1"));
    // Empty fields do not count: of the four parts between the colons only "tcp" and the address
    // are left.
    EXPECT_EQ(2, count_fields("tcp::1.2.3.4:"));
    stream *s = nullptr;
    EXPECT_EQ(EAFNOSUPPORT, stream_open("dssl:1.2.3.4", &s, 0));
    EXPECT_EQ(EAFNOSUPPORT, stream_open("tcp", &s, 0));
    // Neither failed open wrote a stream to the output pointer.
    EXPECT_EQ(nullptr, s);
    // dtcp is a discovery scheme only; the controller layer refuses it.
    vconn *vc = nullptr;
    EXPECT_EQ(EAFNOSUPPORT, vconn_open("dtcp:10.0.0.1:8009", 1, &vc, 0));
    EXPECT_EQ(0, dconn_verify_name("dtcp:10.0.0.1"));
    EXPECT_EQ(0, pvconn_verify_name("punix:/x"));
    // The guess needs two bytes: 0x16 alone stays unknown, though it is also the first byte of the
    // TLS sample.
    const uint8_t tls[] = {0x16, 0x03}, json[] = {'{', '"'}, one[] = {0x16};
    EXPECT_EQ(STREAM_SSL, stream_guess_content(tls, 2));
    EXPECT_EQ(STREAM_JSONRPC, stream_guess_content(json, 2));
    EXPECT_EQ(STREAM_UNKNOWN, stream_guess_content(one, 1));
}

TEST_F(Channel, TcpStreamOptionsAndAbortiveClose)
{
    listener l;
    std::string name = "tcp:127.0.0.1:" + std::to_string(l.port);
    stream *s = nullptr;
    ASSERT_EQ(0, stream_open(name.c_str(), &s, 0));
    int peer = l.accept_one();
    ASSERT_GE(peer, 0);
    int fd = fd_stream_fd(s);
    struct {
        int level, option, value;
    } want[] = {{IPPROTO_TCP, TCP_NODELAY, 1}, {SOL_SOCKET, SO_KEEPALIVE, 1}, {IPPROTO_TCP, TCP_KEEPCNT, 3},
                {IPPROTO_TCP, TCP_KEEPIDLE, 10}, {IPPROTO_TCP, TCP_KEEPINTVL, 30}};
    // Read back from the socket itself, so the values are those the kernel holds for this
    // connection.
    for (auto &w : want) {
        int v = -1;
        socklen_t len = sizeof v;
        ASSERT_EQ(0, getsockopt(fd, w.level, w.option, &v, &len));
        EXPECT_EQ(w.value, v) << w.option;
    }
    linger lg{};
    socklen_t len = sizeof lg;
    getsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, &len);
    EXPECT_EQ(1, lg.l_onoff);
    // Linger switched on with a time of 0 makes close() send a reset and discard unsent data,
    // which the peer sees below as ECONNRESET.
    EXPECT_EQ(0, lg.l_linger);
    // The port is returned in network byte order, hence the htons.
    EXPECT_EQ(htons(l.port), stream_get_remote_port(s));
    stream_close(s);
    // The close resets the connection.
    char c;
    pollfd p{peer, POLLIN, 0};
    // Waits until the reset has arrived before the peer reads.
    poll(&p, 1, 5000);
    EXPECT_EQ(-1, read(peer, &c, 1));
    EXPECT_EQ(ECONNRESET, errno);
    close(peer);
}

// An adapter over one end of a socket pair; the test writes the other.
struct pair_conn {
    // The test owns this end and must close it; the stream gets the other one.
    int peer = -1;
    stream *s = nullptr;
    pair_conn()
    {
        int sv[2];
        // Both ends are connected from the start, so a stream over them has no connecting phase.
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        // Only the adapter's end is nonblocking: a read without data must give EAGAIN there, as
        // the tests run both ends in one thread.
        fcntl_nonblock(sv[0]);
        new_fd_stream("tcp:test", sv[0], 0, &s);
        peer = sv[1];
    }
    static void fcntl_nonblock(int fd)
    {
        int fl = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    }
    // The write blocks and nothing reads meanwhile, so a message must fit into the socket's
    // buffer.
    void put(const std::vector<uint8_t> &b) { ASSERT_EQ((ssize_t)b.size(), write(peer, b.data(), b.size())); }
};

std::vector<uint8_t> ifm(uint32_t length_word, size_t payload)
{
    // A 32-byte header and a payload of zeros. The length goes into bytes 4 to 7, lowest byte
    // first: 44000 is 0xabe0, so e0 ab 00 00. It is passed apart from the payload, which lets a
    // test announce more than it sends.
    std::vector<uint8_t> b(32 + payload, 0);
    b[0] = 2;
    b[1] = 1;
    for (int i = 0; i < 4; i++)
        b[4 + i] = (uint8_t)(length_word >> (8 * i));
    return b;
}

TEST_F(Channel, IfmAdapterReads)
{
    // The expected size is header plus payload, 44000 + 32 = 44032. For 0xffffffff the same sum
    // would wrap to 31 in 32 bits, less than the header.
    struct {
        const char *what;
        uint32_t word;
        int result;
        size_t size;
    } cases[] = {
        {"empty payload", 0, 0, 32},
        {"wraps below the header", 0xffffffffu, EPROTO, 0},
        // An update of a thousand rule objects is about 43 KB.
        {"a method of 44,000 bytes", 44000, 0, 44032},
        {"above the largest payload", (16u << 20) + 1, EPROTO, 0},
    };
    for (auto &c : cases) {
        pair_conn p;
        vconn *vc = vconn_stream_new(p.s, 0);
        // For the refused lengths only the header is sent, so the error has to come from the
        // length word, without waiting for a payload.
        p.put(ifm(c.word, c.result ? 0 : c.word));
        ofpbuf *msg = nullptr;
        vconn_connect(vc);  // sends the hello
        int rc = EAGAIN;
        // One call need not bring in the whole message, so EAGAIN is retried, but at most 100
        // times.
        for (int i = 0; i < 100 && rc == EAGAIN; i++)
            rc = vconn_recv(vc, &msg);
        EXPECT_EQ(c.result, rc) << c.what;
        if (!c.result) {
            ASSERT_NE(nullptr, msg);
            EXPECT_EQ(c.size, msg->size);
        } else {
            EXPECT_EQ(nullptr, msg);
        }
        ofpbuf_delete(msg);
        vconn_close(vc);
        close(p.peer);
    }

    pair_conn p;
    vconn *vc = vconn_stream_new(p.s, 0);
    ASSERT_EQ(0, vconn_connect(vc));
    std::vector<uint8_t> whole = ifm(100, 100);
    // The 132 bytes go out in 14 pieces, the last of 2 bytes. EAGAIN before each piece shows that
    // the adapter keeps a partial message between calls.
    for (size_t i = 0; i < whole.size(); i += 10) {
        ofpbuf *msg = nullptr;
        EXPECT_EQ(EAGAIN, vconn_recv(vc, &msg));
        std::vector<uint8_t> piece(whole.begin() + (long)i,
                                   whole.begin() + (long)std::min(whole.size(), i + 10));
        p.put(piece);
    }
    ofpbuf *msg = nullptr;
    ASSERT_EQ(0, vconn_recv(vc, &msg));
    EXPECT_EQ(132u, msg->size);
    ofpbuf_delete(msg);
    // End of stream between messages, then in the middle of one.
    uint8_t hello[32];
    // Takes the hello out of the socket first. On Linux, closing a Unix socket with unread data
    // gives the other end ECONNRESET in place of a plain end of stream.
    ASSERT_EQ(32, read(p.peer, hello, sizeof hello));
    p.put({2, 1, 0});
    close(p.peer);
    int rc = EAGAIN;
    for (int i = 0; i < 3 && rc == EAGAIN; i++)
        rc = vconn_recv(vc, &msg);
    EXPECT_EQ(EPROTO, rc);
    vconn_close(vc);
}

TEST_F(Channel, HelloOnStreamThatConnectedAtOnce)
{
    pair_conn p;
    vconn *vc = vconn_stream_new(p.s, 0);
    // Set before connecting, so that the statuses of the connect are reported for channel 1, which
    // the filter below selects.
    vconn_set_channel(vc, 1);
    EXPECT_EQ(0, vconn_connect(vc));
    EXPECT_EQ((std::vector<int>{7, 11}), statuses(1));
    uint8_t got[64];
    ssize_t n = read(p.peer, got, sizeof got);
    ASSERT_EQ(32, n);
    const uint8_t head[16] = {2, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    // Only the first 16 of the 32 bytes are compared.
    EXPECT_EQ(0, memcmp(head, got, 16));
    vconn_close(vc);
    close(p.peer);
}

TEST_F(Channel, OpenflexAdapterAndDiscoveryReply)
{
    struct {
        const char *what;
        int count;
        uint8_t version;
        uint16_t length;
        bool close_early;
        int result;
    } cases[] = {
        {"two controllers", 2, 1, 120, false, 0},
        {"119 bytes", 2, 1, 119, false, EPROTO},
        {"version 2", 2, 2, 120, false, EPROTO},
        {"14 controllers", 14, 1, 120, false, EPROTO},
        {"closed before the reply", 0, 1, 120, true, ECONNRESET},
    };
    for (auto &c : cases) {
        // Statuses would otherwise pile up from case to case, and the checks look at the last
        // ones. The interface id starts at 0, so the 0x1234 checked later must come from the
        // reply.
        opflex_double::api_reset();
        opflexSetDiscIfId(0);
        pair_conn p;
        dconn *dc = dconn_stream_new(p.s, 0);
        dc->min_version = 1;
        EXPECT_EQ(EAGAIN, dconn_discover(dc)) << c.what;  // the discover went out
        uint8_t req[120];
        ASSERT_EQ(120, read(p.peer, req, sizeof req));
        // The low byte of the length: 0x78 is 120. The reply below carries its length in bytes 2
        // and 3 in the same way, high byte first.
        EXPECT_EQ(0x78, req[3]);
        if (c.close_early) {
            // The request has been read, so the adapter meets a plain end of stream here, and the
            // discovery reports it as ECONNRESET.
            close(p.peer);
        } else {
            std::vector<uint8_t> r(c.length, 0);
            r[0] = c.version;
            r[2] = (uint8_t)(c.length >> 8);
            r[3] = (uint8_t)c.length;
            // The reply repeats bytes 4 to 7 of the request.
            memcpy(&r[4], &req[4], 4);
            r[8] = (uint8_t)c.count;
            // Unlike the length, addresses and ports have their lowest byte first: 1, 0, 0, 10 is
            // 0x0a000001, and 0x42, 0x1f is 0x1f42 = 8002. Entries are 8 bytes apart from byte 12
            // on, so 14 of them would end at 124, beyond the 120 bytes.
            r[12] = 1, r[13] = 0, r[14] = 0, r[15] = 10, r[16] = 0x42, r[17] = 0x1f;  // 10.0.0.1:8002
            r[20] = 2, r[21] = 0, r[22] = 0, r[23] = 10, r[24] = 0x42, r[25] = 0x1f;  // 10.0.0.2:8002
            if (c.length >= 120)
                r[116] = 0x34, r[117] = 0x12;
            p.put(r);
        }
        int rc = EAGAIN;
        for (int i = 0; i < 100 && rc == EAGAIN; i++) {
            // Waits up to 50 ms for data before each try, so 100 tries are not used up before the
            // reply is seen.
            pollfd pf{fd_stream_fd(p.s), POLLIN, 0};
            poll(&pf, 1, 50);
            rc = dconn_discover(dc);
        }
        EXPECT_EQ(c.result, rc) << c.what;
        std::vector<int> st = statuses(0);
        ASSERT_GE(st.size(), 2u);
        if (!c.result) {
            // Success ends with status 2 and then 3; each failure ends with 5, whatever its cause.
            EXPECT_EQ(2, st[st.size() - 2]) << c.what;
            EXPECT_EQ(3, st.back()) << c.what;
            EXPECT_EQ(0x1234u, opflexGetDiscIfId());
            EXPECT_EQ(2u, dc->controllers.num_controllers);
            EXPECT_EQ(0x0a000002u, dc->controllers.ctlr[1].ip);
        } else {
            EXPECT_EQ(5, st.back()) << c.what;
        }
        dconn_close(dc);
        if (!c.close_early)
            close(p.peer);
    }
}

// The tick at each connection attempt while every attempt fails; step is
// one pass of the test's side.
std::vector<long> attempt_ticks(rconn *rc, long last_tick, const std::function<void()> &step)
{
    std::vector<long> attempts;
    // A reference to the double's tick, so the loop below moves the clock the connection sees.
    // Dozens of ticks pass without waiting for real seconds.
    auto &ticks = opflex_double::api().ticks;
    unsigned seen = 0;
    for (ticks = 0; ticks <= last_tick; ticks++) {
        // Lets an attempt begin and fail completely within one tick. Receiving belongs to the step
        // because a connection may learn of its loss only when it reads.
        bool settled = run_until([&] { rconn_run(rc); step(); ofpbuf_delete(rconn_recv(rc)); },
                                 [&] { rconn_run_wait(rc); rconn_recv_wait(rc); },
                                 [&] { return rc->state == S_BACKOFF; });
        EXPECT_TRUE(settled) << ticks;
        if (!settled)
            break;
        // The counter moves only when a connection was tried, so ticks spent in backoff add
        // nothing.
        if (rconn_get_attempted_connections(rc) != seen) {
            seen = rconn_get_attempted_connections(rc);
            attempts.push_back(ticks);
        }
    }
    return attempts;
}

std::vector<long> waits(const std::vector<long> &attempts, size_t n)
{
    std::vector<long> w;
    // Turns ticks into gaps: attempts at 0, 1 and 3 give 1 and 2. At most n gaps are returned, so
    // extra attempts do not upset the comparison.
    for (size_t i = 1; i < attempts.size() && i <= n; i++)
        w.push_back(attempts[i] - attempts[i - 1]);
    return w;
}

TEST_F(Channel, BackoffOnTheTick)
{
    // Nothing listens: every open is refused at once.
    std::string target = "tcp:127.0.0.1:" + std::to_string(closed_port());
    rconn *rc = rconn_create(5, 8, 0);
    rconn_connect(rc, target.c_str(), nullptr);
    // The waits stop growing at 8, the second argument of rconn_create. The six add up to 26
    // ticks, well within the 40 that are run.
    EXPECT_EQ((std::vector<long>{1, 2, 3, 4, 8, 8}), waits(attempt_ticks(rc, 40, [] {}), 6));
    // The open falls back to a discovery connection, which knows no "tcp".
    EXPECT_EQ(EAFNOSUPPORT, rconn_get_last_error(rc));
    // Sending without a connection is refused with ENOTCONN.
    EXPECT_EQ(ENOTCONN, rconn_send(rc, ofpbuf_new(8), nullptr));
    rconn_destroy(rc);
}

TEST_F(Channel, AttemptStatusesWhenTheControllerHangsUp)
{
    // The controller accepts and resets every connection.
    listener l;
    std::string target = "tcp:127.0.0.1:" + std::to_string(l.port);
    rconn *rc = rconn_create(5, 4, 0);
    rconn_connect(rc, target.c_str(), nullptr);
    auto hang_up = [&] {
        pollfd p{l.fd, POLLIN, 0};
        // A timeout of 0, because this runs in every step and must not hold up the connection
        // under test.
        if (poll(&p, 1, 0) == 1) {
            int c = accept(l.fd, nullptr, nullptr);
            linger lg{1, 0};
            // As with the stream's own close, linger with a time of 0 turns the close into a
            // reset.
            setsockopt(c, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
            close(c);
        }
    };
    std::vector<long> attempts = attempt_ticks(rc, 50, hang_up);
    // More than ten attempts are needed, or the extra status 6 that starts with the eleventh would
    // never be checked.
    ASSERT_GE(attempts.size(), 12u);
    EXPECT_EQ((std::vector<long>{1, 2, 4, 4}), waits(attempts, 4));
    // Each attempt: 14, then 6 from the eleventh on, hello 7 and 11, id 9.
    std::vector<int> st = statuses(0);
    int fourteen = 0;
    for (size_t i = 0; i < st.size(); i++) {
        if (st[i] != 14)
            continue;
        fourteen++;
        ASSERT_LT(i + 1, st.size());
        EXPECT_EQ(fourteen > 10 ? 6 : 7, st[i + 1]) << "attempt " << fourteen;
    }
    EXPECT_EQ((int)attempts.size(), fourteen);
    // One identity for each attempt, so each connection got as far as announcing itself before the
    // reset.
    EXPECT_EQ((size_t)fourteen, opflex_double::api().identities.size());
    rconn_destroy(rc);
}

TEST_F(Channel, SilenceMakesIdleNeverDropped)
{
    listener l;
    std::string target = "tcp:127.0.0.1:" + std::to_string(l.port);
    rconn *rc = rconn_create(3, 8, 0);
    // The requested interval of 3 is raised to 5, so the change to idle is expected at tick 5, not
    // 3.
    EXPECT_EQ(5, rconn_get_probe_interval(rc));
    rconn_connect(rc, target.c_str(), nullptr);
    int peer = l.accept_one();
    ASSERT_GE(peer, 0);
    // The listener has accepted, but the connection still has to notice that and send its hello
    // before it counts as active.
    ASSERT_TRUE(run_until([&] { rconn_run(rc); }, [&] { rconn_run_wait(rc); },
                          [&] { return rc->state == S_ACTIVE; }));
    EXPECT_EQ((std::vector<int>{14, 7, 11, 9}), statuses(0));
    EXPECT_EQ(std::vector<int>{0}, opflex_double::api().identities);
    auto &ticks = opflex_double::api().ticks;
    ticks = 4;
    rconn_run(rc);
    EXPECT_EQ(S_ACTIVE, rc->state);
    ticks = 5;
    rconn_run(rc);
    EXPECT_EQ(S_IDLE, rc->state);
    // However long the silence, the connection is neither closed nor tried again; it only stays
    // idle.
    ticks = 500;
    rconn_run(rc);
    EXPECT_EQ(S_IDLE, rc->state);
    // A message makes it active again.
    std::vector<uint8_t> m = ifm(0, 0);
    ASSERT_EQ(32, write(peer, m.data(), m.size()));
    ofpbuf *got = nullptr;
    // Receives only while got is empty, so a message in hand is never overwritten and lost.
    ASSERT_TRUE(run_until([&] { rconn_run(rc); if (!got) got = rconn_recv(rc); },
                          [&] { rconn_run_wait(rc); rconn_recv_wait(rc); }, [&] { return got != nullptr; }));
    EXPECT_EQ(S_ACTIVE, rc->state);
    ofpbuf_delete(got);
    // A teardown request seen with a message still hands the message on.
    ASSERT_EQ(32, write(peer, m.data(), m.size()));
    opflexSetTeardown(1);
    got = nullptr;
    // This step leaves out rconn_run, so the change to backoff and the clearing of the teardown
    // flag both come from rconn_recv.
    ASSERT_TRUE(run_until([&] { if (!got) got = rconn_recv(rc); }, [&] { rconn_recv_wait(rc); },
                          [&] { return got != nullptr; }));
    EXPECT_EQ(S_BACKOFF, rc->state);
    EXPECT_EQ(0, opflexGetTeardown());
    ofpbuf_delete(got);
    rconn_destroy(rc);
    close(peer);
}

TEST_F(Channel, ControllersAndPolicyChannels)
{
    connmgr *mgr = connmgr_create(nullptr, "_dummy", "_dummy");
    std::string p1 = "tcp:127.0.0.1:" + std::to_string(closed_port());
    std::string disc = "dtcp:127.0.0.1:" + std::to_string(closed_port());
    // Four kinds of target: one for discovery, one local service, one controller on port 8001, and
    // one with an unknown scheme, which is dropped without harm to the others.
    qwproto_controller first[] = {{disc.c_str(), 8, 5, 0, false, 0, 0, 0},
                                  {"punix:/tmp/opflex1.1/var/run/openflex/_dummy.mgmt", 8, 5, 0, false, 0, 0, 0},
                                  {"tcp:127.0.0.1:8001", 8, 3, 0, false, 0, 0, 0},
                                  {"bogus:1", 8, 5, 0, false, 0, 0, 0}};
    connmgr_set_controllers(mgr, first, 4);
    ASSERT_EQ(2u, connmgr_connections(mgr).size());  // the discovery and the 8001 targets
    EXPECT_EQ(1u, connmgr_n_services(mgr));
    EXPECT_EQ(5, connmgr_get_max_probe_interval(mgr));  // 3 raised to 5
    EXPECT_EQ(nullptr, ofconn_opflex);

    // No policy target: the discovery connection stays.
    qwproto_controller plain[] = {{p1.c_str(), 8, 5, 0, false, 0, 0, 0}};
    connmgr_set_controllers(mgr, plain, 1);
    // The new target joins the two connections that are missing from this list but stay: 1 + 2 =
    // 3. The service is not in the list either, and it goes.
    EXPECT_EQ(3u, connmgr_connections(mgr).size());
    EXPECT_EQ(0u, connmgr_n_services(mgr));

    // Policy targets: the discovery connection goes, 8001 stays; three
    // "8002" targets take channels 0, 1, 0.
    qwproto_controller policy[] = {{"tcp:127.0.0.1:8002", 8, 5, 0, false, 0, 0, 0},
                                   {"tcp:127.0.0.2:8002", 8, 5, 0, false, 0, 0, 0}};
    connmgr_set_controllers(mgr, policy, 2);
    std::vector<std::string> targets;
    for (ofconn *c : connmgr_connections(mgr))
        targets.push_back(ofconn_get_target(c));
    // The plain target of the previous call is gone, as it is no longer listed; 8001 still is
    // there without being listed.
    EXPECT_EQ((std::vector<std::string>{"tcp:127.0.0.1:8001", "tcp:127.0.0.1:8002", "tcp:127.0.0.2:8002"}),
              targets);
    ASSERT_NE(nullptr, ofconn_opflex);
    ASSERT_NE(nullptr, ofconn_opflex_other);
    EXPECT_STREQ("tcp:127.0.0.1:8002", ofconn_get_target(ofconn_opflex));
    EXPECT_STREQ("tcp:127.0.0.2:8002", ofconn_get_target(ofconn_opflex_other));
    EXPECT_EQ(1, rconn_channel(ofconn_opflex_other->rc));
    EXPECT_EQ(1, opflexGetFoundChannel(1));
    qwproto_controller third[] = {{"tcp:127.0.0.1:8002", 8, 5, 0, false, 0, 0, 0},
                                  {"tcp:127.0.0.2:8002", 8, 5, 0, false, 0, 0, 0},
                                  {"tcp:127.0.0.3:8002", 8, 5, 0, false, 0, 0, 0}};
    connmgr_set_controllers(mgr, third, 3);
    // The third policy target takes channel 0 again and displaces the first from ofconn_opflex.
    // The pointer and the flag of channel 1 are cleared, though the second target's connection
    // stays, as the count of four shows.
    EXPECT_STREQ("tcp:127.0.0.3:8002", ofconn_get_target(ofconn_opflex));
    EXPECT_EQ(nullptr, ofconn_opflex_other);
    EXPECT_EQ(0, opflexGetFoundChannel(1));
    EXPECT_EQ(4u, connmgr_connections(mgr).size());
    connmgr_destroy(mgr);
    // The pointer is global and would otherwise outlive the connection it refers to.
    EXPECT_EQ(nullptr, ofconn_opflex);
}

TEST_F(Channel, FailOpenAfterThreeProbeIntervals)
{
    connmgr *mgr = connmgr_create(nullptr, "_dummy", "_dummy");
    std::string t = "tcp:127.0.0.1:" + std::to_string(closed_port());
    qwproto_controller c[] = {{t.c_str(), 8, 5, 0, false, 0, 0, 0}};
    connmgr_set_controllers(mgr, c, 1);
    // Without a fail mode set there is no fail-open object; standalone mode creates it, and secure
    // mode at the end removes it again.
    EXPECT_EQ(nullptr, connmgr_fail_open(mgr));
    connmgr_set_fail_mode(mgr, QWPROTO_FAIL_STANDALONE);
    ASSERT_NE(nullptr, connmgr_fail_open(mgr));
    auto handler = [](ofconn *, ofpbuf *) { return true; };
    auto &ticks = opflex_double::api().ticks;
    // The probe interval is 5, so three of them make 15: ticks 0 to 14 must stay inactive. The
    // loop leaves the tick at 15, and the run after it makes fail-open active.
    for (ticks = 0; ticks < 15; ticks++) {
        connmgr_run(mgr, handler);
        EXPECT_FALSE(fail_open_is_active(connmgr_fail_open(mgr))) << ticks;
    }
    connmgr_run(mgr, handler);
    EXPECT_TRUE(fail_open_is_active(connmgr_fail_open(mgr)));
    connmgr_set_fail_mode(mgr, QWPROTO_FAIL_SECURE);
    EXPECT_EQ(nullptr, connmgr_fail_open(mgr));
    connmgr_destroy(mgr);
}

}  // namespace
