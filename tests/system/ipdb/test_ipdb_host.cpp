// The IP database in a running hswhost with the four real modules: two VMs
// (namespaces behind taps) in VLANs 10 and 20 and a trunk uplink on a veth
// pair to a fabric namespace; the VMs' own traffic teaches the database their
// addresses, hswcmd shows them, the keep-alive pass (called as the daemon's
// agent calls it) probes them, tshark reads the probes on the taps, and the
// supervisor's answer (operation 501) learns an address again. Needs root;
// every namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <hsw/qk_dp_notify.h>

#include "dpcall.h"
#include "host_root.h"
#include "hostproc.h"
#include "hsw_dev.h"
#include "netns.h"
#include "syshost.h"
#include "tcpdump.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t UPLINK = 18, VM1 = 50, VM2 = 51;
constexpr uint32_t VLAN[2] = {10, 20};
const char *const VM_MAC[2] = {"02:00:00:18:00:01", "02:00:00:18:00:02"};
const char *const VM_IP[2] = {"10.0.10.1", "10.0.20.2"};
const uint32_t VM_IPN[2] = {0x0a000a01, 0x0a001402};
constexpr uint32_t DVPORT[2] = {101, 102};
// The gateways the VMs ask for (none answers).
const char *const GW_IP[2] = {"10.0.10.254", "10.0.20.254"};

struct learnt {
    uint32_t ip, ltl, bd;
    uint8_t ka, reason;
    std::string mac;
};

// Notification 16's 26-byte event.
struct event {
    uint32_t ip, ltl, old_ltl, bd;
    uint8_t detach, opcode, reason;
};

class ipdb_host : public syshost::host_test {
protected:
    std::string vm[2], fab, tap[2], dir;
    netns::veth_pair wire;
    uint32_t bd[2] = {};
    int ctl = -1;
    std::vector<syshost::notification> seen;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces, taps and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "tcpdump", "tshark", "arping", "sysctl"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        vm[0] = net.add_namespace("iv1");
        vm[1] = net.add_namespace("iv2");
        fab = net.add_namespace("ifb");
        ASSERT_FALSE(vm[0].empty() || vm[1].empty() || fab.empty());
        wire = net.add_veth("iwu", fab);
        ASSERT_FALSE(wire.here.empty());
        tap[0] = net.name("it1");
        tap[1] = net.name("it2");
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (const auto &opts : {syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:18"),
                                 vnic(0), vnic(1)})
            args.insert(args.end(), opts.begin(), opts.end());
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        ctl = hsw_dev_open(dpcall::NOTIFY_DEVICE, O_RDWR);
        ASSERT_GE(ctl, 0);
        for (int i = 0; i < 2; i++) {
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], VM_MAC[i]));
            ASSERT_EQ(net.in(vm[i], "ip addr add " + std::string(VM_IP[i]) + "/24 dev " + tap[i]), 0);
        }
        std::string script;
        for (int i = 0; i < 2; i++) {
            script += syshost::bridge_domain_script(VLAN[i]) + "\n";
            script += syshost::access_script(i == 0 ? VM1 : VM2, VLAN[i]);
        }
        script += syshost::trunk_script(UPLINK, {VLAN[0], VLAN[1]});
        calls(script);
        for (int i = 0; i < 2; i++) {
            bd[i] = hwbd_of(VLAN[i]);
            ASSERT_NE(bd[i], 0u);
            calls("qk_add_bd_port key=" + std::to_string(bd[i]) + " u32@0=" + std::to_string(i == 0 ? VM1 : VM2) +
                  "\nqk_add_bd_port key=" + std::to_string(bd[i]) + " u32@0=" + std::to_string(UPLINK) + "\n");
        }
        // The VMs' VLANs take part in IP learning (the agent's VDP VLAN set).
        calls("qk_set_orlen_vdp_vlans u8@1=0x04 u8@2=0x10 u8@511=0\n");
        dir = hsw_host_path("/tmp/ipdb");
        hsw_host_mkdirs("/tmp/ipdb/x");
    }
    // A VM's vNIC with its DV port (101, 102).
    std::vector<std::string> vnic(int i)
    {
        std::vector<std::string> o = syshost::vnic("vm" + std::to_string(i + 1), tap[i], vm[i], VM_MAC[i]);
        o.back() += " dvport=" + std::to_string(DVPORT[i]);
        return o;
    }
    void TearDown() override
    {
        if (ctl >= 0)
            hsw_dev_close(ctl);
        host_test::TearDown();
    }

    // Each VM asks for its gateway (nobody answers): its ARP requests carry
    // its address.
    void talk()
    {
        for (int i = 0; i < 2; i++)
            net.in(vm[i], "arping -c1 -w1 -I " + tap[i] + " " + GW_IP[i] + " >/dev/null 2>&1");
    }

    // The IP table through operation 433, in its order.
    std::vector<learnt> table()
    {
        std::vector<learnt> out;
        std::string cursor = "u32@0=0 u32@12=0 u8@21=0";
        for (int n = 0; n < 2000; n++) {
            dpcall::result r = call("qk_ipdb_get_next_ip_table_entry " + cursor);
            if (r.status != 0 || r.buf1.size() < 22)
                break;
            learnt e;
            memcpy(&e.ip, r.buf1.data(), 4);
            memcpy(&e.ltl, r.buf1.data() + 4, 4);
            e.ka = r.buf1[10];
            e.reason = r.buf1[11];
            memcpy(&e.bd, r.buf1.data() + 12, 4);
            char m[20];
            const uint8_t *p = r.buf1.data() + 16;
            snprintf(m, sizeof m, "%02x:%02x:%02x:%02x:%02x:%02x", p[0], p[1], p[2], p[3], p[4], p[5]);
            e.mac = m;
            out.push_back(e);
            cursor = "u32@0=" + std::to_string(e.ip) + " u32@12=" + std::to_string(e.bd) + " u8@21=0";
        }
        return out;
    }
    bool find(uint32_t ip, learnt *out = nullptr)
    {
        for (const learnt &e : table())
            if (e.ip == ip) {
                if (out)
                    *out = e;
                return true;
            }
        return false;
    }
    template <typename P> bool wait_for(P pred)
    {
        for (int i = 0; i < 500; i++) {
            if (pred())
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    static bool as_event(const syshost::notification &n, event *e)
    {
        if (n.hdr.notify_id != 16 || n.frame.size() < QK_DP_NOTIFY_HDR_LEN + 26)
            return false;
        const uint8_t *p = n.frame.data() + QK_DP_NOTIFY_HDR_LEN;
        memcpy(&e->ip, p, 4);
        memcpy(&e->ltl, p + 4, 4);
        memcpy(&e->old_ltl, p + 8, 4);
        memcpy(&e->bd, p + 12, 4);
        e->detach = p[16];
        e->opcode = p[18];
        e->reason = p[19];
        return true;
    }
    // The events about ip seen so far (reading what has come).
    std::vector<event> events(uint32_t ip)
    {
        syshost::wait_notification(ctl, seen, [](const syshost::notification &) { return false; }, 50ms);
        std::vector<event> out;
        for (const syshost::notification &n : seen) {
            event e;
            if (as_event(n, &e) && e.ip == ip)
                out.push_back(e);
        }
        return out;
    }

    // ARP frames on a VM's tap while fn runs, as tshark's
    // "arp.opcode,eth.src,eth.dst,arp.src.proto_ipv4,arp.dst.proto_ipv4" lines.
    std::vector<std::string> arp_frames(int i, const std::function<void()> &fn)
    {
        static int n = 0;
        std::string pcap = dir + "/cap" + std::to_string(++n) + ".pcap", err = pcap + ".err";
        netns::tcpdump dump;
        EXPECT_TRUE(dump.start(vm[i], tap[i], "arp", pcap, err));
        fn();
        // The capture holds the frames once a marker frame sent after them is in it.
        net.in(vm[i], "arping -D -c1 -w1 -I " + tap[i] + " 10.0.99.254 >/dev/null 2>&1");
        bool marked = false;
        for (int k = 0; k < 500 && !(marked = has_marker(pcap)); k++)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(marked) << "the capture's marker";
        dump.stop();
        std::string out = netns::output("TMPDIR=" + dir + " tshark -r " + pcap +
                                        " -Y 'arp.dst.proto_ipv4 != 10.0.99.254' -T fields -E separator=, "
                                        "-e arp.opcode -e eth.src -e eth.dst -e arp.src.proto_ipv4 "
                                        "-e arp.dst.proto_ipv4");
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);)
            if (!l.empty())
                lines.push_back(l);
        return lines;
    }
    static bool has_marker(const std::string &pcap)
    {
        FILE *f = fopen(pcap.c_str(), "rb");
        if (!f)
            return false;
        std::vector<uint8_t> b;
        uint8_t buf[4096];
        for (size_t k; (k = fread(buf, 1, sizeof buf, f)) > 0;)
            b.insert(b.end(), buf, buf + k);
        fclose(f);
        static const uint8_t marker[4] = {10, 0, 99, 254};
        for (size_t at = 24; at + 16 <= b.size();) {
            uint32_t len;
            memcpy(&len, b.data() + at + 8, 4);
            const uint8_t *fr = b.data() + at + 16;
            if (at + 16 + len > b.size())
                break;
            if (len >= 42 && fr[12] == 0x08 && fr[13] == 0x06 && memcmp(fr + 38, marker, 4) == 0)
                return true;
            at += 16 + len;
        }
        return false;
    }
    static size_t count(const std::vector<std::string> &lines, const std::string &line)
    {
        size_t c = 0;
        for (const std::string &l : lines)
            c += l == line;
        return c;
    }
    static std::string hswcmd(const std::string &args) { return hostproc::tool("hswcmd", "'" + args + "'"); }
    std::string card_mac()
    {
        dpcall::result r = call("qk_get_card_mac_address key=2 out=6");
        char m[20] = "";
        if (r.buf1.size() >= 6)
            snprintf(m, sizeof m, "%02x:%02x:%02x:%02x:%02x:%02x", r.buf1[0], r.buf1[1], r.buf1[2], r.buf1[3],
                     r.buf1[4], r.buf1[5]);
        return m;
    }
};

