// The cloud-gateway relay with its helper thread on a real Unix socket, in
// the supervisor framework's test environment: a test client plays the
// cloud-gateway client.
#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <hsw/qk_dpa_indirect.h>

#include "agents/diag/dpa_cga.h"
#include "core/dpa_helper.h"
#include "dpa_doubles.h"
#include "framework/qk_notify.h"
#include "fw_env.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "uw/host_root.h"

using namespace fwt;
using namespace std::chrono_literals;

namespace {

pthread_t relay_thread;
bool relay_running;

// Helper thread 2 as the helper table runs it, through the helper double's
// hooks: started, then cancelled and joined; no helper takes a frame from
// the receive loop.
int launch_relay(uint16_t id)
{
    if (id != QK_HELPER_CGA || relay_running)
        return -1;
    relay_running = pthread_create(&relay_thread, nullptr, qk_cga_thread, nullptr) == 0;
    return relay_running ? 0 : -1;
}

int cleanup_relay(uint16_t id)
{
    if (id != QK_HELPER_CGA || !relay_running)
        return -1;
    pthread_cancel(relay_thread);
    pthread_join(relay_thread, nullptr);
    relay_running = false;
    return 0;
}

const bool relay_hooks = [] {
    dpadbl::hook().launch_helper = launch_relay;
    dpadbl::hook().cleanup_helper = cleanup_relay;
    return true;
}();

}  // namespace

namespace {

// The client's end.
struct client {
    int fd = -1;
    explicit client(uint32_t id = QK_CGA_CLIENT_ID)
    {
        std::string path = hsw_host_path(QK_CGA_SOCKET_PATH);
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        for (int i = 0; i < 200 && connect(fd, (struct sockaddr *)&a, sizeof a) != 0; i++)
            std::this_thread::sleep_for(10ms);
        if (id)
            (void)!send(fd, &id, 4, MSG_NOSIGNAL);  // the relay may have closed it already
    }
    ~client()
    {
        if (fd >= 0)
            close(fd);
    }
    void send_frame(uint32_t opcode, uint32_t nodeid, uint32_t dsap, uint32_t size, const bytes &payload)
    {
        uint32_t h[5] = {opcode, nodeid, dsap, size, 0x5a5a5a5a};
        ASSERT_EQ(send(fd, h, 20, MSG_NOSIGNAL), 20);
        size_t done = 0;
        while (done < payload.size()) {
            ssize_t w = send(fd, payload.data() + done, payload.size() - done, MSG_NOSIGNAL);
            ASSERT_GT(w, 0);
            done += (size_t)w;
        }
    }
    // One frame: its header words and payload; false on a time-out or a close.
    bool read_frame(uint32_t h[5], bytes *payload, int ms = 2000)
    {
        if (!read_n(h, 20, ms))
            return false;
        payload->resize(h[3] - 20);
        return read_n(payload->data(), payload->size(), ms);
    }
    bool read_n(void *buf, size_t n, int ms)
    {
        size_t got = 0;
        while (got < n) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0)
                return false;
            ssize_t r = read(fd, (uint8_t *)buf + got, n - got);
            if (r <= 0)
                return false;
            got += (size_t)r;
        }
        return true;
    }
    // True when the relay closed this connection.
    bool closed(int ms = 2000)
    {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return false;
        char c;
        return read(fd, &c, 1) <= 0;  // end of stream, or reset when our bytes were left unread
    }
};

// A native-order word of a frame's payload.
uint32_t rd32(const bytes &b, size_t at)
{
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
}

bytes pattern(size_t n, uint8_t seed)
{
    bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(i * 7 + seed);
    return b;
}

}  // namespace

class Cga : public FwTest {
protected:
    void SetUp() override
    {
        FwTest::SetUp();
        dpadbl::dp().out_any[815] = le32(QK_CARD_TYPE_CLOUD_GATEWAY);
        cpm(SUP_MAC, QK_CPM_CONN_ONLINE, SUP_NODE);
        ASSERT_EQ(qk_cga_agent_init(), 0);
        ASSERT_EQ(qk_cga_agent_initialized, 1u);
        ASSERT_TRUE(relay_running);
        // The daemon's own connection, as the socket timer opens it.
        for (int i = 0; i < 200 && qk_cga_hzq_open_socket() != 0; i++)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(qk_cga_socket_created, 1u);
    }
    void TearDown() override
    {
        qk_cga_agent_exit();
        EXPECT_FALSE(relay_running);
        FwTest::TearDown();
    }

    // A supervisor request: the answers sent for it.
    std::vector<sent> request(uint32_t opcode, const bytes &payload)
    {
        sends().clear();
        qk_hzq_req_t req = req_of(rx_frame(hzq(opcode, 0x21, payload)));
        qk_agent_process_msg(&req);
        return sends();
    }

    // Runs the 200 ms timer until a notification went out (at most ~2 s).
    std::vector<sent> notifications(size_t want = 1)
    {
        sends().clear();
        for (int i = 0; i < 200 && sends().size() < want; i++) {
            qk_cga_hzq_timer_hdlr(nullptr);
            if (sends().size() < want)
                std::this_thread::sleep_for(10ms);
        }
        return sends();
    }

    // Waits until the relay has taken the client (a frame it sends comes
    // back as a notification).
    void settle(client &c)
    {
        c.send_frame(1, 0, 1, 21, {0});
        notifications();
    }
};

TEST_F(Cga, requests_reach_the_client_and_are_answered_at_once)
{
    client c;
    settle(c);
    const uint32_t opcodes[] = {245775, 245781, 245783, 245779, 245788, 245790, 245786};
    for (uint32_t op : opcodes) {
        bytes p = pattern(5 + op % 50, (uint8_t)op);
        std::vector<sent> answers = request(op, p);
        ASSERT_EQ(answers.size(), 1u) << op;
        EXPECT_EQ(be32(answers[0].msg, 20), op);
        EXPECT_EQ(be32(answers[0].msg, 28), 0x80000021u) << "a response";
        EXPECT_EQ(bytes(answers[0].msg.begin() + 44, answers[0].msg.end()), p) << "the payload copy";
        uint32_t h[5];
        bytes got;
        ASSERT_TRUE(c.read_frame(h, &got)) << op;
        EXPECT_EQ(h[0], op);
        EXPECT_EQ(h[1], 0u);
        EXPECT_EQ(h[2], 0u);
        EXPECT_EQ(h[3], p.size() + 20);
        EXPECT_EQ(got, p);
    }
    EXPECT_TRUE(request(245775, {}).empty()) << "an empty request is not answered";
}

TEST_F(Cga, client_frames_go_to_the_supervisors)
{
    client c;
    settle(c);
    bytes p = pattern(33, 3);
    c.send_frame(0x3C0AA, 7, 377, 53, p);
    std::vector<sent> n = notifications();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(be32(n[0].msg, 20), 0x3C0AAu);
    EXPECT_EQ(be32(n[0].msg, 12), 377u) << "the SAP the client named";
    EXPECT_EQ(bytes(n[0].msg.begin() + 44, n[0].msg.end()), p);

    // The largest frame goes; one byte more is read off and dropped, and the
    // connection stays.
    c.send_frame(0x3C0AB, 0, 377, QK_CGA_MAX_FRAME, pattern(QK_CGA_MAX_FRAME - 20, 1));
    n = notifications();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].msg.size(), 44u + QK_CGA_MAX_FRAME - 20);
    c.send_frame(0x3C0AC, 0, 377, QK_CGA_MAX_FRAME + 1, pattern(QK_CGA_MAX_FRAME - 19, 2));
    c.send_frame(0x3C0AD, 0, 377, 24, {1, 2, 3, 4});
    n = notifications();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(be32(n[0].msg, 20), 0x3C0ADu) << "the stream kept its framing";
}

