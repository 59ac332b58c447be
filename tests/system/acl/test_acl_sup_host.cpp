// Access lists from the supervisor on one fabric host (hswhost with the
// real modules and hswdpa under hswsup, scenario acl.scn): the policy "web"
// (SAP 351, its nodes from the test compiler tests/support/hicuts, zlib)
// and the profile "vm-web" naming it for IPv4 ingress of VM A; A's frames
// to B pass or drop as the linear reference of the rules says, read by a
// listener on B's tap. The policy is replaced (with and without the
// switch-over bit), its counters go to the ACL manager on request and
// every 300 s of the daemon's clock, they clear by group, the object is
// deleted and sent again; the procfs ACL commands list it, print its trie
// and take A's binding off and put it back by hand; malformed policies are
// refused; a port leaving its profile detaches its six lists. Needs root.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "portsec_host.h"
#include "syshost.h"

using namespace pstest;

namespace {

const char *const IP[3] = {"10.96.0.1", "10.96.0.2", "10.96.0.3"};
constexpr uint32_t FULL = 0xffffffffu;
constexpr uint32_t GID = 7, ROOT = 5;

uint32_t ip_num(const char *ip)
{
    unsigned a, b, c, d;
    sscanf(ip, "%u.%u.%u.%u", &a, &b, &c, &d);
    return a << 24 | b << 16 | c << 8 | d;
}

struct rule {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // source, destination, protocol, ports
    int action;                                         // 1 permit, 2 deny
};
std::string spec_json(const std::vector<rule> &rules)
{
    std::string s = "{\"class\":\"ipv4\",\"rules\":[";
    for (size_t i = 0; i < rules.size(); i++) {
        s += (i ? "," : "") + std::string("{\"ranges\":[");
        for (size_t d = 0; d < rules[i].ranges.size(); d++)
            s += (d ? "," : "") + std::string("[") + std::to_string(rules[i].ranges[d].first) + "," +
                 std::to_string(rules[i].ranges[d].second) + "]";
        s += "],\"action\":" + std::to_string(rules[i].action) + "}";
    }
    return s + "]}";
}
// The index of the first rule a UDP frame from A to B with that destination
// port matches, -1 for none.
int first_match(const std::vector<rule> &rules, uint32_t dport)
{
    std::vector<uint32_t> key = {ip_num(IP[0]), ip_num(IP[1]), 17, 5000, dport};
    for (size_t i = 0; i < rules.size(); i++) {
        bool m = true;
        for (size_t d = 0; d < key.size(); d++)
            m = m && rules[i].ranges[d].first <= key[d] && key[d] <= rules[i].ranges[d].second;
        if (m)
            return (int)i;
    }
    return -1;
}
bool permits(const std::vector<rule> &rules, uint32_t dport)
{
    int r = first_match(rules, dport);
    return r >= 0 && rules[r].action == 1;
}

// Permit UDP to B on the ports of the band, deny the rest of UDP to B,
// permit everything else.
std::vector<rule> band(uint32_t lo, uint32_t hi)
{
    uint32_t b = ip_num(IP[1]);
    return {{{{0, FULL}, {b, b}, {17, 17}, {0, 65535}, {lo, hi}}, 1},
            {{{0, FULL}, {b, b}, {17, 17}, {0, 65535}, {0, 65535}}, 2},
            {{{0, FULL}, {0, FULL}, {0, 255}, {0, 65535}, {0, 65535}}, 1}};
}
const std::vector<rule> WEB1 = band(1000, 1999), WEB2 = band(2000, 2999);

// Each frame B's tap received: "udp ID" or "arp TARGET".
const std::string LISTENER =
    "import socket,sys\n"
    "s=socket.socket(socket.AF_PACKET,socket.SOCK_RAW,socket.htons(3))\n"
    "s.bind((sys.argv[1],0))\n"
    "o=open(sys.argv[2],'a',buffering=1)\n"
    "o.write('ready\\n')\n"
    "while True:\n"
    " f,a=s.recvfrom(4096)\n"
    " if a[2]==4 or len(f)<42: continue\n"
    " if f[12:14]==b'\\x08\\x00' and f[23]==17: o.write('udp %d\\n'%int.from_bytes(f[18:20],'big'))\n"
    " elif f[12:14]==b'\\x08\\x06': o.write('arp %d.%d.%d.%d\\n'%tuple(f[38:42]))\n";

uint32_t be(const bytes &b, size_t at)
{
    return at + 4 <= b.size() ? (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3]
                              : ~0u;
}

}  // namespace

