// Role-based access lists run by the supervisor: one host set up the
// operator's way under the test supervisor, VMs web (profile web, SGT 10)
// and db (profile db, SGT 20, enforcement on) on VLAN 10. The ZTG component
// sends RBACL "web-db" (permit TCP to 5432, deny the rest; compiled by the
// HiCuts test compiler, compressed with zlib) and the mapping (10, 20); what
// web sends db is read on db's tap (tcpdump), its counts come back in
// notification 24577 and hswcmd shows and sets the tables and the ports.
// Needs root.
#include <iostream>
#include <regex>

#include "child.h"
#include "syshost.h"
#include "tcpdump.h"

#include "../portsec/portsec_host.h"

using namespace pstest;

namespace {

const char *const WEB_MAC = "00:50:56:75:00:01";
const char *const DB_MAC = "00:50:56:75:00:02";
const char *const WEB_IP = "10.0.10.21";
const char *const DB_IP = "10.0.10.22";

const std::string UPLINK = std::string("pp=9,name=uplink,alias=") + fabric::SYSTEM_PROFILE +
                           ",mode=1,admin=1,native=10,allowed=10";
const std::string CONFIG = "vlan=10;"
                           "pp=1,name=web,alias=web,mode=2,admin=1,access=10,sgt=10;"
                           "pp=2,name=db,alias=db,mode=2,admin=1,access=10,sgt=20,ztgenf=1;" +
                           UPLINK;

const char *const ANY = "[0, 4294967295], [0, 4294967295]";
std::string rules(bool icmp)
{
    std::string r = std::string("{\"class\": \"ipv4\", \"rules\": [") +
                    "{\"ranges\": [" + ANY + ", [6, 6], [0, 65535], [5432, 5432]], \"action\": 1}, ";
    if (icmp)
        r += "{\"ranges\": [" + std::string(ANY) + ", [1, 1], [0, 65535], [0, 65535]], \"action\": 1}, ";
    return r + "{\"ranges\": [" + ANY + ", [0, 255], [0, 65535], [0, 65535]], \"action\": 2}]}";
}

// ETHTOOL_STXCSUM 0 on an interface.
const char *const TX_CSUM_OFF = R"(import array, fcntl, socket, struct, sys
val = array.array("I", [0x17, 0])
addr, _ = val.buffer_info()
fcntl.ioctl(socket.socket(), 0x8946, struct.pack("16sP", sys.argv[1].encode(), addr))
)";

