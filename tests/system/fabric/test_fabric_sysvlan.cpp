// The uplinks' system VLANs under a supervisor's profile for the uplinks'
// port group. Two hosts set up as their operator does (host text, UUID,
// switch text whose system profile makes the control VLAN, and in plain mode
// VLAN 30 too, system VLANs of the uplink; with the layer-2 tunnel the key
// file), under the test supervisor, which gives the uplinks' port group a
// trunk of VLAN 10 only. The system VLANs' domains keep the uplink: a daemon
// killed and started again and every host after the supervisor's loss join
// again through it, and in plain mode the VMs of VLAN 30 on the two hosts
// reach each other. Needs root.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "fabric.h"
#include "hostproc.h"

using namespace std::chrono_literals;

namespace {

std::string hex_node(uint32_t node)
{
    char b[16];
    snprintf(b, sizeof(b), "0x%x", node);
    return b;
}

// The VLANs of the update: VLAN 10, the uplinks' trunk of it alone, and (the
// VMs' port group) an access profile of VLAN 30.
const std::string CONFIG = std::string("vlan=10;vlan=30;pp=1,name=v30,alias=v30,mode=2,admin=1,access=30;"
                                       "pp=3,name=uplink,alias=") +
                           fabric::SYSTEM_PROFILE + ",mode=1,admin=1,allowed=10";

// A VM of VLAN 30 on each host, in one subnet.
struct vm_def {
    const char *name, *mac, *ip;
};
const vm_def VMS[2] = {
    {"s30a", "00:50:56:71:00:01", "10.71.0.1"},
    {"s30b", "00:50:56:71:00:02", "10.71.0.2"},
};

class fabric_sysvlan : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, a bridge, taps and veth pairs";
        if (netns::run("command -v ping") != 0)
            GTEST_SKIP() << "ping is not installed";
        o.hosts = 2;
        o.tunnel = GetParam() == "plain" ? "" : GetParam();
        o.tag = o.tunnel.empty() ? "sp" : "sl";
        if (o.tunnel.empty())
            o.uplink_vlans = "30";
        f = std::make_unique<fabric::fabric>(o);
        std::string why;
        ASSERT_TRUE(f->start_network(&why)) << why;
        for (const char *n : {"again", "done"})
            file[n] = f->dir + "/" + n;
        std::vector<std::string> defs = {"COUNT=2",
                                         "TIMEOUT=60",
                                         "LONG=180",
                                         "CONFIG=" + CONFIG,
                                         "H1=" + hex_node(f->hosts[0].node()),
                                         "AGAIN=" + file["again"],
                                         "DONE=" + file["done"]};
        ASSERT_TRUE(f->start_supervisor(sup, "sysvlan", defs));
        ASSERT_TRUE(f->start_hosts(&why)) << why;
        ASSERT_TRUE(sup.wait("what=step name=online", 1, 90s)) << sup.all();
    }
    void TearDown() override
    {
        for (auto &[n, p] : file)
            std::ofstream(p).put('\n');
        if (f) {
            sup.kill_now();
            std::string why;
            EXPECT_TRUE(f->stop(&why)) << why;
            EXPECT_EQ(f->leftovers(), "");
        }
    }
    std::string hswcmd(const fabric::host &h, const std::string &cmd)
    {
        return hostproc::sh_out("HSW_HOST_ROOT=" + h.root + " " + hostproc::build_dir() + "/bin/hswcmd '" + cmd +
                                "' 2>&1");
    }
    // The data path's heartbeat indicator (op 193) as hex: 1 while the host
    // is attached to a supervisor, 0 headless.
    std::string heartbeat_indicator(const fabric::host &h)
    {
        std::string out;
        if (f->dpcall(h, "qk_get_dpa_heartbeat out=4", &out) != 0)
            return out;
        size_t p = out.find("data=");
        return p == std::string::npos ? out : out.substr(p + 5, 8);
    }
    // The indicator read until it is want or the time is up: the last read.
    std::string wait_indicator(const fabric::host &h, const std::string &want, std::chrono::seconds within)
    {
        std::string hb;
        for (auto end = std::chrono::steady_clock::now() + within;
             (hb = heartbeat_indicator(h)) != want && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(200ms);
        return hb;
    }
    // The daemon's platform counters ("show pltfm stats").
    std::string pltfm_stats(const fabric::host &h)
    {
        return hostproc::sh_out("timeout 60 bash " DPAFIFO_SH " " + h.root + " 'show pltfm stats' 0.3");
    }
    // A count of the platform counters, -1 when absent.
    static long counter(const std::string &stats, const std::string &key)
    {
        size_t p = stats.find(key + " : ");
        return p == std::string::npos ? -1 : atol(stats.c_str() + p + key.size() + 3);
    }
    // What tells why a host did not join: its indicator, the daemon's
    // node-id and heartbeat counters (a connection never lost), the system
    // VLAN's domain and the daemon's log.
    std::string host_state(const fabric::host &h, uint32_t vlan)
    {
        std::string log = f->dpa_log(h);
        if (log.size() > 12000)
            log = "...\n" + log.substr(log.size() - 12000);
        return "--- host " + std::to_string(h.index) + " (" + hex_node(h.node()) + ") indicator " +
               heartbeat_indicator(h) + "\n" + pltfm_stats(h) + "\n" + hswcmd(h, "show vlan " + std::to_string(vlan)) +
               "--- hswdpa.log\n" + log;
    }
    // The uplink (LTL 18) in the port list of the VLAN's domain.
    bool uplink_in_domain(const fabric::host &h, uint32_t vlan)
    {
        std::string out = hswcmd(h, "show vlan " + std::to_string(vlan));
        return out.find("\nPortlist:\n") != std::string::npos &&
               out.find("\n     " + std::to_string(fabric::UPLINK_LTL) + "  ") != std::string::npos;
    }
    // In "show port vlans": the uplink's row reads forwarding, its VLAN list
    // (the row's last word: VLANs and ranges joined by ",") holds the VLAN.
    static bool uplink_forwards(const std::string &table, uint32_t vlan)
    {
        std::istringstream rows(table);
        for (std::string row; std::getline(rows, row);) {
            std::istringstream words(row);
            std::string first, w, last;
            words >> first;
            bool fwd = false;
            while (words >> w)
                fwd |= w == "FWD", last = w;
            if (first != std::to_string(fabric::UPLINK_LTL))
                continue;
            std::istringstream items(last);
            for (std::string item; fwd && std::getline(items, item, ',');) {
                uint32_t lo = 0, hi = 0;
                int n = sscanf(item.c_str(), "%u-%u", &lo, &hi);
                if ((n == 1 && lo == vlan) || (n == 2 && lo <= vlan && vlan <= hi))
                    return true;
            }
            return false;
        }
        return false;
    }
    void add_vm(int i)
    {
        const vm_def &s = VMS[i];
        ns[i] = vms.add_namespace("sv" + std::to_string(i));
        tap[i] = vms.name("st" + std::to_string(i));
        ASSERT_FALSE(ns[i].empty());
        std::string out = fabric::fabric::ctl(f->hosts[(size_t)i], "vnic add " + std::string(s.name) +
                                                                       ".eth0 backend=tap:" + tap[i] + "@" + ns[i] +
                                                                       " mac=" + s.mac + " dvport=" +
                                                                       std::to_string(40 + i) + " pg=v30");
        ASSERT_NE(out.find("ok\n"), std::string::npos) << out;
        vms.in(ns[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        ASSERT_EQ(vms.in(ns[i], "ip link set " + tap[i] + " address " + s.mac + " up"), 0);
        ASSERT_EQ(vms.in(ns[i], "ip addr add " + std::string(s.ip) + "/24 dev " + tap[i]), 0);
    }
    // VM a reaches VM b within the time: its address resolution (a
    // broadcast) crossed both uplinks on VLAN 30.
    bool reaches(int a, int b, std::chrono::seconds within)
    {
        for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;)
            if (vms.in(ns[a], "ping -c 1 -W 1 " + std::string(VMS[b].ip) + " > /dev/null") == 0)
                return true;
        return false;
    }

    fabric::options o;
    std::unique_ptr<fabric::fabric> f;
    fabric::process sup;
    std::map<std::string, std::string> file;
    netns::scope vms;
    std::string ns[2], tap[2];
};

}  // namespace