class acl_sup : public host_test {
protected:
    std::string dir, heard;
    int changes = 0, fences = 0, sent_id = 100;
    syshost::fake_clock clock;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, a bridge, taps and veth pairs";
        if (!clock.installed())
            GTEST_SKIP() << "libfaketime is not installed";
        dir = "/tmp/hsw-aclsup-" + std::to_string(getpid());
        netns::run("rm -rf " + dir + " && mkdir -p " + dir);
        std::ofstream(dir + "/web1.json") << spec_json(WEB1);
        std::ofstream(dir + "/web2.json") << spec_json(WEB2);
        o.dpa_env = {clock.env()};
        std::string web = "acl=web,spec=" + dir + "/web1.json,gid=7,root=5";
        std::string config = "vlan=10;" + web +
                             ";pp=1,name=vm-web,alias=vm-web,mode=2,admin=1,access=10,ipin=web"
                             ";pp=2,name=plain,alias=plain,mode=2,admin=1,access=10"
                             ";pp=3,name=all6,alias=all6,mode=2,admin=1,access=10,ipin=l1,ipout=l2,v6in=l3,v6out=l4,"
                             "macin=l5,macout=l6";
        std::vector<std::string> steps = {"ask1", "ask2", "clear", "again", "again2"};
        for (int n = 1; n <= 5; n++)
            steps.push_back("next" + std::to_string(n));
        start("ac", "acl", {"CONFIG=" + config, "GROUP=5"}, steps,
              {vm("00:50:56:96:00:01", "vm-web", 30), vm("00:50:56:96:00:02", "plain", 31),
               vm("00:50:56:96:00:03", "all6", 32)});
        if (HasFatalFailure() || IsSkipped())
            return;
        for (int i = 0; i < 3; i++)
            ASSERT_EQ(nets.in(vms[i].ns, std::string("ip addr add ") + IP[i] + "/24 dev " + vms[i].tap), 0);
        netns::output("timeout 20 bash " + std::string(fabric::source_dir()) + "/tests/support/system/dpafifo.sh " +
                      h().root + " 'debug qkqosagent all'");
        heard = dir + "/heard";
        netns::run("ip netns exec " + vms[1].ns + " python3 -c \"" + LISTENER + "\" " + vms[1].tap + " " + heard +
                   " > /dev/null 2>&1 & echo $! > " + heard + ".pid");
        ASSERT_TRUE(wait_for([&] { return read(heard).find("ready\n") != std::string::npos; }, 10s));
    }
    void TearDown() override
    {
        if (!heard.empty())
            netns::run("kill $(cat " + heard + ".pid 2>/dev/null) 2>/dev/null");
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
    // The supervisor's next update, its operations written whole.
    void change(const std::string &words)
    {
        changes++;
        std::string next = file.at("next" + std::to_string(changes));
        {
            std::ofstream(next + ".tmp") << words << "\n";
        }
        ASSERT_EQ(rename((next + ".tmp").c_str(), next.c_str()), 0);
        ASSERT_TRUE(step("changed" + std::to_string(changes))) << sup.all();
    }
    // UDP frames from A to B with these destination ports (IP ids from
    // sent_id on), then an ARP fence that passes every ACL of the test: once
    // B heard it, what A sent before has been decided. The ids B received.
    std::vector<uint32_t> send_udp(const std::vector<uint32_t> &dports, std::vector<uint32_t> *ids)
    {
        std::string list;
        ids->clear();
        for (uint32_t p : dports) {
            ids->push_back((uint32_t)sent_id);
            list += "Ether(src='" + vms[0].mac + "',dst='" + vms[1].mac + "')/IP(src='" + IP[0] + "',dst='" + IP[1] +
                    "',id=" + std::to_string(sent_id++) + ")/UDP(sport=5000,dport=" + std::to_string(p) +
                    ")/Raw(b'acl'),";
        }
        std::string fence = "10.96.7." + std::to_string(++fences);
        list += "Ether(src='" + vms[0].mac + "',dst='ff:ff:ff:ff:ff:ff')/ARP(op=1,hwsrc='" + vms[0].mac + "',psrc='" +
                IP[0] + "',pdst='" + fence + "')";
        std::string py = dir + "/send.py";
        std::ofstream(py) << "from scapy.all import *\nconf.verb=0\nsendp([" << list << "],iface='" << vms[0].tap
                          << "')\n";
        EXPECT_EQ(nets.in(vms[0].ns, "/usr/bin/python3 " + py), 0);
        EXPECT_TRUE(wait_for([&] { return read(heard).find("arp " + fence + "\n") != std::string::npos; }, 10s))
            << "fence " << fence << "\n" << f->dpa_log(h());
        std::vector<uint32_t> got;
        for (uint32_t id : *ids)
            if (read(heard).find("udp " + std::to_string(id) + "\n") != std::string::npos)
                got.push_back(id);
        return got;
    }
    // The frames to ports 1500, 2500 and 80 pass exactly as the rules say
    // (none when rules is null: the family drops).
    void verdicts(const std::vector<rule> *rules, const std::string &what)
    {
        const std::vector<uint32_t> ports = {1500, 2500, 80};
        std::vector<uint32_t> ids;
        std::vector<uint32_t> got = send_udp(ports, &ids);
        std::vector<uint32_t> want;
        for (size_t i = 0; i < ports.size(); i++)
            if (rules && permits(*rules, ports[i]))
                want.push_back(ids[i]);
        EXPECT_EQ(got, want) << what << "\n" << f->dpa_log(h());
    }
    size_t nodes_of(const std::string &spec)
    {
        std::string out = netns::output("/usr/bin/python3 -c \"import sys,json; sys.path.insert(0,'" +
                                        fabric::source_dir() + "/tests/support/hicuts'); import hicuts as h; "
                                        "s=json.load(open('" + spec + "')); "
                                        "r=[h.Rule([tuple(x) for x in y['ranges']],y['action'],1000+i) for i,y in "
                                        "enumerate(s['rules'])]; print(len(h.records(h.Trie(r,s['class']),0)))\"");
        return (size_t)atoi(out.c_str());
    }
    std::string dump_acl()
    {
        return netns::output("timeout 20 bash " + std::string(fabric::source_dir()) +
                             "/tests/support/system/dpafifo.sh " + h().root + " 'dump acl'");
    }
    // The statistics notifications (15563) the supervisor received.
    std::vector<bytes> stats() { return answers(sup.all(), 15563); }
    bool stats_count(size_t n)
    {
        return wait_for([&] { return stats().size() >= n; }, 20s);
    }
    // The hit count of each rule of the first block of a notification
    // (network order: entries, size; root, blocks, entry size; ACL id,
    // counters, block size; counters {rule id, high, low} from byte 32).
    static std::vector<uint32_t> hits(const bytes &s, uint32_t nrules)
    {
        std::vector<uint32_t> out;
        for (uint32_t r = 0; r < nrules; r++)
            out.push_back(be(s, 32 + 12 * r + 8));
        return out;
    }
    std::string hswlog(const std::string &args)
    {
        return netns::output("HSW_HOST_ROOT=" + h().root + " " + hostproc::build_dir() + "/bin/hswlog " + args +
                             " 2>&1");
    }
    static size_t count_of(const std::string &text, const std::string &what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }
    // The QoS agent's checks for class maps waiting on the ACL "web" (its
    // debug traces, switched on once the host is up).
    size_t qos_asked() { return count_of(hswlog("show all"), "qk_qosagent_check_aclname Checking for ACL web"); }
};

