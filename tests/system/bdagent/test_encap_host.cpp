// Encapsulation profiles from the test supervisor: hswhost with five VMs
// (taps in namespaces), three on a port profile whose service instance 1
// names the profile "ep1" {10, 11 to bdA, 20 to bdB} and one on each of the
// access-segment profiles of bdA and bdB. The supervisor (hswsup, its own
// namespace on vmnic0) sends VLANs, segments, the profile and the port
// profiles, then the changes; each port's mappings are read back from the
// data path (operations 753 and 754), and tagged frames sent with scapy are
// read with tshark where they arrive. VMs attached without a port group are
// bound to networks by the supervisor's attach acknowledgement and ping.
// Needs root; names carry the pid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "hostproc.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

using syshost::HOST_MAC;
using syshost::SUP_MAC;

struct vm_def {
    const char *name, *pg;
};
constexpr vm_def VMS[] = {{"ep1a", "ep"}, {"ep1b", "ep"}, {"ep1c", "ep"}, {"sega", "sa"}, {"segb", "sb"}};
constexpr int NVM = 5;
constexpr uint32_t FIRST_LTL = 50;

std::string vm_mac(int i) { return "00:50:56:64:00:1" + std::to_string(i); }

// "ep1" is named before it is configured; the ports of "ep" are bound to
// bdN, the mapped VLANs take them into other segments; network "net-a" has
// VLAN 10.
const char *CONFIG = "vlan=10;vlan=11;vlan=20;bd=bdA,swbd=5001,segid=6001;bd=bdB,swbd=5002,segid=6002;"
                     "bd=bdN,swbd=5003,segid=6003;"
                     "pp=1,name=ep,alias=ep,mode=2,admin=1,seg=bdN,si=1:ep1;"
                     "pp=2,name=sa,alias=sa,mode=2,admin=1,seg=bdA;pp=3,name=sb,alias=sb,mode=2,admin=1,seg=bdB;"
                     "nw=net-a,access=10";
const char *EP_PROFILE = "pp=1,name=ep,alias=ep,mode=2,admin=1,seg=bdN,si=1:ep1";
// VLAN 30 is mapped but not configured yet.
const char *EP1 = "encap=ep1,id=1,map=10:bdA:5001/11:bdA:5001/20:bdB:5002/30:bdA:5001";
constexpr int CHANGES = 6;

}  // namespace