// The profile applied, the system VLANs' domains still hold each uplink
// (the control VLAN's with the tunnel, VLAN 30's and the control VLAN's in
// plain mode) while VLAN 10's holds it for the profile; in plain mode the
// VMs of VLAN 30 reach each other across the two hosts. The first host's
// daemon killed and started again is answered at one of its first three
// node-id requests; the supervisor killed and started again: both hosts
// join again.
TEST_P(fabric_sysvlan, system_vlans_keep_the_uplink_under_the_supervisors_profile)
{
    const uint32_t system_vlan = o.tunnel.empty() ? 30 : fabric::TUNNEL_VLAN;
    for (const fabric::host &h : f->hosts) {
        SCOPED_TRACE("host " + std::to_string(h.index));
        EXPECT_TRUE(uplink_in_domain(h, system_vlan)) << hswcmd(h, "show vlan " + std::to_string(system_vlan));
        EXPECT_TRUE(uplink_in_domain(h, 10)) << hswcmd(h, "show vlan 10");
        if (o.tunnel.empty()) {
            EXPECT_TRUE(uplink_in_domain(h, fabric::CTL_VLAN)) << hswcmd(h, "show vlan");
        }
        std::string ports = hswcmd(h, "show port vlans");
        EXPECT_TRUE(uplink_forwards(ports, system_vlan)) << ports;
    }
    if (o.tunnel.empty()) {
        for (int i = 0; i < 2; i++)
            ASSERT_NO_FATAL_FAILURE(add_vm(i));
        EXPECT_TRUE(reaches(0, 1, 30s)) << "VLAN 30's broadcasts do not cross the uplinks\n"
                                        << hswcmd(f->hosts[0], "show vlan 30") << hswcmd(f->hosts[1], "show vlan 30");
        EXPECT_TRUE(reaches(1, 0, 5s));
    }

    // The first host's daemon killed and started again: its node-id request
    // (a broadcast on the control VLAN) reaches the supervisor.
    fabric::host &h = f->hosts[0];
    f->kill_dpa(h);
    std::ofstream(file["again"]).put('\n');
    ASSERT_TRUE(f->start_dpa(h));
    ASSERT_TRUE(sup.wait("what=step name=again", 1, 60s)) << sup.all() << f->dpa_log(h);
    EXPECT_TRUE(uplink_in_domain(h, system_vlan));
    // The answer sent is not yet the answer taken: the daemon has taken it
    // and every host's indicator reads 1. The restarted daemon's reads 0
    // from before its request until then, so a supervisor killed before it
    // would be read as lost at once while the daemon, attaching later, still
    // counts down its heartbeats when the next supervisor's come.
    // (Its commands run between its messages: counted, an answer is taken
    // whole.) It joined at one of its first three requests, one every 5 s:
    // within 15 s on an idle machine, counted so a loaded one's slower
    // start does not count against it.
    std::string stats;
    for (auto end = std::chrono::steady_clock::now() + 30s;
         counter(stats = pltfm_stats(h), "Node id Respones Rcvd Cnt") < 1 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(200ms);
    ASSERT_GE(counter(stats, "Node id Respones Rcvd Cnt"), 1)
        << "the restarted daemon did not take its answer\n" << host_state(h, system_vlan);
    long requests = counter(stats, "Node id Requests Sent Cnt");
    EXPECT_TRUE(requests >= 1 && requests <= 3) << "the restarted daemon joined at request " << requests << "\n"
                                                << stats;
    for (const fabric::host &x : f->hosts)
        ASSERT_EQ(wait_indicator(x, "01000000", 30s), "01000000")
            << "host " << x.index << " not attached\n"
            << host_state(x, system_vlan);

    // The supervisor gone: every host goes headless; one started again is
    // joined by every host.
    sup.kill_now();
    for (const fabric::host &x : f->hosts)
        EXPECT_EQ(wait_indicator(x, "00000000", 60s), "00000000") << "host " << x.index << " not headless";
    fabric::process again;
    std::string hosts = hex_node(f->hosts[0].node()) + "," + hex_node(f->hosts[1].node());
    ASSERT_TRUE(f->start_supervisor(again, "fabric-join",
                                    {"COUNT=2", "ANNOUNCED=0", "TIMEOUT=60", "HOSTS=" + hosts, "BEATS=4",
                                     "SOAK_TIMEOUT=30"}));
    EXPECT_EQ(again.wait_exit(4 * 60s), 0) << again.all();
    for (const fabric::host &x : f->hosts)
        EXPECT_NE(again.all().find("what=nodeid-answer to=" + hex_node(x.node())), std::string::npos)
            << "host " << x.index << " did not join again\n"
            << host_state(x, system_vlan);
}

INSTANTIATE_TEST_SUITE_P(modes, fabric_sysvlan, ::testing::Values("l2", "plain"),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });
