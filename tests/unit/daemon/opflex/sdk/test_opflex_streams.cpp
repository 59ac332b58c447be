// The stream layer's listeners and accepted TCP streams, the report of data
// of the wrong kind when a connection closes, and the discovery
// connection's transaction, over real sockets on the loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "opflex/sdk/dconn.h"
#include "opflex/sdk/dconn_stream.h"
#include "opflex/sdk/logging.h"
#include "opflex/sdk/opflex_stream.h"
#include "opflex/sdk/opflex_util.h"
#include "opflex/sdk/poll_loop.h"
#include "opflex/sdk/qwp_util.h"
#include "opflex/sdk/stream_fd.h"
#include "opflex/sdk/vconn.h"
#include "opflex/sdk/vconn_stream.h"
#include "opflex_api_double.h"

using namespace opflex;

namespace {

// The library's log lines while the test runs.
struct log_capture {
    char *text = nullptr;
    size_t len = 0;
    FILE *f = nullptr;
    log_capture()
    {
        f = open_memstream(&text, &len);
        vlog_set_file(f);
    }
    std::string lines()
    {
        fflush(f);
        return std::string(text, len);
    }
    ~log_capture()
    {
        vlog_set_file(nullptr);
        fclose(f);
        free(text);
    }
};

class Streams : public ::testing::Test {
protected:
    void SetUp() override
    {
        opflex_double::api_reset();
        qwputil_init();
        vlog_set_levels_all(VLL_DBG);
    }
    void TearDown() override
    {
        vlog_set_levels_all(VLL_INFO);
        poll_loop_clear();
        opflex_double::api_reset();
    }
};

// One end of a socket pair as a "tcp:" stream; the test plays the peer.
struct pair_stream {
    int peer = -1;
    stream *s = nullptr;
    pair_stream()
    {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
        new_fd_stream("tcp:test", sv[0], 0, &s);
        peer = sv[1];
    }
    void put(const std::vector<uint8_t> &b) { ASSERT_EQ((ssize_t)b.size(), write(peer, b.data(), b.size())); }
    ~pair_stream()
    {
        if (peer >= 0)
            close(peer);
    }
};

TEST_F(Streams, ListenerNamesGetTheDefaultPort)
{
    struct {
        const char *in, *out;
    } cases[] = {
        {"ptcp:", "ptcp:6633"},         {"dptcp:", "dptcp:6633"}, {"pssl:", "pssl:6633"},
        {"ptcp:7000", "ptcp:7000"},     {"ptcp:7000:10.0.0.1", "ptcp:7000:10.0.0.1"},
        {"punix:/x", "punix:/x"},
    };
    for (auto &c : cases) {
        char *full = pstream_name_with_default_ports(c.in, 6633, 6633);
        EXPECT_STREQ(c.out, full) << c.in;
        xfree(full);
    }
}

// An accepted TCP stream is named after its peer and has the socket options
// of an opened one.
TEST_F(Streams, AcceptedTcpStreamsHaveTheirPeersNameAndTheTcpOptions)
{
    pstream *ps = nullptr;
    ASSERT_EQ(0, pstream_open("ptcp:0:127.0.0.1", &ps, 0));
    std::string lname = pstream_get_name(ps);
    ASSERT_EQ(0u, lname.find("ptcp:")) << lname;
    EXPECT_NE(std::string::npos, lname.find(":127.0.0.1")) << lname;
    uint16_t lport = (uint16_t)atoi(lname.c_str() + 5);

    int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(lport);
    ASSERT_EQ(0, connect(client, (sockaddr *)&sin, sizeof sin));
    sockaddr_in me{};
    socklen_t mlen = sizeof me;
    getsockname(client, (sockaddr *)&me, &mlen);

    stream *s = nullptr;
    int rc = EAGAIN;
    for (int i = 0; i < 100 && rc == EAGAIN; i++) {
        rc = pstream_accept(ps, &s);
        if (rc == EAGAIN)
            usleep(10000);
    }
    ASSERT_EQ(0, rc);
    EXPECT_EQ("tcp:127.0.0.1:" + std::to_string(ntohs(me.sin_port)), stream_get_name(s));
    EXPECT_EQ(me.sin_port, stream_get_remote_port(s));
    EXPECT_EQ(htonl(INADDR_LOOPBACK), stream_get_remote_ip(s));
    EXPECT_EQ(0, stream_connect(s));
    int fd = fd_stream_fd(s);
    struct {
        int level, option, value;
    } want[] = {{IPPROTO_TCP, TCP_NODELAY, 1}, {SOL_SOCKET, SO_KEEPALIVE, 1}, {IPPROTO_TCP, TCP_KEEPCNT, 3},
                {IPPROTO_TCP, TCP_KEEPIDLE, 10}, {IPPROTO_TCP, TCP_KEEPINTVL, 30}};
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
    EXPECT_EQ(0, lg.l_linger);
    stream_close(s);
    pstream_close(ps);
    close(client);
}

TEST_F(Streams, DataOfAnotherKindIsReported)
{
    static vlog_module mod = {"test_streams", -1};
    struct {
        std::vector<uint8_t> data;
        int expected;
        const char *line;  // null: nothing logged
    } cases[] = {
        {{0x16, 0x03, 0x01}, STREAM_OPENFLEX, "tcp:x: received SSL data on openflex channel"},
        {{'{', '"', 'i'}, STREAM_OPENFLEX, "tcp:x: received JSON-RPC data on openflex channel"},
        {{0x01, 0x00, 0x00}, STREAM_SSL, "tcp:x: received openflex data on SSL channel"},
        {{0x01, 0x00}, STREAM_OPENFLEX, nullptr},
        {{0x16}, STREAM_OPENFLEX, nullptr},
    };
    for (auto &c : cases) {
        log_capture log;
        stream_report_content(c.data.data(), (ssize_t)c.data.size(), c.expected, &mod, "tcp:x");
        std::string lines = log.lines();
        if (c.line)
            EXPECT_NE(std::string::npos, lines.find(std::string("test_streams|WARN|") + c.line)) << lines;
        else
            EXPECT_EQ("", lines);
    }
}

// Either connection, ended in the middle of a message that is a TLS record,
// says so when it closes.
TEST_F(Streams, AConnectionEndedOnTlsBytesReportsThemAtItsClose)
{
    const std::vector<uint8_t> tls = {0x16, 0x03, 0x01, 0x00, 0x40, 0x01, 0x00, 0x00, 0x3c, 0x03};
    {
        pair_stream p;
        dconn *dc = dconn_stream_new(p.s, 0);
        p.put(tls);
        shutdown(p.peer, SHUT_WR);
        int rc = EAGAIN;
        for (int i = 0; i < 5 && rc == EAGAIN; i++)
            rc = dconn_discover(dc);
        EXPECT_EQ(EPROTO, rc);
        EXPECT_EQ(DCS_DISCONNECTED, opflex_double::api().statuses.back().first);
        log_capture log;
        dconn_close(dc);
        std::string lines = log.lines();
        EXPECT_NE(std::string::npos, lines.find("dconn_stream|WARN|tcp:test: received SSL data on openflex channel"))
            << lines;
    }
    {
        pair_stream p;
        vconn *vc = vconn_stream_new(p.s, 0);
        ASSERT_EQ(0, vconn_connect(vc));
        p.put(tls);
        shutdown(p.peer, SHUT_WR);
        ofpbuf *msg = nullptr;
        int rc = EAGAIN;
        for (int i = 0; i < 5 && rc == EAGAIN; i++)
            rc = vconn_recv(vc, &msg);
        EXPECT_EQ(EPROTO, rc);
        log_capture log;
        vconn_close(vc);
        std::string lines = log.lines();
        EXPECT_NE(std::string::npos, lines.find("vconn_stream|WARN|tcp:test: received SSL data on openflex channel"))
            << lines;
    }
}

std::vector<uint8_t> discover_reply()
{
    std::vector<uint8_t> r(120, 0);
    r[0] = 1;
    r[3] = 120;
    r[7] = 1;
    return r;
}

// A transaction drops the messages of other xids and returns the reply to
// its request.
TEST_F(Streams, ATransactionWaitsForItsOwnXid)
{
    pair_stream p;
    dconn *dc = dconn_stream_new(p.s, 0);
    dc->min_version = 1;
    p.put(discover_reply());
    p.put({1, 7, 0, 8, 0, 0, 0, 9});  // another xid
    p.put({1, 7, 0, 9, 0, 0, 0, 1, 0x5a});
    ofpbuf *request;
    make_openflex(8, 7, &request);  // xid 1; the discover message takes 2
    ofpbuf *reply = nullptr;
    ASSERT_EQ(0, dconn_transact(dc, request, &reply));
    ASSERT_NE(nullptr, reply);
    ASSERT_EQ(9u, reply->size);
    EXPECT_EQ(0x5a, reply->data[8]);
    ofpbuf_delete(reply);

    // The peer saw the discover message and then the request.
    uint8_t got[128];
    ASSERT_EQ(128, read(p.peer, got, sizeof got));
    const uint8_t disc[8] = {1, 0, 0, 120, 0, 0, 0, 2}, req[8] = {1, 7, 0, 8, 0, 0, 0, 1};
    EXPECT_EQ(0, memcmp(disc, got, 8));
    EXPECT_EQ(0, memcmp(req, got + 120, 8));
    dconn_close(dc);
}

}  // namespace

