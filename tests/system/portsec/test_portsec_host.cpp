// Port security from the supervisor: one host set up the operator's way
// (fabric) under the test supervisor, whose profile "web" carries port
// security (enable, maximum 3, violation mode 0) and whose error-disable
// settings detect port-security violations. The vEth's own adapter MAC is
// secured at attach (static, burnt in); a VM on a tap in its own namespace
// sends frames from three new source MACs: the first two become secure
// entries of the data path, the third error-disables the vEth. The
// supervisor's show commands read the agent's copy, a new maximum of 4
// recovers the port, and the clear command removes the dynamic MACs from
// both copies and keeps the adapter's. Needs root.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "fabric.h"
#include "hostproc.h"

using namespace std::chrono_literals;

namespace {

using bytes = std::vector<uint8_t>;
constexpr uint32_t VM_VETH = 0x1C010010;  // the second vEth index the supervisor gives (the uplink has the first)
constexpr uint32_t VLAN = 100;
const char *const VM_MAC = "00:50:56:71:00:01";
const char *const MAC_A = "02:00:00:71:00:0a";
const char *const MAC_B = "02:00:00:71:00:0b";
const char *const MAC_C = "02:00:00:71:00:0c";

std::string hex_node(uint32_t node)
{
    char b[16];
    snprintf(b, sizeof(b), "0x%x", node);
    return b;
}

std::string be32(uint32_t v)
{
    char b[9];
    snprintf(b, sizeof b, "%08x", v);
    return b;
}

bytes unhex(const std::string &s)
{
    bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back((uint8_t)std::stoul(s.substr(i, 2), nullptr, 16));
    return b;
}

// A TLV16 array's records, in order.
std::vector<std::pair<uint32_t, bytes>> untlv16(const bytes &b)
{
    std::vector<std::pair<uint32_t, bytes>> out;
    if (b.size() < 4)
        return out;
    uint32_t n = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
    size_t at = 4;
    for (uint32_t i = 0; i < n && at + 4 <= b.size(); i++) {
        uint32_t t = (uint32_t)b[at] << 8 | b[at + 1], l = (uint32_t)b[at + 2] << 8 | b[at + 3];
        at += 4;
        if (at + l > b.size())
            break;
        out.emplace_back(t, bytes(b.begin() + (long)at, b.begin() + (long)(at + l)));
        at += l;
    }
    return out;
}

uint32_t num(const bytes &b)
{
    uint32_t v = 0;
    for (uint8_t c : b)
        v = v << 8 | c;
    return v;
}

// The first record of a type: its value as a number (or ~0).
uint32_t field(const std::vector<std::pair<uint32_t, bytes>> &recs, uint32_t type)
{
    for (auto &[t, v] : recs)
        if (t == type)
            return num(v);
    return ~0u;
}

std::string word(const std::string &line, const std::string &key)
{
    size_t p = line.find(" " + key + "=");
    if (p == std::string::npos)
        return "";
    p += key.size() + 2;
    return line.substr(p, line.find(' ', p) - p);
}

// The payloads of the answers of an opcode the supervisor received, in order.
std::vector<bytes> answers(const std::string &events, uint32_t opcode)
{
    std::vector<bytes> out;
    std::istringstream in(events);
    for (std::string line; std::getline(in, line);)
        if (line.find("what=hzq ") != std::string::npos && word(line, "opcode") == std::to_string(opcode))
            out.push_back(unhex(word(line, "payload")));
    return out;
}

// The profile of the VM's port and the uplinks' profile; error-disable
// detection for port security (cause 8), no automatic recovery.
const std::string CONFIG = std::string("vlan=100;errdis=0x100:0:300;"
                                       "pp=1,name=web,alias=web,mode=2,admin=1,access=100,psen=1,psmax=3,psviol=0;"
                                       "pp=3,name=uplink,alias=") +
                           fabric::SYSTEM_PROFILE + ",mode=1,admin=1,allowed=100";
const std::string RAISE = "pp=1,name=web,alias=web,mode=2,admin=1,access=100,psen=1,psmax=4,psviol=0";

class portsec_host : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, a bridge, taps and veth pairs";
        if (netns::run("/usr/bin/python3 -c 'import scapy.all' 2>/dev/null") != 0)
            GTEST_SKIP() << "scapy is not installed";
        o.hosts = 1;
        o.tag = "ps";
        f = std::make_unique<fabric::fabric>(o);
        std::string why;
        ASSERT_TRUE(f->start_network(&why)) << why;
        ns = vms.add_namespace("psv");
        tap = vms.name("pst");
        ASSERT_FALSE(ns.empty());
        for (const char *n : {"vms", "learnt", "violated", "cleared", "done"})
            file[n] = f->dir + "/" + n;
        std::string show_intf = "00000001001d0004" + be32(VM_VETH);
        std::string show_mac = "00000003000c00040000000000090004" + be32(VM_VETH) + "0018000103";
        std::string clear = "00000004000e000102000f0004" + be32(VM_VETH) + "00100006000000000000001100040000" "0000";
        std::vector<std::string> defs = {"TIMEOUT=30", "LONG=120", "CONFIG=" + CONFIG, "RAISE=" + RAISE,
                                         "VMS=" + file["vms"], "LEARNT=" + file["learnt"],
                                         "VIOLATED=" + file["violated"], "CLEARED=" + file["cleared"],
                                         "DONE=" + file["done"],
                                         "SHOW_INTF=" + show_intf, "SHOW_MAC=" + show_mac, "CLEAR=" + clear,
                                         "H1=" + hex_node(f->hosts[0].node()),
                                         "S1=" + std::to_string(f->hosts[0].card)};
        ASSERT_TRUE(f->start_supervisor(sup, "portsec", defs));
        ASSERT_TRUE(f->start_hosts(&why)) << why;
        ASSERT_TRUE(sup.wait("what=step name=online", 1, 60s)) << sup.all();
        std::string out = fabric::fabric::ctl(h(), "vnic add vm1.eth0 backend=tap:" + tap + "@" + ns + " mac=" + VM_MAC +
                                                       " dvport=40 pg=web");
        ASSERT_NE(out.find("ok\n"), std::string::npos) << out;
        vms.in(ns, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        ASSERT_EQ(vms.in(ns, "ip link set " + tap + " address " + VM_MAC + " up"), 0);
        std::ofstream(file["vms"]).put('\n');
        ASSERT_TRUE(sup.wait("what=step name=paged", 1, 40s)) << sup.all();
        ASSERT_TRUE(wait_for([&] { return veth_ltl() != 0; }, 20s))
            << call("qk_get_port_veth_if_index key=50 out=4") << "\n" << sup.all() << f->dpa_log(h()) << dpa_out();
        ltl = veth_ltl();
        bd = hwbd();
        ASSERT_NE(bd, 0u);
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
    fabric::host &h() { return f->hosts[0]; }
    std::string call(const std::string &line)
    {
        std::string out;
        f->dpcall(h(), line, &out);
        return out;
    }
    bytes data(const std::string &line)
    {
        std::string out = call(line);
        if (out.find("status=0 ") == std::string::npos)
            return {};
        return unhex(word(" " + out.substr(out.find("data=")), "data"));
    }
    // The LTL of the VM's vEth (0 until the port is attached).
    uint32_t veth_ltl()
    {
        for (uint32_t l = 50; l < 60; l++) {
            bytes b = data("qk_get_port_veth_if_index key=" + std::to_string(l) + " out=4");
            uint32_t v = 0;
            if (b.size() >= 4)
                memcpy(&v, b.data(), 4);
            if (v == VM_VETH)
                return l;
        }
        return 0;
    }
    uint32_t hwbd()
    {
        bytes b = data("qk_vlan_lookup_hwbd u16@4=" + std::to_string(VLAN) + " u16@6=1 out=180");
        uint32_t v = 0;
        if (b.size() >= 4)
            memcpy(&v, b.data(), 4);
        return v;
    }
    // The flags of a MAC's entry in the VLAN's domain (-1: none).
    int entry_flags(const std::string &mac)
    {
        bytes b = data("qk_lookup_bd_ft_entry key=" + std::to_string(bd) + " mac@0=" + mac + " out2=44");
        return b.size() >= 44 ? b[22] : -1;
    }
    bool secure(const std::string &mac)
    {
        int fl = entry_flags(mac);
        return fl >= 0 && (fl & 0x08) && !(fl & 0x20);
    }
    // The port's error-disable state: {disabled, cause}.
    std::pair<int, int> errdis()
    {
        bytes b = data("qk_get_err_disable key=" + std::to_string(ltl) + " out=2");
        return b.size() >= 2 ? std::make_pair((int)b[0], (int)b[1]) : std::make_pair(-1, -1);
    }
    void frames_from(const std::vector<std::string> &srcs)
    {
        std::string list;
        for (const std::string &s : srcs)
            list += (list.empty() ? "'" : ",'") + s + "'";
        std::string py = "from scapy.all import Ether, sendp\n"
                         "sendp([Ether(src=s, dst='ff:ff:ff:ff:ff:ff', type=0x88b5) / (b'\\x00' * 46) for s in [" +
                         list + "]], iface='" + tap + "', verbose=False)\n";
        std::string path = f->dir + "/frames.py";
        std::ofstream(path) << py;
        ASSERT_EQ(vms.in(ns, "/usr/bin/python3 " + path), 0);
    }
    template <typename P> bool wait_for(P pred, std::chrono::seconds within)
    {
        for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(200ms))
            if (pred())
                return true;
        return false;
    }
    // Sends frames from a MAC until its entry is secure.
    bool learn(const std::string &mac)
    {
        return wait_for(
            [&] {
                frames_from({mac});
                return secure(mac);
            },
            20s);
    }
    std::string dpa_out() { return h().hswdpa ? h().hswdpa->all() : ""; }
    // hswcmd against the host: its output.
    std::string hswcmd(const std::string &args)
    {
        return netns::output("HSW_HOST_ROOT=" + h().root + " " + hostproc::build_dir() + "/bin/hswcmd " + args +
                             " 2>&1");
    }
    // The syslog lines the supervisor received (opcode 0 to SAP 52), their
    // payloads.
    std::string syslog()
    {
        std::string out;
        std::istringstream in(sup.all());
        for (std::string line; std::getline(in, line);) {
            size_t at = line.find(" payload=");
            if (line.find("what=hzq ") == std::string::npos || line.find(" dsap=52 ") == std::string::npos ||
                at == std::string::npos)
                continue;
            std::string hex = line.substr(at + 9, line.find(' ', at + 9) - at - 9);
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                out += (char)std::stoul(hex.substr(i, 2), nullptr, 16);
            out += "\n";
        }
        return out;
    }
    bool syslogged(const std::string &text)
    {
        return wait_for([&] { return syslog().find(text) != std::string::npos; }, 10s);
    }
    // A text in the daemon's log.
    bool logged(const std::string &text)
    {
        return wait_for([&] { return f->dpa_log(h()).find(text) != std::string::npos; }, 10s);
    }