class rbacl_sup : public host_test {
protected:
    std::string dir;
    int steps = 0, updates = 1, captures = 0;
    // The daemon's time of day, moved on for the 300 s statistics timer.
    syshost::fake_clock clock;

    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "the sanitizer build's hswdpa exits during module insertion here (open fault)";
#endif
        if (netns::have_root() && netns::run("command -v socat >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "socat is not installed";
        std::vector<std::string> names;
        for (int i = 1; i <= 12; i++)
            names.push_back("r" + std::to_string(i));
        if (clock.installed())
            o.dpa_env = {clock.env()};
        ASSERT_NO_FATAL_FAILURE(start("rbacl", "rbacl", {"CONFIG=" + CONFIG}, names,
                                      {{WEB_MAC, "web", 51}, {DB_MAC, "db", 52}}));
        if (IsSkipped())
            return;
        dir = f->dir;
        std::ofstream(dir + "/web-db.json") << rules(false);
        std::ofstream(dir + "/web-db-icmp.json") << rules(true);
        std::ofstream(dir + "/csum.py") << TX_CSUM_OFF;
        const vm &web = vms[0], &db = vms[1];
        ASSERT_EQ(nets.in(web.ns, "ip addr add " + std::string(WEB_IP) + "/24 dev " + web.tap), 0);
        ASSERT_EQ(nets.in(db.ns, "ip addr add " + std::string(DB_IP) + "/24 dev " + db.tap), 0);
        for (const vm &v : vms)
            ASSERT_EQ(nets.in(v.ns, "/usr/bin/python3 " + dir + "/csum.py " + v.tap), 0);
        ASSERT_EQ(nets.in(web.ns, "ip neigh replace " + std::string(DB_IP) + " lladdr " + DB_MAC + " dev " + web.tap +
                                      " nud permanent"),
                  0);
        ASSERT_EQ(nets.in(db.ns, "ip neigh replace " + std::string(WEB_IP) + " lladdr " + WEB_MAC + " dev " + db.tap +
                                     " nud permanent"),
                  0);
    }

    // Runs the next included step of the scenario: its commands, then the
    // step event.
    void run(const std::string &commands)
    {
        const std::string name = "r" + std::to_string(++steps);
        // Whole or not at all: the scenario reads the file once it exists.
        const std::string tmp = file.at(name) + ".part";
        std::ofstream(tmp) << commands << "step " << name << "\n";
        ASSERT_EQ(rename(tmp.c_str(), file.at(name).c_str()), 0);
        ASSERT_TRUE(step(name)) << sup.all() << f->dpa_log(h());
    }
    // A configuration update of cdmcfg operations, answered.
    std::string update(const std::string &ops)
    {
        ++updates;
        return "send 235522 to=" + hex_node(h().node()) + " token=" + std::to_string(updates) +
               " record=cdm-update ops=" + ops + " seq=" + std::to_string(updates) + "\n" +
               "wait-for hzq opcode=235522 count=" + std::to_string(updates) + " timeout=30\n";
    }
    std::string rbacl(const std::string &file, const std::string &extra = "")
    {
        return "rbacl=web-db,rules=" + dir + "/" + file + ",root=4001,id=9" + extra;
    }

    bool ping(bool pass)
    {
        return nets.in(vms[0].ns, std::string("ping -c 2 -W 1 -i 0.3 ") + DB_IP + " >/dev/null 2>&1") ==
               (pass ? 0 : 1);
    }
    // A TCP connection from web to db:port answered by db's socat.
    bool connects(int port)
    {
        const std::string ready = dir + "/listen" + std::to_string(++captures);
        pid_t srv = netns::spawn({"socat", "-T", "5", "TCP-LISTEN:" + std::to_string(port) + ",reuseaddr",
                                  "SYSTEM:echo rbacl-ok"},
                                 vms[1].ns);
        bool up = false;
        for (int i = 0; i < 50 && !up; i++) {
            up = nets.in(vms[1].ns, "ss -ltn | grep -q ':" + std::to_string(port) + " '") == 0;
            if (!up)
                usleep(100000);
        }
        std::string out;
        netns::shell("ip netns exec " + vms[0].ns + " timeout 6 socat -T 3 - TCP:" + DB_IP + ":" +
                         std::to_string(port) + ",connect-timeout=2 </dev/null 2>/dev/null",
                     &out);
        kill(srv, SIGKILL);
        waitpid(srv, nullptr, 0);
        return up && out.find("rbacl-ok") != std::string::npos;
    }
    // The TCP segments to db:5432 and the other IPv4 packets web sends db
    // (tcpdump on web's tap) while it connects to 5432 and pings twice.
    std::pair<size_t, size_t> sent_to_db()
    {
        const std::string pcap = dir + "/web" + std::to_string(++captures) + ".pcap";
        {
            netns::tcpdump cap;
            EXPECT_TRUE(cap.start(vms[0].ns, vms[0].tap,
                                  "src host " + std::string(WEB_IP) + " and dst host " + DB_IP, pcap, pcap + ".err"));
            EXPECT_TRUE(connects(5432));
            EXPECT_TRUE(ping(false));
            usleep(300000);
            cap.stop();
        }
        auto count = [&](const std::string &filter) {
            return (size_t)atoi(
                netns::output("tcpdump -r " + pcap + " '" + filter + "' 2>/dev/null | wc -l").c_str());
        };
        return {count("ip and tcp dst port 5432"), count("ip and not (tcp dst port 5432)")};
    }
    // Frames db's tap received from web for a filter while cmd runs.
    size_t seen_at_db(const std::string &filter, const std::string &cmd)
    {
        const std::string pcap = dir + "/db" + std::to_string(++captures) + ".pcap";
        netns::tcpdump cap;
        EXPECT_TRUE(cap.start(vms[1].ns, vms[1].tap, "src host " + std::string(WEB_IP) + " and (" + filter + ")",
                              pcap, pcap + ".err"));
        netns::shell(cmd + " >/dev/null 2>&1");
        usleep(300000);
        cap.stop();
        return (size_t)atoi(netns::output("tcpdump -r " + pcap + " 2>/dev/null | wc -l").c_str());
    }
    // The hits of each rule id in the last statistics notification.
    std::map<uint32_t, uint64_t> last_hits()
    {
        std::map<uint32_t, uint64_t> out;
        std::istringstream in(sup.all());
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            if (l.find("what=rbacl-stats ") != std::string::npos)
                lines.clear();
            else if (l.find("what=rbacl-rule ") != std::string::npos)
                lines.push_back(l);
        for (const std::string &l : lines)
            out[(uint32_t)std::stoul(word(l, "rule"))] = std::stoull(word(l, "hits"));
        return out;
    }
    size_t stats_events() { return sup.count("what=rbacl-stats "); }
    // The six ZTG bytes of a port (op 920): sgt, enable, trust, enforcement, propagate.
    std::string port(uint32_t ltl)
    {
        bytes b = data("qk_ztg_get_port_config key=" + std::to_string(ltl) + " out=6");
        if (b.size() < 6)
            return "?";
        char s[64];
        snprintf(s, sizeof s, "%u/%u/%u/%u/%u", b[0] | b[1] << 8, b[2], b[3], b[4], b[5]);
        return s;
    }
};

}  // namespace

