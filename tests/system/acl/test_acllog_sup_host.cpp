// ACL logging on one fabric host (hswhost with the real modules and hswdpa
// under hswsup, scenario acllog.scn): the policy "web" on VM A's ingress
// logs its permit of UDP to B on ports 1000-1999 and its deny of the rest
// of UDP to B; the supervisor's ACL-logging configurations are answered
// with their statuses, the accepted one names an IPv4 syslog server on the
// host's loopback (a UDP socket of the test) and an IPv6 one. New flows arrive there as
// CREATE messages, the packets of the next interval as an INTERVAL
// message; the query command counts the flows; hswcmd lists the flows and
// the settings, clears the counters (a helper frame to the daemon's helper
// thread) and flushes the table. Needs root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "portsec_host.h"
#include "syshost.h"

using namespace pstest;

namespace {

const char *const IP[2] = {"10.97.0.1", "10.97.0.2"};
constexpr uint16_t SYSLOG_PORT = 5514;

void put_be(bytes &b, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; i--)
        b.push_back((uint8_t)(v >> (8 * i)));
}
bytes tlv16(const std::vector<std::pair<uint16_t, bytes>> &recs)
{
    bytes out;
    put_be(out, recs.size(), 4);
    for (const auto &[t, v] : recs) {
        put_be(out, t, 2);
        put_be(out, v.size(), 2);
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}
bytes be_num(uint64_t v, int n)
{
    bytes b;
    put_be(b, v, n);
    return b;
}
// A 148540 body: apply the on/off state, the request id, the 875-byte
// record in host order.
std::string config_body(uint16_t max_deny, uint32_t interval, uint8_t facility, uint8_t severity, uint32_t req)
{
    bytes r(875, 0);
    uint16_t max_permit = 5000;
    memcpy(&r[2], &max_deny, 2);
    memcpy(&r[4], &max_permit, 2);
    memcpy(&r[6], &interval, 4);
    r[10] = facility;
    r[11] = severity;
    uint32_t v4 = 1, cpm = 0x0a610063;  // 10.97.0.99
    memcpy(&r[12], &v4, 4);
    memcpy(&r[16], &cpm, 4);
    memcpy(&r[32], &v4, 4);
    const uint8_t lo[4] = {127, 0, 0, 1};
    memcpy(&r[36], lo, 4);
    uint16_t port = SYSLOG_PORT, level = 7;
    memcpy(&r[52], &port, 2);
    memcpy(&r[54], &level, 2);
    // The second server: IPv6 ::1 (nobody listens there).
    uint32_t v6 = 2;
    memcpy(&r[56], &v6, 4);
    r[60 + 15] = 1;
    memcpy(&r[76], &port, 2);
    memcpy(&r[78], &level, 2);
    return hexs(tlv16({{15, be_num(1, 2)}, {16, be_num(req, 4)}, {17, r}}));
}

}  // namespace

class acllog_sup : public host_test {
protected:
    std::string dir, heard, syslog;
    int sent_id = 100;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, a bridge, taps and veth pairs";
        dir = "/tmp/hsw-acllogsup-" + std::to_string(getpid());
        netns::run("rm -rf " + dir + " && mkdir -p " + dir);
        // Permit and log UDP to B on 1000-1999, deny and log the rest of UDP
        // to B, permit the rest unlogged.
        uint32_t b = 0x0a610002;
        std::ofstream(dir + "/web.json")
            << "{\"class\":\"ipv4\",\"rules\":["
               "{\"ranges\":[[0,4294967295],[" << b << "," << b << "],[17,17],[0,65535],[1000,1999]],\"action\":1,\"log\":1},"
               "{\"ranges\":[[0,4294967295],[" << b << "," << b << "],[17,17],[0,65535],[0,65535]],\"action\":2,\"log\":1},"
               "{\"ranges\":[[0,4294967295],[0,4294967295],[0,255],[0,65535],[0,65535]],\"action\":1}]}";
        std::string config = "vlan=10;acl=web,spec=" + dir + "/web.json,gid=7,root=5"
                             ";pp=1,name=vm-web,alias=vm-web,mode=2,admin=1,access=10,ipin=web"
                             ";pp=2,name=plain,alias=plain,mode=2,admin=1,access=10";
        std::vector<std::string> defs = {"CONFIG=" + config,
                                         "BAD1=" + config_body(5001, 5, 4, 6, 1),
                                         "BAD2=" + config_body(5000, 4, 4, 6, 2),
                                         "BAD3=" + config_body(5000, 5, 24, 9, 3),
                                         "GOOD=" + config_body(5000, 5, 4, 6, 4),
                                         "Q=" + hexs(tlv16({{24, be_num(0, 2)}, {25, be_num(2, 2)}, {26, be_num(9, 4)}}))};
        start("al", "acllog", defs, {"cfg", "query", "again", "resend"},
              {vm("00:50:56:97:00:01", "vm-web", 30), vm("00:50:56:97:00:02", "plain", 31)});
        if (HasFatalFailure() || IsSkipped())
            return;
        for (int i = 0; i < 2; i++)
            ASSERT_EQ(nets.in(vms[i].ns, std::string("ip addr add ") + IP[i] + "/24 dev " + vms[i].tap), 0);
        // The syslog server on the host's loopback: each datagram as a hex line.
        syslog = dir + "/syslog";
        netns::run("ip netns exec " + h().ns + " ip link set lo up");
        netns::run("ip netns exec " + h().ns + " python3 -c \"import socket,sys\n"
                   "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\ns.bind(('127.0.0.1'," +
                   std::to_string(SYSLOG_PORT) + "))\no=open(sys.argv[1],'a',buffering=1)\no.write('ready\\\\n')\n"
                   "while True:\n o.write(s.recv(4096).hex()+'\\\\n')\" " + syslog +
                   " > /dev/null 2>&1 & echo $! > " + syslog + ".pid");
        ASSERT_TRUE(wait_for([&] { return read(syslog).find("ready\n") != std::string::npos; }, 10s));
    }
    void TearDown() override
    {
        if (!syslog.empty())
            netns::run("kill $(cat " + syslog + ".pid 2>/dev/null) 2>/dev/null");
        host_test::TearDown();
        if (!dir.empty())
            netns::run("rm -rf " + dir);
    }
    static std::string read(const std::string &p)
    {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The datagrams the server received, as bytes.
    std::vector<std::string> datagrams()
    {
        std::vector<std::string> out;
        std::istringstream in(read(syslog));
        for (std::string l; std::getline(in, l);)
            if (l != "ready") {
                bytes b = unhex(l);
                out.emplace_back(b.begin(), b.end());
            }
        return out;
    }
    std::vector<std::string> with(const std::string &text)
    {
        std::vector<std::string> out;
        for (const std::string &d : datagrams())
            if (d.find(text) != std::string::npos)
                out.push_back(d);
        return out;
    }
    // UDP frames from A to B with these destination ports.
    void send_udp(const std::vector<uint32_t> &dports)
    {
        std::string list;
        for (uint32_t p : dports)
            list += "Ether(src='" + vms[0].mac + "',dst='" + vms[1].mac + "')/IP(src='" + IP[0] + "',dst='" + IP[1] +
                    "',id=" + std::to_string(sent_id++) + ")/UDP(sport=5000,dport=" + std::to_string(p) +
                    ")/Raw(b'log'),";
        std::string py = dir + "/send.py";
        std::ofstream(py) << "from scapy.all import *\nconf.verb=0\nsendp([" << list << "],iface='" << vms[0].tap
                          << "')\n";
        EXPECT_EQ(nets.in(vms[0].ns, "/usr/bin/python3 " + py), 0);
    }
    std::string hswcmd(const std::string &args)
    {
        return netns::output("HSW_HOST_ROOT=" + h().root + " " + hostproc::build_dir() + "/bin/hswcmd " + args +
                             " 2>&1");
    }
    // The status of each 148540 answer, in order.
    std::vector<uint32_t> config_statuses()
    {
        std::vector<uint32_t> out;
        for (const bytes &a : answers(sup.all(), 148540))
            out.push_back(field(untlv16(a), 21));
        return out;
    }
};

