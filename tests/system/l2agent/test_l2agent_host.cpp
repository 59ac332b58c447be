// The L2 agent in a running hswdpa: hswhost with the four real modules, three
// VMs (network namespaces behind taps) on VLAN 10, and the uplink on a veth
// pair whose far end sits in a namespace where the test supervisor (hswsup)
// sends the agent's requests. Requests and answers are built and read byte
// by byte here; the data path's table is read back with its own operations.
// Needs root; every namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hostproc.h"
#include "syshost.h"
#include "tcpdump.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

using bytes = std::vector<uint8_t>;
using syshost::hex;
using syshost::HOST_MAC;
using syshost::SUP_MAC;

constexpr uint32_t OPC_GET_MAC = 148500, OPC_SDB_GET_MAC = 148520, OPC_STATIC = 148498, OPC_SMLIST = 148499,
                   OPC_FLUSH = 148516;
constexpr uint32_t VLAN = 10, CARD = 5;
const char *const VM_MAC[3] = {"02:00:00:65:00:01", "02:00:00:65:00:02", "02:00:00:65:00:03"};
constexpr uint32_t VM_LTL[3] = {50, 51, 52};
constexpr uint32_t F_STATIC = 0x10, F_DROP = 0x2000;

// ---- TLV16 messages

struct rec {
    uint32_t type;
    bytes value;
};
void put(bytes &b, uint32_t v, int n)
{
    for (int s = (n - 1) * 8; s >= 0; s -= 8)
        b.push_back((uint8_t)(v >> s));
}
bytes t16(const std::vector<rec> &recs)
{
    bytes b;
    put(b, (uint32_t)recs.size(), 4);
    for (const rec &r : recs) {
        put(b, r.type, 2);
        put(b, (uint32_t)r.value.size(), 2);
        b.insert(b.end(), r.value.begin(), r.value.end());
    }
    return b;
}
bytes be(uint32_t v, int n = 4)
{
    bytes b;
    put(b, v, n);
    return b;
}
uint32_t num(const bytes &b)
{
    uint32_t v = 0;
    for (uint8_t c : b)
        v = v << 8 | c;
    return v;
}
std::vector<rec> untlv16(const bytes &b)
{
    std::vector<rec> out;
    if (b.size() < 4)
        return out;
    size_t at = 4;
    for (uint32_t i = 0, n = num(bytes(b.begin(), b.begin() + 4)); i < n && at + 4 <= b.size(); i++) {
        uint32_t t = (uint32_t)b[at] << 8 | b[at + 1], l = (uint32_t)b[at + 2] << 8 | b[at + 3];
        at += 4;
        if (at + l > b.size())
            break;
        out.push_back({t, bytes(b.begin() + (long)at, b.begin() + (long)(at + l))});
        at += l;
    }
    return out;
}
bytes field(const bytes &b, uint32_t type)
{
    for (const rec &r : untlv16(b))
        if (r.type == type)
            return r.value;
    return {};
}
bytes unhex(const std::string &s)
{
    bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back((uint8_t)std::stoul(s.substr(i, 2), nullptr, 16));
    return b;
}
bytes mac_bytes(const std::string &m)
{
    bytes b;
    for (size_t i = 0; i < m.size(); i += 3)
        b.push_back((uint8_t)std::stoul(m.substr(i, 2), nullptr, 16));
    return b;
}
std::string mac_text(const uint8_t *m)
{
    char s[18];
    snprintf(s, sizeof s, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return s;
}
void le(bytes &b, size_t at, uint32_t v, int n)
{
    for (int i = 0; i < n; i++)
        b[at + i] = (uint8_t)(v >> (8 * i));
}

// The supervisor's local vEth interface index of a port of this card.
uint32_t lveth(uint32_t port) { return 0x1B000000u | CARD << 16 | port << 4; }

// One table entry of the supervisor's form (hsw_agents_l2_entry_t).
struct l2e {
    std::string mac;
    uint32_t vlan = 0, swbd = 0, remote = 0, if_index = 0, age = 0, flags = 0;
};
bytes entry_tlv(const l2e &e)
{
    std::vector<rec> r;
    for (uint8_t c : mac_bytes(e.mac))
        r.push_back({47, {c}});
    r.push_back({3, be(e.vlan, 2)});
    r.push_back({148, be(e.swbd)});
    r.push_back({157, be(e.remote)});
    r.push_back({2, be(e.if_index)});
    r.push_back({45, be(e.age)});
    r.push_back({46, be(e.flags)});
    return t16(r);
}
l2e entry_of(const bytes &v)
{
    l2e e;
    uint8_t m[6] = {};
    int n = 0;
    for (const rec &r : untlv16(v)) {
        if (r.type == 47 && n < 6 && r.value.size() == 1)
            m[n++] = r.value[0];
        else if (r.type == 3)
            e.vlan = num(r.value);
        else if (r.type == 148)
            e.swbd = num(r.value);
        else if (r.type == 2)
            e.if_index = num(r.value);
        else if (r.type == 45)
            e.age = num(r.value);
        else if (r.type == 46)
            e.flags = num(r.value);
    }
    e.mac = mac_text(m);
    return e;
}

// A get-MAC request: the command part and the cookie travel as the host's
// records (little-endian), the rest as TLVs.
struct get_mac {
    uint32_t cookie_valid = 0;
    bytes cookie = bytes(11);
    bytes cli = bytes(40);
    uint32_t swbd = 0;
    uint8_t option = 0, count_only = 0;
    uint16_t sdb_swbd = 0;

    get_mac &vlan(uint32_t v)
    {
        cli[4] = 1;
        le(cli, 6, v, 2);
        return *this;
    }
    get_mac &intf(uint32_t ifx)
    {
        cli[3] = 1;
        le(cli, 8, ifx, 4);
        return *this;
    }
    get_mac &mac(const std::string &m)
    {
        cli[2] = 1;
        bytes b = mac_bytes(m);
        std::copy(b.begin(), b.end(), cli.begin() + 14);
        return *this;
    }
    get_mac &dynamic_only()
    {
        cli[1] = 1;
        return *this;
    }
    get_mac &module(uint32_t m)
    {
        cli[5] = 1;
        le(cli, 12, m, 2);
        return *this;
    }
    bytes body(uint32_t token) const
    {
        bytes f85(6);
        le(f85, 4, sdb_swbd, 2);
        return t16({{9, be(token)}, {83, be(0)}, {80, be(cookie_valid)}, {67, cookie}, {84, cli}, {85, f85},
                    {154, be(swbd)}, {155, {option}}, {156, {0}}, {166, {count_only}}});
    }
};

struct page {
    bool answered = false;
    uint32_t done = 0, count = 0, cookie_valid = 0, swbd = 0, vlan = 0, total = 0, capacity = 0;
    bytes cookie;
    std::vector<l2e> entries;
};
page page_of(const bytes &a)
{
    page p;
    p.answered = !a.empty();
    for (const rec &r : untlv16(a)) {
        switch (r.type) {
        case 80: p.cookie_valid = num(r.value); break;
        case 67: p.cookie = r.value; break;
        case 82: p.done = num(r.value); break;
        case 52: p.count = num(r.value); break;
        case 154: p.swbd = num(r.value); break;
        case 3: p.vlan = num(r.value); break;
        case 167: p.total = num(r.value); break;
        case 168: p.capacity = num(r.value); break;
        case 44: p.entries.push_back(entry_of(r.value)); break;
        default: break;
        }
    }
    return p;
}

std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

class l2agent_host : public syshost::sup_host_test {
protected:
    std::string vm[3], tap[3];
    uint32_t bd = 0;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces, taps and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "ping", "python3", "tshark"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        if (hostproc::sh_out("/usr/bin/python3 -c 'import scapy.all; print(\"yes\")' 2>/dev/null").find("yes") ==
            std::string::npos)
            GTEST_SKIP() << "scapy is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("la", "lw"));
        std::vector<std::string> more;
        for (int i = 0; i < 3; i++) {
            vm[i] = net.add_namespace("lv" + std::to_string(i + 1));
            ASSERT_FALSE(vm[i].empty());
            tap[i] = net.name("lt" + std::to_string(i + 1));
            std::vector<std::string> o = syshost::vnic("vm" + std::to_string(i + 1), tap[i], vm[i], VM_MAC[i]);
            more.insert(more.end(), o.begin(), o.end());
        }
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:65", "l2agent.pcap", more));
        for (int i = 0; i < 3; i++) {
            ASSERT_EQ(net.in(vm[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1"), 0);
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], VM_MAC[i]));
            ASSERT_EQ(net.in(vm[i], "ip addr add 10.65.0." + std::to_string(i + 1) + "/24 dev " + tap[i]), 0);
        }
        ASSERT_NO_FATAL_FAILURE(configure());
        calls(syshost::bridge_domain_script(VLAN));
        bd = hwbd_of(VLAN);
        ASSERT_NE(bd, 0u);
        // The VMs' ports carry the supervisor's local vEth indexes, as the
        // port agent sets them at attach.
        for (uint32_t l : VM_LTL)
            calls(syshost::access_script(l, VLAN) + "qk_add_bd_port key=" + std::to_string(bd) + " u32@0=" +
                  std::to_string(l) + "\nqk_set_port_if_index key=" + std::to_string(l) + " u32@0=" +
                  std::to_string(lveth(l - 50)) + "\n");
        ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        ASSERT_TRUE(hswdpa_ready()) << hostproc::hostlog();
    }

    void TearDown() override
    {
        if (dpa >= 0) {
            EXPECT_EQ(stop_hswdpa(), 0);
        }
        sup_host_test::TearDown();
    }

    std::string dpa_out() { return read_file(hsw_host_path("/tmp/hswdpa.out")); }

    // One request through the supervisor: the answer's payload; empty when
    // none came within the time-out.
    bytes ask(uint32_t opcode, const bytes &body, int timeout = 10)
    {
        static int token = 0x40;
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        std::string ev = hostproc::sh_out(
            "ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " + wire.there + " --mac " +
            SUP_MAC + " --pcap " + pcap + " -D HOST=0x0602 -D HOST_MAC=" + HOST_MAC + " -D OPC=" +
            std::to_string(opcode) + " -D TOKEN=" + std::to_string(++token) + " -D BODY=" + hex(body) +
            " -D TIMEOUT=" + std::to_string(timeout) + " " + dir + "/scenarios/l2agent.scn 2>&1");
        std::istringstream in(ev);
        for (std::string l; std::getline(in, l);) {
            if (l.find("what=hzq") == std::string::npos || l.find("saddr=0x602 ") == std::string::npos ||
                l.find("opcode=" + std::to_string(opcode) + " ") == std::string::npos ||
                l.find("rr=0x8") == std::string::npos)
                continue;
            return unhex(syshost::word_value(l, "payload"));
        }
        return {};
    }

    // One configuration update (the supervisor's cdmcfg.py operations): the
    // status of each operation, empty when no answer came.
    std::vector<uint32_t> update(const std::string &ops)
    {
        static int token = 0x60, seq = 1;
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        std::string ev = hostproc::sh_out(
            "ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " + wire.there + " --mac " +
            SUP_MAC + " --pcap " + pcap + " -D HOST=0x0602 -D HOST_MAC=" + HOST_MAC + " -D TOKEN=" +
            std::to_string(++token) + " -D SEQ=" + std::to_string(seq) + " -D 'OPS=" + ops + "' -D TIMEOUT=10 " +
            dir + "/scenarios/vlancfg.scn 2>&1");
        seq += 8;
        std::vector<uint32_t> out;
        std::istringstream in(ev);
        for (std::string l; std::getline(in, l);) {
            if (l.find("what=hzq") == std::string::npos || l.find("saddr=0x602 ") == std::string::npos ||
                l.find("opcode=235522 ") == std::string::npos || l.find("rr=0x8") == std::string::npos)
                continue;
            for (const rec &r : untlv16(unhex(syshost::word_value(l, "payload"))))
                if (r.type == 15)
                    out.push_back(num(field(r.value, 3)));
            break;
        }
        return out;
    }

    // The data path's call counter of an operation (the per-opcode counters).
    uint32_t op_calls(uint32_t op)
    {
        constexpr uint32_t OP_COUNT = 1133;
        dpcall::result r = call("qk_get_tot_dpaop_stats out=" + std::to_string(OP_COUNT * 4));
        uint32_t v = 0;
        if (r.status == 0 && op < OP_COUNT && r.buf1.size() >= (op + 1) * 4)
            memcpy(&v, r.buf1.data() + op * 4, 4);
        return v;
    }

    page read(const get_mac &g, uint32_t opcode = OPC_GET_MAC) { return page_of(ask(opcode, g.body(1))); }

    // Every page of a walk: each asked again with the previous page's cookie.
    std::vector<page> walk(get_mac g, uint32_t opcode = OPC_GET_MAC)
    {
        std::vector<page> pages;
        for (int i = 0; i < 10; i++) {
            page p = read(g, opcode);
            pages.push_back(p);
            if (!p.answered || p.done)
                break;
            g.cookie_valid = p.cookie_valid;
            g.cookie = p.cookie;
            g.swbd = p.swbd;
        }
        return pages;
    }

    // The data path's table of the domain through operation 877: MAC -> LTL.
    std::vector<std::pair<std::string, uint32_t>> dp_table()
    {
        std::vector<std::pair<std::string, uint32_t>> out;
        std::string resume = "u32@8=0";
        bytes hdr(16);
        for (int guard = 0; guard < 100; guard++) {
            std::string line = "qk_get_next_bd_ft_entries key=" + std::to_string(bd) + " in=" + hex(hdr) +
                               std::string(2 * 32 * 44, '0') + " u32@12=32";
            dpcall::result r = call(line);
            if (r.status != 0 || r.buf1.size() < 16)
                break;
            uint32_t n;
            memcpy(&n, r.buf1.data() + 12, 4);
            for (uint32_t i = 0; i < n && 16 + (i + 1) * 44 <= r.buf1.size(); i++) {
                const uint8_t *e = r.buf1.data() + 16 + i * 44;
                uint32_t ltl;
                memcpy(&ltl, e, 4);
                out.emplace_back(mac_text(e + 16), ltl);
            }
            hdr.assign(r.buf1.begin(), r.buf1.begin() + 16);
            if (r.buf1[6])
                break;
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // The LTL of a MAC's entry in the domain and its flags byte; 0 when none.
    uint32_t entry_ltl(const std::string &mac, uint8_t *flags = nullptr)
    {
        dpcall::result r = call("qk_lookup_bd_ft_entry key=" + std::to_string(bd) + " mac@0=" + mac + " out2=44");
        if (r.status != 0 || r.buf2.size() < 44)
            return 0;
        uint32_t l;
        memcpy(&l, r.buf2.data(), 4);
        if (flags)
            *flags = r.buf2[22];
        return l;
    }
    bool has_entry(const std::string &mac)
    {
        dpcall::result r = call("qk_lookup_bd_ft_entry key=" + std::to_string(bd) + " mac@0=" + mac + " out2=44");
        return r.status == 0;
    }

    // Frames from a VM with the given source MACs (broadcast, or to dst).
    void frames_from(int i, const std::vector<std::string> &srcs, const std::string &dst = "ff:ff:ff:ff:ff:ff")
    {
        std::string list;
        for (const std::string &s : srcs)
            list += (list.empty() ? "'" : ",'") + s + "'";
        std::string py = "from scapy.all import Ether, sendp\n"
                         "sendp([Ether(src=s, dst='" + dst + "', type=0x88b5) / (b'\\x00' * 46) for s in [" + list +
                         "]], iface='" + tap[i] + "', verbose=False)\n";
        std::string file = hsw_host_path("/tmp") + "/frames_" + std::to_string(i) + ".py";
        FILE *f = fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fwrite(py.data(), 1, py.size(), f);
        fclose(f);
        ASSERT_EQ(net.in(vm[i], "/usr/bin/python3 " + file), 0);
    }

    // n source MACs 02:65:aa:bb:HH:LL from first on.
    static std::vector<std::string> macs(uint32_t n, uint32_t first = 1)
    {
        std::vector<std::string> v;
        for (uint32_t i = first; i < first + n; i++) {
            char s[18];
            snprintf(s, sizeof s, "02:65:aa:bb:%02x:%02x", (i >> 8) & 0xff, i & 0xff);
            v.push_back(s);
        }
        return v;
    }

    void wait_learned(const std::string &mac)
    {
        for (int i = 0; i < 100 && !has_entry(mac); i++)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(has_entry(mac)) << mac;
    }

    bytes static_req(uint32_t oper, const std::vector<l2e> &entries)
    {
        std::vector<rec> r = {{42, be(oper)}, {9, be(0x77)}, {11, be((uint32_t)entries.size())}};
        for (const l2e &e : entries)
            r.push_back({44, entry_tlv(e)});
        return t16(r);
    }
};

// Two VMs ping; the whole-host read gives the entries of the data path's
// table, each with its VLAN and port, and the VMs' neighbours are among
// them; 70 MACs from VM3 page 32, 32 and 6 through the cookies; the count
// asks answer the same numbers.
TEST_F(l2agent_host, get_mac_pages_the_data_paths_table)
{
    ASSERT_EQ(net.in(vm[0], "ping -c 2 -W 2 10.65.0.2 >/dev/null"), 0);
    std::string neigh = hostproc::sh_out("ip netns exec " + vm[0] + " ip neigh show 10.65.0.2");
    EXPECT_NE(neigh.find(VM_MAC[1]), std::string::npos) << neigh;

    // The whole host: every VLAN's domain (1, 10 and the control VLAN 3969
    // hold entries), each entry with its VLAN.
    std::vector<page> pages = walk(get_mac{});
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_TRUE(pages[0].answered) << dpa_out();
    EXPECT_EQ(pages[0].done, 1u);
    EXPECT_EQ(pages[0].count, pages[0].entries.size());
    std::set<uint32_t> vlans;
    std::vector<std::pair<std::string, uint32_t>> got;
    for (const l2e &e : pages[0].entries) {
        vlans.insert(e.vlan);
        EXPECT_EQ(e.swbd, 0u);
        if (e.vlan != VLAN)
            continue;
        uint32_t ltl = 0;
        for (uint32_t l : VM_LTL)
            if (e.if_index == lveth(l - 50))
                ltl = l;
        got.emplace_back(e.mac, ltl);
    }
    EXPECT_EQ(vlans, (std::set<uint32_t>{1, VLAN, 3969}));
    std::sort(got.begin(), got.end());
    std::vector<std::pair<std::string, uint32_t>> table = dp_table();
    EXPECT_EQ(got, table);
    for (int i = 0; i < 3; i++) {
        dpcall::result r = call("qk_get_port_if_index key=" + std::to_string(VM_LTL[i]) + " out=4");
        uint32_t ifx;
        memcpy(&ifx, r.buf1.data(), 4);
        EXPECT_EQ(ifx, lveth(i));
    }
    bool vm2_seen = false;
    for (auto &[m, l] : got)
        vm2_seen |= m == VM_MAC[1] && l == VM_LTL[1];
    EXPECT_TRUE(vm2_seen) << "VM1's neighbour on VM2's port";

    // 70 learned MACs on VM3's port: the dynamic entries of its interface.
    ASSERT_NO_FATAL_FAILURE(frames_from(2, macs(70)));
    ASSERT_NO_FATAL_FAILURE(wait_learned("02:65:aa:bb:00:46"));
    uint32_t vm3_if = lveth(2);
    get_mac g;
    g.option = 1;
    g.vlan(VLAN).intf(vm3_if).dynamic_only();
    pages = walk(g);
    ASSERT_EQ(pages.size(), 3u);
    std::set<std::string> seen;
    uint32_t sizes[3] = {32, 32, 6};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(pages[i].count, sizes[i]) << i;
        EXPECT_EQ(pages[i].entries.size(), sizes[i]) << i;
        EXPECT_EQ(pages[i].done, i == 2 ? 1u : 0u) << i;
        for (const l2e &e : pages[i].entries) {
            EXPECT_EQ(e.if_index, vm3_if);
            EXPECT_EQ(e.flags, 0u);
            seen.insert(e.mac);
        }
    }
    EXPECT_EQ(pages[0].cookie_valid, 1u);
    ASSERT_EQ(pages[0].cookie.size(), 11u);
    EXPECT_EQ(pages[0].cookie[2] | pages[0].cookie[3] << 8, (int)VLAN) << "cookie VLAN";
    EXPECT_EQ(mac_text(pages[0].cookie.data() + 5), pages[0].entries.back().mac) << "cookie MAC";
    std::vector<std::string> sent = macs(70);
    EXPECT_EQ(seen, std::set<std::string>(sent.begin(), sent.end()));

    // Counts: the whole table (598), the domain (10), the domain with the
    // interface and kind filters (1046).
    get_mac c;
    c.count_only = 1;
    page all = read(c);
    EXPECT_EQ(all.done, 1u);
    EXPECT_EQ(all.capacity, 32000u);
    dpcall::result n598 = call("qk_get_num_ft_entries out=8");
    uint32_t whole;
    memcpy(&whole, n598.buf1.data(), 4);
    EXPECT_EQ(all.total, whole);
    c.vlan(VLAN);
    EXPECT_EQ(read(c).total, (uint32_t)dp_table().size());
    c.intf(vm3_if).dynamic_only();
    EXPECT_EQ(read(c).total, 70u);
    // The interface's dynamic entries in every domain (1047).
    get_mac every;
    every.count_only = 1;
    every.intf(vm3_if).dynamic_only();
    EXPECT_EQ(read(every).total, 70u);

    // Exactly 32 dynamic entries on VM2's port: a full page, then an empty
    // last one.
    std::vector<std::string> full = macs(32, 0x200);
    ASSERT_NO_FATAL_FAILURE(frames_from(1, full));
    ASSERT_NO_FATAL_FAILURE(wait_learned(full.back()));
    get_mac g32;
    g32.option = 1;
    g32.vlan(VLAN).intf(lveth(1)).dynamic_only();
    std::vector<page> p32 = walk(g32);
    ASSERT_EQ(p32.size(), 2u);
    EXPECT_EQ(p32[0].count, 32u);
    EXPECT_EQ(p32[0].done, 0u);
    EXPECT_EQ(p32[1].count, 0u);
    EXPECT_EQ(p32[1].done, 1u);

    // The per-VLAN read: every entry of the VLAN, aged against its domain.
    get_mac s;
    s.sdb_swbd = VLAN;
    pages = walk(s, OPC_SDB_GET_MAC);
    uint32_t sum = 0;
    for (const page &p : pages) {
        EXPECT_EQ(p.vlan, VLAN);
        sum += p.count;
    }
    EXPECT_EQ(sum, (uint32_t)dp_table().size());
    EXPECT_EQ(pages.back().done, 1u);

    // Its ages follow the host's clock: 20 s later every learned entry is
    // 20 s older, the static ones show 0.
    auto ages = [&] {
        std::map<std::string, std::pair<uint32_t, uint32_t>> m;
        for (const page &p : walk(s, OPC_SDB_GET_MAC))
            for (const l2e &e : p.entries)
                m[e.mac] = {e.age, e.flags};
        return m;
    };
    auto before = ages();
    ASSERT_EQ(hostproc::ctl("clock virtual"), "ok\n");
    ASSERT_EQ(hostproc::ctl("clock advance 20"), "ok\n");
    auto after = ages();
    ASSERT_EQ(hostproc::ctl("clock real"), "ok\n");
    size_t learned = 0;
    for (const auto &[m, af] : after) {
        auto b = before.find(m);
        if (b == before.end())
            continue;
        if (af.second & F_STATIC) {
            EXPECT_EQ(af.first, 0u) << m;
        } else {
            EXPECT_GE(af.first, b->second.first + 20) << m;
            learned++;
        }
    }
    EXPECT_GE(learned, 102u) << "the 70 and 32 learned MACs among them";
}

// A static MAC on VM2's port before any learning: VM1's frames to it reach
// VM2 and not VM3; a drop entry drops; ageing by the agent's timer removes
// the learned entries and leaves the static ones; a flush of VLAN 10
// removes what was learned again, and the VMs are learned by their next frame.
TEST_F(l2agent_host, static_macs_stay_through_ageing_and_flush)
{
    const std::string STATIC_MAC = "02:65:00:00:aa:02", DROP_MAC = "02:65:00:00:dd:01";
    l2e st{STATIC_MAC, VLAN, 0, 0, lveth(1), 0, F_STATIC};
    l2e dr{DROP_MAC, VLAN, 0, 0, lveth(1), 0, F_DROP};
    bytes a = ask(OPC_STATIC, static_req(1, {st, dr}));
    ASSERT_FALSE(a.empty()) << dpa_out();
    EXPECT_EQ(num(field(a, 51)), 0u);
    EXPECT_EQ(num(field(a, 52)), 2u);
    std::vector<uint32_t> statuses;
    for (const rec &r : untlv16(a))
        if (r.type == 53)
            statuses.push_back(num(field(r.value, 14)));
    EXPECT_EQ(statuses, (std::vector<uint32_t>{0, 0}));
    uint8_t flags = 0;
    EXPECT_EQ(entry_ltl(STATIC_MAC, &flags), VM_LTL[1]);
    EXPECT_EQ(flags, 0x01);
    EXPECT_TRUE(has_entry(DROP_MAC));
    EXPECT_EQ(entry_ltl(DROP_MAC, &flags), 0u);

    // VM1's unicast to both: VM2's tap sees the static one, VM3's sees neither.
    // Both taps are captured from before VM1's frames until after them.
    std::string f2 = hsw_host_path("/tmp") + "/vm2.pcap", f3 = hsw_host_path("/tmp") + "/vm3.pcap";
    netns::tcpdump c2, c3;
    ASSERT_TRUE(c2.start(vm[1], tap[1], "ether proto 0x88b5", f2, f2 + ".err"));
    ASSERT_TRUE(c3.start(vm[2], tap[2], "ether proto 0x88b5", f3, f3 + ".err"));
    ASSERT_NO_FATAL_FAILURE(frames_from(0, {"02:65:00:00:bb:01"}, STATIC_MAC));
    ASSERT_NO_FATAL_FAILURE(frames_from(0, {"02:65:00:00:bb:01"}, DROP_MAC));
    auto dsts = [&](const std::string &file) {
        return hostproc::sh_out("tshark -r " + file + " -T fields -e eth.dst 2>/dev/null");
    };
    // The frame to VM2 is written once it left the switch; VM3's tap had as long.
    for (int i = 0; i < 50 && dsts(f2).empty(); i++)
        std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(300ms);
    c2.stop();
    c3.stop();
    EXPECT_EQ(dsts(f2), STATIC_MAC + "\n");
    EXPECT_EQ(dsts(f3), "");

    // Ageing: the supervisor's ageing time of 30 s; the host's clock passes
    // it, the agent's next tick (every 30 s) removes the learned source and
    // keeps the static one.
    ASSERT_NO_FATAL_FAILURE(wait_learned("02:65:00:00:bb:01"));
    ASSERT_EQ(hostproc::ctl("clock virtual"), "ok\n");
    ASSERT_EQ(update("fwm=1,age=30"), std::vector<uint32_t>{0});
    ASSERT_EQ(hostproc::ctl("clock advance 31"), "ok\n");
    for (int i = 0; i < 400 && has_entry("02:65:00:00:bb:01"); i++)
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(has_entry("02:65:00:00:bb:01")) << "aged by the agent's timer";
    get_mac g;
    g.option = 1;
    g.vlan(VLAN).mac(STATIC_MAC);
    page p = read(g);
    ASSERT_EQ(p.entries.size(), 1u) << dpa_out();
    EXPECT_EQ(p.entries[0].flags, F_STATIC);
    EXPECT_EQ(p.entries[0].age, 0u);
    EXPECT_TRUE(has_entry(DROP_MAC));
    ASSERT_EQ(hostproc::ctl("clock real"), "ok\n");

    // Flush of VLAN 10: learned entries leave, static and drop ones stay.
    std::vector<std::string> five = macs(5, 0x100);
    ASSERT_NO_FATAL_FAILURE(frames_from(0, five));
    ASSERT_NO_FATAL_FAILURE(wait_learned(five.back()));
    bytes fa = ask(OPC_FLUSH, t16({{9, be(0x55)}, {46, be(0x02)}, {77, be(0)}, {3, be(VLAN)}, {47, bytes(6)}}));
    ASSERT_FALSE(fa.empty()) << dpa_out();
    EXPECT_EQ(num(field(fa, 9)), 0x55u);
    EXPECT_EQ(num(field(fa, 51)), 0u);
    for (const std::string &m : five)
        EXPECT_FALSE(has_entry(m)) << m;
    EXPECT_EQ(entry_ltl(STATIC_MAC), VM_LTL[1]);
    EXPECT_TRUE(has_entry(DROP_MAC));
    ASSERT_NO_FATAL_FAILURE(frames_from(0, {five[0]}));
    ASSERT_NO_FATAL_FAILURE(wait_learned(five[0]));

    // Flush of a named segment: its learned entry leaves, its static one and
    // VLAN 10's learned entries stay.
    dpcall::result sb = call("qk_create_bd key=0 u16@6=1 u32@16=6501 u32@36=6501 u16@40=1 str@44=seg65 out=180");
    ASSERT_EQ(sb.status, 0u);
    ASSERT_GE(sb.buf1.size(), 4u);
    uint32_t seg_bd = 0;
    memcpy(&seg_bd, sb.buf1.data(), 4);
    const std::string SEG_LEARNED = "02:65:00:00:5e:01", SEG_STATIC = "02:65:00:00:5e:02";
    calls("qk_add_bd_ft_entry key=" + std::to_string(seg_bd) + " u32@0=50 mac@16=" + SEG_LEARNED +
          " u8@22=0 u32@40=0\nqk_add_bd_ft_entry key=" + std::to_string(seg_bd) + " u32@0=50 mac@16=" + SEG_STATIC +
          " u8@22=1 u32@40=0\n");
    auto in_seg = [&](const std::string &m) {
        return call("qk_lookup_bd_ft_entry key=" + std::to_string(seg_bd) + " mac@0=" + m + " out2=44").status == 0;
    };
    ASSERT_TRUE(in_seg(SEG_LEARNED));
    ASSERT_TRUE(in_seg(SEG_STATIC));
    bytes seg_name = {'s', 'e', 'g', '6', '5', 0};
    fa = ask(OPC_FLUSH, t16({{9, be(0x56)}, {46, be(0x02)}, {77, be(0)}, {3, be(0)}, {47, bytes(6)}, {149, seg_name}}));
    ASSERT_FALSE(fa.empty()) << dpa_out();
    EXPECT_EQ(num(field(fa, 51)), 0u);
    EXPECT_FALSE(in_seg(SEG_LEARNED));
    EXPECT_TRUE(in_seg(SEG_STATIC));
    EXPECT_TRUE(has_entry(five[0])) << "VLAN 10's learned entry stays";

    // Flush of all: every domain's learned entries leave, static ones stay.
    fa = ask(OPC_FLUSH, t16({{9, be(0x57)}, {46, be(0)}, {77, be(0)}, {3, be(0)}, {47, bytes(6)}}));
    ASSERT_FALSE(fa.empty()) << dpa_out();
    EXPECT_EQ(num(field(fa, 9)), 0x57u);
    EXPECT_FALSE(has_entry(five[0]));
    EXPECT_EQ(entry_ltl(STATIC_MAC), VM_LTL[1]);
    EXPECT_TRUE(has_entry(DROP_MAC));
    EXPECT_TRUE(in_seg(SEG_STATIC));

    // Delete removes the static entry.
    a = ask(OPC_STATIC, static_req(2, {st}));
    ASSERT_FALSE(a.empty());
    EXPECT_FALSE(has_entry(STATIC_MAC));
}

// The rest of the agent's requests on the running host: the list download
// installs a drop entry and reports the entry whose VLAN has no domain;
// segments and VLAN-to-VXLAN mappings are echoed; the statistics of a data
// path without storm control or VXLAN answer empty pages and a wrong magic
// nothing; a port-channel query for a channel that is not there answers 2,
// a 39-byte one nothing; option 3 answers an empty page.
TEST_F(l2agent_host, the_other_requests_are_answered_or_dropped)
{
    // VLAN 20 a secondary (isolated) of primary 10 in the data path.
    calls("qk_insert_pvlan_table u16@0=" + std::to_string(VLAN) + " u16@2=20 u32@4=0\n"
          "qk_set_pvlan_type u16@0=" + std::to_string(VLAN) + " u16@2=20 u32@4=4\n");
    // A static MAC of VM2's port in the secondary goes into the primary's
    // domain as a private-VLAN entry with its secondary.
    const std::string PV_MAC = "02:65:00:00:20:01";
    bytes a = ask(OPC_STATIC, static_req(1, {{PV_MAC, 20, 0, 0, lveth(1), 0, F_STATIC}}));
    ASSERT_FALSE(a.empty()) << dpa_out();
    EXPECT_EQ(num(field(a, 51)), 0u);
    dpcall::result pv = call("qk_lookup_bd_ft_entry key=" + std::to_string(bd) + " mac@0=" + PV_MAC + " out2=44");
    ASSERT_EQ(pv.status, 0u) << "in VLAN 10's domain";
    ASSERT_GE(pv.buf2.size(), 44u);
    uint32_t ltl = 0, svlan = 0;
    memcpy(&ltl, pv.buf2.data(), 4);
    memcpy(&svlan, pv.buf2.data() + 4, 4);
    EXPECT_EQ(ltl, VM_LTL[1]);
    EXPECT_EQ(svlan, 20u);
    EXPECT_EQ(pv.buf2[22], 0x05) << "static and private-VLAN";

    // The list download installs the drop and the private-VLAN entries,
    // passes over a plain static one and reports the one whose VLAN has no
    // domain.
    const std::string DROP_MAC = "02:65:00:00:dd:07", PV_LIST_MAC = "02:65:00:00:20:02",
                      PLAIN_MAC = "02:65:00:00:aa:07";
    constexpr uint32_t F_PVLAN = 0x200;
    std::vector<rec> dl = {{54, be(1)}, {9, be(0x21)}, {52, be(4)}};
    dl.push_back({44, entry_tlv({DROP_MAC, VLAN, 0, 0, 0, 0, F_DROP})});
    dl.push_back({44, entry_tlv({"02:65:00:00:dd:08", 30, 0, 0, 0, 0, F_DROP})});
    dl.push_back({44, entry_tlv({PV_LIST_MAC, 20, 0, 0, 0, 0, F_PVLAN})});
    dl.push_back({44, entry_tlv({PLAIN_MAC, VLAN, 0, 0, lveth(0), 0, F_STATIC})});
    a = ask(OPC_SMLIST, t16(dl));
    ASSERT_FALSE(a.empty()) << dpa_out();
    EXPECT_EQ(num(field(a, 14)), 0x4238000eu);
    EXPECT_EQ(num(field(a, 9)), 0x21u);
    uint8_t flags = 0;
    EXPECT_EQ(entry_ltl(DROP_MAC, &flags), 0u);
    EXPECT_EQ(flags, 0x11);
    EXPECT_TRUE(has_entry(PV_LIST_MAC));
    entry_ltl(PV_LIST_MAC, &flags);
    EXPECT_EQ(flags, 0x05);
    EXPECT_FALSE(has_entry(PLAIN_MAC)) << "a plain static entry is not downloaded";

    bytes seg = t16({{152, be(1)}, {153, be(1, 2)}, {9, be(0x22)},
                     {26, t16({{8, be(0)}, {148, be(5001)}, {150, be(7001)}, {151, be(0xe1000001)}, {275, be(0)},
                               {276, be(0)}, {14, be(5)}, {192, be(0)}})}});
    a = ask(148538, seg);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(num(field(field(a, 26), 14)), 0u);
    EXPECT_EQ(num(field(field(a, 26), 150)), 7001u);

    std::vector<rec> map = {{201, {1}}, {202, be(2)}, {205, be(3)}, {203, be(0x23)}};
    for (uint32_t p = 0; p < 3; p++)
        map.push_back({206, be(lveth(p))});
    map.push_back({204, t16({{198, be(10)}, {207, be(5001)}, {199, be(0)}, {200, {}}})});
    map.push_back({204, t16({{198, be(20)}, {207, be(5002)}, {199, be(0)}, {200, {}}})});
    uint32_t mappings = op_calls(747);
    a = ask(148562, t16(map));
    ASSERT_FALSE(a.empty()) << "the data path takes the mapping record";
    EXPECT_EQ(num(field(a, 203)), 0x23u);
    EXPECT_EQ(op_calls(747), mappings + 1) << "one mapping record";

    constexpr uint32_t STORM_MAGIC = 0x5354534d, VXLAN_MAGIC = 0x5658534d;
    auto storm = [&](uint32_t magic) {
        return t16({{378, be(0)}, {379, be(0x24)}, {380, be(6)}, {381, be(magic)}, {382, {0}}, {383, be(0)}});
    };
    a = ask(148583, storm(STORM_MAGIC));
    ASSERT_FALSE(a.empty());
    EXPECT_GT(num(field(a, 410)), 0u) << "the ports' storm-control counters";
    EXPECT_EQ(num(field(a, 415)), 1u);
    EXPECT_EQ(num(field(a, 411)), STORM_MAGIC);
    EXPECT_TRUE(ask(148583, storm(VXLAN_MAGIC), 2).empty());
    a = ask(148577, t16({{324, be(0)}, {325, be(0x25)}, {326, be(6)}, {345, be(VXLAN_MAGIC)}, {347, {0}},
                         {348, be(0)}}));
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(num(field(a, 343)), 0u);
    EXPECT_EQ(num(field(a, 342)), 1u);

    bytes params = t16({{28, be(0, 2)}, {29, bytes(6)}, {30, bytes(6)}, {31, be(0)}, {32, be(0)}, {33, be(0, 2)},
                        {35, be(0x03)}, {36, be(0, 2)}});
    bytes fwd = t16({{38, be(0x16000000 | 9)}, {40, be(0)}, {41, params}});
    a = ask(68627, fwd);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(num(field(a, 44)), 2u) << "no port channel at that LTL";
    EXPECT_TRUE(ask(68627, bytes(fwd.begin(), fwd.begin() + 39), 2).empty());

    get_mac g;
    g.option = 3;
    page p = read(g);
    EXPECT_TRUE(p.answered);
    EXPECT_EQ(p.done, 1u);
    EXPECT_EQ(p.count, 0u);
}