class encap_host : public syshost::sup_host_test {
protected:
    std::string vm[NVM], tap[NVM];
    std::future<std::string> sup_run;
    std::string next_base;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, taps and veth pairs";
        if (std::string tool = syshost::missing_tool({"ip", "python3", "tshark"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        if (hostproc::sh_out("/usr/bin/python3 -c 'import scapy.all; print(\"yes\")' 2>/dev/null").find("yes") ==
            std::string::npos)
            GTEST_SKIP() << "scapy is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("es", "ex"));
        for (int i = 0; i < NVM; i++) {
            vm[i] = net.add_namespace(std::string("e") + VMS[i].name);
            tap[i] = net.name(std::string("t") + VMS[i].name);
        }
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:64", "encap.pcap"));
        uuid = "4c4c4544-0050-3610-8046-c4c04f4e3564";
        ASSERT_NO_FATAL_FAILURE(configure("qk_set_port_mac_addr key=1 mac@0=02:11:22:33:44:64\n"));
    }

    void TearDown() override
    {
        if (!next_base.empty())
            for (const char *f : {".next1", ".next2", ".next3", ".next4", ".next5", ".next6", ".done"})
                std::ofstream(next_base + f).put('\n');
        if (sup_run.valid())
            sup_run.wait_for(20s);
        if (dpa >= 0) {
            EXPECT_EQ(stop_hswdpa(), 0);
        }
        sup_host_test::TearDown();
    }

    // The supervisor's run: the node-id answer, then CONFIG during module
    // insertion and each change after its next().
    void supervise(const std::vector<std::string> &changes, const std::string &config = CONFIG,
                   const std::string &scenario = "encapattach.scn", const std::string &defines = "")
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        next_base = pcap;
        // The files of an earlier test under the same host root.
        for (const char *f : {".next1", ".next2", ".next3", ".next4", ".next5", ".next6", ".done"})
            unlink((next_base + f).c_str());
        std::string base = "ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " + wire.there +
                           " --mac " + SUP_MAC + " --pcap " + pcap + " -D HOST=0x0602 -D HOST_MAC=" + HOST_MAC +
                           " -D MODULE=5 -D SLOT=5 -D TIMEOUT=15 -D READY=" + pcap + ".ready ";
        auto nodeid = std::async(std::launch::async, [base, dir] {
            return hostproc::sh_out(base + dir + "/scenarios/attach.scn 2>&1");
        });
        ASSERT_TRUE(sup_ready());
        ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        std::string ev = nodeid.get();
        ASSERT_NE(ev.find("what=step name=answered"), std::string::npos) << ev;
        std::string cmd = base + "-D LONG=120 -D 'CONFIG=" + config + "'";
        for (size_t i = 0; i < CHANGES; i++)
            cmd += " -D 'CHANGE" + std::to_string(i + 1) + "=" + (i < changes.size() ? changes[i] : "vlan=4000") +
                   "' -D NEXT" + std::to_string(i + 1) + "=" + next_base + ".next" + std::to_string(i + 1);
        cmd += defines + " -D DONE=" + next_base + ".done " + dir + "/scenarios/" + scenario + " 2>&1";
        sup_run = std::async(std::launch::async, [cmd] { return hostproc::sh_out(cmd); });
    }
    void add_vms()
    {
        for (int i = 0; i < NVM; i++) {
            std::string v = syshost::vnic(std::string(VMS[i].name) + ".eth0", tap[i], vm[i], vm_mac(i))[1];
            ASSERT_NE(hostproc::ctl("vnic add " + v + " dvport=" + std::to_string(30 + i) + " pg=" + VMS[i].pg)
                          .find("ok\n"),
                      std::string::npos);
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], vm_mac(i)));
            net.in(vm[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
        }
    }
    void next(int n) { std::ofstream(next_base + ".next" + std::to_string(n)).put('\n'); }
    std::string finish()
    {
        for (int n = 1; n <= CHANGES; n++)
            next(n);
        std::ofstream(next_base + ".done").put('\n');
        return sup_run.valid() ? sup_run.get() : std::string();
    }

    // Three frames from VM i to dst, tagged with the VLAN unless it is 0
    // (scapy: this kernel has no 802.1Q devices).
    void send_from(int i, uint32_t vlan, const std::string &dst)
    {
        std::string tag = vlan ? " / Dot1Q(vlan=" + std::to_string(vlan) + ", type=0x88b5)" : "";
        std::string py = "from scapy.all import Ether, Dot1Q, sendp\n"
                         "sendp([Ether(src='" + vm_mac(i) + "', dst='" + dst + "'" + (vlan ? "" : ", type=0x88b5") +
                         ")" + tag + " / (b'\\x00' * 46)] * 3, iface='" + tap[i] + "', verbose=False)\n";
        std::string file = hsw_host_path("/tmp") + "/send_" + std::to_string(i) + ".py";
        std::ofstream(file) << py;
        ASSERT_EQ(net.in(vm[i], "/usr/bin/python3 " + file), 0);
    }
    // What the VMs of `at` receive of those frames: "vlan-id,ethertype" a
    // frame (",0x88b5" untagged, "10,0x8100" tagged 10).
    std::vector<std::string> receive(const std::vector<int> &at, int from, uint32_t vlan,
                                     const std::string &dst = "ff:ff:ff:ff:ff:ff")
    {
        size_t n = at.size();
        std::vector<std::string> f(n), err(n), pid(n), seen(n);
        std::vector<std::thread> c;
        for (size_t k = 0; k < n; k++) {
            f[k] = hsw_host_path("/tmp") + "/rx" + std::to_string(at[k]) + "_" + std::to_string(from);
            err[k] = f[k] + ".err";
            pid[k] = f[k] + ".pid";
            std::ofstream(f[k] + ".sh") << "echo $$ > " << pid[k] << "\nexec tshark -q -i " << tap[at[k]]
                                        << " -a duration:15 -f 'ether src " << vm_mac(from) << "' -w " << f[k]
                                        << ".pcap 2>" << err[k] << "\n";
            unlink(err[k].c_str());
            c.emplace_back([this, ns = vm[at[k]], script = f[k] + ".sh"] { net.in(ns, "sh " + script); });
        }
        // tshark says so once it captures.
        for (size_t k = 0, tries = 0; k < n && tries < 150; tries++) {
            if (std::ifstream in(err[k]); std::string(std::istreambuf_iterator<char>(in), {}).find("Capturing on") !=
                                          std::string::npos)
                k++;
            else
                std::this_thread::sleep_for(100ms);
        }
        send_from(from, vlan, dst);
        std::this_thread::sleep_for(1s);
        for (size_t k = 0; k < n; k++) {
            hostproc::sh("kill -INT $(cat " + pid[k] + ")");
            c[k].join();
            seen[k] = hostproc::sh_out("tshark -r " + f[k] + ".pcap -T fields -E separator=, -e vlan.id -e eth.type");
        }
        return seen;
    }
    static std::string three(const std::string &line) { return line + "\n" + line + "\n" + line + "\n"; }

