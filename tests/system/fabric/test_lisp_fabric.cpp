// L3 LISP between two hosts set up as their operator does, under the test
// supervisor on one bridge: each hswhost with the four real modules and
// hswdpa, an RLOC vmknic "vmk2" (a tap in the host's namespace holding the
// locator) in a profile of the RLOC VLAN, and a VM on a tap in a namespace
// of its own, in a subnet of its own, whose port dpcall makes a LISP port
// (operation 439) with LISP on (operation 434). The supervisor sets each
// locator (167941) and, once the hosts have registered their VMs' EIDs
// (notification 15, type 1), the remote mappings (167939). The VMs ping
// each other across the hosts in the 36-byte LISP header, which tshark
// reads on the bridge. Needs root; names carry the test's pid.
// std::regex inlined under the sanitizers warns of its own members.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "fabric.h"
#include "hostproc.h"
#include "if_index.h"
#include "netns.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t RLOC_VLAN = 3001;
struct side {
    const char *rloc, *rloc_mac, *eid, *gw, *vm_mac, *peer;
};
const side SIDES[2] = {
    {"10.33.0.5", "00:50:56:33:00:05", "10.1.1.10", "10.1.1.1", "00:50:56:01:01:0a", "10.2.2.20"},
    {"10.33.0.6", "00:50:56:33:00:06", "10.2.2.20", "10.2.2.1", "00:50:56:02:02:14", "10.1.1.10"},
};
const std::string CONFIG = std::string("vlan=3001;vlan=100;pp=1,name=lispvm,alias=lispvm,mode=2,admin=1,access=100;"
                                       "pp=2,name=rloc,alias=rloc,mode=2,admin=1,access=3001;"
                                       "pp=3,name=uplink,alias=") +
                           fabric::SYSTEM_PROFILE + ",mode=1,admin=1,allowed=3001:100";

std::string hex_node(uint32_t node)
{
    char b[16];
    snprintf(b, sizeof b, "0x%x", node);
    return b;
}

uint32_t dotted(const char *s)
{
    unsigned a, b, c, d;
    sscanf(s, "%u.%u.%u.%u", &a, &b, &c, &d);
    return a << 24 | b << 16 | c << 8 | d;
}

// The bytes after "data=" of a dpcall answer.
std::string data_hex(const std::string &out)
{
    size_t p = out.find("data=");
    if (p == std::string::npos)
        return "";
    size_t e = out.find_first_of(" \n", p + 5);
    return out.substr(p + 5, e == std::string::npos ? std::string::npos : e - p - 5);
}

}  // namespace

