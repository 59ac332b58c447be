// The connection manager's receive loop over a real loopback controller
// (50 messages a pass, a declined message kept until a retry, reading paused
// while 100 replies are queued), the probe interval of 0 kept, services and
// snoop listeners on Unix sockets, the controllers' status records, and the
// fail-open watcher's reminder on the library's tick.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <set>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "opflex/sdk/connmgr.h"
#include "opflex/sdk/fail_open.h"
#include "opflex/sdk/logging.h"
#include "opflex/sdk/opflex_settings.h"
#include "opflex/sdk/opflex_timeval.h"
#include "opflex/sdk/qwp_util.h"
#include "opflex/sdk/rconn.h"
#include "opflex_api_double.h"
#include "uw/host_root.h"

using namespace opflex;

namespace {

struct listener {
    int fd = -1;
    uint16_t port = 0;
    listener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (sockaddr *)&sin, sizeof sin);
        listen(fd, 8);
        socklen_t len = sizeof sin;
        getsockname(fd, (sockaddr *)&sin, &len);
        port = ntohs(sin.sin_port);
    }
    ~listener() { close(fd); }
};

// One IFM data message of the controller: a 32-byte header, no payload.
std::vector<uint8_t> ifm_messages(int n)
{
    std::vector<uint8_t> b(32 * (size_t)n, 0);
    for (int i = 0; i < n; i++) {
        b[32 * (size_t)i] = 2;
        b[32 * (size_t)i + 1] = 1;
    }
    return b;
}

std::vector<ofpbuf *> seen;
bool decline_next;
unsigned queued_at_handler;  // the connection's queued replies at the last message

bool on_message(ofconn *c, ofpbuf *msg)
{
    seen.push_back(msg);
    queued_at_handler = rconn_packet_counter_read(c->reply_counter);
    if (decline_next) {
        decline_next = false;
        return false;
    }
    return true;
}

class Connmgr : public ::testing::Test {
protected:
    connmgr *mgr = nullptr;
    listener l;
    int peer = -1;
    FILE *log = nullptr;
    void SetUp() override
    {
        opflex_double::api_reset();
        opflex_settings_init();
        qwputil_init();
        time_exit();
        seen.clear();
        decline_next = false;
        log = tmpfile();
        vlog_set_file(log);
        mgr = connmgr_create(nullptr, "_dummy", "_dummy");
    }
    void TearDown() override
    {
        connmgr_destroy(mgr);
        if (peer >= 0)
            close(peer);
        vlog_set_file(nullptr);
        fclose(log);
        opflex_double::api_reset();
    }
    std::string logged()
    {
        fflush(log);
        rewind(log);
        std::string s;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, log)) > 0)
            s.append(buf, n);
        return s;
    }
    // One primary connection to the listener, connected, and its peer.
    ofconn *connect_one()
    {
        std::string target = "tcp:127.0.0.1:" + std::to_string(l.port);
        qwproto_controller c[] = {{target.c_str(), 8, 5, 0, true, 0, 0, 0}};
        connmgr_set_controllers(mgr, c, 1);
        ofconn *oc = connmgr_connections(mgr).at(0);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end && (peer < 0 || !rconn_is_connected(oc->rc))) {
            connmgr_run(mgr, on_message);
            pollfd p{l.fd, POLLIN, 0};
            if (peer < 0 && poll(&p, 1, 10) == 1)
                peer = accept(l.fd, nullptr, nullptr);
        }
        EXPECT_GE(peer, 0);
        EXPECT_TRUE(rconn_is_connected(oc->rc));
        fcntl(peer, F_SETFL, fcntl(peer, F_GETFL) | O_NONBLOCK);
        return oc;
    }
    void put(const std::vector<uint8_t> &b)
    {
        ASSERT_EQ((ssize_t)b.size(), write(peer, b.data(), b.size()));
    }
    // Reads whatever the connection sent; the bytes read.
    size_t drain()
    {
        static char buf[1 << 16];
        size_t total = 0;
        ssize_t n;
        while ((n = read(peer, buf, sizeof buf)) > 0)
            total += (size_t)n;
        return total;
    }
};

TEST_F(Connmgr, FiftyMessagesAPassAndADeclinedOneWaitsForARetry)
{
    connect_one();
    seen.clear();
    put(ifm_messages(120));
    connmgr_run(mgr, on_message);
    EXPECT_EQ(50u, seen.size());
    connmgr_run(mgr, on_message);
    EXPECT_EQ(100u, seen.size());
    connmgr_run(mgr, on_message);
    EXPECT_EQ(120u, seen.size());

    // A declined message stays with the connection: nothing more is read
    // until a retry, which offers it again first.
    seen.clear();
    put(ifm_messages(2));
    decline_next = true;
    connmgr_run(mgr, on_message);
    ASSERT_EQ(1u, seen.size());
    ofpbuf *blocked = seen[0];
    connmgr_run(mgr, on_message);
    EXPECT_EQ(1u, seen.size()) << "not read again without a retry";
    connmgr_retry(mgr);
    connmgr_run(mgr, on_message);
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(blocked, seen[1]);
}