    // The command API's view of a VLAN: "vlan V state S type T pp P encap E intf I nw N".
    std::string vlan_info(uint32_t vlan)
    {
        return hostproc::sh_out("python3 " + std::string(HSW_SOURCE_DIR) + "/tests/system/bdagent/vlan_client.py '" +
                                hsw_host_path("/var/tmp/qkhswcmd_api_socket") + "' info " + std::to_string(vlan));
    }

    // Operation 689: 0 while the VLAN has a bridge domain, 3 when it has none.
    uint32_t vlan_status(uint32_t vlan)
    {
        return call("qk_vlan_get_exact_hwbd u16@4=" + std::to_string(vlan) + " u16@6=1 out=180").status;
    }

    // The number of VLAN mappings of a port (operation 753), ~0 when unknown.
    uint32_t mappings(uint32_t ltl)
    {
        dpcall::result r = call("qk_get_ltl_vlan_vxlan_flag key=" + std::to_string(ltl) + " out=4");
        uint32_t n = ~0u;
        if (r.status == 0 && r.buf1.size() >= 4)
            memcpy(&n, r.buf1.data(), 4);
        return n;
    }
    // The segment id a port's VLAN is mapped to (operation 754), 0 when none.
    uint32_t segment_of(uint32_t ltl, uint32_t vlan)
    {
        dpcall::result r = call("qk_get_vlan_vxlan_mapping key=" + std::to_string(ltl) +
                                " u32@0=" + std::to_string(vlan) + " out2=180");
        uint32_t seg = 0;
        if (r.status == 0 && r.buf2.size() >= 20)
            memcpy(&seg, r.buf2.data() + 16, 4);
        return seg;
    }
    // The segment's bridge domain in the data path, 0 when none.
    uint32_t seg_hwbd(uint32_t swbd)
    {
        std::string sw = std::to_string(swbd);
        dpcall::result r = call("qk_get_hwbd_for_swbd key=" + sw + " u32@36=" + sw + " out=180");
        uint32_t hwbd = 0;
        if (r.status == 0 && r.buf1.size() >= 4)
            memcpy(&hwbd, r.buf1.data(), 4);
        return hwbd;
    }
    // The LTL the segment's bridge domain learned the MAC on, 0 when none.
    uint32_t learned(uint32_t swbd, const std::string &mac)
    {
        uint32_t ltl = 0;
        dpcall::result r = call("qk_lookup_bd_ft_entry key=" + std::to_string(seg_hwbd(swbd)) + " mac@0=" + mac +
                                " out2=44");
        if (r.status == 0 && r.buf2.size() >= 4)
            memcpy(&ltl, r.buf2.data(), 4);
        return ltl;
    }
    // Each stage's calls and drops, and each VM port's drops by stage.
    std::string stages()
    {
        std::string out;
        for (int n = 0; n < 41; n++) {
            dpcall::result r = call("qk_get_sched_stage key=" + std::to_string(n) + " out=104");
            uint64_t v[3] = {};
            if (r.status == 0 && r.buf1.size() >= 104)
                memcpy(v, r.buf1.data() + 8, 24);
            if (v[0] || v[2])
                out += "stage " + std::to_string(n) + " calls " + std::to_string(v[0]) + " drops " +
                       std::to_string(v[2]) + "\n";
        }
        for (uint32_t l = FIRST_LTL; l < FIRST_LTL + NVM; l++) {
            dpcall::result r = call("qk_get_sched_port_info key=" + std::to_string(l) + " out=332");
            out += "ltl " + std::to_string(l) + " drops:";
            for (int st = 0; st < 41 && r.buf1.size() >= 332; st++) {
                uint32_t v;
                memcpy(&v, r.buf1.data() + 8 + 8 * st, 4);
                if (v)
                    out += " stage " + std::to_string(st) + "=" + std::to_string(v);
            }
            out += "\n";
        }
        return out;
    }
    std::string scan()
    {
        std::string out;
        for (uint32_t l = 18; l < 120; l++)
            if (uint32_t n = mappings(l); n != ~0u)
                out += std::to_string(l) + ":" + std::to_string(n) + " ";
        return out;
    }
    // The counts of the five ports.
    std::vector<uint32_t> counts()
    {
        std::vector<uint32_t> c;
        for (uint32_t l = FIRST_LTL; l < FIRST_LTL + NVM; l++)
            c.push_back(mappings(l));
        return c;
    }
    bool wait_counts(const std::vector<uint32_t> &want, std::chrono::seconds limit = 30s)
    {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(200ms))
            if (counts() == want)
                return true;
        return false;
    }
};

