// The reliable connection over a socket pair (an accepted connection made
// reliable or not) and on the library's tick: the probe and backoff rules,
// receive with teardown and reconnect requests, end of file, the transmit
// counters, monitors and the send limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "opflex/sdk/dconn.h"
#include "opflex/sdk/dconn_stream.h"
#include "opflex/sdk/event_counters.h"
#include "opflex/sdk/opflex_settings.h"
#include "opflex/sdk/opflex_timeval.h"
#include "opflex/sdk/packet_buffer.h"
#include "opflex/sdk/poll_loop.h"
#include "opflex/sdk/qwp_util.h"
#include "opflex/sdk/rconn.h"
#include "opflex/sdk/stream_fd.h"
#include "opflex/sdk/vconn.h"
#include "opflex/sdk/vconn_stream.h"
#include "opflex_api_double.h"

using namespace opflex;

namespace {

// A connected controller connection (its hello sent) and the test's end
// of it.
struct peer_vconn {
    // A test that closes this end early sets it back to -1, so that the destructor's close fails
    // harmlessly instead of hitting a descriptor number reused since.
    int peer = -1;
    // The destructor leaves vc alone; the tests hand it to an rconn, as its connection or as a
    // monitor.
    vconn *vc = nullptr;
    peer_vconn()
    {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
        fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
        // The test's end must not block either, because pending() is also called when there may be
        // nothing to read.
        fcntl(sv[1], F_SETFL, fcntl(sv[1], F_GETFL) | O_NONBLOCK);
        stream *s = nullptr;
        new_fd_stream("tcp:test", sv[0], 0, &s);
        vc = vconn_stream_new(s, 0);
        peer = sv[1];
        vconn_connect(vc);  // the hello, read off here
        pending();
    }
    ~peer_vconn() { close(peer); }
    // One IFM data message with a payload of n bytes.
    void put(size_t n)
    {
        // 32 header bytes come before the payload, and byte 4 holds the payload length alone. That
        // is one byte, so n has to stay below 256: put(40) writes 72 bytes with 40 in byte 4.
        std::vector<uint8_t> b(32 + n, 0);
        b[0] = 2;
        b[1] = 1;
        b[4] = (uint8_t)n;
        ASSERT_EQ((ssize_t)b.size(), write(peer, b.data(), b.size()));
    }
    size_t pending()
    {
        // One read takes what has arrived off the socket, so a second call counts only newer
        // bytes. Nothing to read, end of file and an error all give 0.
        uint8_t b[4096];
        ssize_t n = read(peer, b, sizeof b);
        return n > 0 ? (size_t)n : 0;
    }
};

class Rconn : public ::testing::Test {
protected:
    void SetUp() override
    {
        opflex_double::api_reset();
        opflex_settings_init();
        qwputil_init();
        time_exit();
    }
    void TearDown() override
    {
        poll_loop_clear();
        // The teardown and reconnect requests belong to the process and not to an rconn. One left
        // over by a test that stopped early would act on the next test's connection.
        opflexSetTeardown(0);
        opflexSetReconnect(0, 0);
        opflex_double::api_reset();
    }
    static bool has_status(int status)
    {
        for (auto &s : opflex_double::api().statuses)
            if (s.first == status)
                return true;
        return false;
    }
    // Receives until a message or a few hundred tries.
    static ofpbuf *recv_one(rconn *rc)
    {
        // Runs the connection before each receive, at most 200 times with 1 ms between tries. The
        // caller owns the returned message; a null result means a lost connection or that time ran
        // out.
        for (int i = 0; i < 200; i++) {
            rconn_run(rc);
            // The message is looked at before the connection state, because one receive can both
            // return a message and take the connection down.
            if (ofpbuf *m = rconn_recv(rc))
                return m;
            if (!rconn_is_connected(rc))
                return nullptr;
            usleep(1000);
        }
        return nullptr;
    }
};

TEST_F(Rconn, CreationProbeAndBackoffRules)
{
    // The tick is set before the creation, so that the times taken from it (7) differ from a plain
    // zero.
    opflex_double::api().ticks = 7;
    rconn *rc = rconn_create(3, 0, 48);
    EXPECT_EQ(rconn_get_probe_interval(rc), 5) << "3 is raised to 5";
    EXPECT_EQ(rconn_get_max_backoff(rc), 20) << "0 gives the default";
    EXPECT_STREQ(rconn_get_name(rc), "void");
    EXPECT_STREQ(rconn_get_target(rc), "void");
    EXPECT_STREQ(rconn_get_state(rc), "VOID");
    EXPECT_FALSE(rconn_is_alive(rc));
    EXPECT_EQ(rconn_get_version(rc), -1);
    EXPECT_EQ(rconn_get_remote_port(rc), 0);
    EXPECT_EQ(rconn_get_creation_time(rc), 7);
    EXPECT_EQ(rconn_get_last_received(rc), 7);
    EXPECT_EQ(rconn_get_last_connection(rc), RCONN_TIME_NEVER);
    EXPECT_EQ(rconn_get_last_disconnect(rc), RCONN_TIME_NEVER);
    // 0 is kept as it is, 1 to 4 are raised to 5, and larger values pass unchanged.
    struct {
        int set, probe;
    } probes[] = {{0, 0}, {1, 5}, {4, 5}, {5, 5}, {6, 6}, {60, 60}};
    for (auto &p : probes) {
        rconn_set_probe_interval(rc, p.set);
        EXPECT_EQ(rconn_get_probe_interval(rc), p.probe) << p.set;
    }
    // Here 0 and negative values become 1, unlike at creation, where 0 selects the default of 20.
    rconn_set_max_backoff(rc, 0);
    EXPECT_EQ(rconn_get_max_backoff(rc), 1);
    rconn_set_max_backoff(rc, -3);
    EXPECT_EQ(rconn_get_max_backoff(rc), 1);

    // In BACKOFF, a lower maximum lowers the backoff and pulls the deadline in.
    rc->state = S_BACKOFF;
    rc->backoff = 8;
    rc->backoff_deadline = 7 + 8;
    rconn_set_max_backoff(rc, 4);
    EXPECT_EQ(rconn_get_backoff(rc), 4);
    // The tick is still 7, so the deadline moves from 15 to 11 along with the backoff going from 8
    // to 4.
    EXPECT_EQ(rc->backoff_deadline, 7 + 4);
    // Raising the maximum does not stretch a backoff already running: it stays at 4.
    rconn_set_max_backoff(rc, 10);
    EXPECT_EQ(rconn_get_backoff(rc), 4);
    rc->state = S_VOID;
    rconn_destroy(rc);

    // The increment has to come before the destroy. The queued message's share then keeps the
    // counter alive, which is what makes the read after the destroy valid.
    rconn_packet_counter *c = rconn_packet_counter_create();
    EXPECT_EQ(c->ref_cnt, 1u);
    rconn_packet_counter_inc(c);
    rconn_packet_counter_destroy(c);  // still counts a queued message
    EXPECT_EQ(rconn_packet_counter_read(c), 1u);
    rconn_packet_counter_dec(c);  // frees it
}

TEST_F(Rconn, AnUnreliableConnectionEndsVoidWithoutAStatus)
{
    peer_vconn p;
    rconn *rc = rconn_create(5, 8, 0);
    rconn_connect_unreliably(rc, p.vc, nullptr, "svc");
    EXPECT_STREQ(rconn_get_state(rc), "ACTIVE");
    EXPECT_STREQ(rconn_get_name(rc), "svc");
    EXPECT_STREQ(rconn_get_target(rc), "tcp:test");
    // The sequence number moves when a connection starts and again when it ends, so it is 1 here
    // and 2 after the end of file.
    EXPECT_EQ(rconn_get_connection_seqno(rc), 1u);
    opflex_double::api().ticks = 3;
    EXPECT_EQ(rconn_get_total_time_connected(rc), 3u);
    close(p.peer);
    p.peer = -1;
    EXPECT_EQ(recv_one(rc), nullptr);
    EXPECT_FALSE(rconn_is_alive(rc));
    EXPECT_EQ(rconn_get_last_error(rc), -1);
    EXPECT_EQ(rconn_get_last_disconnect(rc), 3);
    EXPECT_EQ(rconn_get_connection_seqno(rc), 2u);
    // The 3 ticks of the ended connection stay in the total.
    EXPECT_EQ(rconn_get_total_time_connected(rc), 3u);
    EXPECT_FALSE(has_status(5)) << "end of file reports no status";
    rconn_destroy(rc);
}

TEST_F(Rconn, ATeardownSeenInReceiveStillReturnsTheMessage)
{
    peer_vconn p;
    rconn *rc = rconn_create(5, 8, 0);
    rconn_connect_unreliably(rc, p.vc, nullptr, nullptr);
    p.put(40);
    // The request is raised while the message already waits in the socket, so the same receive
    // meets both.
    opflexSetTeardown(1);
    ofpbuf *m = recv_one(rc);
    ASSERT_NE(m, nullptr);
    // The size covers the header as well: 32 + 40 bytes.
    EXPECT_EQ(m->size, 72u);
    ofpbuf_delete(m);
    EXPECT_EQ(opflexGetTeardown(), 0);
    EXPECT_STREQ(rconn_get_state(rc), "BACKOFF") << "a teardown makes the connection reliable";
    EXPECT_TRUE(rc->reliable);
    EXPECT_TRUE(has_status(5));
    EXPECT_EQ(rconn_packets_received(rc), 1u);
    rconn_destroy(rc);
}

TEST_F(Rconn, AReconnectRequestMakesAnAttempt)
{
    peer_vconn p;
    rconn *rc = rconn_create(5, 8, 0);
    rconn_connect_unreliably(rc, p.vc, nullptr, nullptr);
    p.put(40);
    // As with a teardown, the receive uses the request up and still hands over the message; what
    // tells them apart here is the counted connection attempt.
    opflexSetReconnect(1, 0);
    ofpbuf *m = recv_one(rc);
    ASSERT_NE(m, nullptr);
    ofpbuf_delete(m);
    EXPECT_EQ(opflexGetReconnect(0), 0);
    EXPECT_EQ(rconn_get_attempted_connections(rc), 1u);
    rconn_destroy(rc);
}

TEST_F(Rconn, SendsMonitorsAndTheLimit)
{
    peer_vconn p;
    rconn *rc = rconn_create(5, 8, 0);
    rconn_connect_unreliably(rc, p.vc, nullptr, nullptr);
    std::vector<peer_vconn *> mons;
    for (int i = 0; i < 9; i++) {
        // Allocated one by one because a copy of peer_vconn would share the descriptor: a vector
        // of values copies its elements when it grows, and destroying the old ones would close the
        // peers.
        mons.push_back(new peer_vconn);
        rconn_add_monitor(rc, mons.back()->vc);
    }
    EXPECT_EQ(rc->n_monitors, 8) << "a ninth monitor is refused";
    EXPECT_EQ(mons[8]->pending(), 0u);

    // The coverage counters are not tied to one rconn, so the test compares against the values
    // read before its own sends.
    uint64_t queued = coverage_read("rconn_queued"), sent = coverage_read("rconn_sent");
    uint64_t overflow = coverage_read("rconn_overflow");
    rconn_packet_counter *c = rconn_packet_counter_create();
    ofpbuf *msg = ofpbuf_new(40);
    ofpbuf_put_zeros(msg, 40);
    // The message is queued and taken off again within the call, so both the queued and the sent
    // counts rise by one while the packet counter is back at 0.
    EXPECT_EQ(rconn_send(rc, msg, c), 0);
    EXPECT_EQ(rconn_packets_sent(rc), 1u) << "a message on an empty queue goes at once";
    EXPECT_EQ(rconn_packet_counter_read(c), 0u);
    EXPECT_EQ(coverage_read("rconn_queued"), queued + 1);
    EXPECT_EQ(coverage_read("rconn_sent"), sent + 1);
    EXPECT_EQ(p.pending(), 40u);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(mons[i]->pending(), 40u) << "monitor " << i;

    // The limit counts the messages queued under the counter.
    ofpbuf *m2 = ofpbuf_new(8);
    // With a limit of 0 even an empty queue is full: the counter reads 0 and the message is still
    // refused.
    EXPECT_EQ(rconn_send_with_limit(rc, m2, c, 0), EAGAIN);
    EXPECT_EQ(coverage_read("rconn_overflow"), overflow + 1);
    EXPECT_EQ(rconn_packets_sent(rc), 1u);

    // A monitor that fails is dropped.
    close(mons[0]->peer);
    mons[0]->peer = -1;
    // The closed monitor is noticed when the received message is copied to the monitors. It is the
    // first one, so the check on the other seven also shows that dropping it skips none of them.
    // Each gets 32 + 10 bytes.
    p.put(10);
    ofpbuf *in = recv_one(rc);
    ASSERT_NE(in, nullptr);
    ofpbuf_delete(in);
    EXPECT_EQ(rc->n_monitors, 7);
    for (int i = 1; i < 8; i++)
        EXPECT_EQ(mons[i]->pending(), 42u) << "received copy, monitor " << i;

    // Not connected: refused and freed.
    rconn_disconnect(rc);
    EXPECT_EQ(rconn_send(rc, ofpbuf_new(8), c), ENOTCONN);
    rconn_packet_counter_destroy(c);
    rconn_destroy(rc);
    for (peer_vconn *m : mons)
        delete m;
}

TEST_F(Rconn, ADisconnectBacksOffLinearlyAndDropsTheQueue)
{
    // The rows cover these cases: a deadline at or before now restarts at 1; otherwise 3 grows to
    // 4, and -2 is lifted to 1. With a maximum of 8, a backoff of 4 has reached half of it and
    // jumps to 8, where it stays.
    struct {
        int backoff;
        long deadline;  // from now
        int max_backoff, backoff_after;
    } rows[] = {
        {3, -1, 20, 1},  // stayed up past its deadline: start again at 1
        {3, 0, 20, 1},
        {3, 10, 20, 4},
        {-2, 10, 20, 1},
        {4, 10, 8, 8},  // half the maximum reached: the maximum
        {8, 10, 8, 8},
    };
    opflex_double::api().ticks = 100;
    for (auto &r : rows) {
        peer_vconn p;
        rconn *rc = rconn_create(5, r.max_backoff, 0);
        rconn_connect_unreliably(rc, p.vc, nullptr, nullptr);
        // Without this the connection would end in VOID, as an unreliable one does, and no backoff
        // would be worked out. The fields are set after the connect so that it cannot overwrite
        // them.
        rc->reliable = true;
        rc->backoff = r.backoff;
        rc->backoff_deadline = 100 + r.deadline;
        // A message still queued when the connection goes.
        rconn_packet_counter *c = rconn_packet_counter_create();
        // Queued by hand, because a send on an empty queue goes out at once and would leave
        // nothing to discard. The private pointer names the counter to lower when the message is
        // dropped.
        ofpbuf *m = ofpbuf_new(8);
        m->private_p = c;
        rconn_packet_counter_inc(c);
        ofpbuf_list_push_back(&rc->txq, m);
        uint64_t discarded = coverage_read("rconn_discarded");
        rconn_reconnect(rc);
        EXPECT_STREQ(rconn_get_state(rc), "BACKOFF");
        EXPECT_EQ(rconn_get_backoff(rc), r.backoff_after) << r.backoff << " " << r.deadline;
        EXPECT_EQ(rc->backoff_deadline, 100 + r.backoff_after);
        // A reconnect that was asked for is no error, whereas an end of file leaves -1.
        EXPECT_EQ(rconn_get_last_error(rc), 0);
        EXPECT_TRUE(ofpbuf_list_is_empty(&rc->txq));
        EXPECT_EQ(rconn_packet_counter_read(c), 0u);
        EXPECT_EQ(coverage_read("rconn_discarded"), discarded + 1);
        rconn_packet_counter_destroy(c);
        rconn_destroy(rc);
    }
}

TEST_F(Rconn, OnlyAControllerConnectionAnnouncesItsIdentity)
{
    // A controller connection completing at once.
    {
        peer_vconn p;
        rconn *rc = rconn_create(5, 8, 0);
        rconn_connect_unreliably(rc, p.vc, nullptr, nullptr);
        // An unreliable connect is ACTIVE at once, so the state is set back to let the run go
        // through the completion step, where the identity is announced.
        rc->state = S_CONNECTING;
        rconn_run(rc);
        EXPECT_STREQ(rconn_get_state(rc), "ACTIVE");
        EXPECT_EQ(rconn_get_successful_connections(rc), 1u);
        EXPECT_TRUE(has_status(9));
        EXPECT_EQ(opflex_double::api().identities, std::vector<int>{0});
        rconn_destroy(rc);
    }
    // Clears the status and identity recorded above, which would otherwise fail the checks on the
    // discovery connection.
    opflex_double::api_reset();
    // A discovery connection completing when the reply came.
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    stream *s = nullptr;
    new_fd_stream("dtcp:test", sv[0], 0, &s);
    dconn *dc = dconn_stream_new(s, 0);
    dc->min_version = 1;
    rconn *rc = rconn_create(5, 8, 0);
    rconn_connect_unreliably(rc, nullptr, dc, nullptr);
    rc->state = S_CONNECTING;
    rconn_run(rc);
    // The first run sends the request; the connection stays CONNECTING until the reply is read.
    ASSERT_STREQ(rconn_get_state(rc), "CONNECTING");
    uint8_t req[120];
    ASSERT_EQ(120, read(sv[1], req, sizeof req));
    std::vector<uint8_t> r(120, 0);
    r[0] = 1;
    r[3] = 120;
    // These four bytes are taken from the request just read, not made up here.
    memcpy(&r[4], &req[4], 4);
    r[8] = 1;
    r[12] = 1, r[15] = 10, r[16] = 0x42, r[17] = 0x1f;  // 10.0.0.1:8002
    ASSERT_EQ(120, write(sv[1], r.data(), r.size()));
    for (int i = 0; i < 100 && rc->state == S_CONNECTING; i++) {
        // No events are asked for, so the poll mostly serves as a 10 ms pause; the loop gives up
        // after about a second.
        pollfd pf{sv[1], 0, 0};
        poll(&pf, 1, 10);
        rconn_run(rc);
    }
    EXPECT_STREQ(rconn_get_state(rc), "ACTIVE");
    EXPECT_FALSE(has_status(9)) << "discovery sends no identity";
    EXPECT_TRUE(opflex_double::api().identities.empty());
    rconn_destroy(rc);
    close(sv[1]);
}

}  // namespace
