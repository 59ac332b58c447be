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

#include "dpa_call.h"
#include "dpcall.h"
#include "host_root.h"
#include "hostproc.h"
#include "hsw_dev.h"
#include "hsw_rcli.h"
#include "qk_cmd_arp.h"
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
constexpr uint32_t EXTRA_VNICS = 11;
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
        ASSERT_NO_FATAL_FAILURE(bring_up());
        dir = hsw_host_path("/tmp/ipdb");
        hsw_host_mkdirs("/tmp/ipdb/x");
    }
    // hswhost with the VMs' and the idle ports, the VMs' taps up with their
    // addresses, the domains and ports as the agent sets them up.
    void bring_up()
    {
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (const std::string &o : syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:18"))
            args.push_back(o);
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        ctl = hsw_dev_open(dpcall::NOTIFY_DEVICE, O_RDWR);
        ASSERT_GE(ctl, 0);
        seen.clear();
        // The agent is up: the ports attach as they connect (LTLs 50, 51,
        // then the idle ports from 52 on, for the filter listing).
        calls("qk_set_dpa_status u32@0=1 out=64\n");
        std::vector<std::string> vnics;
        for (int i = 0; i < 2; i++)
            vnics.push_back("vm" + std::to_string(i + 1) + " backend=tap:" + tap[i] + "@" + vm[i] + " mac=" + VM_MAC[i] +
                            " dvport=" + std::to_string(DVPORT[i]) + " pg=vm");
        for (uint32_t k = 0; k < EXTRA_VNICS; k++) {
            char mac[20];
            snprintf(mac, sizeof mac, "02:00:00:18:01:%02x", k);
            vnics.push_back("idle" + std::to_string(k) + " backend=mem mac=" + mac + " pg=vm");
        }
        for (const std::string &v : vnics)
            ASSERT_EQ(hostproc::ctl("vnic add " + v).find("error"), std::string::npos) << v;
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
        // The VMs' VLANs take part in IP learning (the agent's VDP VLAN set:
        // the size word 512, then a bit a VLAN, the first VLAN of a byte its
        // top bit: VLAN 10 is 0x20 of byte 1, VLAN 20 0x08 of byte 2).
        calls("qk_set_orlen_vdp_vlans u32@0=512 u8@5=0x20 u8@6=0x08 u8@515=0\n");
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
    // pred tried every 10 ms, within / 10 ms times.
    template <typename P> bool wait_for(P pred, std::chrono::seconds within = 5s)
    {
        for (auto i = within / 10ms; i > 0; i--) {
            if (pred())
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // The events about ip once there are at least n of them.
    std::vector<event> events_at_least(uint32_t ip, size_t n)
    {
        std::vector<event> ev;
        wait_for([&] { return (ev = events(ip)).size() >= n; }, 20s);
        return ev;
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

// One page of a handler as the supervisor's remote command line runs it:
// the text and the more-output value.
std::pair<std::string, uint32_t> remote(int (*fn)(char *), const char *args)
{
    std::string a = args ? args : "";
    hsw_rcli_fromdpa = 1;
    hsw_rcli_buffer_ptr = hsw_rcli_buffer;
    hsw_rcli_buffer[0] = '\0';
    hsw_rcli_more_output = 0;
    fn(args ? a.data() : nullptr);
    std::string out(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
    uint32_t more = hsw_rcli_more_output;
    hsw_rcli_fromdpa = 0;
    hsw_rcli_buffer_ptr = nullptr;
    hsw_rcli_more_output = 0;
    return {out, more};
}

const char *const ARP_HEAD = "Flags: D-Dynamic S-Static d-Delete s-Sticky\n"
                             "       P-Proxy B-Public C-Create X-Exclusive\n";

// The ARP shows over the domains' ARP tables: a VLAN's entries (a static
// one and an unresolved one), the remote listing of every domain two a
// call, a named domain, the range lines; the filter ports wrap after ten.
TEST_F(ipdb_host, the_arp_shows_list_the_tables_page_remotely_and_wrap_the_filter_ports)
{
    calls("qk_create_bd key=0 u16@4=30 u16@6=1 u32@36=30 str@44=bd-thirty out=180\n"
          "qk_arp_add_entry key=10 u32@0=0 u32@4=0x0a000a07 mac@10=02:00:00:18:00:07 u32@24=0\n");
    EXPECT_NE(hostproc::tool("hswset", "'arp resolve " + std::to_string(bd[0]) + " 10.0.10.9'")
                  .find("Entry not resolved!\n"),
              std::string::npos);
    char row[160];
    std::string want = std::string(ARP_HEAD);
    snprintf(row, sizeof row, "%-14s %-20s %-20s %-16s %s\n", "VLAN", "IP Address", "MAC Address", "Flags",
             "Expiry (secs)");
    want += row;
    std::string arp10 = hswcmd("show arp 10");
    ASSERT_EQ(arp10.substr(0, want.size()), want) << arp10;
    snprintf(row, sizeof row, "%-14u %-20s %-20s %-16s %-d\n", 10u, "10.0.10.7", "02:00:00:18:00:07", "S ", 0);
    EXPECT_NE(arp10.find(row), std::string::npos) << arp10;
    snprintf(row, sizeof row, "%-14u %-20s %-20s %-16s ", 10u, "10.0.10.9", "Incomplete", "D s ");
    EXPECT_NE(arp10.find(row), std::string::npos) << arp10;
    EXPECT_EQ(hswcmd("show arp 4096"), "vlan 4096 is out of range \n");
    EXPECT_EQ(hswcmd("show arp 20").substr(want.size()), "") << "an empty table lists nothing";
    EXPECT_EQ(hswcmd("show arp bd-name nosuch"), "No BD found with name nosuch \n");
    std::string named = hswcmd("show arp bd-name bd-thirty");
    EXPECT_EQ(named.substr(0, named.find('\n', 50) + 1),
              "Flags: D-Dynamic S-Static d-Delete s-Sticky\nP-Proxy B-Public C-Create X-Exclusive\n")
        << named;

    // Remotely: the header and two domains a page, the cookie the last
    // domain listed; the pages together list what the tool lists.
    ASSERT_GE(qk_platform_open(), 0);
    std::string pages, tool_all = hswcmd("show arp all");
    auto page = remote(qk_show_arp_all, nullptr);
    EXPECT_EQ(page.first.substr(0, strlen(ARP_HEAD)), ARP_HEAD);
    uint32_t n = 0;
    for (; page.second != 0 && n < 20; n++) {
        pages += page.first;
        std::string next = std::to_string(page.second);
        page = remote(qk_show_arp_all, next.c_str());
        EXPECT_EQ(page.first.find("Flags:"), std::string::npos) << "no header after the first page";
    }
    pages += page.first;
    EXPECT_GE(n, 2u) << "at least five domains, two a page";
    EXPECT_EQ(pages, tool_all);

    // Eleven filtered ports: ten on the first line, the eleventh aligned
    // under the first.
    std::vector<uint32_t> filtered;
    for (uint32_t ltl = 52; ltl < 52 + EXTRA_VNICS; ltl++)
        filtered.push_back(ltl);
    for (uint32_t ltl : filtered)
        calls("qk_arp_filter_set_ltl key=1 u32@0=" + std::to_string(ltl) + "\n");
    std::string line1 = "ARP Filter is disabled\nARP Filter LTLs: ", line2 = std::string(17, ' ');
    for (size_t i = 0; i < filtered.size(); i++)
        (i < 10 ? line1 : line2) += (i % 10 ? ", " : "") + std::to_string(filtered[i]);
    EXPECT_EQ(hswcmd("show arp filter"), line1 + "\n" + line2 + "\n\n");
    qk_platform_close();
}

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
        std::vector<event> ev = events_at_least(VM_IPN[i], 1);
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

// With the VDP VLAN set empty, LISP on is what has the VMs' frames teach the
// database their addresses.
TEST_F(ipdb_host, with_lisp_on_traffic_learns_the_vms_addresses_outside_the_vdp_vlans)
{
    calls("qk_set_orlen_vdp_vlans u32@0=512 u8@515=0\nqk_lisp_set_enable key=1\n");
    talk();
    EXPECT_TRUE(wait_for([&] { return find(VM_IPN[0]) && find(VM_IPN[1]); })) << hostproc::hostlog();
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
    std::vector<event> ev = events_at_least(VM_IPN[1], 2);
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
    ev = events_at_least(VM_IPN[1], 3);
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[2].opcode, 1);
}

// A rebooting VM's DHCP discover (from 0.0.0.0 to the broadcast address)
// only refreshes its port's entries, the same frame to a unicast address
// not even that; an ARP request teaches its sender, not the address asked
// for; the VM moved to another tap keeping its address is updated there
// with its old port; a port takes ten addresses, and one moved to a full
// port is deleted; the same VM's address in VLAN 20 leaves VLAN 10, another
// VM's does not.
TEST_F(ipdb_host, a_discover_only_refreshes_a_moved_vm_keeps_its_address_and_a_full_port_takes_no_more)
{
    talk();
    ASSERT_TRUE(wait_for([&] { return find(VM_IPN[0]) && find(VM_IPN[1]); }, 20s)) << hostproc::hostlog();
    calls("qk_ipdb_timer_notify key=0\n");
    learnt e;
    ASSERT_TRUE(find(VM_IPN[0], &e));
    ASSERT_EQ(e.ka, 1);
    // Frames from a VM's tap (VM1's by default), in this order, written as
    // scapy expressions with m its MAC.
    auto send = [&](const std::vector<std::string> &frames, const std::string &ns = "", const std::string &iface = "") {
        std::string py = "from scapy.all import Ether, IP, UDP, BOOTP, DHCP, ARP, sendp, mac2str\n"
                         "m = '" + std::string(VM_MAC[0]) + "'\nsendp([";
        for (const std::string &fr : frames)
            py += fr + ",\n";
        py += "], iface='" + (iface.empty() ? tap[0] : iface) + "', verbose=False)\n";
        const std::string path = dir + "/frames.py";
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(py.c_str(), f);
        fclose(f);
        ASSERT_EQ(net.in(ns.empty() ? vm[0] : ns, "/usr/bin/python3 " + path), 0);
    };
    // The frames sent again (a backend may drop a frame) until pred holds.
    auto until = [&](const std::vector<std::string> &frames, const std::function<bool()> &pred,
                     const std::string &ns = "", const std::string &iface = "") {
        for (int round = 0; round < 5; round++) {
            send(frames, ns, iface);
            if (wait_for(pred, 4s))
                return true;
        }
        return false;
    };
    auto request_from = [](const std::string &ip) {
        return "Ether(src=m, dst='ff:ff:ff:ff:ff:ff') / ARP(op=1, hwsrc=m, psrc='" + ip + "', pdst='10.0.10.9')";
    };
    auto discover = [](const std::string &dst) {
        return "Ether(src=m, dst='ff:ff:ff:ff:ff:ff') / IP(src='0.0.0.0', dst='" + dst +
               "') / UDP(sport=68, dport=67) / BOOTP(op=1, chaddr=mac2str(m)) / "
               "DHCP(options=[('message-type', 'discover'), 'end'])";
    };
    // The unicast discover, then a request from 10.0.10.50 for 10.0.10.9:
    // once 10.0.10.50 is learnt the discover has been through.
    const uint32_t other = 0x0a000a32, asked = 0x0a000a09;
    ASSERT_TRUE(until({discover(GW_IP[0]), request_from("10.0.10.50")}, [&] { return find(other, &e); }))
        << hostproc::hostlog();
    EXPECT_EQ(e.ltl, VM1);
    EXPECT_EQ(e.reason, 0);
    EXPECT_FALSE(find(asked)) << "the address asked for";
    ASSERT_TRUE(find(VM_IPN[0], &e));
    EXPECT_EQ(e.ka, 1) << "a discover to a unicast address refreshes nothing";
    EXPECT_TRUE(until({discover("255.255.255.255")}, [&] { return find(VM_IPN[0], &e) && e.ka == 0; }))
        << hostproc::hostlog();
    ASSERT_TRUE(find(VM_IPN[1], &e));
    EXPECT_EQ(e.ka, 1) << "another port's entry";
    EXPECT_EQ(table().size(), 3u);
    EXPECT_EQ(events_at_least(VM_IPN[0], 1).size(), 1u);

    // VM1 comes up on a new tap (the next port, LTL 63) in VLAN 10 with its
    // MAC and address while its old port is still attached.
    const uint32_t vm3 = 52 + EXTRA_VNICS;
    const std::string ns3 = net.add_namespace("iv3"), tap3 = net.name("it3");
    ASSERT_FALSE(ns3.empty());
    ASSERT_EQ(hostproc::ctl("vnic add vm3 backend=tap:" + tap3 + "@" + ns3 + " mac=" + VM_MAC[0] +
                            " dvport=103 pg=vm")
                  .find("error"),
              std::string::npos);
    calls(syshost::access_script(vm3, VLAN[0]) + "\nqk_add_bd_port key=" + std::to_string(bd[0]) +
          " u32@0=" + std::to_string(vm3) + "\n");
    ASSERT_NO_FATAL_FAILURE(tap_up(ns3, tap3, VM_MAC[0]));
    ASSERT_EQ(net.in(ns3, "ip addr add " + std::string(VM_IP[0]) + "/24 dev " + tap3), 0);
    ASSERT_TRUE(until({request_from(VM_IP[0])}, [&] { return find(VM_IPN[0], &e) && e.ltl == vm3; }, ns3, tap3))
        << hostproc::hostlog();
    EXPECT_EQ(e.bd, bd[0]);
    EXPECT_EQ(e.mac, VM_MAC[0]);
    std::vector<event> ev = events_at_least(VM_IPN[0], 2);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].opcode, 3);
    EXPECT_EQ(ev[1].ltl, vm3);
    EXPECT_EQ(ev[1].old_ltl, VM1);
    EXPECT_EQ(ev[1].bd, bd[0]);
    const std::string head = "IP Learnt entries on POD:\n       LTL   VLAN/SegID     BD       IP Address\n";
    char row[96];
    snprintf(row, sizeof row, "%10d %11d %7d %16s\n", (int)vm3, (int)VLAN[0], (int)bd[0], VM_IP[0]);
    EXPECT_EQ(hswcmd("show learnt ip port " + std::to_string(vm3)), head + row);
    EXPECT_EQ(hswcmd("show learnt ip port 50").find(" 10.0.10.1\n"), std::string::npos);
    EXPECT_EQ(table().size(), 3u);

    // The new port fills up: nine more senders make its ten, a tenth is
    // refused. VM1's other address then seen there is moved to a full port:
    // it is deleted from the old one.
    std::vector<std::string> fill;
    for (int k = 60; k < 69; k++)
        fill.push_back(request_from("10.0.10." + std::to_string(k)));
    auto on3 = [&] {
        size_t n = 0;
        for (const learnt &x : table())
            n += x.ltl == vm3;
        return n;
    };
    ASSERT_TRUE(until(fill, [&] { return on3() == 10; }, ns3, tap3)) << on3();
    const std::string refused = "IPDB_MAX_TABLE qkipdb: Not learning IP 10.0.10.69! Max number of IPs 10 reached on "
                                "ltl " + std::to_string(vm3) + "!";
    EXPECT_TRUE(until({request_from("10.0.10.69")},
                      [&] { return hostproc::hostlog().find(refused) != std::string::npos; }, ns3, tap3))
        << hostproc::hostlog();
    EXPECT_TRUE(find(0x0a000a44)) << "10.0.10.68, the tenth";
    EXPECT_FALSE(find(0x0a000a45));
    EXPECT_EQ(on3(), 10u);
    EXPECT_TRUE(until({request_from("10.0.10.50")}, [&] { return !find(other); }, ns3, tap3)) << hostproc::hostlog();
    ev = events_at_least(other, 2);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].opcode, 2);
    EXPECT_EQ(ev[1].ltl, VM1);
    EXPECT_EQ(ev[1].bd, bd[0]);
    EXPECT_EQ(hswcmd("show learnt ip port 50"), head + "No port table entries found in the POD for LTL 50\n");

    // Two more ports in VLAN 20, each with its VM's UUID as the agent sets
    // it: another VM's sending 10.0.10.60 keeps that address's VLAN 10 entry;
    // the new tap's VM's sending 10.0.10.1 removes it from VLAN 10.
    auto vm_uuid = [](uint32_t ltl, const std::string &uuid) {
        return "qk_set_port_vm_uuid key=" + std::to_string(ltl) + " str@0=" + uuid + " u8@47=0\n";
    };
    auto vlan20_port = [&](const std::string &tag, const std::string &mac, const std::string &uuid, uint32_t ltl,
                           std::string *ns, std::string *t) {
        *ns = net.add_namespace("iv" + tag);
        *t = net.name("it" + tag);
        ASSERT_FALSE(ns->empty());
        ASSERT_EQ(hostproc::ctl("vnic add vm" + tag + " backend=tap:" + *t + "@" + *ns + " mac=" + mac +
                                " dvport=10" + tag + " pg=vm")
                      .find("error"),
                  std::string::npos);
        calls(syshost::access_script(ltl, VLAN[1]) + "\nqk_add_bd_port key=" + std::to_string(bd[1]) +
              " u32@0=" + std::to_string(ltl) + "\n" + vm_uuid(ltl, uuid));
        ASSERT_NO_FATAL_FAILURE(tap_up(*ns, *t, mac));
    };
    const uint32_t other_vm = vm3 + 1, same_vm = vm3 + 2;
    const std::string vm1_uuid = "564d0000-0000-0000-0000-000000000001";
    calls(vm_uuid(vm3, vm1_uuid));
    std::string ns4, tap4, ns5, tap5;
    ASSERT_NO_FATAL_FAILURE(
        vlan20_port("4", "02:00:00:18:00:04", "564d0000-0000-0000-0000-000000000004", other_vm, &ns4, &tap4));
    auto in_bd = [&](uint32_t ip, uint32_t b, learnt *out) {
        for (const learnt &x : table())
            if (x.ip == ip && x.bd == b) {
                *out = x;
                return true;
            }
        return false;
    };
    const uint32_t sixty = 0x0a000a3c;
    ASSERT_TRUE(until({request_from("10.0.10.60")}, [&] { return in_bd(sixty, bd[1], &e); }, ns4, tap4))
        << hostproc::hostlog();
    EXPECT_EQ(e.ltl, other_vm);
    EXPECT_TRUE(in_bd(sixty, bd[0], &e)) << "another VM's address in VLAN 10";
    EXPECT_EQ(e.ltl, vm3);
    ASSERT_NO_FATAL_FAILURE(vlan20_port("5", "02:00:00:18:00:05", vm1_uuid, same_vm, &ns5, &tap5));
    ASSERT_TRUE(until({request_from(VM_IP[0])}, [&] { return in_bd(VM_IPN[0], bd[1], &e); }, ns5, tap5))
        << hostproc::hostlog();
    EXPECT_EQ(e.ltl, same_vm);
    EXPECT_FALSE(in_bd(VM_IPN[0], bd[0], &e)) << "the same VM's address left VLAN 10";
    ev = events_at_least(VM_IPN[0], 4);
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[2].opcode, 2);
    EXPECT_EQ(ev[2].ltl, vm3);
    EXPECT_EQ(ev[2].bd, bd[0]);
    EXPECT_EQ(ev[3].opcode, 1);
    EXPECT_EQ(ev[3].ltl, same_vm);
    EXPECT_EQ(ev[3].bd, bd[1]);
}

}  // namespace