// The three ports of "ep" carry 10 and 11 to bdA and 20 to bdB, the access
// ports none; frames tagged 10 enter bdA, 20 bdB, 30 (not configured yet)
// nothing, and the way back is tagged. Then, one change at a time: VLAN 30
// arrives and is mapped on every port; the instance shut takes every
// mapping off, activated brings them back; bdA deleted takes its VLANs off;
// the network deleted drops its reference only; a port blocked in its
// segment leaves the domain its VLAN maps to and rejoins it when it forwards
// again; the last port of the profile leaving takes the VLAN still mapped
// out of the data path.
TEST_F(encap_host, ProfileMappingsReachTheDataPathAndFollowTheSupervisor)
{
    ASSERT_NO_FATAL_FAILURE(
        supervise({EP1, "vlan=30", std::string(EP_PROFILE) + ":shut", EP_PROFILE, "bd-del=bdA", "nw-del=net-a"}));
    std::this_thread::sleep_for(5s);  // heartbeats, insertion, paging
    ASSERT_NO_FATAL_FAILURE(add_vms());
    auto on_ep = [](uint32_t n) { return std::vector<uint32_t>{n, n, n, 0, 0}; };
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(counts(), on_ep(0)) << "ep1 is not configured yet";
    next(1);  // ep1
    ASSERT_TRUE(wait_counts(on_ep(3))) << "counts " << ::testing::PrintToString(counts()) << "\n"
                                        << hostproc::ctl("port list") << "\n" << scan() << "\n"
                                        << hostproc::sh_out(hostproc::build_dir() + "/bin/hswlog show last 200 2>&1")
                                        << finish();
    for (uint32_t l = FIRST_LTL; l < FIRST_LTL + 3; l++) {
        EXPECT_EQ(segment_of(l, 10), 6001u) << "ltl " << l;
        EXPECT_EQ(segment_of(l, 11), 6001u) << "ltl " << l;
        EXPECT_EQ(segment_of(l, 20), 6002u) << "ltl " << l;
        EXPECT_EQ(segment_of(l, 30), 0u) << "ltl " << l;
    }
    EXPECT_NE(vlan_info(10).find(" encap 1 intf 0 nw 1"), std::string::npos) << vlan_info(10);

    // VLAN 10 enters bdA untagged, VLAN 20 bdB, VLAN 30 nothing.
    const std::string untagged = three(",0x88b5"), none;
    EXPECT_EQ(receive({3, 4}, 0, 10), (std::vector<std::string>{untagged, none})) << stages();
    EXPECT_EQ(receive({3, 4}, 0, 20), (std::vector<std::string>{none, untagged}));
    EXPECT_EQ(receive({3, 4}, 0, 30), (std::vector<std::string>{none, none})) << "an unmapped VLAN is dropped";
    // bdA knows ep1a's port; the way back is tagged with the VLAN mapped to
    // the segment (of 10 and 11, the last one sent): unicast to ep1a alone,
    // a broadcast of bdB to each port of the profile.
    EXPECT_EQ(learned(5001, vm_mac(0)), FIRST_LTL);
    EXPECT_EQ(receive({0, 1}, 3, 0, vm_mac(0)), (std::vector<std::string>{three("11,0x8100"), none}));
    EXPECT_EQ(receive({0, 2}, 4, 0), (std::vector<std::string>{three("20,0x8100"), three("20,0x8100")}));

    next(2);  // VLAN 30 configured
    EXPECT_TRUE(wait_counts(on_ep(4))) << ::testing::PrintToString(counts());
    EXPECT_EQ(segment_of(FIRST_LTL + 2, 30), 6001u);
    next(3);  // shut
    EXPECT_TRUE(wait_counts(on_ep(0))) << ::testing::PrintToString(counts());
    EXPECT_EQ(receive({3}, 0, 10), (std::vector<std::string>{none})) << "VLAN 10 dropped again";
    next(4);  // active again
    EXPECT_TRUE(wait_counts(on_ep(4))) << ::testing::PrintToString(counts());
    EXPECT_EQ(receive({3}, 0, 10), (std::vector<std::string>{untagged}));
    next(5);  // bdA deleted: VLANs 10, 11 and 30 leave the ports
    EXPECT_TRUE(wait_counts(on_ep(1))) << ::testing::PrintToString(counts());
    EXPECT_EQ(segment_of(FIRST_LTL, 20), 6002u);
    next(6);  // the network deleted
    for (int i = 0; i < 50 && vlan_info(10).find(" nw 0") == std::string::npos; i++)
        std::this_thread::sleep_for(200ms);
    EXPECT_NE(vlan_info(10).find(" nw 0"), std::string::npos) << vlan_info(10);
    EXPECT_EQ(counts(), on_ep(1)) << "a network's delete changes no mapping";

    // ep1a stops forwarding in its segment: its address leaves bdB, the
    // domain its VLAN 20 maps to; forwarding again, it is learned there again.
    ASSERT_EQ(learned(5002, vm_mac(0)), FIRST_LTL);
    auto cbl = [&](uint32_t state) {
        return call("qk_set_port_cbl_state key=" + std::to_string(FIRST_LTL) + " u16@0=5003 u8@2=" +
                    std::to_string(state) + " u16@4=0")
            .status;
    };
    ASSERT_EQ(cbl(0), 0u);
    EXPECT_EQ(learned(5002, vm_mac(0)), 0u) << "blocked: unlearned in the mapped domain";
    ASSERT_EQ(cbl(1), 0u);
    EXPECT_EQ(learned(5002, vm_mac(0)), FIRST_LTL) << "forwarding: learned in the mapped domain";

    // The ports of "ep" leave: the last one takes VLAN 20 out of the data path.
    EXPECT_EQ(vlan_status(20), 0u);
    for (int i : {2, 1}) {
        ASSERT_NE(hostproc::ctl(std::string("port remove ") + VMS[i].name + ".eth0").find("ok"), std::string::npos);
        std::this_thread::sleep_for(1s);
    }
    EXPECT_EQ(vlan_status(20), 0u) << "a port of the profile is left";
    ASSERT_NE(hostproc::ctl(std::string("port remove ") + VMS[0].name + ".eth0").find("ok"), std::string::npos);
    bool gone = false;
    for (int i = 0; i < 100 && !(gone = vlan_status(20) == 3); i++)
        std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(gone) << "VLAN 20 after the last port of the profile left";
    std::string ev = finish();
    for (const char *step : {"online", "changed1", "changed2", "changed3", "changed4", "changed5", "changed6"})
        EXPECT_NE(ev.find(std::string("what=step name=") + step), std::string::npos) << step << "\n" << ev;
}

