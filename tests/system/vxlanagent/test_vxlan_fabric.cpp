// MAC distribution across three hosts: a fabric of hosts on one bridge,
// each hswhost with the four real modules and hswdpa, its VTEP vmknic vmk1
// on a tap of the host's namespace that holds its VTEP address, and the test supervisor's MAC distribution service (hswsup,
// macdist.py). The supervisor sends segment bdA (unicast, MAC distribution),
// the VTEP's and the VMs' profiles; each host has a VTEP port and a VM on a
// tap in a namespace of its own. Needs root; names carry the test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fabric.h"
#include "hostproc.h"
#include "netns.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t SWBD = 5000;
const char *const VTEPS[] = {"10.66.0.1", "10.66.0.2", "10.66.0.3"};
const uint32_t VTEP_WORDS[] = {0x0a420001, 0x0a420002, 0x0a420003};
const char *const VTEP_HEX[] = {"0a420001", "0a420002", "0a420003"};
const char *const VM_MACS[] = {"00:50:56:66:01:01", "00:50:56:66:02:01", "00:50:56:66:03:01"};
constexpr const char *LATE_MAC = "00:50:56:66:02:02";  // a second VM on B

std::vector<std::string> lines_with(const std::string &ev, const std::string &what)
{
    std::vector<std::string> out;
    std::istringstream in(ev);
    for (std::string l; std::getline(in, l);)
        if (l.find("EVENT what=" + what + " ") != std::string::npos)
            out.push_back(l);
    return out;
}

std::string word(const std::string &line, const std::string &key)
{
    size_t p = line.find(" " + key + "=");
    if (p == std::string::npos)
        return "";
    p += key.size() + 2;
    return line.substr(p, line.find(' ', p) - p);
}

// The little-endian u32 at byte k of a dpcall answer's "data=" hex.
bool data_word(const std::string &out, size_t k, uint32_t *v)
{
    size_t at = out.find("data=");
    unsigned b[4];
    if (at == std::string::npos || out.size() < at + 5 + 2 * (k + 4) ||
        sscanf(out.c_str() + at + 5 + 2 * k, "%2x%2x%2x%2x", &b[0], &b[1], &b[2], &b[3]) != 4)
        return false;
    *v = b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24;
    return true;
}

}  // namespace

class vxlan_fabric : public ::testing::Test {
protected:
    static inline std::string last_out;  // the last lookup's answer, for failure messages

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, a bridge, taps and veth pairs";
    }

    static std::string ctl(const fabric::host &h, const std::string &cmd)
    {
        return hostproc::sh_out("HSW_HOST_ROOT=" + h.root + " " + hostproc::build_dir() + "/bin/hswhost ctl " + cmd +
                                " 2>&1");
    }
    // A host's latest log messages, as its data path's log ring holds them.
    static std::string event_log(const fabric::host &h)
    {
        return hostproc::sh_out("HSW_HOST_ROOT=" + h.root + " " + hostproc::build_dir() + "/bin/hswlog show last 300 2>&1");
    }
    // The segment's hardware domain on a host (0 when it has none).
    static uint32_t seg_hwbd(fabric::fabric &f, const fabric::host &h)
    {
        std::string s = std::to_string(SWBD), out;
        uint32_t v = 0;
        if (f.dpcall(h, "qk_get_hwbd_for_swbd key=" + s + " u32@36=" + s + " out=180", &out) != 0 ||
            !data_word(out, 0, &v))
            return 0;
        return v;
    }
    // A MAC's entry in the segment on a host: found, with its VTEP and flags.
    static bool entry(fabric::fabric &f, const fabric::host &h, const std::string &mac, uint32_t *vtep,
                      uint32_t *flags)
    {
        std::string &out = last_out;
        if (f.dpcall(h, "qk_lookup_bd_ft_entry key=" + std::to_string(seg_hwbd(f, h)) + " mac@0=" + mac + " out2=44",
                     &out) != 0 ||
            out.find(" status=0 ") == std::string::npos)
            return false;
        uint32_t w = 0;
        if (!data_word(out, 28, vtep) || !data_word(out, 20, &w))
            return false;
        *flags = (w >> 16) & 0xff;
        return true;
    }
};