namespace {

std::vector<qwp_controller_list> handed;
void record_controllers(const qwp_controller_list *list)
{
    handed.push_back(*list);
}
void other_trigger(const qwp_controller_list *) {}

// A discovered connection whose reply named two controllers.
dconn *discovered(pair_stream &p, int min_version = 1)
{
    dconn *dc = dconn_stream_new(p.s, 0);
    dc->min_version = min_version;
    std::vector<uint8_t> r = discover_reply();
    r[8] = 2;
    r[12] = 1, r[15] = 10, r[16] = 0x42, r[17] = 0x1f;  // 10.0.0.1:8002
    r[20] = 2, r[23] = 10, r[24] = 0x42, r[25] = 0x1f;  // 10.0.0.2:8002
    p.put(r);
    return dc;
}

}  // namespace

// The trigger gets the reply's controllers once discovery is done (the last
// registration wins); afterwards only messages of the negotiated version
// (or hellos) are taken.
TEST_F(Streams, AfterDiscoveryTheTriggerHasTheListAndOtherVersionsAreRefused)
{
    handed.clear();
    dconn_register_add_controller_trigger(other_trigger);
    dconn_register_add_controller_trigger(record_controllers);
    pair_stream p;
    dconn *dc = discovered(p);
    int rc = EAGAIN;
    for (int i = 0; i < 5 && rc == EAGAIN; i++)
        rc = dconn_discover(dc);
    dconn_register_add_controller_trigger(nullptr);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(1u, handed.size());
    EXPECT_EQ(2u, handed[0].num_controllers);
    EXPECT_EQ(0x0a000002u, handed[0].ctlr[1].ip);
    EXPECT_EQ(8002, handed[0].ctlr[1].port);
    EXPECT_EQ(1, dconn_get_version(dc));

    struct {
        std::vector<uint8_t> msg;
        int result;
    } cases[] = {
        {{2, 7, 0, 8, 0, 0, 0, 5}, EPROTO},
        {{0, 7, 0, 8, 0, 0, 0, 6}, EPROTO},
        {{1, 7, 0, 8, 0, 0, 0, 7}, 0},
    };
    for (auto &c : cases) {
        p.put(c.msg);
        ofpbuf *msg = nullptr;
        EXPECT_EQ(c.result, dconn_recv(dc, &msg)) << (int)c.msg[0];
        EXPECT_EQ(c.result != 0, msg == nullptr);
        ofpbuf_delete(msg);
    }
    // The refusals leave the connection as it was.
    EXPECT_EQ(0, dconn_discover(dc));
    dconn_close(dc);
}