// A frame without payload closes its connection and relays nothing; a size
// below the header's or beyond the agent heap costs only its header: the
// connection stays and the next frame is relayed.
TEST_F(Cga, bad_sizes)
{
    struct {
        uint32_t size;
        bool closes;
    } cases[] = {{20u, true}, {10u, false}, {0u, false}, {0x80000000u, false}};
    for (auto &k : cases) {
        client c;
        settle(c);
        c.send_frame(0x3C0AA, 0, 377, k.size, {});
        if (k.closes) {
            EXPECT_TRUE(c.closed()) << k.size;
            sends().clear();
            for (int i = 0; i < 3; i++)
                qk_cga_hzq_timer_hdlr(nullptr);
            EXPECT_TRUE(sends().empty()) << k.size;
            continue;
        }
        c.send_frame(0x3C0AE, 0, 377, 23, {7, 8, 9});
        std::vector<sent> n = notifications();
        ASSERT_EQ(n.size(), 1u) << k.size;
        EXPECT_EQ(be32(n[0].msg, 20), 0x3C0AEu) << k.size;
        EXPECT_EQ(bytes(n[0].msg.begin() + 44, n[0].msg.end()), (bytes{7, 8, 9})) << k.size;
    }
}

// A client that connects while the relay is busy with another connection,
// in the round where a wake-up waits too, is taken before the wake-up is
// read: the queued request reaches it.
TEST_F(Cga, a_new_client_takes_the_requests_of_its_round)
{
    client other(0x1234);
    settle(other);
    // The relay reads the other's frame and waits for the rest of it.
    uint32_t h[5] = {0x3C0AA, 0, 377, 30, 0};
    ASSERT_EQ(send(other.fd, h, 20, MSG_NOSIGNAL), 20);
    std::this_thread::sleep_for(100ms);
    client c;
    ASSERT_EQ(request(245781, {4, 5}).size(), 1u);
    std::this_thread::sleep_for(100ms);
    bytes rest(10, 1);
    ASSERT_EQ(send(other.fd, rest.data(), rest.size(), MSG_NOSIGNAL), 10);
    uint32_t got_h[5];
    bytes got;
    ASSERT_TRUE(c.read_frame(got_h, &got));
    EXPECT_EQ(got_h[0], 245781u);
    EXPECT_EQ(got, (bytes{4, 5}));
}

// The two records the daemon's own agents queue for the client.
TEST_F(Cga, local_records_reach_the_client)
{
    client c;
    settle(c);
    uint32_t h[5];
    bytes got;
    std::string vm(60, 'v'), port = "port-uuid-1";
    EXPECT_EQ(qk_cga_notify_vsvc_info(vm.c_str(), port.c_str(), 1), 0);
    ASSERT_TRUE(c.read_frame(h, &got));
    EXPECT_EQ(h[0], (uint32_t)HZQ_OPC_CGA_VSVC_INFO);
    EXPECT_EQ(h[3], 20u + 108u);
    ASSERT_EQ(got.size(), 108u);
    EXPECT_EQ(rd32(got, 0), 64u);
    EXPECT_EQ(rd32(got, 4), 0u);
    EXPECT_EQ(std::string((const char *)got.data() + 8, 48), vm.substr(0, 48)) << "a 48-byte field";
    EXPECT_EQ(std::string((const char *)got.data() + 56), port);
    EXPECT_EQ(got[104], 1);
    EXPECT_EQ(got[105] | got[106] | got[107], 0);

    // On a cloud-gateway card (245) the external server is not told.
    EXPECT_EQ(qk_cga_notify_external_svr_ip_info(1, "collector", 0x0a000001), 0);
    EXPECT_FALSE(c.read_frame(h, &got, 300));
    dpadbl::dp().out_any[815] = le32(QK_CARD_TYPE_CLOUD_SWITCH);
    std::string name(140, 'n');
    name[0] = 'N';
    EXPECT_EQ(qk_cga_notify_external_svr_ip_info(1, name.c_str(), 0x0a010203), 0);
    ASSERT_TRUE(c.read_frame(h, &got));
    EXPECT_EQ(h[0], (uint32_t)HZQ_OPC_CGA_EXT_SVR_IP);
    ASSERT_EQ(got.size(), 136u);
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(strnlen((const char *)got.data() + 1, 128), 127u) << "the name cut to 127 characters";
    EXPECT_EQ(got[1], 'N');
    EXPECT_EQ(got[128] | got[129] | got[130] | got[131], 0);
    EXPECT_EQ(rd32(got, 132), 0x0a010203u) << "host order: the first octet in the top byte";
}

