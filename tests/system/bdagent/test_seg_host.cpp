// Segments from the test supervisor: hswhost with VMs (taps in namespaces)
// added once the host is online. The supervisor (hswsup, its own namespace
// on vmnic0) answers the node-id request, sends bridge domain bdA (swbd
// 5000) with the profiles "segA" (access segment bdA), "segB" (access
// segment bdB, not sent yet) and "vm10" (VLAN 10), pages the attached ports
// and acknowledges each attach; later updates send bdB, the UDP port and its
// delete. The data path is read back with operations 623 and 885.
// Needs root; names carry the test's pid.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "hostproc.h"
#include "syshost.h"
#include "tcpdump.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

using syshost::HOST_MAC;
using syshost::SUP_MAC;

struct vm_def {
    const char *tag, *pg, *ip, *mac;
    uint32_t dvport;
};
// Two VMs in bdA, one on VLAN 10, two in bdB, all in one subnet.
const vm_def VMS[] = {
    {"sa1", "segA", "10.63.0.1", "00:50:56:63:00:01", 30},
    {"sa2", "segA", "10.63.0.2", "00:50:56:63:00:02", 31},
    {"sv1", "vm10", "10.63.0.10", "00:50:56:63:00:0a", 32},
    {"sb1", "segB", "10.63.0.21", "00:50:56:63:01:01", 33},
    {"sb2", "segB", "10.63.0.22", "00:50:56:63:01:02", 34},
};
constexpr int NVMS = 5;

}  // namespace

