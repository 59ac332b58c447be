// ACL logging on one fabric host (hswhost with the real modules and hswdpa
// under hswsup, scenario acllog.scn): the policy "web" on VM A's ingress
// logs its permit of UDP to B on ports 1000-1999 and its deny of the rest
// of UDP to B; the supervisor's ACL-logging configurations are answered
// with their statuses, the accepted one names an IPv4 syslog server on the
// host's loopback (a UDP socket of the test, which keeps the bytes), an
// IPv6 one and rsyslog (its own file). New flows arrive there as
// CREATE messages, the packets of the next interval as an INTERVAL
// message; the query command counts the flows; hswcmd lists the flows and
// the settings, clears the counters (a helper frame to the daemon's helper
// thread) and flushes the table; a helper frame of the wrong length is
// dropped. A second run (scenario acllogfull.scn) adds IPv6 and MAC access
// lists and fills the flow table to its limits. Needs root and rsyslogd.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "portsec_host.h"
#include "syshost.h"
#include "tcpdump.h"

using namespace pstest;

namespace {

const char *const IP[2] = {"10.97.0.1", "10.97.0.2"};
constexpr uint16_t SYSLOG_PORT = 5514, LOW_PORT = 5515, RSYSLOG_PORT = 5516;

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
// record in host order. The second server is IPv6 ::1 at level 7, or with
// low_port 127.0.0.1 on that port at level 5; with third_port a third one,
// 127.0.0.1 on that port at level 7.
std::string config_body(uint16_t max_deny, uint32_t interval, uint8_t facility, uint8_t severity, uint32_t req,
                        uint16_t max_permit = 5000, uint16_t low_port = 0, uint16_t third_port = 0)
{
    bytes r(875, 0);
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
    // The second server: IPv6 ::1 (nobody listens there), or the one below
    // the severity.
    if (low_port) {
        const uint16_t low = 5;
        memcpy(&r[56], &v4, 4);
        memcpy(&r[60], lo, 4);
        memcpy(&r[76], &low_port, 2);
        memcpy(&r[78], &low, 2);
    } else {
        uint32_t v6 = 2;
        memcpy(&r[56], &v6, 4);
        r[60 + 15] = 1;
        memcpy(&r[76], &port, 2);
        memcpy(&r[78], &level, 2);
    }
    if (third_port) {
        memcpy(&r[80], &v4, 4);
        memcpy(&r[84], lo, 4);
        memcpy(&r[100], &third_port, 2);
        memcpy(&r[102], &level, 2);
    }
    return hexs(tlv16({{15, be_num(1, 2)}, {16, be_num(req, 4)}, {17, r}}));
}

// A 148542/148581 body: flags 0, the command, the request id.
std::string command(uint16_t cmd, uint32_t req)
{
    return hexs(tlv16({{24, be_num(0, 2)}, {25, be_num(cmd, 2)}, {26, be_num(req, 4)}}));
}

}  // namespace