// The VMs' ARP requests teach the database both VMs' addresses, each with
// one add event; the shows list them and a port's pairs.
TEST_F(ipdb_host, traffic_learns_each_vms_address_once_and_the_shows_list_them)
{
    talk();
    ASSERT_TRUE(wait_for([&] { return find(VM_IPN[0]) && find(VM_IPN[1]); })) << hostproc::hostlog();
    std::vector<learnt> t = table();
    ASSERT_EQ(t.size(), 2u) << "only the VMs' own addresses";
    for (int i = 0; i < 2; i++) {
        learnt e;
        ASSERT_TRUE(find(VM_IPN[i], &e));
        EXPECT_EQ(e.ltl, i == 0 ? VM1 : VM2);
        EXPECT_EQ(e.bd, bd[i]);
        EXPECT_EQ(e.reason, 0);
        EXPECT_EQ(e.mac, VM_MAC[i]);
        std::vector<event> ev = events(VM_IPN[i]);
        ASSERT_EQ(ev.size(), 1u) << i;
        EXPECT_EQ(ev[0].opcode, 1);
        EXPECT_EQ(ev[0].ltl, e.ltl);
        EXPECT_EQ(ev[0].bd, bd[i]);
    }
    char row[96];
    std::string want = "      IP Address LTL   VLAN    BD         MAC\n"
                       "                     /SegID                  \n";
    for (const learnt &e : t) {
        const int i = e.ip == VM_IPN[0] ? 0 : 1;
        snprintf(row, sizeof row, "%16s %3d  %5d %5d %20s\n", VM_IP[i], (int)e.ltl, (int)VLAN[i], (int)bd[i],
                 VM_MAC[i]);
        want += row;
    }
    EXPECT_EQ(hswcmd("show learnt ip"), want);
    snprintf(row, sizeof row, "%10d %11d %7d %16s\n", (int)VM1, (int)VLAN[0], (int)bd[0], VM_IP[0]);
    EXPECT_EQ(hswcmd("show learnt ip port 50"),
              std::string("IP Learnt entries on POD:\n       LTL   VLAN/SegID     BD       IP Address\n") + row);
    EXPECT_EQ(hswcmd("show learnt ip port 17"), "Invalid Param: LTL number must be between 18 and 1047 inclusive.\n");
    EXPECT_EQ(hswcmd("show learnt ip port 18"),
              "IP Learnt entries on POD:\n       LTL   VLAN/SegID     BD       IP Address\n"
              "No port table entries found in the POD for LTL 18\n");
}