// A VXLAN gateway card (type 244): the profile "gw1" maps VLAN 10 to bdA,
// VLAN 40 to bdC, a segment no port is bound to, and VLAN 50 to bdD, not sent
// yet. The instance shut takes the mappings off the ports and holds them:
// bdD arriving sends the ports nothing; activated, all three come. When the
// instance names another profile, the mappings leave the ports, bdC leaves
// the data path after them and VLAN 40 stays.
TEST_F(encap_host, AGatewayCardHoldsTheMappingsOfAShutInstance)
{
    const std::string gw = "pp=1,name=ep,alias=ep,mode=2,admin=1,seg=bdN,si=1:";
    std::string config = "vlan=10;vlan=20;vlan=40;vlan=50;bd=bdA,swbd=5001,segid=6001;bd=bdB,swbd=5002,segid=6002;"
                         "bd=bdC,swbd=5004,segid=6004;bd=bdN,swbd=5003,segid=6003;" +
                         gw + "gw1;pp=2,name=sa,alias=sa,mode=2,admin=1,seg=bdA;pp=3,name=sb,alias=sb,mode=2,admin=1,"
                              "seg=bdB;encap=gw1,id=2,map=10:bdA:5001/40:bdC:5004/50:bdD:5005";
    ASSERT_EQ(call("qk_card_set_type u32@0=244").status, 0u);
    ASSERT_NO_FATAL_FAILURE(supervise({gw + "gw1:shut", "bd=bdD,swbd=5005,segid=6005", gw + "gw1", gw + "other"}, config));
    std::this_thread::sleep_for(5s);  // heartbeats, insertion, paging
    ASSERT_EQ(call("qk_card_get_type out=4").buf1, (std::vector<uint8_t>{244, 0, 0, 0}));
    ASSERT_NO_FATAL_FAILURE(add_vms());
    auto on_ep = [](uint32_t n) { return std::vector<uint32_t>{n, n, n, 0, 0}; };
    ASSERT_TRUE(wait_counts(on_ep(2))) << ::testing::PrintToString(counts()) << finish();
    EXPECT_EQ(segment_of(FIRST_LTL, 40), 6004u);

    next(1);  // shut
    EXPECT_TRUE(wait_counts(on_ep(0))) << ::testing::PrintToString(counts());
    next(2);  // bdD arrives
    for (int i = 0; i < 50 && seg_hwbd(5005) == 0; i++)
        std::this_thread::sleep_for(200ms);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(counts(), on_ep(0)) << "the held mappings stay off the ports";
    next(3);  // active again
    EXPECT_TRUE(wait_counts(on_ep(3))) << ::testing::PrintToString(counts());
    EXPECT_EQ(segment_of(FIRST_LTL, 50), 6005u);
    next(4);  // the instance names "other" instead
    EXPECT_TRUE(wait_counts(on_ep(0))) << ::testing::PrintToString(counts());
    for (int i = 0; i < 50 && seg_hwbd(5004) != 0; i++)
        std::this_thread::sleep_for(200ms);
    EXPECT_EQ(seg_hwbd(5004), 0u) << "bdC after the gateway clean-up";
    EXPECT_EQ(vlan_status(40), 0u) << "the gateway keeps VLAN 40";
    EXPECT_NE(seg_hwbd(5001), 0u) << "bdA has its access port";
    std::string ev = finish();
    for (const char *step : {"changed1", "changed2", "changed3", "changed4"})
        EXPECT_NE(ev.find(std::string("what=step name=") + step), std::string::npos) << step << "\n" << ev;
}