// A peer older than the lowest version accepted: the mismatch is reported
// (status 4), nothing is handed on, and the connection ends (status 5).
TEST_F(Streams, APeerBelowTheLowestVersionEndsTheDiscovery)
{
    handed.clear();
    dconn_register_add_controller_trigger(record_controllers);
    pair_stream p;
    dconn *dc = discovered(p, 2);
    log_capture log;
    int rc = EAGAIN;
    for (int i = 0; i < 5 && rc == EAGAIN; i++)
        rc = dconn_discover(dc);
    dconn_register_add_controller_trigger(nullptr);
    EXPECT_EQ(EPROTO, rc);
    EXPECT_TRUE(handed.empty());
    std::vector<int> st;
    for (auto &s : opflex_double::api().statuses)
        st.push_back(s.first);
    ASSERT_GE(st.size(), 2u);
    EXPECT_EQ(4, st[st.size() - 2]);
    EXPECT_EQ(5, st.back());
    std::string lines = log.lines();
    EXPECT_NE(std::string::npos, lines.find("dconn|INFO|tcp:test: incompatible: We support versions 0x02 to 0x01 "
                                            "inclusive but you support no later than version 0x01."))
        << lines;
    dconn_close(dc);
}

// Before negotiation a message of version 0 is no reply, even of type 0.
TEST_F(Streams, AVersionZeroReplyIsRefusedBeforeNegotiation)
{
    pair_stream p;
    dconn *dc = dconn_stream_new(p.s, 0);
    dc->min_version = 1;
    std::vector<uint8_t> r = discover_reply();
    r[0] = 0;
    p.put(r);
    int rc = EAGAIN;
    for (int i = 0; i < 5 && rc == EAGAIN; i++)
        rc = dconn_discover(dc);
    EXPECT_EQ(EPROTO, rc);
    std::vector<int> st;
    for (auto &s : opflex_double::api().statuses)
        st.push_back(s.first);
    EXPECT_EQ((std::vector<int>{1, 2, 5}), st);
    dconn_close(dc);
}

