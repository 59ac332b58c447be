// The OpFlex policy agent on a running hswhost with the four real modules
// and hswdpa, against the test policy controller (tests/support/policyctl):
// the switch text selects the policy controller and carries the host's TLS
// material; hswdpa waits for its control vmknic (a tap in its namespace) to
// have a usable address, starts the agent library with that identity,
// discovers the two controllers and brings both TLS channels to Active
// (identity, function, heartbeats decoded by the controller); heartbeats
// follow the controller's period on hswdpa's clock (moved by the test); when
// the answers stop, the library is started again and rediscovers. Needs
// root, openssl and libfaketime; the controller listens on its fixed ports
// (6633, 8002) at loopback addresses of this test's own (127.A.B.1, .2).
#include <cstring>
#include <regex>

#include "opflex_agent_env.h"

using namespace std::chrono_literals;
using namespace opflex_env;

namespace {

TEST_F(opflex_agent_host, the_agent_waits_for_its_vmknic_then_both_channels_become_active)
{
    ASSERT_NO_FATAL_FAILURE(start_agent({"--hb-period", "3", "--hb-max", "9"}));
    fifo("logfile enable", "#byeBye#");
    fifo("debug qkopflex all", "#byeBye#");
    // At 169.254.10.1 the control vmknic is not ready: no discovery.
    std::string port = fifo("dump opflex ctrl_port", "Opflex ctrl port info");
    EXPECT_NE(port.find("\t valid ip : No\n"), std::string::npos) << port << dpa_logs();
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(events({"\"accept\"", disc}).empty()) << dpa_logs();

    ASSERT_EQ(netns::run("ip addr flush dev " + tap + " && ip addr add 10.0.0.5/24 dev " + tap), 0);
    ASSERT_TRUE(until([&] { return both_active(); }, 40))
        << channel_dump() << fifo("dump opflex ctrl_port", "Opflex ctrl port info") << dpa_logs();
    std::string dump = channel_dump();
    EXPECT_NE(dump.find("OpFlex Status: 12 (ONLINE)\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("  DVS Name: dvs1[prod]\n"), std::string::npos) << dump;
    port = fifo("dump opflex ctrl_port", "Opflex ctrl port info");
    EXPECT_NE(port.find("\t ip   : 10.0.0.5\n"), std::string::npos) << port;
    EXPECT_NE(port.find("\t valid ip : Yes\n"), std::string::npos) << port;
    EXPECT_NE(port.find(" Opflex ctrl port info:\n\t ltl  : "), std::string::npos) << port;

    // The controller decoded the identity, the function and a heartbeat on
    // each channel.
    for (const std::string &where : {c1, c2}) {
        std::string l = where;
        auto id = events({"\"method\"", l, "\"scope\": \"identity\""});
        ASSERT_FALSE(id.empty()) << where << slurp(record);
        EXPECT_NE(id[0].find("\"938\": 167772165"), std::string::npos) << id[0];
        EXPECT_NE(id[0].find("\"940\": \"dvs1[prod]\""), std::string::npos) << id[0];
        EXPECT_NE(id[0].find("\"941\": \"10.0.0.5\""), std::string::npos) << id[0];
        EXPECT_NE(id[0].find("\"stimulus\": 4"), std::string::npos) << id[0];
        auto fn = events({"\"method\"", l, "\"scope\": \"function\""});
        ASSERT_FALSE(fn.empty()) << where;
        EXPECT_NE(fn[0].find("\"18695\": 7"), std::string::npos) << fn[0];
        auto hb = events({"\"method\"", l, "\"scope\": \"hb\""});
        ASSERT_FALSE(hb.empty()) << where;
        EXPECT_NE(hb[0].find("\"stimulus\": 32"), std::string::npos) << hb[0];
    }
    // The TLS material of the switch text, owner only.
    for (auto [file, src] : {std::pair{"/tmp/server.crt", "host.crt"}, {"/tmp/server.key", "host.key"},
                             {"/tmp/server.csr", "host.csr"}}) {
        std::string p = hsw_host_path(file);
        EXPECT_EQ(slurp(p), slurp(dir + "/" + src)) << file;
        struct stat st;
        ASSERT_EQ(stat(p.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }

    // Period 3, maximum 9: a heartbeat every third tick on each channel. A
    // loaded agent may take two ticks as one step of its clock (a heartbeat
    // fewer, never one more), so the ticks go on until two have come: never
    // in fewer than four (two ticks at period 1).
    std::string log = slurp(hsw_host_path("/var/log/opflexSdk.log"));
    EXPECT_NE(log.find("HEARTBEAT PERIOD CHANGE 1 -> 3"), std::string::npos) << log;
    size_t before = events({"\"scope\": \"hb\"", c1}).size();
    auto two = [&] { return events({"\"scope\": \"hb\"", c1}).size() >= before + 2; };
    int ticks = 0;
    for (; ticks < 15 && !two(); ticks++)
        tick();
    ASSERT_TRUE(until(two, 10)) << slurp(record);
    EXPECT_GE(ticks, 4) << slurp(record);

    // The answers stop: after the missed heartbeats the channels fall,
    // the library starts again and rediscovers; answered again, Active.
    size_t discoveries = events({"\"accept\"", disc}).size();
    ASSERT_NE(ctl_cmd("{\"cmd\":\"hb\",\"answer\":false}").find("true"), std::string::npos);
    // (Every answer carries maximum 9 again: at most ten heartbeats, thirty
    // ticks.)
    for (int i = 0; i < 40 && events({"\"accept\"", disc}).size() == discoveries; i++)
        tick();
    ASSERT_TRUE(until([&] { return events({"\"accept\"", disc}).size() > discoveries; }, 20))
        << dpa_logs();
    EXPECT_NE(dpa_logs().find("Reinitializing OpFlex"), std::string::npos);
    ASSERT_NE(ctl_cmd("{\"cmd\":\"hb\",\"answer\":true}").find("true"), std::string::npos);
    ASSERT_TRUE(until([&] { return both_active(); }, 40)) << channel_dump() << dpa_logs();
}

// The control vmknic is a VTEP: its attach goes on both channels and waits
// for both answers. When one channel goes Inactive (a heartbeat answer
// without a device) the agent stops waiting for it: the other channel's
// answer closes the transaction, and no resend follows.
TEST_F(opflex_agent_host, a_vteps_attach_stops_waiting_for_a_channel_that_went_inactive)
{
    ASSERT_NO_FATAL_FAILURE(start_agent({"--hb-period", "3", "--hb-max", "9"}));
    fifo("logfile enable", "#byeBye#");
    fifo("debug qkopflex all", "#byeBye#");
    fifo("debug qkqwpa_agent all", "#byeBye#");
    ASSERT_NE(ctl_cmd("{\"cmd\":\"ep-mode\",\"mode\":\"drop\"}").find("true"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(go_active());
    // The last attach (the second channel's resend) went on both channels.
    auto attaches = [&](const std::string &l) { return ep_methods(l, {"\"937\": \"hv\""}); };
    auto last_both = [&] {
        auto a = attaches(c1), b = attaches(c2);
        return !a.empty() && !b.empty() && field(a.back(), "handle") == field(b.back(), "handle");
    };
    ASSERT_TRUE(until(last_both)) << slurp(record) << dpa_logs();
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(last_both()) << slurp(record);
    long long handle = field(attaches(c1).back(), "handle");
    std::string mac = attaches(c1).back();
    mac = mac.substr(mac.find("\"mac\": \"") + 8, 17);

    ASSERT_NE(ctl_cmd("{\"cmd\":\"hb-nodev\",\"listener\":\"" + c2 + "\"}").find("true"), std::string::npos);
    ASSERT_TRUE(until([&] { return channel_dump().find("  Channel0: 12, Channel1: 13\n") != std::string::npos; }))
        << channel_dump() << dpa_logs();
    EXPECT_NE(dpa_logs().find("One OpFlex channel is INACTIVE"), std::string::npos) << dpa_logs();
    EXPECT_NE(channel_dump().find("OpFlex Status: 12 (ONLINE)\n"), std::string::npos) << channel_dump();

    auto closings = [&] {
        size_t n = 0;
        std::string logs = dpa_logs();
        for (size_t at = 0; (at = logs.find("Closing transaction", at)) != std::string::npos; at++)
            n++;
        return n;
    };
    size_t closed = closings();
    ASSERT_NE(ctl_cmd("{\"cmd\":\"ep\",\"listener\":\"" + c1 + "\",\"handle\":" + std::to_string(handle) +
                      ",\"mac\":\"" + mac + "\",\"status\":\"attached\"}")
                  .find("true"),
              std::string::npos);
    EXPECT_TRUE(until([&] { return closings() > closed; })) << dpa_logs();
    // Closed: its resend window (30 s) passes without another attach.
    size_t sent = attaches(c1).size();
    offset += 31;
    clock.set_offset(offset);
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(attaches(c1).size(), sent) << slurp(record);
}

// The second channel becomes Active after the first (its controller
// answered nothing until then): "Both OpFlex channels are ACTIVE", and the
// attaches go again on both channels with one handle (the control vmknic's
// VTEP attach, which waits for both answers).
TEST_F(opflex_agent_host, the_second_channel_becoming_active_sends_the_attaches_on_both)
{
    ASSERT_NO_FATAL_FAILURE(start_agent({"--hb-period", "3", "--hb-max", "9"}));
    fifo("logfile enable", "#byeBye#");
    fifo("debug qkopflex all", "#byeBye#");
    ASSERT_NE(ctl_cmd("{\"cmd\":\"mute\",\"on\":true,\"listener\":\"" + c2 + "\"}").find("true"),
              std::string::npos);
    ASSERT_EQ(netns::run("ip addr flush dev " + tap + " && ip addr add 10.0.0.5/24 dev " + tap), 0);
    auto attaches = [&](const std::string &l) { return ep_methods(l, {"\"937\": \"hv\""}); };
    ASSERT_TRUE(until([&] { return channel_dump().find("  Channel0: 12, ") != std::string::npos; }, 60))
        << channel_dump() << dpa_logs();
    ASSERT_TRUE(until([&] { return !attaches(c1).empty(); })) << slurp(record);
    EXPECT_EQ(dpa_logs().find("Both OpFlex channels are ACTIVE"), std::string::npos);
    std::this_thread::sleep_for(1s);
    size_t before = attaches(c2).size();

    ASSERT_NE(ctl_cmd("{\"cmd\":\"mute\",\"on\":false,\"listener\":\"" + c2 + "\"}").find("true"),
              std::string::npos);
    for (int i = 0; i < 8 && !both_active(); i++)
        tick();
    ASSERT_TRUE(until([&] { return both_active(); }, 40)) << channel_dump() << dpa_logs();
    EXPECT_NE(dpa_logs().find("Both OpFlex channels are ACTIVE"), std::string::npos) << dpa_logs();
    ASSERT_TRUE(until([&] { return attaches(c2).size() > before; }, 10)) << slurp(record) << dpa_logs();
    EXPECT_EQ(field(attaches(c2).back(), "handle"), field(attaches(c1).back(), "handle")) << slurp(record);
}

// Both channels fall from Active to Disconnected (heartbeats unanswered):
// the combined status 5 goes to the data path and the library starts again
// at once with the control vmknic's address as it is now (moved to
// 10.0.0.7 meanwhile), rediscovers, and the identity carries the new address.
TEST_F(opflex_agent_host, a_fall_from_active_to_disconnected_restarts_the_library_at_once)
{
    ASSERT_NO_FATAL_FAILURE(start_agent({"--hb-period", "1", "--hb-max", "3"}));
    fifo("logfile enable", "#byeBye#");
    fifo("debug qkopflex all", "#byeBye#");
    ASSERT_NO_FATAL_FAILURE(go_active());
    ASSERT_EQ(netns::run("ip addr flush dev " + tap + " && ip addr add 10.0.0.7/24 dev " + tap), 0);
    size_t discoveries = events({"\"accept\"", disc}).size();
    ASSERT_NE(ctl_cmd("{\"cmd\":\"hb\",\"answer\":false}").find("true"), std::string::npos);
    auto fell = [&] { return dpa_logs().find("Disconnected (new=5, old=12") != std::string::npos; };
    for (int i = 0; i < 20 && !fell(); i++)
        tick();
    ASSERT_TRUE(until(fell, 20)) << dpa_logs();
    // At once: no tick of the library's timer is needed for the restart.
    ASSERT_NE(ctl_cmd("{\"cmd\":\"hb\",\"answer\":true}").find("true"), std::string::npos);
    std::string logs = dpa_logs();
    size_t at = logs.find("Disconnected (new=5, old=12");
    EXPECT_NE(logs.find("Reinitializing OpFlex", at), std::string::npos) << logs;
    ASSERT_TRUE(until([&] { return events({"\"accept\"", disc}).size() > discoveries; }, 10)) << dpa_logs();
    ASSERT_TRUE(until([&] { return !events({"\"scope\": \"identity\"", "\"941\": \"10.0.0.7\""}).empty(); }, 30))
        << slurp(record) << dpa_logs();
    ASSERT_TRUE(until([&] { return both_active(); }, 40)) << channel_dump() << dpa_logs();
}

// A controller whose certificate the host's CA signed for another address
// (127.9.9.9) plays neither controller: the agent ends each handshake on
// the name ("certificate verify failed"), sends no identity, and neither
// channel becomes Active.
TEST_F(opflex_agent_host, a_controller_certificate_for_another_address_is_refused)
{
    ASSERT_EQ(netns::run("cd " + dir + " && printf 'subjectAltName=IP:127.9.9.9\\n' > other.ext && "
                         "openssl x509 -req -in ctl.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 "
                         "-extfile other.ext -out other.crt 2>/dev/null"),
              0);
    ASSERT_NO_FATAL_FAILURE(start_agent({"--cert", dir + "/other.crt"}));
    ASSERT_EQ(netns::run("ip addr flush dev " + tap + " && ip addr add 10.0.0.5/24 dev " + tap), 0);
    // Discovery (plain TCP) hands both controllers over; each refuses twice.
    ASSERT_TRUE(until([&] {
        return events({"\"tls_error\"", c1}).size() >= 2 && events({"\"tls_error\"", c2}).size() >= 2;
    }, 60)) << slurp(record) << dpa_logs();
    EXPECT_NE(slurp(hsw_host_path("/var/log/opflexSdk.log")).find("certificate verify failed"), std::string::npos)
        << dpa_logs();
    EXPECT_TRUE(events({"\"scope\": \"identity\""}).empty()) << slurp(record);
    std::string dump = channel_dump();
    EXPECT_EQ(dump.find("Channel0: 12"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("Channel1: 12"), std::string::npos) << dump;
}

// SIGTERM while the agent waits for a usable control vmknic address: the
// start goes on (library, one main-loop pass), the shutdown steps run and
// hswdpa exits 0 (under the sanitizers: without a leak or fault report).
TEST_F(opflex_agent_host, sigterm_in_the_vmknic_wait_ends_the_daemon_with_0)
{
    ASSERT_NO_FATAL_FAILURE(start_agent({}));
    std::string port = fifo("dump opflex ctrl_port", "Opflex ctrl port info");
    ASSERT_NE(port.find("\t valid ip : No\n"), std::string::npos) << port;
    EXPECT_EQ(syshost::stop_hswdpa(dpa), 0) << dpa_logs();
    dpa = -1;
}

// A stop after both TLS channels were Active: the library's shutdown gives
// back every block it took of the agent's heap (its TLS context and the
// names of its key, certificate and CA files among them) before the heap
// is destroyed.
TEST_F(opflex_agent_host, a_stop_after_active_leaves_nothing_in_the_agents_heap)
{
    ASSERT_NO_FATAL_FAILURE(start_agent({}));
    ASSERT_NO_FATAL_FAILURE(go_active());
    EXPECT_EQ(syshost::stop_hswdpa(dpa), 0) << dpa_logs();
    dpa = -1;
    std::string logs = dpa_logs();
    EXPECT_NE(logs.find("Exit complete"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("Heap opflex_agent has"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("unfreed"), std::string::npos) << logs;
}

// A data-path syslog event (an ACL of a type the data path lacks, added in
// a session of its own and aborted) in policy-controller mode: there is no
// supervisor to send it to, and the line-card line is kept in the daemon's
// local log at warning level.
TEST_F(opflex_agent_host, a_data_path_syslog_event_is_kept_in_the_local_log)
{
    ASSERT_NO_FATAL_FAILURE(start_agent({}));
    ASSERT_NO_FATAL_FAILURE(go_active());
    std::string acl(83 * 2, '0');
    acl.replace(65 * 2, 8, "03000000");  // ACL id 3
    acl.replace(69 * 2, 8, "07000000");  // type 7
    acl.replace(74 * 2, 8, "02000000");  // two rules
    EXPECT_EQ(call("qk_open_acl_ses in=0000000001").status, 0u);
    EXPECT_NE(call("qk_add_acl key=0 in=" + acl).status, 0u);
    EXPECT_EQ(call("qk_ses_abort key=0").status, 0u);
    // (The event log keeps the start of each line.)
    const std::string line = "-3-HSW_SYSLOG_ERR>> qkacl : Unable to add AC";
    // Awaited in the running log, read one entry at a time: hswlog's listing
    // stops the log while it lists, and a line the daemon writes meanwhile
    // is skipped, so the listing comes once the line is there.
    uint64_t cursor = ~0ull;
    auto logged = [&] {
        for (;;) {
            dpcall::result r = call("qk_get_log_entry key=0 out=152 u64@8=" + std::to_string(cursor));
            if (r.status != 0 || r.buf1.size() < 152)
                return false;
            memcpy(&cursor, r.buf1.data() + 8, sizeof cursor);
            const char *text = reinterpret_cast<const char *>(r.buf1.data()) + 24;
            if (std::string(text, strnlen(text, 128)).find(line) != std::string::npos)
                return true;
        }
    };
    EXPECT_TRUE(until(logged, 60)) << hostproc::tool("hswlog", "show info") << dpa_logs();
    const std::string log = hostproc::tool("hswlog", "show all");
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos);
    const std::string held = log.substr(log.rfind('\n', at) + 1, log.find('\n', at) - log.rfind('\n', at) - 1);
    EXPECT_TRUE(std::regex_search(held, std::regex(" Warning syslog_send_lc_message_to_sup:: <4547><[0-9]+><[0-9]+> "
                                                   "lc_msg: <<%HSW_MGR-SLOT[0-9]+-3-HSW_SYSLOG_ERR>> qkacl : ")))
        << held;
}

// Heartbeats answered "invalid-dvs": the answer to the 61st heartbeat of a
// channel makes its status 15 (Invalid DVS); with both at 15 the library
// starts again and rediscovers. (hswdpa's clock also runs at the real rate,
// so the test counts what the controller received before the rediscovery
// rather than stopping at an exact count.)
TEST_F(opflex_agent_host, an_invalid_dvs_answer_past_sixty_heartbeats_restarts_the_library)
{
    ASSERT_NO_FATAL_FAILURE(start_agent({"--hb-status", "invalid-dvs", "--hb-period", "1", "--hb-max", "9"}));
    fifo("logfile enable", "#byeBye#");
    fifo("debug qkopflex all", "#byeBye#");
    ASSERT_NO_FATAL_FAILURE(go_active());
    size_t discoveries = events({"\"accept\"", disc}).size();
    auto beats = [&] { return events({"\"method\"", c1, "\"scope\": \"hb\""}).size(); };
    auto rediscovered = [&] { return events({"\"accept\"", disc}).size() > discoveries; };
    // One tick at a time, each waiting for its heartbeat (or the rediscovery).
    for (int i = 0; i < 90 && !rediscovered(); i++) {
        size_t n = beats();
        tick();
        ASSERT_TRUE(until([&] { return beats() > n || rediscovered(); }, 20)) << n << " heartbeats\n" << dpa_logs();
    }
    ASSERT_TRUE(until(rediscovered, 30)) << beats() << " heartbeats\n" << dpa_logs();
    // The heartbeats the controller got on the first channel before it.
    size_t before = 0, accepts = 0;
    for (const std::string &l : lines_of(slurp(record))) {
        if (l.find("\"accept\"") != std::string::npos && l.find(disc) != std::string::npos && ++accepts > discoveries)
            break;
        if (l.find("\"method\"") != std::string::npos && l.find(c1) != std::string::npos &&
            l.find("\"scope\": \"hb\"") != std::string::npos)
            before++;
    }
    EXPECT_GE(before, 61u) << "status 15 only past sixty heartbeats";
    EXPECT_LE(before, 62u);
    std::string logs = dpa_logs();
    EXPECT_NE(logs.find("Invalid DVS (new=15"), std::string::npos) << logs;
}

}  // namespace