class seg_host : public syshost::sup_host_test {
protected:
    std::string ns[NVMS], tap[NVMS], port[NVMS];
    std::future<std::string> sup_run;
    std::string next_base;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, taps and veth pairs";
        if (std::string tool = syshost::missing_tool({"ip", "python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("ss", "sx"));
        for (int i = 0; i < NVMS; i++) {
            ns[i] = net.add_namespace(VMS[i].tag);
            tap[i] = net.name(std::string("t") + VMS[i].tag);
        }
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:63", "seghost.pcap"));
        uuid = "4c4c4544-0050-3610-8046-c4c04f4e3563";
        ASSERT_NO_FATAL_FAILURE(configure("qk_set_port_mac_addr key=1 mac@0=02:11:22:33:44:55\n"));
    }

    void TearDown() override
    {
        if (!next_base.empty())
            finish_files();
        if (sup_run.valid())
            sup_run.wait_for(20s);
        if (dpa >= 0) {
            EXPECT_EQ(stop_hswdpa(), 0);
        }
        sup_host_test::TearDown();
    }

    // The supervisor's run with the changes (configuration updates) it sends
    // after each next(); with evb, the changes are scenario lines of a
    // supervisor that heartbeats every second (EVB status, raw updates).
    void supervise(const std::string &config, const std::vector<std::string> &changes, bool evb = false)
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        next_base = pcap;
        // The files an earlier test left under the same host root.
        for (const char *f : {".next1", ".next2", ".next3", ".next4", ".next5", ".next6", ".done", ".events"})
            unlink((next_base + f).c_str());
        std::string base = "ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " + wire.there +
                           " --mac " + SUP_MAC + " --pcap " + pcap + " -D HOST=0x0602 -D HOST_MAC=" + HOST_MAC +
                           " -D MODULE=5 -D SLOT=0 -D TIMEOUT=15 -D READY=" + pcap + ".ready ";
        auto nodeid = std::async(std::launch::async, [base, dir] {
            return hostproc::sh_out(base + dir + "/scenarios/attach.scn 2>&1");
        });
        ASSERT_TRUE(sup_ready());
        ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        std::string ev = nodeid.get();
        ASSERT_NE(ev.find("what=step name=answered"), std::string::npos) << ev;
        std::string cmd = base + "-D LONG=120 -D 'CONFIG=" + config + "'";
        for (size_t i = 0; i < (evb ? 6 : 3); i++)
            cmd += std::string(" -D '") + (evb ? "ACT" : "CHANGE") + std::to_string(i + 1) + "=" +
                   (i < changes.size() ? changes[i] : evb ? "wait 0" : "vlan=4000") + "' -D NEXT" +
                   std::to_string(i + 1) + "=" + next_base + ".next" + std::to_string(i + 1);
        std::string events = next_base + ".events";
        cmd += " -D DONE=" + next_base + ".done " + dir + "/scenarios/" + (evb ? "evbhost.scn" : "vlanattach.scn") + " > " + events + " 2>&1";
        sup_run = std::async(std::launch::async, [cmd, events] {
            hostproc::sh_out(cmd);
            return read_text(events);
        });
        // Online and paged: the VMs added next are attached at once.
        bool paged = false;
        for (auto end = std::chrono::steady_clock::now() + 60s; !paged && std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(200ms))
            paged = read_text(events).find("what=step name=paged") != std::string::npos;
        ASSERT_TRUE(paged) << finish();
    }
    static std::string read_text(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void add_vm(int i)
    {
        const vm_def &d = VMS[i];
        std::string v = syshost::vnic(std::string(d.tag) + ".eth0", tap[i], ns[i], d.mac)[1];
        std::string out = hostproc::ctl("vnic add " + v + " dvport=" + std::to_string(d.dvport) + " pg=" + d.pg);
        ASSERT_NE(out.find("ok\n"), std::string::npos) << out;
        port[i] = std::string(d.tag) + ".eth0";
        ASSERT_NO_FATAL_FAILURE(tap_up(ns[i], tap[i], d.mac));
        ASSERT_EQ(net.in(ns[i], std::string("ip addr add ") + d.ip + "/24 dev " + tap[i]), 0);
        net.in(ns[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
    }
    void remove_vm(int i)
    {
        std::string out = hostproc::ctl("port remove " + port[i]);
        EXPECT_NE(out.find("ok\n"), std::string::npos) << out;
    }
    void next(int n) { std::ofstream(next_base + ".next" + std::to_string(n)).put('\n'); }
    void finish_files()
    {
        for (int n = 1; n <= 6; n++)
            next(n);
        std::ofstream(next_base + ".done").put('\n');
    }
    std::string finish()
    {
        finish_files();
        return sup_run.valid() ? sup_run.get() : std::string();
    }

    // The segment's hardware domain (0 when the data path has none).
    uint32_t seg_hwbd(uint32_t swbd)
    {
        std::string s = std::to_string(swbd);
        dpcall::result r = call("qk_get_hwbd_for_swbd key=" + s + " u32@36=" + s + " out=180");
        if (r.status != 0 || r.buf1.size() < 4)
            return 0;
        uint32_t h;
        memcpy(&h, r.buf1.data(), 4);
        return h;
    }
    bool wait_seg(uint32_t swbd, bool present, std::chrono::seconds limit = 30s)
    {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(200ms))
            if ((seg_hwbd(swbd) != 0) == present)
                return true;
        return false;
    }
    // A debug command's output through the daemon's FIFO (retried until head shows).
    std::string fifo(const std::string &cmd, const std::string &head)
    {
        return syshost::dpa_fifo(DPAFIFO_SH, cmd, head);
    }
    bool ping(int from, int to, int tries = 3)
    {
        for (int t = 0; t < tries; t++) {
            if (net.in(ns[from], std::string("ping -c 1 -W 1 ") + VMS[to].ip) == 0)
                return true;
            std::this_thread::sleep_for(300ms);
        }
        return false;
    }
    // The MACs of the data path's domain hwbd through operation 877.
    std::vector<std::string> dp_macs(uint32_t hwbd)
    {
        std::vector<std::string> out;
        std::vector<uint8_t> hdr(16, 0);
        for (int guard = 0; guard < 20; guard++) {
            std::string in;
            char b[3];
            for (uint8_t c : hdr) {
                snprintf(b, sizeof b, "%02x", c);
                in += b;
            }
            dpcall::result r = call("qk_get_next_bd_ft_entries key=" + std::to_string(hwbd) + " in=" + in +
                                    std::string(2 * 32 * 44, '0') + " u32@12=32");
            if (r.status != 0 || r.buf1.size() < 16)
                break;
            uint32_t n;
            memcpy(&n, r.buf1.data() + 12, 4);
            for (uint32_t i = 0; i < n && 16 + (i + 1) * 44 <= r.buf1.size(); i++) {
                const uint8_t *m = r.buf1.data() + 16 + i * 44 + 16;
                char t[18];
                snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
                out.emplace_back(t);
            }
            hdr.assign(r.buf1.begin(), r.buf1.begin() + 16);
            if (r.buf1[6])
                break;
        }
        return out;
    }
    uint32_t udp_port()
    {
        dpcall::result r = call("qk_get_vxlan_udp_port out=4");
        uint32_t p = 0;
        if (r.status == 0 && r.buf1.size() >= 4)
            memcpy(&p, r.buf1.data(), 4);
        return p;
    }
};

// bdA: none before the first attach, in the data path while its VMs are
// attached, gone after its last port leaves. bdB: a placeholder (nothing in
// the data path) until sent, then created for its VMs, which reach each
// other without a new attach.
// The UDP port 4790 and its delete reach the data path.
TEST_F(seg_host, SupervisorSegmentsEnterTheDataPathExactlyWhileUsed)
{
    ASSERT_NO_FATAL_FAILURE(supervise("bd=bdA,swbd=5000,segid=5000,flags=1;vlan=10;"
                                      "pp=1,name=segA,alias=segA,seg=bdA;pp=2,name=vm10,alias=vm10,access=10;"
                                      "pp=3,name=segB,alias=segB,mode=2,admin=1,seg=bdB",
                                      {"bd=bdB,swbd=6000,segid=6000,flags=1", "udp=4790", "udp-del"}));
    EXPECT_EQ(seg_hwbd(5000), 0u) << "bdA before any attach";
    for (int i = 0; i < NVMS; i++)
        ASSERT_NO_FATAL_FAILURE(add_vm(i));
    ASSERT_TRUE(wait_seg(5000, true)) << "bdA when its VMs attached\n" << finish();
    EXPECT_EQ(seg_hwbd(6000), 0u) << "bdB is a placeholder";

    next(1);  // bdB arrives
    EXPECT_TRUE(wait_seg(6000, true)) << "bdB once sent";
    bool up = false;
    for (auto end = std::chrono::steady_clock::now() + 20s; !up && std::chrono::steady_clock::now() < end;)
        up = ping(3, 4, 1);
    EXPECT_TRUE(up) << "bdB's VMs without a new attach";
    std::string dump = fifo("dump vxlan_cfg", "VXLAN: bdB\n");
    for (const char *line : {"VXLAN: bdA\n", "\tswbd: 5000\n", "\tswbd: 6000\n", "\tflags: 0x2\n",
                             "\tcfg_flags: 0x1 (, Ucast, , ) \n", "\tPP_ID list: cnt 1\n\t1 \n"})
        EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;

    next(2);  // UDP port 4790
    for (int i = 0; i < 50 && udp_port() != 4790; i++)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(udp_port(), 4790u);
    next(3);  // and its delete
    for (int i = 0; i < 50 && udp_port() != 4789; i++)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(udp_port(), 4789u);

    remove_vm(0);
    std::this_thread::sleep_for(1s);
    EXPECT_NE(seg_hwbd(5000), 0u) << "bdA with one port left";
    remove_vm(1);
    EXPECT_TRUE(wait_seg(5000, false)) << "bdA after its last port";
    EXPECT_NE(seg_hwbd(6000), 0u);
    remove_vm(3);
    std::this_thread::sleep_for(1s);
    EXPECT_NE(seg_hwbd(6000), 0u) << "bdB, once a placeholder, with one port left";
    std::string ev = finish();
    for (const char *step : {"online", "changed1", "changed2", "changed3"})
        EXPECT_NE(ev.find(std::string("what=step name=") + step), std::string::npos) << step << "\n" << ev;
}

// Two VMs whose profile names bdA ping each other and their MACs are learned
// in bdA's hardware domain; the VM on VLAN 10 and the VMs of bdB, in the same
// subnet, reach neither, and the VLAN-10 VM's tap sees none of their frames.
// One of bdA's two ports leaving keeps bdA and the other VM's MAC; the
// last takes bdA out of the data path.
TEST_F(seg_host, VmsOfASegmentSwitchInsideIt)
{
    bool have_tshark = syshost::missing_tool({"tshark", "tcpdump"}).empty();
    ASSERT_NO_FATAL_FAILURE(supervise("bd=bdA,swbd=5000,segid=5000,flags=1;bd=bdB,swbd=6000,segid=6000,flags=1;"
                                      "vlan=10;pp=1,name=segA,alias=segA,mode=2,admin=1,seg=bdA;"
                                      "pp=2,name=vm10,alias=vm10,mode=2,admin=1,access=10;"
                                      "pp=3,name=segB,alias=segB,mode=2,admin=1,seg=bdB",
                                      {}));
    for (int i = 0; i < NVMS; i++)
        ASSERT_NO_FATAL_FAILURE(add_vm(i));
    ASSERT_TRUE(wait_seg(5000, true)) << finish();
    ASSERT_TRUE(wait_seg(6000, true)) << finish();
    // The VLAN-10 tap is captured from before the first ping until after the last.
    std::string seen = pcap + ".vlan10";
    netns::tcpdump cap;
    if (have_tshark) {
        ASSERT_TRUE(cap.start(ns[2], tap[2], "", seen, seen + ".err")) << read_text(seen + ".err");
    }
    bool up = false;
    for (auto end = std::chrono::steady_clock::now() + 20s; !up && std::chrono::steady_clock::now() < end;)
        up = ping(0, 1, 1);
    EXPECT_TRUE(up) << "sa1 to sa2\n" << hostproc::sh_out(hostproc::build_dir() + "/bin/hswlog show last 400 2>&1");
    EXPECT_TRUE(ping(1, 0)) << "sa2 to sa1";
    EXPECT_TRUE(ping(3, 4)) << "sb1 to sb2";
    EXPECT_FALSE(ping(2, 0, 1)) << "VLAN 10 reaches bdA";
    EXPECT_FALSE(ping(3, 0, 1)) << "bdB reaches bdA";
    EXPECT_FALSE(ping(0, 4, 1)) << "bdA reaches bdB";

    uint32_t hwbd = seg_hwbd(5000);
    std::vector<std::string> macs = dp_macs(hwbd);
    for (int i : {0, 1})
        EXPECT_NE(std::find(macs.begin(), macs.end(), VMS[i].mac), macs.end()) << VMS[i].mac << " in " << hwbd;
    for (int i : {2, 3, 4})
        EXPECT_EQ(std::find(macs.begin(), macs.end(), VMS[i].mac), macs.end()) << VMS[i].mac << " in " << hwbd;

    if (have_tshark) {
        cap.stop();
        std::string frames = netns::output("tshark -r " + seen + " -T fields -e eth.src 2>/dev/null");
        EXPECT_NE(frames.find(VMS[2].mac), std::string::npos) << "the capture saw sv1's own ARP:\n" << frames;
        for (int i : {0, 1})
            EXPECT_EQ(frames.find(VMS[i].mac), std::string::npos) << VMS[i].mac << " on VLAN 10:\n" << frames;
        unlink(seen.c_str());
        unlink((seen + ".err").c_str());
    }

    remove_vm(0);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(seg_hwbd(5000), hwbd) << "bdA with one port left";
    macs = dp_macs(hwbd);
    EXPECT_NE(std::find(macs.begin(), macs.end(), VMS[1].mac), macs.end()) << "sa2 stays learned";
    remove_vm(1);
    EXPECT_TRUE(wait_seg(5000, false)) << "bdA after its last port";
    finish();
}

// bdM distributes its MACs. Sent while no port uses it, it leaves the VXLAN
// agent's update timer stopped; bdM's first port starts it, the second finds
// it running (its tick count goes on, no new timer); the supervisor turning
// distribution off drops the MACs reported for bdM.
TEST_F(seg_host, MacDistributionTimerStartsWithTheFirstPort)
{
    ASSERT_NO_FATAL_FAILURE(supervise("pp=1,name=segA,alias=segA,mode=2,admin=1,seg=bdM",
                                      {"bd=bdM,swbd=7000,segid=7000,flags=3", "bd=bdM,swbd=7000,segid=7000,flags=1"}));
    next(1);
    std::string dump;
    for (int i = 0; i < 50 && dump.find("cfg_flags: 0x3") == std::string::npos; i++)
        dump = fifo("dump vxlan_cfg", "VXLAN: bdM");
    ASSERT_NE(dump.find("cfg_flags: 0x3"), std::string::npos) << dump << finish();
    auto timer = [this](const char *what) {
        std::string v = fifo("show vxlan version-table", "VxLAN update timer state");
        size_t at = v.find(what);
        return at == std::string::npos ? -1L : strtol(v.c_str() + at + strlen(what), nullptr, 10);
    };
    EXPECT_EQ(timer("VxLAN update timer state: "), 0) << "before any port";

    ASSERT_NO_FATAL_FAILURE(add_vm(0));
    ASSERT_TRUE(wait_seg(7000, true)) << finish();
    long state = -1;
    for (int i = 0; i < 20 && (state = timer("VxLAN update timer state: ")) != 1; i++)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(state, 1) << "after the first port";
    long ticks = timer("num_update_timer_interval ");
    ASSERT_NO_FATAL_FAILURE(add_vm(1));
    bool up = false;
    for (auto end = std::chrono::steady_clock::now() + 20s; !up && std::chrono::steady_clock::now() < end;)
        up = ping(0, 1, 1);
    EXPECT_TRUE(up);
    EXPECT_EQ(timer("VxLAN update timer state: "), 1);
    EXPECT_GT(timer("num_update_timer_interval "), ticks) << "the same timer ticks on";
    std::string macs = fifo("show vxlan mac-table", "BD ");
    for (int i : {0, 1})
        EXPECT_NE(macs.find(std::string("7000   ") + VMS[i].mac), std::string::npos) << macs;

    next(2);  // distribution off
    for (int i = 0; i < 50 && dump.find("cfg_flags: 0x1 ") == std::string::npos; i++)
        dump = fifo("dump vxlan_cfg", "VXLAN: bdM");
    EXPECT_NE(dump.find("cfg_flags: 0x1 "), std::string::npos) << dump;
    macs = fifo("show vxlan mac-table", "BD ");
    EXPECT_EQ(macs.find("\n7000 "), std::string::npos) << macs;
    finish();
}

// Encapsulation mode 1 (VDP) from the global settings starts VDP on the
// ports of bdA's profile, mode 0 ends it: with EVB on, the VM's port has a
// VSI of segment 5000 (an associate sent) exactly while the mode is 1.
TEST_F(seg_host, TheGlobalEncapsulationModeStartsAndEndsVdpOnTheSegmentsPorts)
{
    ASSERT_NO_FATAL_FAILURE(supervise("bd=bdA,swbd=5000,segid=5000,flags=1;"
                                      "pp=1,name=segA,alias=segA,mode=2,admin=1,seg=bdA",
                                      {"send 285697 ints=1",
                                       "send 235522 token=2 record=cdm-update ops=gcfg=9,mode=1 seq=100",
                                       "send 235522 token=3 record=cdm-update ops=gcfg=9,mode=0 seq=200"},
                                      true));
    ASSERT_NO_FATAL_FAILURE(add_vm(0));
    ASSERT_TRUE(wait_seg(5000, true)) << finish();
    auto vsi = [this] {
        std::string out = fifo("show vdp vsi 50", "#byeBye#");
        if (out.find("No Such VSI") != std::string::npos)
            return std::string("none");
        if (out.find("VSI State") != std::string::npos)
            return std::string("vsi");
        return out;
    };
    auto wait_vsi = [&](const std::string &want) {
        std::string got;
        for (int i = 0; i < 40 && (got = vsi()) != want; i++)
            std::this_thread::sleep_for(200ms);
        return got;
    };
    next(1);  // EVB on
    EXPECT_EQ(wait_vsi("none"), "none") << "mode 0";
    next(2);  // mode 1
    EXPECT_EQ(wait_vsi("vsi"), "vsi") << "mode 1";
    std::string shown = fifo("show vdp vsi 50", "#byeBye#");
    EXPECT_NE(shown.find("LTL 50 Segment 5000 MAC 0050:5663:0001"), std::string::npos) << shown;
    EXPECT_NE(shown.find("CMD TLV Type: 3"), std::string::npos) << "an associate\n" << shown;
    next(3);  // mode 0 again
    EXPECT_EQ(wait_vsi("none"), "none") << "mode 0 again";
    std::string ev = finish();
    for (const char *step : {"act1", "act2", "act3"})
        EXPECT_NE(ev.find(std::string("what=step name=") + step), std::string::npos) << step << "\n" << ev;
}