// Five keep-alive passes: the live VM answers its probes (request from the
// card's MAC, sender 0.0.0.0, unicast to the VM) and stays; the silent one
// is probed at passes 2-4 and removed at pass 5 with one delete and a port
// query to the supervisor, whose answer learns it again.
TEST_F(ipdb_host, keep_alive_keeps_the_live_vm_and_removes_the_silent_one_until_the_supervisor_answers)
{
    talk();
    ASSERT_TRUE(wait_for([&] { return find(VM_IPN[0]) && find(VM_IPN[1]); })) << hostproc::hostlog();
    ASSERT_EQ(net.in(vm[1], "sysctl -qw net.ipv4.conf." + tap[1] + ".arp_ignore=8"), 0);
    const std::string cmac = card_mac();
    EXPECT_NE(cmac, "00:00:00:00:00:00");
    std::vector<std::string> at[2];
    std::vector<std::string> *live = &at[0];
    *live = arp_frames(0, [&] {
        at[1] = arp_frames(1, [&] {
            for (int pass = 1; pass <= 4; pass++) {
                calls("qk_ipdb_timer_notify key=0\n");
                learnt e;
                if (pass % 2 == 0) {
                    // The live VM's answer resets its count.
                    EXPECT_TRUE(wait_for([&] { return find(VM_IPN[0], &e) && e.ka == 0; })) << pass;
                } else {
                    ASSERT_TRUE(find(VM_IPN[0], &e));
                    EXPECT_EQ(e.ka, 1) << pass;
                }
                ASSERT_TRUE(find(VM_IPN[1], &e)) << pass;
                EXPECT_EQ(e.ka, pass);
            }
        });
    });
    const std::string probe0 = "1," + cmac + "," + VM_MAC[0] + ",0.0.0.0," + VM_IP[0];
    const std::string probe1 = "1," + cmac + "," + VM_MAC[1] + ",0.0.0.0," + VM_IP[1];
    EXPECT_EQ(count(at[0], probe0), 2u) << testing::PrintToString(at[0]);
    EXPECT_EQ(count(at[0], "2," + std::string(VM_MAC[0]) + "," + cmac + "," + VM_IP[0] + ",0.0.0.0"), 2u)
        << testing::PrintToString(at[0]);
    EXPECT_EQ(count(at[1], probe1), 3u) << testing::PrintToString(at[1]);
    EXPECT_EQ(at[1].size(), 3u) << "the silent VM answers nothing " << testing::PrintToString(at[1]);

    // Pass 5: the silent VM's address goes, the supervisor is asked.
    calls("qk_ipdb_timer_notify key=0\n");
    EXPECT_FALSE(find(VM_IPN[1]));
    EXPECT_TRUE(find(VM_IPN[0]));
    std::vector<syshost::notification> q;
    ASSERT_TRUE(syshost::wait_notification(ctl, seen, [](const syshost::notification &n) { return n.hdr.notify_id == 18; },
                                           5s));
    uint32_t query[3] = {};
    for (const syshost::notification &n : seen)
        if (n.hdr.notify_id == 18 && n.frame.size() >= QK_DP_NOTIFY_HDR_LEN + 12)
            memcpy(query, n.frame.data() + QK_DP_NOTIFY_HDR_LEN, 12);
    EXPECT_EQ(query[0], 1u);
    EXPECT_EQ(query[1], DVPORT[1]);
    EXPECT_EQ(query[2], 0u);
    std::vector<event> ev = events(VM_IPN[1]);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].opcode, 2);
    EXPECT_EQ(ev[1].ltl, VM2);
    EXPECT_EQ(ev[1].detach, 0);

    // The supervisor's answer, as the agent hands it over.
    calls("qk_ipdb_cpm_resp_port_info u32@0=" + std::to_string(query[1]) + " u32@4=" + std::to_string(VM_IPN[1]) +
          "\n");
    learnt e;
    ASSERT_TRUE(find(VM_IPN[1], &e));
    EXPECT_EQ(e.ltl, VM2);
    EXPECT_EQ(e.bd, bd[1]);
    EXPECT_EQ(e.mac, VM_MAC[1]);
    ev = events(VM_IPN[1]);
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[2].opcode, 1);
}

}  // namespace