class lisp_fabric : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, a bridge, taps and veth pairs";
        if (netns::run("command -v ping") != 0 || netns::run("command -v tcpdump") != 0)
            GTEST_SKIP() << "ping or tcpdump is not installed";
        o.hosts = 2;
        o.tag = "l";
        f = std::make_unique<fabric::fabric>(o);
        std::string why;
        ASSERT_TRUE(f->start_network(&why)) << why;
        for (int i = 0; i < 2; i++) {
            ns[i] = vms.add_namespace("lv" + std::to_string(i));
            tap[i] = vms.name("lt" + std::to_string(i));
            ASSERT_FALSE(ns[i].empty());
        }
        for (const char *n : {"ports", "vms", "reinsert", "cover", "renumber", "done"})
            file[n] = f->dir + "/" + n;
        defs = {"TIMEOUT=30", "LONG=120", "CONFIG=" + CONFIG, "VLAN=" + std::to_string(RLOC_VLAN), "GW=10.33.0.1",
                "PORTS=" + file["ports"], "VMS=" + file["vms"], "REINSERT=" + file["reinsert"], "COVER=" + file["cover"], "RENUMBER=" + file["renumber"], "DONE=" + file["done"],
                "RLOC2B=10.33.0.16"};
        for (int i = 0; i < 2; i++) {
            std::string n = std::to_string(i + 1);
            defs.push_back("H" + n + "=" + hex_node(f->hosts[(size_t)i].node()));
            defs.push_back("S" + n + "=" + std::to_string(f->hosts[(size_t)i].card));
            defs.push_back("RLOC" + n + "=" + SIDES[i].rloc);
            defs.push_back("MAC" + n + "=" + SIDES[i].rloc_mac);
            defs.push_back("EID" + n + "=" + SIDES[i].eid);
        }
    }
    void TearDown() override
    {
        for (auto &[n, p] : file)
            std::ofstream(p).put('\n');
        if (f) {
            sup.wait_exit(20s);
            std::string why;
            EXPECT_TRUE(f->stop(&why)) << why;
        }
    }
    // The LTL of the port with the MAC (LTLs 50 and up), 0 when none.
    uint32_t ltl_of(const fabric::host &h, const std::string &mac)
    {
        std::string want = mac;
        want.erase(std::remove(want.begin(), want.end(), ':'), want.end());
        for (uint32_t ltl = 50; ltl < 70; ltl++) {
            std::string out;
            if (f->dpcall(h, "qk_get_port_mac_addr key=" + std::to_string(ltl) + " out=6", &out) == 0 &&
                data_hex(out).rfind(want, 0) == 0)
                return ltl;
        }
        return 0;
    }
    // Host i's RLOC vmknic (its tap holds the locator) and its VM's port,
    // made a LISP port with the VM's gateway; the VM's address and route.
    void make_side(int i)
    {
        const fabric::host &h = f->hosts[(size_t)i];
        const side &s = SIDES[i];
        std::string made = hostproc::sh_out("ip -n " + h.ns + " tuntap add dev vmk2 mode tap && ip -n " + h.ns +
                                            " link set vmk2 address " + s.rloc_mac + " && ip -n " + h.ns +
                                            " addr add " + s.rloc + "/24 dev vmk2 && ip -n " + h.ns +
                                            " link set vmk2 up && echo made 2>&1");
        ASSERT_NE(made.find("made"), std::string::npos) << made;
        std::string out = fabric::fabric::ctl(h, std::string("vnic add vmk2 backend=tap:vmk2 mac=") + s.rloc_mac +
                                                     " dvport=40 pg=rloc");
        ASSERT_NE(out.find("ok\n"), std::string::npos) << out;
        out = fabric::fabric::ctl(h, "vnic add vm" + std::to_string(i) + ".eth0 backend=tap:" + tap[i] + "@" + ns[i] +
                                         " mac=" + s.vm_mac + " dvport=30 pg=lispvm");
        ASSERT_NE(out.find("ok\n"), std::string::npos) << out;
        vms.in(ns[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        ASSERT_EQ(vms.in(ns[i], "ip link set " + tap[i] + " address " + s.vm_mac + " up"), 0);
        ASSERT_EQ(vms.in(ns[i], "ip addr add " + std::string(s.eid) + "/24 dev " + tap[i]), 0);
        ASSERT_EQ(vms.in(ns[i], "ip route add default via " + std::string(s.gw)), 0);
        for (int k = 0; k < 50 && (!vmk_ltl[i] || !vm_ltl[i]); k++) {
            vmk_ltl[i] = ltl_of(h, s.rloc_mac);
            vm_ltl[i] = ltl_of(h, s.vm_mac);
            if (!vmk_ltl[i] || !vm_ltl[i])
                std::this_thread::sleep_for(200ms);
        }
        ASSERT_NE(vmk_ltl[i], 0u) << f->dpa_log(h);
        ASSERT_NE(vm_ltl[i], 0u) << f->dpa_log(h);
        char gw[16];
        snprintf(gw, sizeof gw, "0x%08x", dotted(s.gw));
        std::string r;
        ASSERT_EQ(f->dpcall(h, "qk_lisp_set_enable key=1", &r), 0) << r;
        ASSERT_EQ(f->dpcall(h, std::string("qk_lisp_set_ipv4_port_config u32@0=1 u32@4=") + gw +
                                   " u32@8=0xffffff00 u32@12=1 u32@16=" + std::to_string(vm_ltl[i]) + " expect=0",
                            &r),
                  0)
            << r;
        if_index_t x = 0;
        ASSERT_EQ(if_index_lveth_init(&x, (uint16_t)h.card, (uint16_t)(vmk_ltl[i] - 50), 0), IF_INDEX_OK);
        char ifx[16];
        snprintf(ifx, sizeof ifx, "0x%08x", (unsigned)x);
        defs_if[i] = ifx;
    }
    bool ping(int from, int n = 1, std::string *out = nullptr)
    {
        std::string cmd = "ping -c " + std::to_string(n) + " -W 1 " + std::string(SIDES[from].peer);
        if (!out)
            return vms.in(ns[from], cmd + " > /dev/null") == 0;
        std::string o2 = hostproc::sh_out("ip netns exec " + ns[from] + " " + cmd + " 2>&1");
        *out = o2;
        return o2.find(" 0% packet loss") != std::string::npos;
    }
    // The supervisor's LISP notifications of a type from host i so far.
    size_t notes(int i, int type)
    {
        return sup.count("EVENT what=lisp-notify frm=" + hex_node(f->hosts[(size_t)i].node()) +
                         " type=" + std::to_string(type) + " ");
    }
    // Host i's registrations (type 1) in the events EV that name another
    // EID than eid.
    size_t other_registrations(const std::string &ev, int i, const std::string &eid)
    {
        const std::string from = "EVENT what=lisp-notify frm=" + hex_node(f->hosts[(size_t)i].node()) + " type=1 ";
        size_t n = 0;
        std::istringstream in(ev);
        for (std::string l; std::getline(in, l);)
            n += l.find(from) != std::string::npos &&
                 !(l.size() > eid.size() + 7 &&
                   l.compare(l.size() - eid.size() - 7, std::string::npos, " reids=" + eid) == 0);
        return n;
    }
    // The port's administrative state (1 up, 2 down), as the port
    // configuration sets it.
    void admin(int i, uint32_t ltl, uint32_t state)
    {
        std::string r;
        ASSERT_EQ(f->dpcall(f->hosts[(size_t)i], "qk_set_port_admin_state key=" + std::to_string(ltl) +
                                                     " u32@0=" + std::to_string(state) + " expect=0",
                            &r),
                  0)
            << r;
    }
    // Until the show's text has (or lacks) the text: true when it came to be.
    bool until_shown(int i, const std::string &cmd, const std::string &text, bool present)
    {
        for (int k = 0; k < 50; k++) {
            if ((show(f->hosts[(size_t)i], cmd).find(text) != std::string::npos) == present)
                return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }
    // A counter of host i's LISP statistics by its label, -1 when not shown.
    long long lisp_stat(int i, const std::string &label)
    {
        std::string st = show(f->hosts[(size_t)i], "show ip lisp stats");
        size_t at = st.find("\n" + label + ": ");
        return at == std::string::npos ? -1 : atoll(st.c_str() + at + label.size() + 3);
    }
    // The registrations (type 1) from host i of the EID alone.
    size_t registrations(int i, const std::string &eid)
    {
        const std::string from = "EVENT what=lisp-notify frm=" + hex_node(f->hosts[(size_t)i].node()) + " type=1 ";
        size_t n = 0;
        std::istringstream in(sup.all());
        for (std::string l; std::getline(in, l);)
            n += l.find(from) != std::string::npos && l.size() > eid.size() + 7 &&
                 l.compare(l.size() - eid.size() - 7, std::string::npos, " reids=" + eid) == 0;
        return n;
    }
    bool until_notes(int i, int type, size_t n)
    {
        for (int k = 0; k < 50 && notes(i, type) < n; k++)
            std::this_thread::sleep_for(200ms);
        return notes(i, type) >= n;
    }
    std::string show(const fabric::host &h, const std::string &cmd)
    {
        return hostproc::sh_out("HSW_HOST_ROOT=" + h.root + " " + hostproc::build_dir() + "/bin/hswcmd '" + cmd +
                                "' 2>&1");
    }

    fabric::options o;
    std::unique_ptr<fabric::fabric> f;
    netns::scope vms;
    std::string ns[2], tap[2], defs_if[2];
    uint32_t vmk_ltl[2] = {}, vm_ltl[2] = {};
    std::vector<std::string> defs;
    std::map<std::string, std::string> file;
    fabric::process sup;
};

// After their first frames each VM's /32 is its host's local entry and
// registered (type 1 at the supervisor); with the supervisor's remote
// mappings VM A pings VM B across the hosts. On the bridge the packets are
// LISP data: TTL 255, DF, UDP checksum 0, port 4789, source port in
// 0xF000-0xF0FF, the inner TTL one lower; the map-cache counts go both ways.
// Port settings that do not parse change nothing; a second module insertion
// registers the local EID again; LISP data to A spoilt by scapy is refused
// under its reason, or is no LISP data. The operator's clear of the map
// cache keeps the local entry.
// A VM port going down deletes its own local mapping only, the RLOC port
// shut empties the cache; each comes back with the port (the ports' states
// set as the port configuration sets them, by dpcall). LISP off and a new
// locator empty the cache too, and the local EID comes back.
TEST_F(lisp_fabric, vms_on_lisp_ports_ping_across_the_hosts_in_the_lisp_header)
{
    // Each host's first virtual NIC, vmk2, is LTL 50: its VMkernel
    // interface is the local vEth 0 of the host's card.
    for (int i = 0; i < 2; i++) {
        if_index_t x = 0;
        ASSERT_EQ(if_index_lveth_init(&x, (uint16_t)f->hosts[(size_t)i].card, 0, 0), IF_INDEX_OK);
        char ifx[16];
        snprintf(ifx, sizeof ifx, "0x%08x", (unsigned)x);
        defs.push_back("IF" + std::to_string(i + 1) + "=" + ifx);
    }
    ASSERT_TRUE(f->start_supervisor(sup, "lisp2", defs, f->dir + "/lisp2.pcap"));
    std::string why;
    ASSERT_TRUE(f->start_hosts(&why)) << why;
    ASSERT_TRUE(sup.wait("what=step name=online", 1, 60s)) << sup.all();
    for (int i = 0; i < 2; i++) {
        ASSERT_NO_FATAL_FAILURE(make_side(i));
        ASSERT_EQ(vmk_ltl[i], 50u);
    }
    std::ofstream(file["ports"]).put('\n');
    ASSERT_TRUE(sup.wait("what=step name=rlocs", 1, 40s)) << sup.all();
    // The locator reached each data path (operation 508 through the LISP
    // agent) on the vmknic's port, and that port is up: the RLOC is usable.
    for (int i = 0; i < 2; i++) {
        std::string cfg;
        for (int k = 0; k < 30; k++) {
            cfg = show(f->hosts[(size_t)i], "show ip lisp");
            if (cfg.find(std::string("RLOC IP: ") + SIDES[i].rloc + "\n") != std::string::npos)
                break;
            std::this_thread::sleep_for(200ms);
        }
        EXPECT_NE(cfg.find(std::string("RLOC IP: ") + SIDES[i].rloc + "\n"), std::string::npos) << cfg;
    }
    // Each VM's first frames: a ping of its LISP gateway, which the data
    // path answers; its address becomes its host's local EID.
    for (int i = 0; i < 2; i++) {
        bool answered = false;
        for (int k = 0; k < 10 && !answered; k++)
            answered = vms.in(ns[i], std::string("ping -c 1 -W 1 ") + SIDES[i].gw + " > /dev/null") == 0;
        EXPECT_TRUE(answered) << "gateway ping of VM " << i << "\n" << f->hostlog(f->hosts[(size_t)i]);
    }
    std::ofstream(file["vms"]).put('\n');
    ASSERT_TRUE(sup.wait("what=step name=registered", 1, 40s)) << sup.all();
    for (int i = 0; i < 2; i++) {
        std::string local = show(f->hosts[(size_t)i], "show ip lisp map-cache local");
        // The VM's row: its EID, "Local", the port's address, the VLAN in ten
        // zero-padded digits and the VM's LTL in eight hexadecimal ones.
        size_t at = local.find(std::string("\n") + SIDES[i].eid + " ");
        ASSERT_NE(at, std::string::npos) << local;
        std::string row = local.substr(at + 1, local.find('\n', at + 1) - at - 1);
        char head[32];
        snprintf(head, sizeof head, "%-15.15s %-6.6s ", SIDES[i].eid, "Local");
        EXPECT_EQ(row.rfind(head, 0), 0u) << local;
        EXPECT_EQ(row.size(), 15u + 1 + 6 + 1 + 17 + 1 + 10 + 1 + 10) << local;
        EXPECT_TRUE(std::regex_match(row.substr(23), std::regex("[0-9.]+ +0[0-9]{9} 0x0000[0-9a-f]{4}"))) << local;
    }
    ASSERT_TRUE(sup.wait("what=step name=mapped", 1, 40s)) << sup.all();

    // The LISP packets on the bridge, while VM A pings VM B.
    const std::string cap = f->dir + "/lisp-data.pcap";
    std::string pid = hostproc::sh_out("ip netns exec " + f->bridge_ns + " tcpdump -i " + f->bridge +
                                       " -U -w " + cap + " udp port 4789 > /dev/null 2>&1 & echo $!");
    std::this_thread::sleep_for(1s);
    bool reached = false;
    for (int k = 0; k < 20 && !reached; k++)
        reached = ping(0);
    std::string out;
    EXPECT_TRUE(reached) << f->hostlog(f->hosts[0]) << f->hostlog(f->hosts[1]);
    EXPECT_TRUE(ping(0, 3, &out)) << out;
    EXPECT_TRUE(ping(1, 3, &out)) << out;
    std::this_thread::sleep_for(500ms);
    hostproc::sh_out("kill " + pid + " 2>&1; sleep 0.5");
    std::string fields = hostproc::sh_out(
        "tshark -r " + cap + " -d udp.port==4789,lisp-data -T fields -E separator='|' -e ip.ttl -e ip.flags.df "
        "-e udp.checksum -e udp.srcport -e udp.dstport -e lisp-data.flags -e ip.src -e ip.dst -e icmp.type "
        "2>/dev/null");
    std::istringstream lines(fields);
    int seen = 0;
    for (std::string l; std::getline(lines, l);) {
        std::vector<std::string> c;
        std::stringstream ls(l);
        for (std::string w; std::getline(ls, w, '|');)
            c.push_back(w);
        ASSERT_EQ(c.size(), 9u) << l;
        SCOPED_TRACE(l);
        EXPECT_EQ(c[0], "255,63");
        EXPECT_EQ(c[1].substr(0, 2), "1,") << "the outer DF (the inner one as the VM sent it)";
        EXPECT_EQ(c[2], "0x0000");
        const int sport = atoi(c[3].c_str());
        EXPECT_GE(sport, 0xF000);
        EXPECT_LE(sport, 0xF0FF);
        EXPECT_EQ(c[4], "4789");
        EXPECT_EQ(c[5], "0x00");
        const bool ab = c[6] == std::string(SIDES[0].rloc) + "," + SIDES[0].eid &&
                        c[7] == std::string(SIDES[1].rloc) + "," + SIDES[1].eid;
        const bool ba = c[6] == std::string(SIDES[1].rloc) + "," + SIDES[1].eid &&
                        c[7] == std::string(SIDES[0].rloc) + "," + SIDES[0].eid;
        EXPECT_TRUE(ab || ba);
        seen++;
    }
    EXPECT_GE(seen, 12) << "3 + 3 echoes and their replies, and the first pings'\n" << fields;
    // Both entries counted both ways.
    for (int i = 0; i < 2; i++) {
        std::string stats = show(f->hosts[(size_t)i], "show ip lisp map-cache-stats");
        size_t at = stats.find(std::string(SIDES[i].peer) + " ");
        ASSERT_NE(at, std::string::npos) << stats;
        std::string row = stats.substr(at, stats.find('\n', at) - at);
        EXPECT_EQ(row.find("000000000000"), std::string::npos) << row;
    }

    const fabric::host &a = f->hosts[0], &b = f->hosts[1];
    // Port settings that do not parse, here turning VM A's port off, are
    // refused and change nothing: a length other than 16 + 4 x n, n over
    // 1,048. VM A's EID stays and its pings still cross.
    {
        const std::string ltl = std::to_string(vm_ltl[0]);
        for (const std::string &bad : {"u32@0=0 u32@12=2 u32@16=" + ltl,
                                       "u32@0=0 u32@12=1049 u32@16=" + ltl + " u32@4208=0"}) {
            std::string r;
            EXPECT_EQ(f->dpcall(a, "qk_lisp_set_ipv4_port_config " + bad + " expect=4294967295", &r), 0) << bad << r;
        }
        EXPECT_NE(show(a, "show ip lisp map-cache local").find(std::string(SIDES[0].eid) + " "), std::string::npos);
        EXPECT_TRUE(ping(0, 2, &out)) << out;
    }
    // The supervisor runs A's module insertion again (as after its
    // switchover): its end registers A's local EID anew (operation 482) and
    // no other; B registers nothing.
    const size_t rereg = registrations(0, SIDES[0].eid), all_b = notes(1, 1);
    const size_t other_a = other_registrations(sup.all(), 0, SIDES[0].eid);
    EXPECT_EQ(rereg, 1u) << sup.all();
    std::ofstream(file["reinsert"]).put('\n');
    ASSERT_TRUE(sup.wait("what=step name=reinserted", 1, 40s)) << sup.all();
    for (int k = 0; k < 50 && registrations(0, SIDES[0].eid) == rereg; k++)
        std::this_thread::sleep_for(200ms);
    const size_t again = registrations(0, SIDES[0].eid) - rereg;
    EXPECT_GE(again, 1u) << sup.all();
    // Only A's EID: a registration may be sent twice, and come at any time.
    EXPECT_EQ(other_registrations(sup.all(), 0, SIDES[0].eid), other_a) << sup.all();
    EXPECT_EQ(notes(1, 1), all_b);

    // LISP data to A's locator, spoilt (scapy, from the bridge): cut short,
    // a bad outer checksum, to a multicast MAC, each refused and counted
    // once; an outer header length of 0 is no LISP data, nor is LISP data
    // on VLAN 100, which is switched to VM A's VLAN unchanged. None is
    // decapsulated.
    {
        const std::string py = "ip netns exec " + f->bridge_ns + " /usr/bin/python3 " + HSW_SOURCE_DIR +
                               "/tests/system/fabric/lisp_frames.py " + cap + " " + f->bridge + " " + SIDES[0].rloc + " ";
        const std::string seen = f->dir + "/vlan100.txt", err = f->dir + "/vlan100.err";
        std::string dump = hostproc::sh_out("ip netns exec " + ns[0] + " timeout 60 tcpdump -l -n -c 1 -i " + tap[0] +
                                            " 'udp port 4789 and dst host " + SIDES[0].rloc + "' > " + seen + " 2> " +
                                            err + " & echo $!");
        for (int k = 0; k < 100 && hostproc::sh_out("cat " + err).find("listening on") == std::string::npos; k++)
            std::this_thread::sleep_for(100ms);
        const char *other[] = {"Decapsulations", "LISP Encap'ed pkt received on non-RLOC VLAN"};
        long long other_before[2];
        for (int k = 0; k < 2; k++)
            other_before[k] = lisp_stat(0, other[k]);
        for (const char *kind : {"ihl0", "vlan 100"}) {
            std::string sent = hostproc::sh_out(py + kind + " 2>&1");
            EXPECT_EQ(sent.find_first_not_of("0123456789abcdef\n"), std::string::npos) << kind << ": " << sent;
        }
        struct {
            const char *kind, *label;
        } refused[] = {
            {"short", "Cannot map enough packet memory"},
            {"badcsum", "Outer IP header checksum bad"},
            {"mcast", "Drop encapsulated multicast/broadcast on RLOC VLAN"},
        };
        for (const auto &c : refused) {
            const long long before = lisp_stat(0, c.label);
            ASSERT_GE(before, 0) << c.label;
            std::string sent = hostproc::sh_out(py + c.kind + " 2>&1");
            long long now = before;
            for (int k = 0; k < 100 && now == before; k++) {
                std::this_thread::sleep_for(100ms);
                now = lisp_stat(0, c.label);
            }
            EXPECT_EQ(now, before + 1) << c.kind << ": " << sent;
        }
        for (int k = 0; k < 300 && hostproc::sh_out("cat " + seen).empty(); k++)
            std::this_thread::sleep_for(100ms);
        hostproc::sh_out("kill " + dump + " 2>/dev/null");
        std::string got = hostproc::sh_out("cat " + seen);
        EXPECT_NE(got.find(std::string(SIDES[1].rloc) + ".") , std::string::npos)
            << "the VLAN 100 frame at VM A, its outer header kept\n" << got << hostproc::sh_out("cat " + err);
        for (int k = 0; k < 2; k++)
            EXPECT_EQ(lisp_stat(0, other[k]), other_before[k]) << other[k];
    }

    // The data path's answers to VM A: TTL 1 is answered by its gateway with
    // time exceeded; 1,500 bytes with DF over the uplink's MTU of 1,500 with
    // fragmentation needed for 1,464; its gateway's echo keeps the TTL.
    std::string t = hostproc::sh_out("ip netns exec " + ns[0] + " ping -c 1 -W 1 -t 1 " + SIDES[0].peer + " 2>&1");
    EXPECT_NE(t.find(std::string("From ") + SIDES[0].gw + " icmp_seq=1 Time to live exceeded"), std::string::npos)
        << t;
    t = hostproc::sh_out("ip netns exec " + ns[0] + " ping -c 1 -W 1 -M do -s 1472 " + SIDES[0].peer + " 2>&1");
    EXPECT_NE(t.find("Frag needed and DF set (mtu = 1464)"), std::string::npos) << t;
    t = hostproc::sh_out("ip netns exec " + ns[0] + " ping -c 1 -W 1 " + SIDES[0].gw + " 2>&1");
    EXPECT_NE(t.find(" ttl=64 "), std::string::npos) << t;

    // An unknown EID: A subscribes (type 3) and holds it incomplete, the
    // frames are dropped as remote misses; once the supervisor maps a
    // covering /16 to B, they are carried to B, which has no such local EID:
    // B drops them and asks for a solicit-map-request (type 7).
    // A's ageing timer is started again first (its age unchanged): every
    // tick's incomplete sweep deletes the incomplete entries whatever their
    // age, and the next one is now 15.7 s away, past the check.
    const std::string timer = hostproc::sh_out("timeout 60 bash " DPAFIFO_SH " " + a.root +
                                               " 'set lisp mapcache timer 600' 0.3");
    ASSERT_NE(timer.find("#byeBye#"), std::string::npos) << timer;
    const size_t subs = notes(0, 3), smrs = notes(1, 7);
    EXPECT_NE(vms.in(ns[0], "ping -c 2 -W 1 10.2.2.99 > /dev/null"), 0);
    EXPECT_TRUE(until_notes(0, 3, subs + 1)) << sup.all();
    std::string mc = show(a, "show ip lisp map-cache 10.2.2.99");
    EXPECT_NE(mc.find("Incomplete"), std::string::npos) << mc;
    std::string st = show(a, "show ip lisp stats");
    EXPECT_EQ(st.find("Map Cache Misses (Remote Entries): 0\n"), std::string::npos) << st;
    std::ofstream(file["cover"]).put('\n');
    ASSERT_TRUE(sup.wait("what=step name=covered", 1, 40s)) << sup.all();
    EXPECT_NE(vms.in(ns[0], "ping -c 2 -W 1 10.2.2.99 > /dev/null"), 0);
    EXPECT_TRUE(until_notes(1, 7, smrs + 1)) << sup.all();
    st = show(b, "show ip lisp stats");
    EXPECT_EQ(st.find("Map Cache Misses (Local Entries): 0\n"), std::string::npos) << st;

    std::string r;
    // The agent's next ageing tick (every 15.7 s, the incomplete sweep)
    // deletes A's incomplete /32.
    bool aged = false;
    for (auto end = std::chrono::steady_clock::now() + 60s; !aged && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(500ms))
        aged = show(a, "show ip lisp map-cache 10.2.2.99").find("No matching entry found.\n") != std::string::npos;
    EXPECT_TRUE(aged) << show(a, "show ip lisp map-cache 10.2.2.99");

    // Forward-native (10.3.0.0/16): A sends VM A's packet natively on the
    // RLOC VLAN to the next hop, the RLOC network's gateway (which B's vmk2
    // plays here), its MAC header changed only; with a proxy ETR (B's
    // locator) it is LISP data to the proxy ETR instead.
    ASSERT_EQ(hostproc::sh_out("ip -n " + b.ns + " addr add 10.33.0.1/24 dev vmk2 2>&1"), "");
    const std::string cap2 = f->dir + "/native.pcap";
    pid = hostproc::sh_out("ip netns exec " + f->bridge_ns + " tcpdump -i " + f->bridge + " -U -w " + cap2 +
                           " > /dev/null 2>&1 & echo $!");
    std::this_thread::sleep_for(1s);
    vms.in(ns[0], "ping -c 3 -W 1 10.3.3.3 > /dev/null");
    EXPECT_TRUE(until_shown(0, "show ip lisp stats", "Native sends to non-LISP destinations: 0\n", false))
        << show(a, "show ip lisp stats");
    ASSERT_EQ(f->dpcall(a, "qk_lisp_set_ipv4_petr key=" + std::to_string(dotted(SIDES[1].rloc)), &r), 0) << r;
    vms.in(ns[0], "ping -c 2 -W 1 10.3.3.3 > /dev/null");
    EXPECT_TRUE(until_shown(0, "show ip lisp stats", "PETR encapsulations to non-LISP destinations: 0\n", false))
        << show(a, "show ip lisp stats");
    ASSERT_EQ(f->dpcall(a, "qk_lisp_set_ipv4_petr key=0", &r), 0) << r;
    std::this_thread::sleep_for(500ms);
    hostproc::sh_out("kill " + pid + " 2>&1; sleep 0.5");
    std::string native = hostproc::sh_out(
        "tshark -r " + cap2 + " -d udp.port==4789,lisp-data -Y 'icmp.type==8 && ip.dst==10.3.3.3' -T fields "
        "-E separator='|' -e eth.dst -e ip.dst -e ip.ttl 2>/dev/null");
    const std::string b_vmk2 = SIDES[1].rloc_mac;
    EXPECT_NE(native.find(b_vmk2 + "|10.3.3.3|64\n"), std::string::npos) << "native, the inner TTL kept\n" << native;
    EXPECT_NE(native.find(b_vmk2 + "|" + SIDES[1].rloc + ",10.3.3.3|255,63\n"), std::string::npos)
        << "to the proxy ETR\n" << native;
    hostproc::sh_out("ip -n " + b.ns + " addr del 10.33.0.1/24 dev vmk2 2>&1");

    // LISP control packets to A's RLOC (from B's RLOC network) are punted.
    hostproc::sh_out("ip netns exec " + b.ns + " python3 -c \"import socket; s = socket.socket(socket.AF_INET, "
                     "socket.SOCK_DGRAM); [s.sendto(b'map-request', ('" + std::string(SIDES[0].rloc) +
                     "', 4342)) for _ in range(3)]\" 2>&1");
    EXPECT_TRUE(until_shown(0, "show ip lisp stats", "Control packets punted to CPM: 0\n", false))
        << show(a, "show ip lisp stats");

    // VM B's port going down deletes only its own local mapping (and
    // deregisters it, type 2); up again, the IP database replays it.
    const std::string eid_b = std::string(SIDES[1].eid) + " ", eid_a = std::string(SIDES[0].eid) + " ";
    const size_t dereg_b = notes(1, 2), reg_b = notes(1, 1);
    ASSERT_NO_FATAL_FAILURE(admin(1, vm_ltl[1], 2));
    EXPECT_TRUE(until_shown(1, "show ip lisp map-cache local", eid_b, false));
    EXPECT_NE(show(f->hosts[1], "show ip lisp map-cache remote").find(eid_a), std::string::npos);
    EXPECT_TRUE(until_notes(1, 2, dereg_b + 1)) << sup.all();
    ASSERT_NO_FATAL_FAILURE(admin(1, vm_ltl[1], 1));
    EXPECT_TRUE(until_shown(1, "show ip lisp map-cache local", eid_b, true));
    EXPECT_TRUE(until_notes(1, 1, reg_b + 1)) << sup.all();
    // The operator's clear of the whole map cache (operation 471, kind 0)
    // deletes A's remote entries and keeps its local one.
    EXPECT_EQ(show(a, "clear ip lisp map-cache"), "");
    EXPECT_EQ(show(a, "show ip lisp map-cache remote"), "Mapcache contains 1 entries\nNo matching entry found.\n");
    EXPECT_NE(show(a, "show ip lisp map-cache local").find(eid_a), std::string::npos);
    // Host A's RLOC port shut: the RLOC is unusable and the whole cache goes
    // (the local EID deregistered); up again, the local EID comes back.
    const size_t dereg_a = notes(0, 2), reg_a = notes(0, 1);
    ASSERT_NO_FATAL_FAILURE(admin(0, vmk_ltl[0], 2));
    EXPECT_TRUE(until_shown(0, "show ip lisp map-cache", "Mapcache contains 0 entries\n", true));
    EXPECT_TRUE(until_notes(0, 2, dereg_a + 1)) << sup.all();
    EXPECT_FALSE(ping(0)) << "no mapping, no usable RLOC";
    ASSERT_NO_FATAL_FAILURE(admin(0, vmk_ltl[0], 1));
    EXPECT_TRUE(until_shown(0, "show ip lisp map-cache local", eid_a, true));
    EXPECT_TRUE(until_notes(0, 1, reg_a + 1)) << sup.all();

    // LISP off on B (operation 434) empties its cache, on again replays its
    // local EID; a new locator from the supervisor (operation 508) empties it
    // and the local EID is registered anew.
    const size_t dereg_b2 = notes(1, 2), reg_b2 = notes(1, 1);
    ASSERT_EQ(f->dpcall(b, "qk_lisp_set_enable key=0", &r), 0) << r;
    EXPECT_TRUE(until_shown(1, "show ip lisp map-cache", "Mapcache contains 0 entries\n", true));
    EXPECT_TRUE(until_notes(1, 2, dereg_b2 + 1)) << sup.all();
    ASSERT_EQ(f->dpcall(b, "qk_lisp_set_enable key=1", &r), 0) << r;
    EXPECT_TRUE(until_shown(1, "show ip lisp map-cache local", eid_b, true));
    EXPECT_TRUE(until_notes(1, 1, reg_b2 + 1)) << sup.all();
    const size_t dereg_b3 = notes(1, 2), reg_b3 = notes(1, 1);
    std::ofstream(file["renumber"]).put('\n');
    ASSERT_TRUE(sup.wait("what=step name=renumbered", 1, 40s)) << sup.all();
    EXPECT_TRUE(until_shown(1, "show ip lisp", "RLOC IP: 10.33.0.16\n", true)) << show(b, "show ip lisp");
    EXPECT_TRUE(until_notes(1, 2, dereg_b3 + 1)) << sup.all();
    EXPECT_TRUE(until_notes(1, 1, reg_b3 + 1)) << sup.all();
    EXPECT_TRUE(until_shown(1, "show ip lisp map-cache local", eid_b, true));
}