// A controller connection whose hello cannot be sent ends with the stream's
// error and reports Disconnected on its channel at every pass.
TEST_F(Streams, AHelloThatCannotBeSentEndsTheControllerConnection)
{
    pair_stream p;
    vconn *vc = vconn_stream_new(p.s, 0);
    vconn_set_channel(vc, 1);
    close(p.peer);
    p.peer = -1;
    EXPECT_EQ(EPIPE, vconn_connect(vc));
    EXPECT_EQ(EPIPE, vconn_connect(vc));
    std::vector<int> st;
    for (auto &s : opflex_double::api().statuses)
        if (s.second == 1)
            st.push_back(s.first);
    EXPECT_EQ((std::vector<int>{7, 5, 5}), st);
    vconn_close(vc);
}

// A message the stream takes only in part is kept and pushed by the run
// step; until it is gone a second one is refused and stays the caller's.
TEST_F(Streams, OneMessageAtATimeIsPending)
{
    pair_stream p;
    vconn *vc = vconn_stream_new(p.s, 0);
    ASSERT_EQ(0, vconn_connect(vc));  // the 32-byte hello went at once
    ofpbuf *big;
    make_ifm_xid(8u << 20, IFMP_TYPE_DATA, 0, &big);
    ASSERT_EQ(0, vconn_send(vc, big));
    ofpbuf *second;
    make_ifm_xid(64, IFMP_TYPE_DATA, 0, &second);
    EXPECT_EQ(EAGAIN, vconn_send(vc, second));
    size_t got = 0;
    std::vector<uint8_t> buf(1 << 16);
    for (int i = 0; i < 10000 && got < 32 + (8u << 20); i++) {
        vconn_run(vc);
        ssize_t n = recv(p.peer, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n > 0)
            got += (size_t)n;
    }
    EXPECT_EQ(32 + (8u << 20), got);
    EXPECT_EQ(0, vconn_send(vc, second));
    vconn_close(vc);
}