TEST_F(Cga, without_a_supervisor_a_client_frame_is_tried_ten_times)
{
    client c;
    settle(c);
    qk_cpm_info_t *rec = qk_cpm_info_find(SUP_MAC);
    ASSERT_NE(rec, nullptr);
    rec->state = QK_CPM_CONN_DOWN;
    // The attempts of the queued message (-1: none queued), read under the
    // queue's lock.
    auto queued = [] {
        qkdpa_mutex_lock(qk_cga_hzq_ntfy_mutex);
        int r = qk_cga_hzq_ntfy_q.head ? (int)qk_cga_hzq_ntfy_q.head->retries : -1;
        qkdpa_mutex_unlock(qk_cga_hzq_ntfy_mutex);
        return r;
    };
    c.send_frame(0x3C0AA, 0, 377, 22, {9, 9});
    for (int i = 0; i < 200 && queued() < 0; i++)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(queued(), 0);
    for (int i = 1; i <= 10; i++) {
        qk_cga_hzq_timer_hdlr(nullptr);
        if (i < 10) {
            ASSERT_EQ(queued(), i);
        }
    }
    EXPECT_EQ(queued(), -1) << "dropped after the tenth attempt";
}

// A request before any client is answered and dropped; a client that
// reconnects gets the requests from then on; a fourth connection is closed.
TEST_F(Cga, clients_come_and_go)
{
    EXPECT_EQ(request(245775, {1, 2, 3}).size(), 1u);
    // The relay has read the wake-up and taken the request off the queue.
    auto queued = [] {
        qkdpa_mutex_lock(qk_cga_hzq_req_mutex);
        bool any = qk_cga_hzq_req_q.head != nullptr;
        qkdpa_mutex_unlock(qk_cga_hzq_req_mutex);
        return any;
    };
    for (int i = 0; i < 200 && queued(); i++)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(queued());
    {
        client first;
        settle(first);
        uint32_t h[5];
        bytes got;
        EXPECT_FALSE(first.read_frame(h, &got, 300)) << "the early request was dropped";
    }
    client second;
    settle(second);
    ASSERT_EQ(request(245781, {4}).size(), 1u);
    uint32_t h[5];
    bytes got;
    ASSERT_TRUE(second.read_frame(h, &got));
    EXPECT_EQ(h[0], 245781u);

    client other(0x1234);  // set: listener, daemon, second client, this one
    client fourth;
    EXPECT_TRUE(fourth.closed());
    ASSERT_EQ(request(245783, {5}).size(), 1u);
    ASSERT_TRUE(second.read_frame(h, &got));
    EXPECT_EQ(h[0], 245783u);
}

namespace {

// The relay's log lines as the daemon forwards them, from both threads.
std::mutex log_lock;
std::vector<std::string> log_lines;

uint32_t keep_line(uint32_t, qk_log_entry_t *e)
{
    std::lock_guard<std::mutex> g(log_lock);
    log_lines.emplace_back(e->text);
    return 0;
}

size_t lines_of(const std::string &text)
{
    std::lock_guard<std::mutex> g(log_lock);
    return (size_t)std::count(log_lines.begin(), log_lines.end(), text);
}

}  // namespace