    fabric::options o;
    std::unique_ptr<fabric::fabric> f;
    netns::scope vms;
    std::string ns, tap;
    std::map<std::string, std::string> file;
    fabric::process sup;
    uint32_t ltl = 0, bd = 0;
};

}  // namespace

// The first two source MACs become secure entries beside the adapter's, and
// the supervisor's show commands report three secure MACs, one static (the
// adapter's), no violation, and the three MACs in key order, each as six
// one-byte TLVs 7. A third MAC, over the maximum of 3, error-disables the
// vEth (cause 8, "ERROR_DISABLE", the count exceeded) and is not secured;
// the port going down takes the dynamic MACs with it. A maximum of 4
// recovers the port ("ERRDIS_RECOVERY"); a MAC learnt again is removed from
// both copies by the clear of the vEth's dynamic MACs.
TEST_F(portsec_host, the_mac_over_the_maximum_error_disables_the_port_and_a_new_maximum_recovers_it)
{
    ASSERT_TRUE(learn(MAC_A)) << f->dpa_log(h()) << dpa_out();
    ASSERT_TRUE(learn(MAC_B)) << f->dpa_log(h());
    EXPECT_EQ(errdis().first, 0);

    std::ofstream(file["learnt"]).put('\n');
    ASSERT_TRUE(sup.wait("what=step name=shown", 1, 40s)) << sup.all();
    std::vector<bytes> intf = answers(sup.all(), 25608), macs = answers(sup.all(), 25607);
    ASSERT_EQ(intf.size(), 1u) << sup.all();
    auto r = untlv16(intf[0]);
    EXPECT_EQ(field(r, 29), VM_VETH);
    EXPECT_EQ(field(r, 30), 3u);  // secure MACs
    EXPECT_EQ(field(r, 32), 1u);  // static: the adapter's
    EXPECT_EQ(field(r, 31), 0u);  // violations
    ASSERT_EQ(macs.size(), 1u);
    auto top = untlv16(macs[0]);
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(field(top, 11), 1u);
    EXPECT_EQ(field(top, 12), 0u);
    auto rec = untlv16(top[2].second);
    EXPECT_EQ(top[2].first, 13u);
    EXPECT_EQ(field(rec, 8), 3u);
    EXPECT_EQ(field(rec, 9), VM_VETH);
    std::vector<std::string> listed;
    std::vector<uint32_t> types;
    for (auto &[t, v] : rec) {
        if (t != 10)
            continue;
        auto m = untlv16(v);
        EXPECT_EQ(field(m, 6), VLAN);
        types.push_back(field(m, 25));
        std::string mac;
        int sevens = 0;
        for (auto &[mt, mv] : m)
            if (mt == 7) {
                EXPECT_EQ(mv.size(), 1u);
                char b[4];
                snprintf(b, sizeof b, "%s%02x", sevens++ ? ":" : "", mv.empty() ? 0 : mv[0]);
                mac += b;
            }
        EXPECT_EQ(sevens, 6);
        listed.push_back(mac);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{VM_MAC, MAC_A, MAC_B}));
    EXPECT_EQ(types, (std::vector<uint32_t>{2, 1, 1}));  // static, dynamic, dynamic

    // hswcmd: the port's settings from the daemon, its secure entries from the
    // data path.
    std::string stats = hswcmd("show portsec stats");
    char row[64];
    snprintf(row, sizeof row, "%5d   %8x  %9d", (int)ltl, VM_VETH, 3);
    EXPECT_NE(stats.find(row), std::string::npos) << stats;
    // The same row among the ports of the VLAN's bridge domain alone.
    std::string of_vlan = hswcmd("show portsec stats vlan 100");
    EXPECT_EQ(of_vlan.rfind("  LTL   if_index  Max         Aging   Aging     DSM  Sticky   VM\n", 0), 0u) << of_vlan;
    EXPECT_NE(of_vlan.find(row), std::string::npos) << of_vlan;
    EXPECT_EQ(hswcmd("show portsec stats vlan 300"), "Unable to lookup HWBD for vlan 300\n");
    std::string list = hswcmd("show portsec macs 100");
    EXPECT_NE(list.find("Secure MAC list:"), std::string::npos) << list;
    for (const char *m : {VM_MAC, MAC_A, MAC_B})
        EXPECT_NE(list.find(m), std::string::npos) << m << "\n" << list;

    ASSERT_NO_FATAL_FAILURE(frames_from({MAC_C}));
    ASSERT_TRUE(wait_for([&] { return errdis() == std::make_pair(1, 8); }, 20s))
        << errdis().first << "/" << errdis().second << "\n" << f->dpa_log(h());
    EXPECT_TRUE(syslogged("ERROR_DISABLE : LTL(" + std::to_string(ltl) + ")")) << syslog();
    EXPECT_TRUE(syslogged(" violation because MAC addr count has been exceeded on secured port")) << syslog();
    EXPECT_FALSE(secure(MAC_C));

    std::ofstream(file["violated"]).put('\n');
    ASSERT_TRUE(sup.wait("what=step name=raised", 1, 40s)) << sup.all();
    ASSERT_TRUE(wait_for([&] { return errdis().first == 0; }, 20s)) << f->dpa_log(h());
    EXPECT_TRUE(syslogged("ERRDIS_RECOVERY : LTL(" + std::to_string(ltl) + ") (Port recovered from Max count violaton)"))
        << syslog();

    ASSERT_TRUE(learn(MAC_A)) << f->dpa_log(h());
    std::ofstream(file["cleared"]).put('\n');
    ASSERT_TRUE(sup.wait("what=step name=cleared", 1, 40s)) << sup.all();
    intf = answers(sup.all(), 25608);
    ASSERT_EQ(intf.size(), 2u);
    r = untlv16(intf[1]);
    EXPECT_EQ(field(r, 30), field(r, 32)) << "dynamic MACs left after the clear";
    EXPECT_FALSE(secure(MAC_A));
}