TEST_F(acllog_sup, logged_flows_reach_the_syslog_server_and_the_settings_are_checked)
{
    // Maximum deny flows 5001, interval 4, facility 24 with severity 9: 3, 5,
    // 7; the configuration with the loopback server: 0.
    go("cfg");
    ASSERT_TRUE(step("configured")) << sup.all();
    EXPECT_EQ(config_statuses(), (std::vector<uint32_t>{3, 5, 7, 0}));

    // A permitted and a denied flow, each logged once as a new flow.
    send_udp({1500, 80});
    ASSERT_TRUE(wait_for([&] { return with(" ACLLOG-DENY-FLOW-CREATE ").size() == 1; }, 10s))
        << read(syslog) << f->dpa_log(h());
    std::vector<std::string> created = with(" ACLLOG-PERMIT-FLOW-CREATE ");
    ASSERT_EQ(created.size(), 1u) << read(syslog);
    const std::string &c = created[0];
    EXPECT_EQ(c.substr(0, 6), "<38>1 ") << c;
    EXPECT_NE(c.find(" 10.97.0.99 tql-acllog - ACLLOG-PERMIT-FLOW-CREATE CPM ID: 10.97.0.99, HSW ID: "),
              std::string::npos)
        << c;
    EXPECT_NE(c.find("\nSource IP: 10.97.0.1, Destination IP: 10.97.0.2\nSource Port: 5000, Destination Port: 1500\n"),
              std::string::npos)
        << c;
    EXPECT_NE(c.find("Protocol: \"UDP\"(17), Hit-count = 1\n"), std::string::npos) << c;
    EXPECT_EQ(c.back(), '\0');

    // Three more frames of the permitted flow: the next interval reports them
    // (should an interval's walk have aged the flow just before them, they
    // made it anew: three more then).
    send_udp({1500, 1500, 1500});
    bool again = false;
    ASSERT_TRUE(wait_for([&] {
        if (!again && with(" ACLLOG-PERMIT-FLOW-CREATE ").size() == 2) {
            again = true;
            send_udp({1500, 1500, 1500});
        }
        return !with(" ACLLOG-PERMIT-FLOW-INTERVAL ").empty();
    }, 20s)) << read(syslog);
    EXPECT_NE(with(" ACLLOG-PERMIT-FLOW-INTERVAL ")[0].find("Destination Port: 1500\n"), std::string::npos);
    // The interval's walk may fall between the frames: it counts 1 to 6 of them.
    const std::string interval = with(" ACLLOG-PERMIT-FLOW-INTERVAL ")[0];
    const size_t hits = interval.find("Hit-count = ");
    ASSERT_NE(hits, std::string::npos) << interval;
    const int hit_count = atoi(interval.c_str() + hits + 12);
    EXPECT_GE(hit_count, 1) << interval;
    EXPECT_LE(hit_count, 6) << interval;

    // The tools read the same table and settings through the data path.
    std::string flows = hswcmd("show aclflows");
    EXPECT_NE(flows.find("If       SrcIP"), std::string::npos) << flows;
    EXPECT_NE(flows.find("10.97.0.1"), std::string::npos) << flows;
    std::string cfg = hswcmd("show acllog config");
    EXPECT_NE(cfg.find("    Status:             enabled \n    Reporting Interval: 5 \n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("    Syslog Srvr 1:      127.0.0.1 -- Level 7 \n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("    CPM:                10.97.0.99 \n"), std::string::npos) << cfg;
    // The clear of the flow counters reaches the helper thread as a helper
    // frame through the control device: it resets its own counters and
    // counts the notification. The new flow goes once the thread has taken
    // the clear: taken after the flow, it would zero the flow's count too.
    hswcmd("clear aclflow dbgstats");
    ASSERT_TRUE(wait_for([&] {
        return hswcmd("show aclflow dbgstats").find("    NotifyMsgsProcessed  :  1\n") != std::string::npos;
    }, 20s)) << hswcmd("show aclflow dbgstats");
    send_udp({1600});
    EXPECT_TRUE(wait_for([&] {
        std::string d = hswcmd("show aclflow dbgstats");
        return d.find("    NewFlows             :  1\n") != std::string::npos &&
               d.find("    NotifyMsgsProcessed  :  1\n") != std::string::npos;
    }, 10s)) << hswcmd("show aclflow dbgstats");

    // The query command answers with the flows the table holds.
    go("query");
    ASSERT_TRUE(step("queried")) << sup.all();
    std::vector<bytes> q = answers(sup.all(), 148542);
    ASSERT_EQ(q.size(), 1u);
    recs r = untlv16(q[0]);
    EXPECT_EQ(field(r, 21), 0u);
    EXPECT_EQ(field(r, 20), 9u);
    // The deny flow and the permit flow to 1500 unless an idle interval aged
    // them; the permit flow to 1600.
    EXPECT_LE(field(r, 22), 1u);
    EXPECT_GE(field(r, 23), 1u);
    EXPECT_LE(field(r, 23), 2u);
    // The flush empties the table.
    hswcmd("flush aclflows");
    std::string stats = hswcmd("show aclflow stats");
    EXPECT_TRUE(std::regex_search(stats, std::regex("Permit Flows: +0 \n    Deny Flows: +0 \n"))) << stats;

    // hswdpa killed and started again: after its module insertion it
    // announces its restart, A's port is bound to "web" again and its new
    // flows are logged with the daemon's default settings (no server:
    // nothing reaches ours) until the supervisor sends its configuration
    // again. The data path keeps its copy of the last record meanwhile.
    f->kill_dpa(h());
    ASSERT_TRUE(f->start_dpa(h()));
    go("again");
    ASSERT_TRUE(step("rejoined")) << sup.all();
    EXPECT_TRUE(syslogged("HSW DPAgent restarted(1)")) << host_test::syslog();
    EXPECT_TRUE(wait_for([&] { return hswcmd("show acl").find(" 1   IPv4   3 ") != std::string::npos; }, 10s))
        << hswcmd("show acl");
    const size_t before = datagrams().size();
    send_udp({1700});
    EXPECT_TRUE(wait_for([&] {
        return std::regex_search(hswcmd("show aclflow stats"), std::regex("Permit Flows: +1 \n"));
    }, 10s)) << hswcmd("show aclflow stats") << hswcmd("show acl") << hswcmd("show aclflow dbgstats") << f->dpa_log(h());
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(datagrams().size(), before) << read(syslog);
    go("resend");
    ASSERT_TRUE(step("resent")) << sup.all();
    EXPECT_EQ(config_statuses().back(), 0u);
    send_udp({1800});
    EXPECT_TRUE(wait_for([&] {
        for (const std::string &d : with(" ACLLOG-PERMIT-FLOW-CREATE "))
            if (d.find("Destination Port: 1800\n") != std::string::npos)
                return true;
        return false;
    }, 10s)) << read(syslog);
}