// Each VM's MAC (learned on its host when its port starts forwarding) is
// reported with its host's VTEP and held by the two other hosts as a remote
// entry behind that VTEP; a distribution lost on its way to C is found at
// the next publish and repaired by a full download. A MAC that leaves A's
// data path is reported deleted, and B and C drop their remote entries.
TEST_F(vxlan_fabric, a_mac_learned_on_one_host_reaches_the_others_and_a_lost_update_is_repaired)
{
    fabric::options o;
    o.hosts = 3;
    o.tag = "vx";

    fabric::fabric f(o);
    std::string why;
    ASSERT_TRUE(f.start_network(&why)) << why;
    netns::scope vms;
    std::string vm_ns[4], tap[4];
    for (int i = 0; i < 4; i++) {
        vm_ns[i] = vms.add_namespace("xv" + std::to_string(i));
        tap[i] = vms.name("xt" + std::to_string(i));
        ASSERT_FALSE(vm_ns[i].empty());
    }
    std::string next[5];
    std::vector<std::string> defs = {"TIMEOUT=20", "LONG=60", std::string("LATE=") + LATE_MAC,
                                     "CONFIG=bd=bdA,swbd=5000,segid=5000,flags=3;vlan=10;"
                                     "pp=1,name=segA,alias=segA,mode=2,admin=1,seg=bdA;"
                                     "pp=2,name=vtep,alias=vtep,mode=2,admin=1,access=10,cap=3"};
    for (int i = 0; i < 5; i++) {
        next[i] = f.dir + "/next" + std::to_string(i + 1);
        defs.push_back("NEXT" + std::to_string(i + 1) + "=" + next[i]);
    }
    for (int i = 0; i < 3; i++) {
        defs.push_back("H" + std::to_string(i + 1) + "=" + f.hosts[(size_t)i].node_text());
        defs.push_back("S" + std::to_string(i + 1) + "=" + std::to_string(f.hosts[(size_t)i].card));
    }
    fabric::process sup;
    ASSERT_TRUE(f.start_supervisor(sup, "vxlan3", defs, f.dir + "/vxlan3.pcap"));
    ASSERT_TRUE(f.start_hosts(&why)) << why;
    ASSERT_TRUE(sup.until("EVENT what=step name=answered\n", 60s)) << sup.all();
    std::ofstream(next[0]).put('\n');
    ASSERT_TRUE(sup.until("EVENT what=step name=paged\n", 60s)) << sup.all();
    auto add_vm = [&](int i, int host, const char *mac, int dvport) {
        std::string out = ctl(f.hosts[(size_t)host], "vnic add vm" + std::to_string(i) + ".eth0 backend=tap:" + tap[i] +
                                                         "@" + vm_ns[i] + " mac=" + mac + " dvport=" +
                                                         std::to_string(dvport) + " pg=segA");
        ASSERT_NE(out.find("ok\n"), std::string::npos) << out;
        vms.in(vm_ns[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        ASSERT_EQ(vms.in(vm_ns[i], "ip link set " + tap[i] + " address " + mac + " up"), 0);
    };
    for (int i = 0; i < 3; i++) {
        const fabric::host &h = f.hosts[(size_t)i];
        // The vmknic's tap holds the VTEP address in the host's namespace,
        // where the daemon reads it.
        std::string made = hostproc::sh_out("ip -n " + h.ns + " tuntap add dev vmk1 mode tap && ip -n " + h.ns +
                                            " addr add " + VTEPS[i] + "/24 dev vmk1 && ip -n " + h.ns +
                                            " link set vmk1 up && echo made 2>&1");
        ASSERT_NE(made.find("made"), std::string::npos) << made;
        std::string out = ctl(h, "vnic add vmk1 backend=tap:vmk1 mac=00:50:56:66:0" + std::to_string(i + 1) +
                                     ":fe dvport=40 pg=vtep");
        ASSERT_NE(out.find("ok\n"), std::string::npos) << out;
        ASSERT_NO_FATAL_FAILURE(add_vm(i, i, VM_MACS[i], 30));
    }
    for (const fabric::host &h : f.hosts) {
        for (int k = 0; k < 40 && seg_hwbd(f, h) == 0; k++)
            std::this_thread::sleep_for(250ms);
        ASSERT_NE(seg_hwbd(f, h), 0u) << "bdA on host " << h.index << "\n" << f.dpa_log(h);
    }
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(sup.until("EVENT what=macdist-report frm=" + f.hosts[(size_t)i].node_text() + " ", 30s))
            << sup.all();
    std::ofstream(next[1]).put('\n');
    ASSERT_TRUE(sup.until("EVENT what=step name=synced\n", 60s)) << sup.all();
    std::string ev = sup.all();
    for (const std::string &r : lines_with(ev, "macdist-report")) {
        int from = 0;
        while (from < 3 && word(r, "frm") != f.hosts[(size_t)from].node_text())
            from++;
        ASSERT_LT(from, 3) << r;
        EXPECT_EQ(word(r, "mac"), VM_MACS[from]) << r;
        EXPECT_EQ(word(r, "vtep"), VTEP_HEX[from]) << r;
        EXPECT_EQ(word(r, "slot"), std::to_string(f.hosts[(size_t)from].card)) << r;
    }
    // The report table shows the VM behind its VTEP as a dotted quad.
    std::string shown =
        hostproc::sh_out("timeout 20 bash " DPAFIFO_SH " '" + f.hosts[0].root + "' 'show vxlan mac-table' 1");
    EXPECT_NE(shown.find(std::string(VM_MACS[0]) + "   "), std::string::npos) << shown;
    EXPECT_NE(shown.find(std::string(" ") + VTEPS[0] + " "), std::string::npos) << shown;
    // Every host holds the two other VMs' MACs behind their hosts' VTEPs.
    for (int at = 0; at < 3; at++)
        for (int of = 0; of < 3; of++) {
            if (at == of)
                continue;
            SCOPED_TRACE("host " + std::to_string(at) + ", the MAC of host " + std::to_string(of));
            uint32_t vtep = 0, flags = 0;
            bool have = false;
            for (int k = 0; k < 30 && !have; k++) {
                have = entry(f, f.hosts[(size_t)at], VM_MACS[of], &vtep, &flags);
                if (!have)
                    std::this_thread::sleep_for(100ms);
            }
            ASSERT_TRUE(have) << last_out << "\n" << sup.all() << event_log(f.hosts[(size_t)at]);
            EXPECT_EQ(vtep, VTEP_WORDS[of]);
            EXPECT_EQ(flags & 0x01, 0x01u) << "static";
        }

    // A further VM on B: its distribution to C is lost; the publish repairs it.
    ASSERT_NO_FATAL_FAILURE(add_vm(3, 1, LATE_MAC, 31));
    std::ofstream(next[2]).put('\n');
    ASSERT_TRUE(sup.until("EVENT what=step name=reported\n", 60s)) << sup.all();
    uint32_t vtep = 0, flags = 0;
    bool on_a = false;
    for (int k = 0; k < 30 && !on_a; k++) {
        on_a = entry(f, f.hosts[0], LATE_MAC, &vtep, &flags);
        if (!on_a)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(on_a) << "A holds it";
    EXPECT_FALSE(entry(f, f.hosts[2], LATE_MAC, &vtep, &flags)) << "C lost it\n" << sup.all();
    std::ofstream(next[3]).put('\n');
    ASSERT_TRUE(sup.until("EVENT what=step name=done\n", 60s)) << sup.all();
    ev = sup.all();
    std::string after = ev.substr(ev.find("EVENT what=step name=reported\n"));
    std::vector<std::string> asks = lines_with(after, "macdist-request");
    ASSERT_EQ(asks.size(), 1u) << after;
    EXPECT_EQ(word(asks[0], "frm"), f.hosts[2].node_text());
    EXPECT_EQ(lines_with(after, "macdist-drop").size(), 0u) << "one loss, before the report";
    ASSERT_TRUE(entry(f, f.hosts[2], LATE_MAC, &vtep, &flags)) << last_out << f.dpa_log(f.hosts[2]);
    EXPECT_EQ(vtep, VTEP_WORDS[1]) << "behind B's VTEP";

    // A's VM MAC leaves its data path: the VM takes another address, and the
    // port unlearns the old one. A reports it deleted, the service relays
    // the delete to every host, and B and C drop it; A's own node goes with
    // the relay that confirms the delete.
    const fabric::host &a = f.hosts[0];
    std::string out = ctl(a, "mac vm0.eth0 00:50:56:66:01:02");
    ASSERT_NE(out.find("ok\n"), std::string::npos) << out;
    std::ofstream(next[4]).put('\n');
    ASSERT_TRUE(sup.until("EVENT what=step name=deleted\n", 60s)) << sup.all() << f.dpa_log(a);
    ev = sup.all();
    after = ev.substr(ev.find("EVENT what=step name=done\n"));
    std::vector<std::string> dels;
    for (const std::string &r : lines_with(after, "macdist-report"))
        if (word(r, "subop") == "2")
            dels.push_back(r);
    ASSERT_EQ(dels.size(), 1u) << after;
    EXPECT_EQ(word(dels[0], "frm"), a.node_text()) << dels[0];
    EXPECT_EQ(word(dels[0], "mac"), VM_MACS[0]) << dels[0];
    EXPECT_EQ(word(dels[0], "vtep"), VTEP_HEX[0]) << dels[0];
    EXPECT_EQ(word(dels[0], "slot"), std::to_string(a.card)) << dels[0];
    // The new address's insert may come in the same report or in one of its
    // own, relayed on its own: count the relays from the delete's report on.
    EXPECT_EQ(lines_with(after.substr(after.find(dels[0])), "macdist-relay").size(), 3u)
        << "to every host, A included\n" << after;
    for (int at = 1; at < 3; at++) {
        bool gone = false;
        for (int k = 0; k < 30 && !gone; k++) {
            gone = !entry(f, f.hosts[(size_t)at], VM_MACS[0], &vtep, &flags);
            if (!gone)
                std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(gone) << "host " << at << " still holds A's MAC\n" << last_out;
        EXPECT_TRUE(entry(f, f.hosts[(size_t)at], LATE_MAC, &vtep, &flags)) << "host " << at << " keeps B's MAC";
    }
    std::string table = hostproc::sh_out("timeout 20 bash " DPAFIFO_SH " '" + a.root + "' 'show vxlan mac-table' 1");
    EXPECT_NE(table.find("BD "), std::string::npos) << table;
    EXPECT_EQ(table.find(VM_MACS[0]), std::string::npos) << "A's node is gone\n" << table;
    EXPECT_FALSE(entry(f, a, VM_MACS[0], &vtep, &flags)) << "A's data path lost it\n" << last_out;

    EXPECT_TRUE(f.stop(&why)) << why;
    EXPECT_EQ(f.leftovers(), "");
}