// "ep1" maps VLANs 10 and 11 to bdC, a segment no port profile names, so
// only the profile's ports keep it in the data path. The change dropping
// VLAN 11 takes that mapping off the ports; bdC stays for VLAN 10, still
// mapped on them.
TEST_F(encap_host, ASegmentStaysWhileAnotherMappingOfItsProfileUsesIt)
{
    std::string config = "vlan=10;vlan=11;bd=bdA,swbd=5001,segid=6001;bd=bdB,swbd=5002,segid=6002;"
                         "bd=bdC,swbd=5004,segid=6004;bd=bdN,swbd=5003,segid=6003;" +
                         std::string(EP_PROFILE) +
                         ";pp=2,name=sa,alias=sa,mode=2,admin=1,seg=bdA;pp=3,name=sb,alias=sb,mode=2,admin=1,"
                         "seg=bdB;encap=ep1,id=1,map=10:bdC:5004/11:bdC:5004";
    ASSERT_NO_FATAL_FAILURE(supervise({"encap=ep1,id=1,map=10:bdC:5004"}, config));
    std::this_thread::sleep_for(5s);  // heartbeats, insertion, paging
    ASSERT_NO_FATAL_FAILURE(add_vms());
    auto on_ep = [](uint32_t n) { return std::vector<uint32_t>{n, n, n, 0, 0}; };
    ASSERT_TRUE(wait_counts(on_ep(2))) << ::testing::PrintToString(counts()) << finish();
    ASSERT_NE(seg_hwbd(5004), 0u);
    next(1);  // VLAN 11's mapping dropped
    EXPECT_TRUE(wait_counts(on_ep(1))) << ::testing::PrintToString(counts());
    EXPECT_EQ(segment_of(FIRST_LTL, 10), 6004u);
    EXPECT_NE(seg_hwbd(5004), 0u) << "bdC carries VLAN 10 of the profile's ports";
    EXPECT_EQ(receive({0}, 1, 10), (std::vector<std::string>{three("10,0x8100")})) << stages();
    std::string ev = finish();
    EXPECT_NE(ev.find("what=step name=changed1"), std::string::npos) << ev;
}