TEST_F(Connmgr, ReadingPausesWhileAHundredRepliesAreQueued)
{
    ofconn *oc = connect_one();
    // Replies far larger than the socket buffers: most of them stay queued.
    for (int i = 0; i < 140; i++) {
        ofpbuf *b = nullptr;
        make_ifm_xid(256 * 1024, 1, 0, &b);
        ofconn_send_reply(oc, b);
    }
    connmgr_run(mgr, on_message);
    ASSERT_GE(rconn_packet_counter_read(oc->reply_counter), 100u);
    seen.clear();
    put(ifm_messages(1));
    for (int i = 0; i < 5; i++)
        connmgr_run(mgr, on_message);
    EXPECT_TRUE(seen.empty()) << "read with " << rconn_packet_counter_read(oc->reply_counter) << " replies queued";
    // The controller reads the replies: the message is read once fewer
    // than 100 are queued.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.empty() && std::chrono::steady_clock::now() < end) {
        drain();
        connmgr_run(mgr, on_message);
    }
    ASSERT_EQ(1u, seen.size()) << logged();
    EXPECT_LT(queued_at_handler, 100u);
}

TEST_F(Connmgr, ProbeIntervalZeroStaysAndOthersBelowFiveAreRaised)
{
    qwproto_controller c[] = {{"tcp:127.0.0.1:9", 8, 0, 0, true, 0, 0, 0}};
    connmgr_set_controllers(mgr, c, 1);
    EXPECT_EQ(0, connmgr_get_max_probe_interval(mgr));
    c[0].probe_interval = 1;
    connmgr_set_controllers(mgr, c, 1);
    EXPECT_EQ(5, connmgr_get_max_probe_interval(mgr));
    c[0].probe_interval = 7;
    connmgr_set_controllers(mgr, c, 1);
    EXPECT_EQ(7, connmgr_get_max_probe_interval(mgr));
}

TEST_F(Connmgr, FailOpenRemindsOnlyAfterSixtyMoreSeconds)
{
    listener closed_one;
    std::string t = "tcp:127.0.0.1:" + std::to_string(closed_one.port);
    close(closed_one.fd);
    closed_one.fd = -1;
    qwproto_controller c[] = {{t.c_str(), 8, 5, 0, false, 0, 0, 0}};
    connmgr_set_controllers(mgr, c, 1);
    connmgr_set_fail_mode(mgr, QWPROTO_FAIL_STANDALONE);
    auto &ticks = opflex_double::api().ticks;
    const std::string warn = "Could not connect to controller (or switch failed controller's post-connection "
                             "admission control policy) for 15 seconds, failing open";
    const std::string still = "Still in fail-open mode after ";
    for (ticks = 0; ticks <= 75; ticks++)
        connmgr_run(mgr, on_message);
    EXPECT_TRUE(fail_open_is_active(connmgr_fail_open(mgr)));
    std::string log_now = logged();
    EXPECT_NE(log_now.find("fail_open|WARN|" + warn), std::string::npos) << log_now;
    EXPECT_EQ(log_now.find(warn), log_now.rfind(warn)) << "the warning is logged once";
    EXPECT_EQ(log_now.find(still), std::string::npos) << "60 seconds after entering: no reminder yet";
    connmgr_run(mgr, on_message);  // tick 76: 61 seconds after 15
    EXPECT_NE(logged().find("fail_open|INFO|" + still + "76 seconds disconnected from controller"), std::string::npos)
        << logged();
    // Recovering does nothing: the mode lasts until the watcher goes.
    fail_open_maybe_recover(connmgr_fail_open(mgr));
    EXPECT_TRUE(fail_open_is_active(connmgr_fail_open(mgr)));
}

