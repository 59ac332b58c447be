// One fabric host under the test supervisor for the port-security system
// tests: VMs on taps, each in a namespace of its own, attached with port
// groups; the supervisor runs a scenario whose steps the test releases by
// files. Helpers read the data path (MAC entries, error-disable state,
// operation counters, the port-security flags) and the supervisor's
// answers. Needs root.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "fabric.h"
#include "hostproc.h"

namespace pstest {

using namespace std::chrono_literals;
using bytes = std::vector<uint8_t>;
using recs = std::vector<std::pair<uint32_t, bytes>>;

constexpr uint32_t VETH_FIRST = 0x1C010000;  // the supervisor's first vEth index (the uplink's)
constexpr uint8_t FTE_STATIC = 0x01, FTE_SECURE = 0x08, FTE_PENDING = 0x20;
constexpr uint8_t PSEC_DSM = 0x02;
constexpr uint32_t OP_PORT_STATUS = 794, OP_SET_DSM = 218;

inline std::string hex_node(uint32_t node)
{
    char b[16];
    snprintf(b, sizeof(b), "0x%x", node);
    return b;
}

inline std::string be32(uint32_t v)
{
    char b[9];
    snprintf(b, sizeof b, "%08x", v);
    return b;
}

inline std::string hexs(const bytes &b)
{
    std::string s;
    char x[3];
    for (uint8_t c : b) {
        snprintf(x, sizeof x, "%02x", c);
        s += x;
    }
    return s;
}

inline bytes unhex(const std::string &s)
{
    bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back((uint8_t)std::stoul(s.substr(i, 2), nullptr, 16));
    return b;
}

// A TLV16 array's records, in order.
inline recs untlv16(const bytes &b)
{
    recs out;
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

inline uint32_t num(const bytes &b)
{
    uint32_t v = 0;
    for (uint8_t c : b)
        v = v << 8 | c;
    return v;
}

// The first record of a type: its value as a number (or ~0).
inline uint32_t field(const recs &r, uint32_t type)
{
    for (auto &[t, v] : r)
        if (t == type)
            return num(v);
    return ~0u;
}

inline std::string word(const std::string &line, const std::string &key)
{
    size_t p = line.find(" " + key + "=");
    if (p == std::string::npos)
        return "";
    p += key.size() + 2;
    return line.substr(p, line.find(' ', p) - p);
}

// The payloads of the answers of an opcode the supervisor received, in order.
inline std::vector<bytes> answers(const std::string &events, uint32_t opcode)
{
    std::vector<bytes> out;
    std::istringstream in(events);
    for (std::string line; std::getline(in, line);)
        if (line.find("what=hzq ") != std::string::npos && word(line, "opcode") == std::to_string(opcode))
            out.push_back(unhex(word(line, "payload")));
    return out;
}

// The statuses of a configuration update's answer, in order.
inline std::vector<uint32_t> update_statuses(const bytes &answer)
{
    std::vector<uint32_t> out;
    for (auto &[t, v] : untlv16(answer))
        if (t == 15)
            out.push_back(field(untlv16(v), 3));
    return out;
}

// One interface record of a show-MAC answer: its interface index and its
// MACs as (swbd, type, "aa:bb:..").
struct intf_macs {
    uint32_t n = 0, if_index = 0;
    std::vector<std::tuple<uint32_t, uint32_t, std::string>> macs;
};

inline std::vector<intf_macs> show_mac_answer(const bytes &a, uint32_t *count)
{
    std::vector<intf_macs> out;
    recs top = untlv16(a);
    *count = field(top, 11);
    for (auto &[t, v] : top) {
        if (t != 13)
            continue;
        recs r = untlv16(v);
        intf_macs im;
        im.n = field(r, 8);
        im.if_index = field(r, 9);
        for (auto &[mt, mv] : r) {
            if (mt != 10)
                continue;
            recs m = untlv16(mv);
            std::string mac;
            for (auto &[et, ev] : m)
                if (et == 7 && ev.size() == 1) {
                    char b[4];
                    snprintf(b, sizeof b, "%s%02x", mac.empty() ? "" : ":", ev[0]);
                    mac += b;
                }
            im.macs.emplace_back(field(m, 6), field(m, 25), mac);
        }
        out.push_back(im);
    }
    return out;
}

struct vm {
    vm(std::string m, std::string g, uint32_t d) : mac(std::move(m)), pg(std::move(g)), dvport(d) {}
    std::string mac, pg;
    uint32_t dvport = 0;
    std::string name, ns, tap;
    uint32_t veth = 0, ltl = 0;
    uint32_t queues = 1;  // the tap's queues, each read by a switching thread of its own
};

class host_test : public ::testing::Test {
protected:
    // The fabric host, the supervisor running the scenario (with the files
    // of the steps as defines NAME=path, upper case), the VMs attached and
    // paged (the scenario's "online" and "paged" steps around the file
    // VMS).
    void start(const std::string &tag, const std::string &scenario, std::vector<std::string> defs,
               const std::vector<std::string> &steps, std::vector<vm> want)
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, a bridge, taps and veth pairs";
        if (netns::run("/usr/bin/python3 -c 'import scapy.all' 2>/dev/null") != 0)
            GTEST_SKIP() << "scapy is not installed";
        o.hosts = 1;
        o.tag = tag;
        f = std::make_unique<fabric::fabric>(o);
        std::string why;
        ASSERT_TRUE(f->start_network(&why)) << why;
        std::vector<std::string> all = steps;
        all.push_back("vms");
        all.push_back("done");
        for (const std::string &n : all) {
            file[n] = f->dir + "/" + n;
            std::string up = n;
            for (char &c : up)
                c = (char)toupper((unsigned char)c);
            defs.push_back(up + "=" + file[n]);
        }
        defs.push_back("TIMEOUT=30");
        defs.push_back("LONG=120");
        defs.push_back("H1=" + hex_node(f->hosts[0].node()));
        defs.push_back("S1=" + std::to_string(f->hosts[0].card));
        ASSERT_TRUE(f->start_supervisor(sup, scenario, defs));
        ASSERT_TRUE(f->start_hosts(&why)) << why;
        // Online once the scenario's bring-up has passed: the node-id answer
        // (the daemon asks once it has started its agents, which a loaded
        // machine makes slow), the module insertion and the configuration.
        // Each step has the scenario's own limit, and one that runs out
        // ends this wait at once with the supervisor's error.
        ASSERT_TRUE(sup.until("what=step name=online", 150s)) << sup.all();
        for (size_t i = 0; i < want.size(); i++) {
            vm v = want[i];
            v.name = "vm" + std::to_string(i + 1) + ".eth0";
            v.ns = nets.add_namespace(tag + std::to_string(i));
            v.tap = nets.name(tag + "t" + std::to_string(i));
            ASSERT_FALSE(v.ns.empty());
            std::string out = fabric::fabric::ctl(h(), "vnic add " + v.name + " backend=tap:" + v.tap + "@" + v.ns +
                                                           (v.queues > 1 ? "/" + std::to_string(v.queues) : "") +
                                                           " mac=" + v.mac + " dvport=" + std::to_string(v.dvport) +
                                                           " pg=" + v.pg);
            ASSERT_NE(out.find("ok\n"), std::string::npos) << out;
            nets.in(v.ns, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
            ASSERT_EQ(nets.in(v.ns, "ip link set " + v.tap + " address " + v.mac + " up"), 0);
            vms.push_back(v);
        }
        // The page lists the ports the daemon has taken in, and one it takes
        // in later attaches on its own, ahead of the page's: the vEth numbers
        // the tests give by the order of adding hold once every VM's port
        // (its dvport) is in the daemon's attach list before the page.
        ASSERT_TRUE(wait_for(
            [&] {
                std::string d = hswcmd("dpa dump attach");
                return std::all_of(vms.begin(), vms.end(), [&](const vm &v) {
                    return d.find(" " + std::to_string(v.dvport) + "\n") != std::string::npos;
                });
            },
            60s))
            << hswcmd("dpa dump attach");
        go("vms");
        ASSERT_TRUE(sup.wait("what=step name=paged", 1, 40s)) << sup.all();
        for (vm &v : vms) {
            ASSERT_TRUE(wait_for([&] { return (v.veth = veth_of(v.mac)) != 0 && (v.ltl = ltl_of(v.veth)) != 0; }, 20s))
                << v.name << "\n" << sup.all() << f->dpa_log(h());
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
    fabric::host &h() { return f->hosts[0]; }
    // Releases a step of the scenario.
    void go(const std::string &n) { std::ofstream(file.at(n)).put('\n'); }
    bool step(const std::string &n, size_t count = 1) { return sup.wait("what=step name=" + n, count, 40s); }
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
    uint32_t host_word(const std::string &line)
    {
        bytes b = data(line);
        uint32_t v = 0;
        if (b.size() >= 4)
            memcpy(&v, b.data(), 4);
        return v;
    }
    // The vEth index the supervisor gave the port of a MAC (attach order),
    // 0 before its attach.
    uint32_t veth_of(const std::string &mac)
    {
        std::vector<std::string> seen;
        std::istringstream in(sup.all());
        for (std::string line; std::getline(in, line);) {
            if (line.find("what=vim-attach ") == std::string::npos)
                continue;
            std::string idx = word(line, "ifindex");
            if (std::find(seen.begin(), seen.end(), idx) == seen.end())
                seen.push_back(idx);
            if (word(line, "mac") == mac)
                return VETH_FIRST | (uint32_t)(std::find(seen.begin(), seen.end(), idx) - seen.begin()) << 4;
        }
        return 0;
    }
    // The LTL of a vEth (0 until it is attached).
    uint32_t ltl_of(uint32_t veth)
    {
        for (uint32_t l = 50; l < 70; l++)
            if (host_word("qk_get_port_veth_if_index key=" + std::to_string(l) + " out=4") == veth)
                return l;
        return 0;
    }
    uint32_t hwbd(uint32_t vlan)
    {
        return host_word("qk_vlan_lookup_hwbd u16@4=" + std::to_string(vlan) + " u16@6=1 out=180");
    }
    // The flags and LTL of a MAC's entry in a domain (flags -1: none).
    std::pair<int, uint32_t> entry(uint32_t bd, const std::string &mac)
    {
        bytes b = data("qk_lookup_bd_ft_entry key=" + std::to_string(bd) + " mac@0=" + mac + " out2=44");
        if (b.size() < 44)
            return {-1, 0};
        uint32_t ltl;
        memcpy(&ltl, b.data(), 4);
        return {b[22], ltl};
    }
    // A secure entry of the MAC on the port in the domain.
    bool secure(uint32_t bd, const std::string &mac, uint32_t ltl)
    {
        auto [fl, l] = entry(bd, mac);
        return fl >= 0 && (fl & FTE_SECURE) && !(fl & FTE_PENDING) && l == ltl;
    }
    int flags_of(uint32_t bd, const std::string &mac) { return entry(bd, mac).first; }
    // The port's error-disable state: {disabled, cause}.
    std::pair<int, int> errdis(uint32_t ltl)
    {
        bytes b = data("qk_get_err_disable key=" + std::to_string(ltl) + " out=2");
        return b.size() >= 2 ? std::make_pair((int)b[0], (int)b[1]) : std::make_pair(-1, -1);
    }
    // How often the data path ran an operation.
    uint32_t op_count(uint32_t op) { return host_word("qk_get_dpaop_stats u32@0=" + std::to_string(op) + " out2=4"); }
    // The dsm column of the port's row of hswcmd show portsec stats.
    bool dsm_set(uint32_t ltl)
    {
        std::istringstream in(hswcmd("show portsec stats"));
        char head[16];
        snprintf(head, sizeof head, "%5d ", (int)ltl);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(head, 0) == 0)
                return line.find(" Set ") != std::string::npos;
        ADD_FAILURE() << "no row for " << ltl;
        return false;
    }
    // Frames from the source MACs (tagged with the VLAN when not 0).
    void frames_from(const vm &v, const std::vector<std::string> &srcs, uint32_t vlan = 0)
    {
        std::string list;
        for (const std::string &s : srcs)
            list += (list.empty() ? "'" : ",'") + s + "'";
        std::string tag = vlan ? " / Dot1Q(vlan=" + std::to_string(vlan) + ", type=0x88b5)" : "";
        std::string py = "from scapy.all import Ether, Dot1Q, sendp\n"
                         "sendp([Ether(src=s, dst='ff:ff:ff:ff:ff:ff', type=" +
                         std::string(vlan ? "0x8100" : "0x88b5") + ")" + tag + " / (b'\\x00' * 46) for s in [" + list +
                         "]], iface='" + v.tap + "', verbose=False)\n";
        std::string path = f->dir + "/frames.py";
        std::ofstream(path) << py;
        ASSERT_EQ(nets.in(v.ns, "/usr/bin/python3 " + path), 0);
    }
    template <typename P> bool wait_for(P pred, std::chrono::seconds within)
    {
        for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(200ms))
            if (pred())
                return true;
        return false;
    }
    // Sends frames from a MAC until its entry is secure on the VM's port.
    bool learn(const vm &v, const std::string &mac, uint32_t bd, uint32_t vlan = 0)
    {
        return wait_for(
            [&] {
                frames_from(v, {mac}, vlan);
                return secure(bd, mac, v.ltl);
            },
            20s);
    }
    // Sends frames from MACs and waits until the agent has taken up n more
    // new-learn reports (each reads the port's status once).
    bool reported(const vm &v, const std::vector<std::string> &macs, uint32_t n, uint32_t vlan = 0)
    {
        uint32_t before = op_count(OP_PORT_STATUS);
        frames_from(v, macs, vlan);
        return wait_for([&] { return op_count(OP_PORT_STATUS) >= before + n; }, 20s);
    }
    std::string dpa_out() { return h().hswdpa ? h().hswdpa->all() : ""; }
    std::string hswcmd(const std::string &args)
    {
        return netns::output("HSW_HOST_ROOT=" + h().root + " " + hostproc::build_dir() + "/bin/hswcmd " + args +
                             " 2>&1");
    }
    // The syslog lines the supervisor received (opcode 0 to SAP 52).
    std::string syslog()
    {
        std::string out;
        std::istringstream in(sup.all());
        for (std::string line; std::getline(in, line);)
            if (line.find("what=hzq ") != std::string::npos && word(line, "dsap") == "52") {
                bytes p = unhex(word(line, "payload"));
                out += std::string(p.begin(), p.end()) + "\n";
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
    size_t log_count(const std::string &text)
    {
        std::string l = f->dpa_log(h());
        size_t n = 0;
        for (size_t p = l.find(text); p != std::string::npos; p = l.find(text, p + 1))
            n++;
        return n;
    }

    fabric::options o;
    std::unique_ptr<fabric::fabric> f;
    netns::scope nets;
    std::vector<vm> vms;
    std::map<std::string, std::string> file;
    fabric::process sup;
};

}  // namespace pstest