namespace {

// Ports attached without a port group are bound by the supervisor's attach
// acknowledgement to the profile and the network its GUIDs name.
const char *PP_GUID = "6c1f0a2e-4b7d-4e21-9a55-3e8c10f0aa01";
const char *NW_VLAN = "0b5d7e31-91c2-4f0a-8d3e-5a1b2c3d4e10";
const char *NW_SEG = "0b5d7e31-91c2-4f0a-8d3e-5a1b2c3d4e20";

std::string nw_ip(int i) { return "10.64.0." + std::to_string(i + 1); }

}  // namespace

// Four VMs attached without a port group, as a KVM host attaches them (the
// data path's attach table, alias type 0): the supervisor binds the first
// two to a network of access VLAN 10 and the other two to a network of
// segment bdA. Each pair pings, the pairs do not reach each other. A port
// detached by its UUID while still connected is brought down (its partner's
// ping fails) and, attached again, is bound again. A deleted network drops its VLAN's
// reference and deletes nothing in the data path: its ports still ping.
TEST_F(encap_host, VmsBoundToANetworkPingOnItsVlanOrSegment)
{
    const std::string config = std::string("vlan=10;bd=bdA,swbd=5001,segid=6001;pp=1,name=kvm,alias=") +
                               PP_GUID + ",mode=2,admin=1;nw=" + NW_VLAN + ",access=10;nw=" + NW_SEG +
                               ",seg=bdA";
    std::string defines = std::string(" -D PP=") + PP_GUID;
    const char *nws[] = {NW_VLAN, NW_VLAN, NW_SEG, NW_SEG};
    for (int i = 0; i < 4; i++)
        defines += " -D MAC" + std::to_string(i + 1) + "=" + vm_mac(i) + " -D NW" + std::to_string(i + 1) + "=" + nws[i];
    ASSERT_NO_FATAL_FAILURE(supervise({std::string("nw-del=") + NW_VLAN, "vlan=30", "vlan=31"}, config,
                                      "nwattach.scn", defines));
    std::this_thread::sleep_for(5s);  // heartbeats, insertion, paging
    auto attach = [&](int i) {
        std::string v = syshost::vnic(std::string(VMS[i].name) + ".eth0", tap[i], vm[i], vm_mac(i))[1];
        std::string out = hostproc::ctl("vnic add " + v + " dvport=" + std::to_string(40 + i) + " port-uuid=kvm-port-" +
                                        std::to_string(i));
        EXPECT_NE(out.find("ltl="), std::string::npos) << out << hostproc::hostlog();
    };
    for (int i = 0; i < 4; i++) {
        attach(i);
        ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], vm_mac(i)));
        net.in(vm[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
        ASSERT_EQ(net.in(vm[i], "ip addr add " + nw_ip(i) + "/24 dev " + tap[i]), 0);
    }
    auto ping = [&](int from, int to, int count = 3) {
        return net.in(vm[from], "ping -c" + std::to_string(count) + " -i0.2 -W1 " + nw_ip(to)) == 0;
    };
    auto ping_soon = [&](int from, int to) {
        for (int k = 0; k < 30; k++)
            if (ping(from, to, 1))
                return true;
        return false;
    };
    ASSERT_TRUE(ping_soon(0, 1)) << "VLAN 10's pair\n" << stages() << hostproc::ctl("port list") << finish();
    EXPECT_TRUE(ping_soon(2, 3)) << "bdA's pair\n" << stages();
    EXPECT_TRUE(ping(1, 0));
    EXPECT_TRUE(ping(3, 2));
    EXPECT_FALSE(ping(0, 2, 2)) << "the networks are apart";
    EXPECT_FALSE(ping(3, 1, 2));
    EXPECT_EQ(learned(5001, vm_mac(2)), FIRST_LTL + 2) << "bdA learned its port";
    EXPECT_EQ(learned(5001, vm_mac(0)), 0u);
    EXPECT_NE(vlan_info(10).find(" nw 1"), std::string::npos) << vlan_info(10);

    // Unbound: the port detached by its UUID (the host keeps it connected)
    // is brought down and leaves the network; removed and attached again, it
    // is bound again.
    EXPECT_EQ(call("qk_detach_port str@0=kvm-port-1").status, 0u);
    bool down = false;
    for (int k = 0; k < 10 && !(down = !ping(0, 1, 1)); k++)
        std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(down) << "a detached port still answers";
    EXPECT_TRUE(ping(2, 3)) << "the other network's pair";
    ASSERT_NE(hostproc::ctl(std::string("port remove ") + VMS[1].name + ".eth0").find("ok"), std::string::npos);
    attach(1);
    ASSERT_NO_FATAL_FAILURE(tap_up(vm[1], tap[1], vm_mac(1)));
    ASSERT_EQ(net.in(vm[1], "ip addr add " + nw_ip(1) + "/24 dev " + tap[1]), 0);
    EXPECT_TRUE(ping_soon(0, 1)) << "attached again\n" << hostproc::hostlog();

    next(1);  // VLAN 10's network deleted
    for (int i = 0; i < 50 && vlan_info(10).find(" nw 0") == std::string::npos; i++)
        std::this_thread::sleep_for(200ms);
    EXPECT_NE(vlan_info(10).find(" nw 0"), std::string::npos) << vlan_info(10);
    EXPECT_EQ(vlan_status(10), 0u) << "VLAN 10 stays";
    EXPECT_TRUE(ping(0, 1)) << "a network's delete deletes nothing in the data path";
    EXPECT_TRUE(ping(2, 3));
    std::string ev = finish();
    int policies = 0;
    for (size_t at = 0; (at = ev.find("what=vim-policy", at)) != std::string::npos; at++)
        policies++;
    EXPECT_EQ(policies, 5) << "four attaches and one again\n" << ev;
    // Each port came to the supervisor without a profile alias (flag 0x2 of
    // its attach entry: the record has no alias).
    for (int i = 0; i < 4; i++) {
        size_t at = ev.find("what=vim-attach");
        while (at != std::string::npos && ev.substr(at, ev.find('\n', at) - at).find("mac=" + vm_mac(i)) == std::string::npos)
            at = ev.find("what=vim-attach", at + 1);
        ASSERT_NE(at, std::string::npos) << vm_mac(i) << "\n" << ev;
        std::string line = ev.substr(at, ev.find('\n', at) - at);
        EXPECT_NE(line.find(" alias= "), std::string::npos) << line;
        EXPECT_TRUE(std::stoul(syshost::word_value(line, "flags"), nullptr, 16) & 0x2) << line;
    }
    EXPECT_NE(ev.find("what=step name=changed1"), std::string::npos) << ev;
}