// A client of a Unix listener at a host path: its socket, or -1.
int unix_client(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    snprintf(sun.sun_path, sizeof sun.sun_path, "%s", hsw_host_path(path.c_str()).c_str());
    if (connect(fd, (sockaddr *)&sun, sizeof sun) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(Connmgr, ServicesAcceptServiceConnectionsAndSnoopsWithoutAControllerAreClosed)
{
    const std::string dir = "/tmp/connmgr-test-" + std::to_string(getpid()), mgmt = "punix:" + dir + "/_dummy.mgmt", snoop = "punix:" + dir + "/snoop";
    ASSERT_EQ(0, system(("mkdir -p " + hsw_host_path(dir.c_str())).c_str()));
    qwproto_controller svc[] = {{mgmt.c_str(), 0, 60, 1, true, 0, 0, 0}};
    connmgr_set_controllers(mgr, svc, 1);
    EXPECT_EQ(1u, connmgr_n_services(mgr));
    EXPECT_FALSE(connmgr_has_controllers(mgr));
    EXPECT_NE(logged().find("connmgr|INFO|_dummy: added service controller \"" + mgmt + "\""), std::string::npos);

    // A client of the service: a service connection with the service's
    // probe interval.
    int client = unix_client(dir + "/_dummy.mgmt");
    ASSERT_GE(client, 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (connmgr_connections(mgr).empty() && std::chrono::steady_clock::now() < end)
        connmgr_run(mgr, on_message);
    ASSERT_EQ(1u, connmgr_connections(mgr).size());
    ofconn *sc = connmgr_connections(mgr)[0];
    EXPECT_EQ(OFCONN_SERVICE, ofconn_get_type(sc));
    EXPECT_EQ(60, rconn_get_probe_interval(sc->rc));
    EXPECT_FALSE(connmgr_has_controllers(mgr)) << "a service connection is not a controller";

    // Snoop listeners: a failing name is reported, the others open.
    const std::string too_long = "punix:" + dir + "/" + std::string(120, 'x');
    std::set<std::string> names = {snoop, too_long};
    EXPECT_NE(0, connmgr_set_snoops(mgr, names));
    EXPECT_NE(logged().find("connmgr|ERR|failed to listen on " + too_long + ": "), std::string::npos) << logged();
    EXPECT_TRUE(connmgr_has_snoops(mgr));
    std::set<std::string> got;
    connmgr_get_snoops(mgr, &got);
    EXPECT_EQ((std::set<std::string>{snoop}), got);
    // Without a primary connection a snooper is turned away.
    int snooper = unix_client(dir + "/snoop");
    ASSERT_GE(snooper, 0);
    end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (logged().find("no controller connection to snoop") == std::string::npos &&
           std::chrono::steady_clock::now() < end)
        connmgr_run(mgr, on_message);
    EXPECT_NE(logged().find("connmgr|INFO|no controller connection to snoop"), std::string::npos);
    char b;
    pollfd p{snooper, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 5000));
    EXPECT_EQ(0, read(snooper, &b, 1)) << "closed by the manager";
    close(snooper);

    // A list without the service removes it; its connection stays.
    connmgr_set_controllers(mgr, nullptr, 0);
    EXPECT_EQ(0u, connmgr_n_services(mgr));
    EXPECT_NE(logged().find("connmgr|INFO|_dummy: removed service controller \"" + mgmt + "\""), std::string::npos);
    EXPECT_EQ(1u, connmgr_connections(mgr).size());
    EXPECT_EQ(0, connmgr_set_snoops(mgr, {}));
    EXPECT_FALSE(connmgr_has_snoops(mgr));
    close(client);
    connmgr_destroy(mgr);
    mgr = connmgr_create(nullptr, "_dummy", "_dummy");
    EXPECT_EQ(0, system(("rm -rf " + hsw_host_path(dir.c_str())).c_str()));
}

TEST_F(Connmgr, ControllerStatusRecordsOncePerTarget)
{
    listener refused;
    std::string t = "tcp:127.0.0.1:" + std::to_string(refused.port);
    close(refused.fd);
    refused.fd = -1;
    std::string up = "tcp:127.0.0.1:" + std::to_string(l.port);
    qwproto_controller c[] = {{t.c_str(), 8, 5, 0, true, 0, 0, 0}};
    connmgr_set_controllers(mgr, c, 1);
    connect_one();  // the second controller, connected
    qwproto_controller both[] = {{t.c_str(), 8, 5, 0, true, 0, 0, 0}, {up.c_str(), 8, 5, 0, true, 0, 0, 0}};
    connmgr_set_controllers(mgr, both, 2);
    opflex_double::api().ticks = 3;
    std::map<std::string, qwproto_controller_info> info;
    info[up];  // already a key: left as it is
    connmgr_get_controller_info(mgr, &info);
    ASSERT_EQ(2u, info.size());
    EXPECT_TRUE(info[up].pairs.empty());
    const qwproto_controller_info &r = info[t];
    EXPECT_FALSE(r.is_connected);
    ASSERT_GE(r.pairs.size(), 2u);
    EXPECT_EQ("last_error", r.pairs[0].first);
    EXPECT_EQ("state", r.pairs[1].first);
    for (auto &kv : r.pairs)
        EXPECT_NE("sec_since_connect", kv.first) << "never connected";
    info.erase(up);
    connmgr_get_controller_info(mgr, &info);
    ASSERT_TRUE(info[up].is_connected);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"state", "ACTIVE"}, {"sec_since_connect", "3"}}),
              info[up].pairs);
    connmgr_free_controller_info(&info);
    EXPECT_TRUE(info.empty());
}

}  // namespace