// hswhost killed (SIGKILL) and started again on the same host root: each
// port's addresses come back at its attach from its state property (reason
// 0, MAC unknown until the VM's next frame); operations 498-500 run on the
// record.
TEST_F(ipdb_host, a_killed_host_learns_each_ports_addresses_again_from_its_state_property)
{
    talk();
    ASSERT_TRUE(wait_for([&] { return find(VM_IPN[0]) && find(VM_IPN[1]); })) << hostproc::hostlog();
    for (const char *port : {"vm1", "vm2"})
        ASSERT_EQ(hostproc::ctl(std::string("prop poll port ") + port).find("error"), std::string::npos);
    // VM1's state text holds its one address: {2, 60, version 0, count 1,
    // the entry {2, 40, 3 sub-records: address, VLAN, domain}}.
    const std::string state = hostproc::sh_out("python3 " POD_READER " port " +
                                               hsw_host_path("/etc/vmware/dvsdata.d/dvs1/port/101/"
                                                             "com.orvalis.qvs.port.state-tlv"));
    std::string rec = "1 2 60 ";
    for (uint32_t w : {0u, 1u, 2u, 40u, 3u, 3u, 4u, VM_IPN[0], 4u, 4u, VLAN[0], 5u, 4u, bd[0], 0xffffffffu}) {
        char h[9];
        snprintf(h, sizeof h, "%02x%02x%02x%02x", w & 255, (w >> 8) & 255, (w >> 16) & 255, w >> 24);
        rec += h;
    }
    rec += "\n";
    EXPECT_NE(state.find(rec), std::string::npos) << state;
    // Operation 498 encodes VM1's record into the debug area, 500 prints it.
    calls("qk_ipdb_pod_get key=50\nqk_ipdb_pod_show key=50\n");

    hsw_dev_close(ctl);
    ctl = -1;
    dpcall::close_device(dev);
    dev = -1;
    host.kill_now();
    ASSERT_NO_FATAL_FAILURE(bring_up());
    for (int i = 0; i < 2; i++) {
        learnt e;
        ASSERT_TRUE(wait_for([&] { return find(VM_IPN[i], &e); })) << i << " " << hostproc::hostlog();
        EXPECT_EQ(e.ltl, i == 0 ? VM1 : VM2);
        EXPECT_EQ(e.bd, bd[i]);
        EXPECT_EQ(e.reason, 0);
        EXPECT_EQ(e.mac, "00:00:00:00:00:00");
        std::vector<event> ev = events_at_least(VM_IPN[i], 1);
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].opcode, 1);
    }
    // The VMs' next frames fill the MACs and teach nothing new.
    talk();
    for (int i = 0; i < 2; i++) {
        learnt e;
        EXPECT_TRUE(wait_for([&] { return find(VM_IPN[i], &e) && e.mac == VM_MAC[i]; })) << e.mac;
        EXPECT_EQ(events_at_least(VM_IPN[i], 1).size(), 1u);
    }
    EXPECT_EQ(table().size(), 2u);
    // 498 then 499 on VM1 put its pair on its restore list again.
    calls("qk_ipdb_pod_get key=50\nqk_ipdb_pod_set key=50\n");
}