TEST_F(rbacl_sup, the_pairs_rbacl_decides_at_db_its_counts_reach_the_supervisor_and_hswcmd_sets_the_ports)
{
    const vm &web = vms[0], &db = vms[1];
    ASSERT_EQ(port(db.ltl), "20/0/0/1/0");
    ASSERT_EQ(port(web.ltl), "10/0/0/0/0");
    // Two known tags without a policy: dropped at db.
    EXPECT_TRUE(ping(false));
    EXPECT_FALSE(connects(5432));

    // Statistics on, the RBACL, the pair's mapping.
    run(update("ztg=3:1;" + rbacl("web-db.json") + ";rbacl-map=10/20,acl=web-db"));
    EXPECT_TRUE(connects(5432));
    EXPECT_EQ(seen_at_db("tcp dst port 22", "ip netns exec " + web.ns + " timeout 4 socat - TCP:" + DB_IP +
                                                ":22,connect-timeout=2"),
              0u)
        << "no SYN to 22 reaches db";
    EXPECT_TRUE(ping(false));
    // Replies from db leave through web's port, which does not enforce.
    EXPECT_EQ(nets.in(db.ns, std::string("ping -c 1 -W 1 ") + WEB_IP + " >/dev/null 2>&1"), 1)
        << "db's echo requests pass, web's replies are denied at db";

    // What the supervisor's request brings back: per rule, the packets web
    // sent db (counted on web's side by tcpdump of a repeat of the same
    // traffic after a clear).
    run("send 24579 to=" + hex_node(h().node()) + "\nwait 1\n");
    const auto [permitted, denied] = sent_to_db();
    ASSERT_GT(permitted, 0u);
    ASSERT_EQ(denied, 2u) << "two echo requests";
    run("send 24578 to=" + hex_node(h().node()) + "\nwait-for rbacl-stats count=1 timeout=30\n");
    std::map<uint32_t, uint64_t> hits = last_hits();
    EXPECT_EQ(hits[1000], permitted) << sup.all();
    EXPECT_EQ(hits[1001], denied);
    // hswcmd: the pair and the RBACL's totals (permit/deny/no-match).
    std::string pol = hswcmd("show ztg policy");
    EXPECT_TRUE(std::regex_search(pol, std::regex("\n10 +20 +web-db"))) << pol;
    std::string acl = hswcmd("show ztg access-list");
    EXPECT_NE(acl.find("web-db " + std::to_string(permitted) + "/2/0"), std::string::npos) << acl;
    EXPECT_NE(hswcmd("show ztg global").find("RBACL Stats is Enabled"), std::string::npos);
    // Read once: a second request reports no hits.
    run("send 24578 to=" + hex_node(h().node()) + "\nwait-for rbacl-stats count=2 timeout=30\n");
    hits = last_hits();
    EXPECT_EQ(hits[1000] + hits[1001], 0u);
    // 300 s later on the daemon's clock the timer sends what was sent since.
    if (clock.installed()) {
        const auto [permitted2, denied2] = sent_to_db();
        ASSERT_GT(permitted2, 0u);
        const size_t events = stats_events();
        clock.set_offset(301);
        // Waits for the rule events of the notification too.
        ASSERT_TRUE(wait_for([&] { return stats_events() > events && last_hits().count(1001); },
                             std::chrono::seconds(20)))
            << sup.all();
        hits = last_hits();
        EXPECT_EQ(hits[1000], permitted2) << sup.all();
        EXPECT_EQ(hits[1001], denied2);
    } else {
        std::cout << "libfaketime is not installed: the 300 s statistics timer is not run\n";
    }
    // Statistics off clears the totals.
    run(update("ztg=3:0"));
    acl = hswcmd("show ztg access-list");
    EXPECT_NE(acl.find("web-db 0/0/0"), std::string::npos) << acl;

    // (any, 20) is the fall-back once the pair's own mapping goes.
    run(update("rbacl-map=65535/20,acl=web-db;rbacl-map-del=10/20"));
    EXPECT_TRUE(connects(5432));
    EXPECT_TRUE(ping(false));
    run(update("rbacl-map-del=65535/20"));
    EXPECT_FALSE(connects(5432));
    // An unknown source tag passes without a policy.
    EXPECT_NE(hswcmd("set ztg sgt 0 ltl " + std::to_string(web.ltl)).find("Set sgt to 0 for ltl"), std::string::npos);
    EXPECT_TRUE(ping(true));
    hswcmd("set ztg sgt 10 ltl " + std::to_string(web.ltl));

    // The mapping again, the RBACL deleted under it: a forward reference.
    run(update("rbacl-map=10/20,acl=web-db;rbacl-del=web-db"));
    EXPECT_FALSE(connects(5432));
    // Stored again, then replaced by one that permits ICMP: the next packet
    // takes it.
    run(update(rbacl("web-db.json")));
    EXPECT_TRUE(connects(5432));
    EXPECT_TRUE(ping(false));
    run(update(rbacl("web-db-icmp.json")));
    EXPECT_TRUE(ping(true));

    // What the agent or the data path refuses leaves that RBACL in force.
    run(update(rbacl("web-db.json", ",len=0") + ";" + rbacl("web-db.json", ",len=20") + ";" +
               rbacl("web-db.json", ",corrupt=1") + ";" + rbacl("web-db.json", ",twice=1") + ";" +
               rbacl("web-db.json", ",datalen=9") + ";" + rbacl("web-db.json", ",dims=16")));
    EXPECT_TRUE(ping(true));
    EXPECT_TRUE(connects(5432));
    EXPECT_EQ(seen_at_db("tcp dst port 22", "ip netns exec " + web.ns + " timeout 4 socat - TCP:" + DB_IP +
                                                ":22,connect-timeout=2"),
              0u);
    EXPECT_NE(hswcmd("show ztg global").find("ZTG Global Configuration:"), std::string::npos) << f->dpa_log(h());

    // hswcmd's settings reach what op 920 reads.
    std::string out;
    const std::string l = " ltl " + std::to_string(db.ltl);
    EXPECT_NE(hswcmd("set ztg sgt 30" + l).find("Set sgt to 30 for ltl " + std::to_string(db.ltl)),
              std::string::npos);
    // Any non-zero flag is sent as 1; the answer says so and echoes nothing.
    out = hswcmd("set ztg trust 5" + l);
    EXPECT_NE(out.find("Set trust to 1 for ltl " + std::to_string(db.ltl)), std::string::npos) << out;
    EXPECT_EQ(out.find("Args="), std::string::npos) << out;
    hswcmd("set ztg enable 1" + l);
    hswcmd("set ztg propagate 1" + l);
    hswcmd("set ztg enforcement 0" + l);
    EXPECT_EQ(port(db.ltl), "30/1/1/0/1");
    // Untagged and without ZTG again (with it db's learnt binding would give
    // the tag): not enforcing, the pair (10, 30) without a policy passes;
    // enforcing, it drops. A decision the scheduler keeps for a flow lives
    // 1/32 s: the pings wait that long after a change.
    hswcmd("set ztg propagate 0" + l);
    hswcmd("set ztg enable 0" + l);
    usleep(100000);
    EXPECT_TRUE(ping(true));
    hswcmd("set ztg enforcement 1" + l);
    EXPECT_EQ(port(db.ltl), "30/0/1/1/0");
    usleep(100000);
    EXPECT_TRUE(ping(false)) << "(10, 30) has no policy";
    out = hswcmd("set ztg sgt 70000" + l);
    EXPECT_NE(out.find("SGT 70000 is not in the range 0..65535\nUsage: hswcmd set ztg sgt <integer> ltl <ltl-num>\n"),
              std::string::npos)
        << out;
    // A policy set by hand is listed.
    out = hswcmd("set ztg role-based sgt 10 dgt 30 access-list web-db");
    EXPECT_NE(out.find("Set sgt to 10 dgt to 30 for rbacl web-db"), std::string::npos) << out;
    out = hswcmd("show ztg policy");
    EXPECT_TRUE(std::regex_search(out, std::regex("\n10 +30 +web-db"))) << out;
    // It names the RBACL that permits ICMP.
    EXPECT_TRUE(ping(true));

    // 650 policies more: the listing takes three calls and shows them all.
    const std::string cmd = hostproc::build_dir() + "/bin/hswcmd";
    ASSERT_EQ(netns::shell("export HSW_HOST_ROOT=" + h().root + "; for i in $(seq 1 650); do " + cmd +
                           " set ztg role-based sgt $((2000 + i)) dgt 7 access-list p$i >/dev/null || exit 1; done"),
              0);
    const uint32_t calls = op_count(941);
    out = hswcmd("show ztg policy");
    EXPECT_EQ(op_count(941) - calls, 3u) << "652 policies: 300, 300, 52";
    size_t rows = 0;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        rows += std::regex_search(line, std::regex("^2[0-9]{3} +7 +p[0-9]+"));
    EXPECT_EQ(rows, 650u);
}