class acllog_sup : public host_test {
protected:
    std::string dir, heard, syslog, rsyslog_pid;
    std::vector<std::string> listeners;
    int sent_id = 100;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, a bridge, taps and veth pairs";
        dir = "/tmp/hsw-acllogsup-" + std::to_string(getpid());
        netns::run("rm -rf " + dir + " && mkdir -p " + dir);
    }
    // Permit and log UDP to B on 1000-1999, deny and log the rest of UDP to
    // B, permit the rest unlogged; profile vm-web takes it on ingress with
    // the extra access lists of more (", v6in=..."), plain takes none.
    void begin(const std::string &scenario, std::vector<std::string> defs, const std::vector<std::string> &steps,
               const std::string &acls = "", const std::string &more = "")
    {
        uint32_t b = 0x0a610002;
        std::ofstream(dir + "/web.json")
            << "{\"class\":\"ipv4\",\"rules\":["
               "{\"ranges\":[[0,4294967295],[" << b << "," << b << "],[17,17],[0,65535],[1000,1999]],\"action\":1,\"log\":1},"
               "{\"ranges\":[[0,4294967295],[" << b << "," << b << "],[17,17],[0,65535],[0,65535]],\"action\":2,\"log\":1},"
               "{\"ranges\":[[0,4294967295],[0,4294967295],[0,255],[0,65535],[0,65535]],\"action\":1}]}";
        std::string config = "vlan=10;acl=web,spec=" + dir + "/web.json,gid=7,root=5" + acls +
                             ";pp=1,name=vm-web,alias=vm-web,mode=2,admin=1,access=10,ipin=web" + more +
                             ";pp=2,name=plain,alias=plain,mode=2,admin=1,access=10";
        defs.insert(defs.begin(), "CONFIG=" + config);
        start("al", scenario, defs, steps,
              {vm("00:50:56:97:00:01", "vm-web", 30), vm("00:50:56:97:00:02", "plain", 31)});
        if (HasFatalFailure() || IsSkipped())
            return;
        for (int i = 0; i < 2; i++)
            ASSERT_EQ(nets.in(vms[i].ns, std::string("ip addr add ") + IP[i] + "/24 dev " + vms[i].tap), 0);
        netns::run("ip netns exec " + h().ns + " ip link set lo up");
        syslog = listen(SYSLOG_PORT);
    }
    // A syslog server on the host's loopback: each datagram as a hex line
    // of the file it returns, a large receive buffer for the bursts of new
    // flows.
    std::string listen(uint16_t port)
    {
        const std::string file = dir + "/syslog" + std::to_string(port);
        netns::run("ip netns exec " + h().ns + " python3 -c \"import socket,sys\n"
                   "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
                   "s.setsockopt(socket.SOL_SOCKET,socket.SO_RCVBUF,1<<24)\ns.bind(('127.0.0.1'," +
                   std::to_string(port) + "))\no=open(sys.argv[1],'a',buffering=1)\no.write('ready\\\\n')\n"
                   "while True:\n o.write(s.recv(4096).hex()+'\\\\n')\" " + file +
                   " > /dev/null 2>&1 & echo $! > " + file + ".pid");
        listeners.push_back(file);
        EXPECT_TRUE(wait_for([&] { return read(file).find("ready\n") != std::string::npos; }, 10s));
        return file;
    }
    // rsyslog in the host's namespace as a server on the port: each datagram
    // one line of the file it returns, "RECEIVED|PRI|APP|MSGID|TEXT" (the
    // time it received it in seconds since 1970, the text's new lines as
    // "#012"). The datagrams carry no structured data, so rsyslog reads them
    // as legacy messages: application and message id are the third and the
    // fifth word of what follows the priority.
    std::string rsyslog(uint16_t port)
    {
        const std::string conf = dir + "/rsyslog.conf", out = dir + "/rsyslog.log";
        std::ofstream(conf) << "global(workDirectory=\"" << dir << "\")\n"
                               "module(load=\"imudp\")\n"
                               "template(name=\"acl\" type=\"string\" string=\"%timegenerated:::date-unixtimestamp%."
                               "%timegenerated:::date-subseconds%|%pri%|%msg:F,32:3%|%msg:F,32:5%|%msg%\\n\")\n"
                               "ruleset(name=\"acl\") { action(type=\"omfile\" file=\"" << out
                            << "\" template=\"acl\") }\n"
                               "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << port << "\" ruleset=\"acl\")\n";
        rsyslog_pid = dir + "/rsyslog.pid";
        netns::run("ip netns exec " + h().ns + " rsyslogd -n -f " + conf + " -i " + rsyslog_pid + " > " + dir +
                   "/rsyslog.err 2>&1 &");
        EXPECT_TRUE(wait_for([&] {
            return netns::output("ip netns exec " + h().ns + " ss -Hlun src 127.0.0.1:" + std::to_string(port))
                       .find(std::to_string(port)) != std::string::npos;
        }, 20s)) << read(dir + "/rsyslog.err");
        return out;
    }
    // rsyslog's lines whose message id is this.
    std::vector<std::string> logged(const std::string &file, const std::string &msgid)
    {
        std::vector<std::string> out;
        std::istringstream in(read(file));
        for (std::string l; std::getline(in, l);)
            if (l.find("|" + msgid + "|") != std::string::npos)
                out.push_back(l);
        return out;
    }
    void TearDown() override
    {
        for (const std::string &l : listeners)
            netns::run("pkill -x python3 -F " + l + ".pid 2>/dev/null");
        if (!rsyslog_pid.empty())
            netns::run("pkill -x rsyslogd -F " + rsyslog_pid + " 2>/dev/null");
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
        std::ofstream(py) << "from scapy.all import *\nimport time\nconf.verb=0\nsendp([" << list << "],iface='"
                          << vms[0].tap << "')\nopen('" << dir << "/sent', 'w').write(repr(time.time()))\n";
        EXPECT_EQ(nets.in(vms[0].ns, "/usr/bin/python3 " + py), 0);
    }
    std::string hswlog(const std::string &args)
    {
        return netns::output("HSW_HOST_ROOT=" + h().root + " " + hostproc::build_dir() + "/bin/hswlog " + args +
                             " 2>&1");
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
    ASSERT_NO_FATAL_FAILURE(begin("acllog",
                                  {"BAD1=" + config_body(5001, 5, 4, 6, 1), "BAD2=" + config_body(5000, 4, 4, 6, 2),
                                   "BAD3=" + config_body(5000, 5, 24, 9, 3),
                                   "GOOD=" + config_body(5000, 5, 4, 6, 4, 5000, 0, RSYSLOG_PORT),
                                   "Q=" + hexs(tlv16({{24, be_num(0, 2)}, {25, be_num(2, 2)}, {26, be_num(9, 4)}}))},
                                  {"cfg", "query", "again", "resend"}));
    if (IsSkipped())
        return;
    const std::string rs = rsyslog(RSYSLOG_PORT);
    // Maximum deny flows 5001, interval 4, facility 24 with severity 9: 3, 5,
    // 7; the configuration with the loopback servers: 0.
    go("cfg");
    ASSERT_TRUE(step("configured")) << sup.all();
    EXPECT_EQ(config_statuses(), (std::vector<uint32_t>{3, 5, 7, 0}));

    // A permitted and a denied flow, each logged once as a new flow; rsyslog
    // has both within a pass of the helper thread (a second; the delay is
    // printed), bounded here with room for a loaded machine.
    send_udp({1500, 80});
    const double sent = atof(read(dir + "/sent").c_str());
    ASSERT_TRUE(wait_for([&] { return with(" ACLLOG-DENY-FLOW-CREATE ").size() == 1; }, 10s))
        << read(syslog) << f->dpa_log(h());
    ASSERT_TRUE(wait_for([&] {
        return logged(rs, "ACLLOG-PERMIT-FLOW-CREATE").size() == 1 && logged(rs, "ACLLOG-DENY-FLOW-CREATE").size() == 1;
    }, 10s)) << read(rs) << read(dir + "/rsyslog.err");
    for (const char *id : {"ACLLOG-PERMIT-FLOW-CREATE", "ACLLOG-DENY-FLOW-CREATE"}) {
        const std::string l = logged(rs, id)[0];
        const size_t at = l.find('|');
        EXPECT_EQ(l.substr(at, 16 + strlen(id)), std::string("|38|tql-acllog|") + id + "|") << l;
        EXPECT_NE(l.find(std::string(" 10.97.0.99 tql-acllog - ") + id + " CPM ID: 10.97.0.99, HSW ID: " + h().uuid +
                         "#012"),
                  std::string::npos)
            << l;
        EXPECT_NE(l.find(std::string("#012Source IP: 10.97.0.1, Destination IP: 10.97.0.2#012Source Port: 5000, "
                                     "Destination Port: ") + (strstr(id, "PERMIT") ? "1500" : "80") + "#012Source Interface: "),
                  std::string::npos)
            << l;
        EXPECT_NE(l.find(", Protocol: \"UDP\"(17), Hit-count = 1"), std::string::npos) << l;
        const double delay = atof(l.c_str()) - sent;
        EXPECT_LT(delay, 5.0) << l;
        printf("rsyslog received %s %.3f s after the frames\n", id, delay);
    }
    std::vector<std::string> created = with(" ACLLOG-PERMIT-FLOW-CREATE ");
    ASSERT_EQ(created.size(), 1u) << read(syslog);
    const std::string &c = created[0];
    EXPECT_EQ(c.substr(0, 6), "<38>1 ") << c;
    EXPECT_NE(c.find(" 10.97.0.99 tql-acllog - ACLLOG-PERMIT-FLOW-CREATE CPM ID: 10.97.0.99, HSW ID: " + h().uuid +
                     "\n"),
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
    // rsyslog has the same report.
    EXPECT_TRUE(wait_for([&] {
        const std::vector<std::string> l = logged(rs, "ACLLOG-PERMIT-FLOW-INTERVAL");
        return !l.empty() && l[0].find("Hit-count = " + std::to_string(hit_count)) != std::string::npos;
    }, 10s)) << read(rs);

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
    // The deny flow, idle since its first frame, ages out at an interval's
    // probe.
    EXPECT_TRUE(wait_for([&] {
        return std::regex_search(hswcmd("show aclflow stats"), std::regex("Deny Flows: +0 \n"));
    }, 30s)) << hswcmd("show aclflow stats");

    // The query command answers with the flows the table holds.
    go("query");
    ASSERT_TRUE(step("queried")) << sup.all();
    std::vector<bytes> q = answers(sup.all(), 148542);
    ASSERT_EQ(q.size(), 1u);
    recs r = untlv16(q[0]);
    EXPECT_EQ(field(r, 21), 0u);
    EXPECT_EQ(field(r, 20), 9u);
    // The permit flow to 1500 unless an idle interval aged it; the permit
    // flow to 1600.
    EXPECT_EQ(field(r, 22), 0u);
    EXPECT_GE(field(r, 23), 1u);
    EXPECT_LE(field(r, 23), 2u);
    // A helper frame whose length field is 80 (not 88), as a data path gone
    // wrong would write it: any frame the daemon reads from its control
    // device with the helper magic at bytes 14-15 goes to the helper its
    // first byte names, so a multicast on the control VLAN to the control
    // device's port carries one (helper 1, length 80 little-endian at
    // bytes 2-3). The thread drops it and logs it; it processes no
    // notification.
    std::ofstream(dir + "/helper.py")
        << "from scapy.all import *\nconf.verb=0\n"
           "sendp(Ether(dst='01:00:50:00:00:00', src='02:00:00:97:00:80') / Dot1Q(vlan=" << fabric::CTL_VLAN
        << ", type=0x88b5) / Raw(bytes([0x11, 0x20]) + bytes(256)), iface='" << f->sup_if << "')\n";
    ASSERT_EQ(netns::run("ip netns exec " + f->sup_ns + " /usr/bin/python3 " + dir + "/helper.py"), 0);
    EXPECT_TRUE(wait_for([&] {
        return hswlog("show all").find("acllog: ntfy - message length incorrect msg_len 80 exp 88") != std::string::npos;
    }, 20s)) << hswlog("show all");
    EXPECT_NE(hswcmd("show aclflow dbgstats").find("    NotifyMsgsProcessed  :  1\n"), std::string::npos)
        << hswcmd("show aclflow dbgstats");
    // The ACL session that installed "web" (its three rules) is counted in
    // the data path's debug counters; no packet-path failure.
    const std::string dbg = hswcmd("show acl debug stats");
    EXPECT_NE(dbg.find("    Session Add Plcy             :  1\n    Session Replace Plcy         :  0\n"
                       "    Session Add Plcy Node        :  3\n"),
              std::string::npos)
        << dbg;
    EXPECT_NE(dbg.find("    Session Commit               :  1\n    Session Abort                :  0\n"),
              std::string::npos)
        << dbg;
    EXPECT_NE(dbg.find("\nACL Packet Path Failure Stats: \n    ACL struct NULL failure     :  0\n"), std::string::npos)
        << dbg;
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

// Logging IPv4, IPv6 and MAC access lists on A with room for 4,000 permit
// flows, after two configurations that do not decode: the IPv6 and the MAC
// flow print their own texts; the permit flows raise one 75 % warning at
// 3,000 and one 90 % warning at 3,600, and past the limit no flow is made;
// with 3,500 deny flows hswcmd lists all 7,500 under one header (three
// pages of the data path's listing) and the query counts them; the
// supervisor clears the table, disables and enables logging; with room for
// 5,000 flows of each action the table holds its 10,000 and no more. A
// server below the severity hears nothing; tshark decodes the datagrams as
// syslog.
TEST_F(acllog_sup, flow_limits_warn_at_75_and_90_percent_and_a_full_table_is_listed_whole)
{
    const std::string any32 = "[0,4294967295]";
    std::string v6 = "{\"class\":\"ipv6\",\"rules\":[{\"ranges\":[";
    for (int i = 0; i < 8; i++)
        v6 += any32 + ",";
    std::ofstream(dir + "/web6.json") << v6 << "[17,17],[0,65535],[0,65535]],\"action\":1,\"log\":1}]}";
    const std::string any24 = "[0,16777215],";
    std::ofstream(dir + "/webm.json") << "{\"class\":\"mac\",\"rules\":["
                                         "{\"ranges\":[" << any24 << any24 << any24 << any24
                                      << "[34997,34997],[0,4095]],\"action\":1,\"log\":1},"
                                         "{\"ranges\":[" << any24 << any24 << any24 << any24
                                      << "[0,65535],[0,4095]],\"action\":1}]}";
    const std::string full = config_body(5000, 300, 4, 6, 1, 4000, LOW_PORT);
    ASSERT_NO_FATAL_FAILURE(
        begin("acllogfull",
              {"FULL=" + full, "TRUNC=" + full.substr(0, 60),
               "UNDEC=00000009000f", "Q=" + command(2, 9), "CLEAR=" + command(1, 10), "OFF=" + command(4, 11),
               "ON=" + command(3, 12), "TENK=" + config_body(5000, 300, 4, 6, 13, 5000, LOW_PORT)},
              {"cfg", "fullcfg", "query", "cmds", "enable", "whole"},
              ";acl=web6,spec=" + dir + "/web6.json,gid=8,root=6;acl=webm,spec=" + dir + "/webm.json,gid=9,root=7",
              ",v6in=web6,macin=webm"));
    if (IsSkipped())
        return;
    // A server whose level is below the severity: it is given nothing.
    const std::string low = listen(LOW_PORT);
    const std::string pcap = dir + "/syslog.pcap";
    netns::tcpdump cap;
    ASSERT_TRUE(cap.start(h().ns, "lo", "udp port " + std::to_string(SYSLOG_PORT), pcap, pcap + ".err", 8192));
    // A truncated body and one that does not decode: 12 or 13, the
    // settings unchanged.
    const std::string defaults = hswcmd("show acllog config");
    go("cfg");
    ASSERT_TRUE(step("refused")) << sup.all();
    std::vector<uint32_t> st = config_statuses();
    ASSERT_EQ(st.size(), 2u);
    for (uint32_t s : st)
        EXPECT_TRUE(s == 12 || s == 13) << s;
    EXPECT_EQ(hswcmd("show acllog config"), defaults);
    go("fullcfg");
    ASSERT_TRUE(step("configured")) << sup.all();
    EXPECT_EQ(config_statuses().back(), 0u);
    EXPECT_NE(hswcmd("show acllog config").find("    Max Permit Flows:   4000 \n"), std::string::npos)
        << hswcmd("show acllog config");
    // A's port holds its three policy instances (IPv4, IPv6, MAC; ingress)
    // in the port-ACL table of the profile's session, table 1.
    std::string tables = "Table 1\n--------------\nLTL   Acl-id\tDir\n";
    for (int id = 1; id <= 3; id++) {
        char row[32];
        snprintf(row, sizeof row, "%3u %7d  ingress\n", vms[0].ltl, id);
        tables += row;
    }
    for (int t = 2; t <= 3; t++)
        tables += "Table " + std::to_string(t) + "\n--------------\nLTL   Acl-id\tDir\n";
    EXPECT_EQ(hswcmd("show acl pinst tables"), tables);

    // An IPv6 and a MAC flow: their CREATE texts, the MACs in the order
    // they have on the wire.
    std::ofstream(dir + "/other.py")
        << "from scapy.all import *\nconf.verb=0\n"
           "e = Ether(src='" << vms[0].mac << "', dst='" << vms[1].mac << "')\n"
           "sendp([e / IPv6(src='fd00:97::1', dst='fd00:97::2') / UDP(sport=5000, dport=7000) / Raw(b'log'),\n"
           "       Ether(src='" << vms[0].mac << "', dst='" << vms[1].mac << "', type=0x88b5) / Raw(b'x' * 46)],"
           " iface='" << vms[0].tap << "')\n";
    ASSERT_EQ(nets.in(vms[0].ns, "/usr/bin/python3 " + dir + "/other.py"), 0);
    ASSERT_TRUE(wait_for([&] { return with(" ACLLOG-PERMIT-FLOW-CREATE ").size() == 2; }, 20s))
        << read(syslog) << hswcmd("show aclflows");
    std::string v6text, mactext;
    for (const std::string &d : with(" ACLLOG-PERMIT-FLOW-CREATE "))
        (d.find("\nSource MAC: ") != std::string::npos ? mactext : v6text) = d;
    EXPECT_NE(v6text.find("\nSource IP: fd00:0097:0000:0000:0000:0000:0000:0001\n"
                          "Destination IP: fd00:0097:0000:0000:0000:0000:0000:0002\n"
                          "Source Port: 5000, Destination Port: 7000\n"),
              std::string::npos)
        << v6text;
    EXPECT_NE(v6text.find(", Protocol: \"UDP\"(17), Hit-count = 1\n"), std::string::npos) << v6text;
    EXPECT_NE(mactext.find("\nSource MAC: 0:50:56:97:0:1\nDestination MAC: 0:50:56:97:0:2\n"), std::string::npos)
        << mactext;
    EXPECT_NE(mactext.find(", EtherType: 34997, Hit-count = 1\n"), std::string::npos) << mactext;

    // Permit flows (source ports from 10000) up to 3,000 with the two:
    // the 75 % warning; to 3,600: the 90 % warning; 500 more stop at the
    // limit of 4,000, the refused ones counted (counter 3 of op 668). A
    // batch is sent again until the table has its flows: frames a loaded
    // host drops make no flow, those sent again hit the flows made.
    auto flows = [&](int dport, int first, int n, const char *which, int want) {
        std::ofstream(dir + "/many.py")
            << "from scapy.all import *\nconf.verb=0\n"
               "e = Ether(src='" << vms[0].mac << "', dst='" << vms[1].mac << "') / IP(src='" << IP[0]
            << "', dst='" << IP[1] << "')\n"
               "sendp([e / UDP(sport=p, dport=" << dport << ") / Raw(b'log') for p in range(" << first << ", "
            << first + n << ")], iface='" << vms[0].tap << "')\n";
        const std::regex reached(std::string(which) + " Flows: +" + std::to_string(want) + " \n");
        for (int round = 0; round < 5; round++) {
            EXPECT_EQ(nets.in(vms[0].ns, "/usr/bin/python3 " + dir + "/many.py"), 0);
            if (wait_for([&] { return std::regex_search(hswcmd("show aclflow stats"), reached); }, 15s))
                return true;
        }
        return false;
    };
    auto warned = [&](const std::string &text) {
        return wait_for([&] { return !with(text).empty(); }, 20s);
    };
    ASSERT_TRUE(flows(1500, 10000, 2998, "Permit", 3000)) << hswcmd("show aclflow stats");
    ASSERT_TRUE(warned("The number of ACL log permit-flows has reached 75 percent limit (3000)")) << datagrams().size();
    ASSERT_TRUE(flows(1500, 12998, 600, "Permit", 3600)) << hswcmd("show aclflow stats");
    ASSERT_TRUE(warned("The number of ACL log permit-flows has reached 90 percent limit (3600)")) << datagrams().size();
    const bytes before = data("qk_get_aclflow_dbgstats out=208");
    ASSERT_GE(before.size(), 32u);
    ASSERT_TRUE(flows(1500, 13598, 500, "Permit", 4000)) << hswcmd("show aclflow stats");
    EXPECT_TRUE(warned("The number of ACL log permit-flows has reached 100 percent limit (4000)"));
    const bytes after = data("qk_get_aclflow_dbgstats out=208");
    ASSERT_GE(after.size(), 32u);
    uint64_t refused[2];
    memcpy(&refused[0], &before[24], 8);
    memcpy(&refused[1], &after[24], 8);
    EXPECT_GE(refused[1] - refused[0], 100u);
    const std::vector<std::string> warnings = with(" ACLLOG-MAX-PERMIT-FLOW-REACHED ");
    EXPECT_EQ(warnings.size(), 3u) << warnings.size();
    EXPECT_EQ(with(" 75 percent limit").size(), 1u);
    EXPECT_EQ(with(" 90 percent limit").size(), 1u);
    EXPECT_EQ(warnings[0].substr(0, 6), "<38>1 ") << warnings[0];

    // 3,500 deny flows: 7,500 in all, listed whole under one header.
    ASSERT_TRUE(flows(80, 20000, 3500, "Deny", 3500)) << hswcmd("show aclflow stats");
    // A page of the data path's listing holds at most 3,000 flows.
    const std::string list = hswcmd("show aclflows");
    size_t headers = 0, rows = 0, denies = 0;
    std::istringstream in(list);
    for (std::string l; std::getline(in, l);) {
        const bool header = l.rfind("If       SrcIP", 0) == 0;
        headers += header;
        rows += !header && !l.empty();
        denies += l.find(" Ingress   deny ") != std::string::npos;
    }
    EXPECT_EQ(headers, 1u) << list.substr(0, 2000);
    EXPECT_EQ(rows, 7500u) << list.substr(0, 2000);
    EXPECT_EQ(denies, 3500u) << list.substr(0, 2000);
    go("query");
    ASSERT_TRUE(step("queried")) << sup.all();
    std::vector<bytes> q = answers(sup.all(), 148542);
    ASSERT_EQ(q.size(), 1u);
    recs r = untlv16(q[0]);
    EXPECT_EQ(field(r, 21), 0u);
    EXPECT_EQ(field(r, 22), 3500u);
    EXPECT_EQ(field(r, 23), 4000u);

    // Every new flow was reported once, the deny flows' reports trailing
    // the frames.
    EXPECT_TRUE(wait_for([&] { return with(" ACLLOG-DENY-FLOW-CREATE ").size() >= 3500; }, 60s))
        << with(" ACLLOG-DENY-FLOW-CREATE ").size();
    EXPECT_EQ(with(" ACLLOG-PERMIT-FLOW-CREATE ").size(), 4000u);

    // The supervisor's clear empties the table; disabled, a new flow is not
    // logged; enabled again (the second command opcode), the next one is.
    go("cmds");
    ASSERT_TRUE(step("off")) << sup.all();
    q = answers(sup.all(), 148542);
    ASSERT_EQ(q.size(), 3u);
    for (size_t i = 1; i < 3; i++) {
        EXPECT_EQ(field(untlv16(q[i]), 21), 0u);
        EXPECT_EQ(field(untlv16(q[i]), 20), 9 + i);
    }
    EXPECT_TRUE(std::regex_search(hswcmd("show aclflow stats"), std::regex("Permit Flows: +0 \n    Deny Flows: +0 \n")))
        << hswcmd("show aclflow stats");
    send_udp({1900});
    go("enable");
    ASSERT_TRUE(step("enabled")) << sup.all();
    std::vector<bytes> on = answers(sup.all(), 148581);
    ASSERT_EQ(on.size(), 1u) << sup.all();
    EXPECT_EQ(field(untlv16(on[0]), 21), 0u);
    send_udp({1901});
    auto created_for = [&](const char *port) {
        size_t n = 0;
        for (const std::string &d : with(" ACLLOG-PERMIT-FLOW-CREATE "))
            n += d.find(std::string("Destination Port: ") + port + "\n") != std::string::npos;
        return n;
    };
    EXPECT_TRUE(wait_for([&] { return created_for("1901") == 1; }, 20s)) << hswcmd("show aclflows");
    EXPECT_EQ(created_for("1900"), 0u);
    EXPECT_TRUE(std::regex_search(hswcmd("show aclflow stats"), std::regex("Permit Flows: +1 \n")))
        << hswcmd("show aclflow stats");
    EXPECT_EQ(read(low), "ready\n");

    // Room for 5,000 permit and 5,000 deny flows: the table holds 10,000
    // flows, its whole pool, and lists them all; past both limits no flow
    // is made.
    go("whole");
    ASSERT_TRUE(step("whole")) << sup.all();
    EXPECT_EQ(config_statuses().back(), 0u);
    ASSERT_TRUE(flows(1500, 30000, 5000, "Permit", 5000)) << hswcmd("show aclflow stats");
    ASSERT_TRUE(flows(80, 40000, 5000, "Deny", 5000)) << hswcmd("show aclflow stats");
    const bytes full_before = data("qk_get_aclflow_dbgstats out=208");
    ASSERT_GE(full_before.size(), 32u);
    ASSERT_TRUE(flows(1500, 36000, 200, "Permit", 5000));
    ASSERT_TRUE(flows(80, 46000, 200, "Deny", 5000));
    memcpy(&refused[0], &full_before[24], 8);
    EXPECT_TRUE(wait_for([&] {
        const bytes now = data("qk_get_aclflow_dbgstats out=208");
        if (now.size() < 32)
            return false;
        memcpy(&refused[1], &now[24], 8);
        return refused[1] - refused[0] >= 80;
    }, 20s)) << refused[1] - refused[0];
    EXPECT_TRUE(std::regex_search(hswcmd("show aclflow stats"),
                                  std::regex("Permit Flows: +5000 \n    Deny Flows: +5000 \n")))
        << hswcmd("show aclflow stats");
    size_t all_rows = 0;
    std::istringstream whole(hswcmd("show aclflows"));
    for (std::string l; std::getline(whole, l);)
        all_rows += !l.empty() && l.rfind("If       SrcIP", 0) != 0;
    EXPECT_EQ(all_rows, 10000u);

    // tshark reads the datagrams as syslog: facility 4, level 6, the
    // application and the message ids. Without structured data its message
    // id runs on into the text: the id is its first word.
    cap.stop();
    std::string decoded = netns::output("TMPDIR=" + dir + " tshark -r " + pcap + " -d udp.port==" +
                                        std::to_string(SYSLOG_PORT) +
                                        ",syslog -T fields -E separator=, -e syslog.facility -e syslog.level "
                                        "-e syslog.appname -e syslog.msgid 2>/dev/null");
    std::map<std::string, size_t> seen;
    std::istringstream lines(decoded);
    for (std::string l; std::getline(lines, l);)
        seen[l.substr(0, l.find(' '))]++;
    // (The capture of the bursts may miss frames on a loaded host.)
    EXPECT_GE(seen["4,6,tql-acllog,ACLLOG-PERMIT-FLOW-CREATE"], 1u) << decoded.substr(0, 2000);
    EXPECT_GE(seen["4,6,tql-acllog,ACLLOG-DENY-FLOW-CREATE"], 1u) << decoded.substr(0, 2000);
    EXPECT_GE(seen["4,6,tql-acllog,ACLLOG-MAX-PERMIT-FLOW-REACHED"], 1u) << decoded.substr(0, 2000);
    size_t ours = 0, all = 0;
    for (const auto &[k, n] : seen) {
        all += n;
        ours += k.rfind("4,6,tql-acllog,ACLLOG-", 0) == 0 ? n : 0;
    }
    EXPECT_EQ(ours, all) << decoded.substr(0, 2000);
}