// The helper thread logs under its own module's flag, one line per read and
// per write; the unwind's timer cancel is an error-level line of the relay.
TEST_F(Cga, the_thread_logs_each_read_and_write_under_its_flag)
{
    // The flags and the log's forward change while no helper thread runs.
    qk_cga_hzq_do_exit(0);
    ASSERT_FALSE(relay_running);
    uint32_t thread_flag = qk_debug_print_qkcga, main_flag = qk_debug_print_qkcgahzqagent;
    qk_debug_print_qkcga |= QKDEBUG_DEBUG;
    qk_debug_print_qkcgahzqagent &= ~(uint32_t)QKDEBUG_DEBUG;
    qk_log_set_forward(keep_line);
    ASSERT_EQ(qk_cga_hzq_do_init(), 0);
    for (int i = 0; i < 200 && qk_cga_hzq_open_socket() != 0; i++)
        std::this_thread::sleep_for(10ms);
    client c;
    settle(c);
    uint32_t h[5] = {0x3C0AA, 0, 377, 30, 0};
    ASSERT_EQ(send(c.fd, h, 20, MSG_NOSIGNAL), 20);
    bytes half(5, 3);
    ASSERT_EQ(send(c.fd, half.data(), 5, MSG_NOSIGNAL), 5);
    // The second half once the first was read (well within the reader's 2 s).
    for (int i = 0; i < 150 && lines_of("qk_cga_read: Read 5 bytes of payload\n") == 0; i++)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(send(c.fd, half.data(), 5, MSG_NOSIGNAL), 5);
    EXPECT_EQ(notifications().size(), 1u);
    EXPECT_EQ(lines_of("qk_cga_read: Read 5 bytes of payload\n"), 2u);

    ASSERT_EQ(request(245781, {4, 5, 6}).size(), 1u);
    uint32_t got_h[5];
    bytes got;
    ASSERT_TRUE(c.read_frame(got_h, &got));
    for (int i = 0; i < 100 && lines_of("qk_cga_send_buffer: Sent 3 bytes \n") == 0; i++)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(lines_of("qk_cga_send_buffer: Sent 3 bytes \n"), 1u);

    qk_cga_hzq_do_exit(0);
    EXPECT_FALSE(relay_running);
    EXPECT_EQ(lines_of("qk_cga_hzq_do_exit: Cancelling timer\n"), 1u);
    qk_log_set_forward(nullptr);
    qk_debug_print_qkcga = thread_flag;
    qk_debug_print_qkcgahzqagent = main_flag;
    ASSERT_EQ(qk_cga_hzq_do_init(), 0);  // for the fixture's stop
}

TEST_F(Cga, other_card_types_stop_the_relay_for_good)
{
    // With the registration standing, an update to either gateway type
    // starts a stopped relay.
    for (uint32_t gateway : {QK_CARD_TYPE_CLOUD_SWITCH, QK_CARD_TYPE_CLOUD_GATEWAY}) {
        EXPECT_EQ(qk_cga_hzq_do_exit(0), 0);
        ASSERT_EQ(qk_cga_agent_initialized, 0u);
        EXPECT_EQ(qk_cgahzq_process_card_type_upd(&gateway), 0);
        EXPECT_EQ(qk_cga_agent_initialized, 1u) << gateway;
        EXPECT_TRUE(relay_running) << gateway;
    }
    uint32_t type = 0;
    EXPECT_EQ(qk_cgahzq_process_card_type_upd(&type), 0);
    EXPECT_EQ(qk_cga_agent_initialized, 0u);
    EXPECT_FALSE(relay_running);
    type = QK_CARD_TYPE_CLOUD_SWITCH;
    qk_send_dpa_notify(QK_DP_NOTIFY_CARD_TYPE, &type);
    EXPECT_EQ(qk_cga_agent_initialized, 0u) << "the registration went with the stop";
    EXPECT_EQ(qk_cgahzq_process_card_type_upd(nullptr), -1);

    dpadbl::dp().out_any[815] = le32(0);
    EXPECT_EQ(qk_cga_hzq_do_init(), 0);
    EXPECT_EQ(qk_cga_agent_initialized, 0u) << "card type 0 starts nothing";
    dpadbl::dp().out_any[815] = le32(QK_CARD_TYPE_CLOUD_GATEWAY);
    ASSERT_EQ(qk_cga_hzq_do_init(), 0);  // for the fixture's stop
}