TEST_F(acl_sup, the_supervisors_policy_decides_the_vms_frames_through_its_life)
{
    // The download: 85 on table 1, 86 with 69 + 18 bytes, one 91 per node,
    // 109, 110; the global id 7 took local id 1.
    size_t n1 = nodes_of(dir + "/web1.json"), n2 = nodes_of(dir + "/web2.json");
    ASSERT_GT(n1, 1u);
    EXPECT_EQ(op_count(85), 1u);
    EXPECT_EQ(op_count(86), 1u);
    EXPECT_EQ(op_count(91), n1);
    EXPECT_EQ(op_count(109), 1u);
    EXPECT_EQ(op_count(110), 1u);
    std::string dump = dump_acl();
    EXPECT_NE(dump.find("qkaclagent: Table 1\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("qkaclagent:      7      1\n"), std::string::npos) << dump;
    size_t asked = qos_asked();
    verdicts(&WEB1, "first install");

    // The ACL manager's request: rule 0 (ports 1000-1999) hit once, rule 1
    // twice, in the counters of root 5.
    go("ask1");
    ASSERT_TRUE(stats_count(1)) << sup.all();
    bytes s = stats()[0];
    EXPECT_EQ(be(s, 0), 1u);
    EXPECT_EQ(be(s, 8), ROOT);
    EXPECT_EQ(hits(s, 3), (std::vector<uint32_t>{1, 2, 0}));
    // 300 s later on the daemon's clock the timer sends the next counts.
    std::vector<uint32_t> ids;
    send_udp({1200}, &ids);
    clock.set_offset(301);
    ASSERT_TRUE(stats_count(2)) << sup.all();
    EXPECT_EQ(hits(stats()[1], 3), (std::vector<uint32_t>{1, 0, 0}));

    // A replacement under the same local id: 88 and one 93 per node, no new
    // add; the QoS agent is not asked again.
    change("acl=web,spec=" + dir + "/web2.json,gid=7,root=5");
    EXPECT_EQ(op_count(88), 1u);
    EXPECT_EQ(op_count(93), n2);
    EXPECT_EQ(op_count(86), 1u);
    EXPECT_NE(dump_acl().find("qkaclagent:      7      1\n"), std::string::npos);
    EXPECT_EQ(qos_asked(), asked);
    verdicts(&WEB2, "replaced");
    // With the switch-over bit nothing is downloaded.
    uint32_t opens = op_count(85);
    change("acl=web,spec=" + dir + "/web1.json,gid=7,root=5,flags=1");
    EXPECT_EQ(op_count(85), opens + 1);
    EXPECT_EQ(op_count(88), 1u);
    verdicts(&WEB2, "switch-over");

    // The clear of group 5 (root 5, group word 3) empties its counters.
    uint32_t reqs = op_count(225);
    go("clear");
    ASSERT_TRUE(step("cleared"));
    ASSERT_TRUE(wait_for([&] { return op_count(225) > reqs; }, 10s));
    go("ask2");
    size_t have = stats().size();
    ASSERT_TRUE(stats_count(have + 1)) << sup.all();
    EXPECT_EQ(hits(stats().back(), 3), (std::vector<uint32_t>{0, 0, 0}));

    // The delete: A's port keeps a forward reference and drops IPv4 (ARP
    // passes); the id is free. Sent again, the policy attaches anew.
    change("acl-del=web");
    EXPECT_EQ(op_count(87), 1u);
    EXPECT_EQ(dump_acl().find("qkaclagent:      7 "), std::string::npos);
    verdicts(nullptr, "deleted");
    change("acl=web,spec=" + dir + "/web1.json,gid=7,root=5");
    EXPECT_EQ(op_count(86), 2u);
    EXPECT_EQ(qos_asked(), asked + 1) << hswlog("show all");
    verdicts(&WEB1, "sent again");

    // hswcmd's ACL rows on the policy as installed: the list with its
    // counters (the three frames since it was sent again: one permitted, two
    // denied), A's policy instance in table 1 only, the session counters and
    // their clear, and the dumps of the trie and of A's port-ACL entry into
    // the data path's log.
    std::string shown = hswcmd("show acl");
    std::istringstream rows(shown);
    std::string acl_id;
    for (std::string l; std::getline(rows, l);)
        if (l.find("   web (") != std::string::npos) {
            std::istringstream w(l);
            w >> acl_id;
            EXPECT_NE(l.find(" 1   IPv4   3 "), std::string::npos) << l;
            EXPECT_NE(l.find(": 1/2/0)"), std::string::npos) << l;
        }
    ASSERT_FALSE(acl_id.empty()) << shown;
    EXPECT_EQ(shown.rfind("AclId RefCnt Type Rules StatId AclName (Stats: Permit/Deny/NoMatch)\n", 0), 0u) << shown;
    char pinst[64];
    snprintf(pinst, sizeof pinst, "%3d %7d  ingress\n", (int)vms[0].ltl, atoi(acl_id.c_str()));
    shown = hswcmd("show acl pinst");
    EXPECT_EQ(shown, "Number of installed pinsts         : 1\nLTL   Acl-id\tDir\n" + std::string(pinst));
    shown = hswcmd("show acl pinst tables");
    EXPECT_EQ(shown, "Table 1\n--------------\nLTL   Acl-id\tDir\n" + std::string(pinst) +
                         "Table 2\n--------------\nLTL   Acl-id\tDir\nTable 3\n--------------\nLTL   Acl-id\tDir\n");
    auto counter = [](const std::string &text, const std::string &label) {
        size_t at = text.find("    " + label + " ");
        if (at == std::string::npos)
            return -1;
        at = text.find(":  ", at);
        return atoi(text.c_str() + at + 3);
    };
    shown = hswcmd("show acl debug stats");
    EXPECT_GE(counter(shown, "Session Open"), 4) << shown;
    EXPECT_GE(counter(shown, "Session Commit"), 3) << shown;
    EXPECT_EQ(counter(shown, "Session Add Plcy Failure"), 0) << shown;
    EXPECT_EQ(hswcmd("clear acl debug stats"), "");
    shown = hswcmd("show acl debug stats");
    EXPECT_EQ(counter(shown, "Session Open"), 0) << shown;
    EXPECT_EQ(counter(shown, "Session Commit"), 0) << shown;
    for (const char *w : {"debug qkacl d", "debug qkhcuts d"})
        fabric::fabric::proc_command(h(), w);
    hswlog("clear");
    hswcmd("dump acl policy " + acl_id);
    std::string dumped;
    EXPECT_TRUE(wait_for([&] { return (dumped = hswlog("show all")).find("qkhcuts: Number of rules 3 ") != std::string::npos; },
                         10s)) << dumped;
    hswlog("clear");
    hswcmd("dump pacl entry " + std::to_string(vms[0].ltl));
    char entry[96];
    snprintf(entry, sizeof entry, "qk_acl_print_pacl_info: %3d %7d %8d", (int)vms[0].ltl, atoi(acl_id.c_str()), 1);
    EXPECT_TRUE(wait_for([&] { return (dumped = hswlog("show all")).find(entry) != std::string::npos; }, 10s))
        << entry << "\n" << dumped;
    for (const char *w : {"debug qkacl default", "debug qkhcuts default"})
        fabric::fabric::proc_command(h(), w);

    // The procfs ACL commands, their lines read from the data path's event
    // log: the list, the trie of the one ACL (every node once), and A's
    // binding removed and put back by hand in the table the lookups read.
    for (const char *w : {"debug qkacl d", "debug qkhcuts d"})
        fabric::fabric::proc_command(h(), w);
    hswlog("clear");
    fabric::fabric::proc_command(h(), "acl list");
    const std::string listed = "qssnet_cmd_list_acls: ACL-ID ";
    std::string ring;
    ASSERT_TRUE(wait_for([&] { return (ring = hswlog("show all")).find("qssnet_cmd_list_acls: \n") != std::string::npos; },
                         10s)) << ring;
    ASSERT_EQ(count_of(ring, listed), 1u) << ring;
    size_t at = ring.find(listed) + listed.size();
    std::string id = ring.substr(at, ring.find(' ', at) - at);
    EXPECT_NE(ring.find(listed + id + "  Ref-Cnt 1 "), std::string::npos) << ring;
    hswlog("clear");
    fabric::fabric::proc_command(h(), "acl print " + id);
    ASSERT_TRUE(wait_for([&] { return count_of(ring = hswlog("show all"), "qkhcuts: Node id ") >= n1 - 2; }, 10s))
        << ring;
    EXPECT_NE(ring.find("qkhcuts: Number of rules 3 bucket size"), std::string::npos) << ring;
    EXPECT_EQ(count_of(ring, "qkhcuts: Node id "), n1 - 2) << ring;
    EXPECT_EQ(count_of(ring, "null! Error"), 0u) << ring;
    std::string ltl = std::to_string(vms[0].ltl);
    fabric::fabric::proc_command(h(), "acl uninstall " + id + " " + ltl);
    const std::vector<rule> open = {{{{0, FULL}, {0, FULL}, {0, 255}, {0, 65535}, {0, 65535}}, 1}};
    verdicts(&open, "uninstalled by hand");
    fabric::fabric::proc_command(h(), "acl install " + id + " " + ltl);
    verdicts(&WEB1, "installed by hand");
    for (const char *w : {"debug qkacl default", "debug qkhcuts default"})
        fabric::fabric::proc_command(h(), w);

    // Malformed policies and a bad command key are refused, nothing opened.
    opens = op_count(85);
    std::string spec = dir + "/web1.json";
    change("acl=b1,blob=00000000;acl=b2,blob=0000000a78;acl=b3,spec=" + spec + ",corrupt=1;acl=b4,spec=" + spec +
           ",nodata=1;acl=b5,spec=" + spec + ",count=257;acl=b6,spec=" + spec + ",extra=1");
    EXPECT_EQ(op_count(85), opens);
    std::vector<bytes> a = answers(sup.all(), 235522);
    ASSERT_FALSE(a.empty());
    std::vector<uint32_t> st = update_statuses(a.back());
    ASSERT_EQ(st.size(), 6u);
    for (size_t i = 0; i < st.size(); i++)
        EXPECT_NE(st[i], 0u) << "policy b" << i + 1;
    verdicts(&WEB1, "after the refusals");

    // C leaves its profile: its six lists are detached (op 810 each), in
    // item order (IPv4 in and out, IPv6 in and out, MAC in and out), as the
    // data path's log lines of the detaches show.
    uint32_t detaches = op_count(810);
    fabric::fabric::proc_command(h(), "debug qkacl d");
    hswlog("clear");
    ASSERT_NE(fabric::fabric::ctl(h(), "port remove " + vms[2].name).find("ok"), std::string::npos);
    EXPECT_TRUE(wait_for([&] { return op_count(810) >= detaches + 6; }, 20s)) << op_count(810) - detaches;
    EXPECT_EQ(op_count(810), detaches + 6);
    std::string log;
    std::vector<std::string> order;
    const std::string detached = "acl port detach acl_name ";
    const std::string tail = ",ltl " + std::to_string(vms[2].ltl) + ", dir ";
    EXPECT_TRUE(wait_for(
        [&] {
            order.clear();
            log = hswlog("show all");
            for (size_t at = log.find(detached); at != std::string::npos; at = log.find(detached, at + 1)) {
                size_t from = at + detached.size(), end = log.find('\n', from);
                order.push_back(log.substr(from, end - from));
            }
            return order.size() >= 6;
        },
        10s))
        << log;
    std::vector<std::string> want;
    for (int i = 1; i <= 6; i++)
        want.push_back("l" + std::to_string(i) + tail + std::to_string(2 - i % 2));
    EXPECT_EQ(order, want) << log;
    fabric::fabric::proc_command(h(), "debug qkacl default");

    // A data-path syslog event (an ACL of a type the data path lacks, in a
    // session of its own, the first free one, aborted) reaches
    // the supervisor's log service (opcode 0, SAP 52) as a line-card line of
    // severity 3 (its text's blanks shown as underscores).
    std::string acl(83 * 2, '0');
    acl.replace(65 * 2, 8, "03000000");  // ACL id 3
    acl.replace(69 * 2, 8, "07000000");  // type 7
    acl.replace(74 * 2, 8, "02000000");  // two rules
    std::string called;
    f->dpcall(h(), "qk_open_acl_ses in=0000000001\nqk_add_acl key=0 in=" + acl + "\nqk_ses_abort key=0", &called);
    const std::string event = "-3-HSW_SYSLOG_ERR>>_qkacl_:_Unable_to_add_ACL_policy_id_3_number_of_rules_2";
    ASSERT_TRUE(wait_for([&] { return count_of(sup.all(), event) == 1; }, 10s)) << called << "\n" << f->dpa_log(h());
    std::istringstream in(sup.all());
    for (std::string l; std::getline(in, l);)
        if (l.find(event) != std::string::npos) {
            EXPECT_NE(l.find(" dsap=52 "), std::string::npos) << l;
            EXPECT_NE(l.find(" opcode=0 "), std::string::npos) << l;
            EXPECT_NE(l.find("lc_msg:_<<%HSW_MGR-SLOT"), std::string::npos) << l;
        }

    // hswdpa killed in the middle of a module insertion (its download of
    // "web" done, its end never sent), started again, and the next whole
    // insertion: each start has the data path cleaned (906, which aborts its
    // sessions and deletes its ACLs as 212 does) and downloads web anew; the
    // end leaves web under the same ids, A bound to it and the same verdicts.
    uint32_t resets = op_count(906), downloads = op_count(86);
    f->kill_dpa(h());
    ASSERT_TRUE(f->start_dpa(h()));
    go("again");
    ASSERT_TRUE(step("partial")) << sup.all() << f->dpa_log(h());
    EXPECT_EQ(op_count(906), resets + 1);
    EXPECT_EQ(op_count(86), downloads + 1) << "the killed insertion downloaded web";
    f->kill_dpa(h());
    ASSERT_TRUE(f->start_dpa(h()));
    go("again2");
    ASSERT_TRUE(step("rejoined")) << sup.all() << f->dpa_log(h());
    EXPECT_EQ(op_count(906), resets + 2);
    EXPECT_EQ(op_count(86), downloads + 2);
    dump = dump_acl();
    EXPECT_NE(dump.find("qkaclagent:      7      1\n"), std::string::npos) << dump;
    EXPECT_TRUE(wait_for([&] { return hswcmd("show acl").find(" 1   IPv4   3 ") != std::string::npos; }, 10s))
        << hswcmd("show acl");
    verdicts(&WEB1, "after a daemon killed in an insertion");
}
