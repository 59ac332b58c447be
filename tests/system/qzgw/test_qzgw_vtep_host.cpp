// The VXLAN gateway between a VLAN and a segment on a running host: hswhost
// with the test build of tests/support/qzgwmod (the gateway's tables, its
// bridging step for VLANs 200-299, and the roles the gateway leaves open
// played by files under the host root: a pair made active, decapsulated
// frames marked to cross into their pair's VLAN, a looping VTEP reported),
// hswdpa and the test supervisor (hswsup), which sends segment bdA
// (unicast), VLANs 210 and 220, the VTEP's profile on VLAN 220 and the
// VMs' profiles, and bdA's remote VTEP list. The host's VTEP is a vmknic on
// a tap of the host's namespace (10.214.0.1); the far VTEP is a Linux vxlan
// device in the supervisor's namespace on the uplink's far end, where VLAN
// 220 is untagged and the control VLAN tagged (10.214.0.9), its own address
// 10.210.0.9 in VLAN 210's subnet. VMs A and
// C are on VLAN 210 (paired with bdA), VM B on VLAN 220 (the VTEP's VLAN).
// Needs root; names carry the test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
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

constexpr uint32_t SWBD = 5000, VLAN = 210, VTEP_VLAN = 220;
constexpr const char *VTEP_IP = "10.214.0.1", *VTEP_MAC = "00:50:56:d6:00:01";
constexpr const char *PEER_VTEP = "10.214.0.9";
constexpr const char *PEER_MAC = "02:d6:00:00:00:09", *PEER_IP = "10.210.0.9";
constexpr const char *A_MAC = "00:50:56:d6:10:01", *A_IP = "10.210.0.1";
constexpr const char *C_MAC = "00:50:56:d6:10:02", *C_IP = "10.210.0.2";
constexpr const char *B_MAC = "00:50:56:d6:20:01", *B_IP = "10.214.0.20";
// The gateway's probe MAC: the card MAC of index 10 (the fixed prefix,
// 0xa0, domain 5, slot 5).
constexpr const char *PROBE_MAC = "02:5a:3d:a0:05:05";

// Frames of EtherType 0x88b5 from MAC argv[2] on interface argv[1], one for
// each "DST/TAG" argument, the tag as the payload.
const char *const SEND = R"(import socket, sys
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind((sys.argv[1], 0))
src = bytes.fromhex(sys.argv[2].replace(":", ""))
for a in sys.argv[3:]:
    d, t = a.split("/")
    s.send(bytes.fromhex(d.replace(":", "")) + src + b"\x88\xb5" + t.encode().ljust(46, b"\0"))
)";

// The frames of EtherType 0x88b5 interface argv[1] receives: "ready" once
// bound, then "got DST TAG" each, until the tag argv[2] or argv[3] seconds.
const char *const RECEIVE = R"(import socket, sys, time
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x88b5))
s.bind((sys.argv[1], 0))
s.settimeout(0.5)
print("ready", flush=True)
end = time.time() + float(sys.argv[3])
while time.time() < end:
    try:
        f = s.recv(2048)
    except socket.timeout:
        continue
    tag = f[14:60].rstrip(b"\0").decode(errors="replace")
    print("got", f[0:6].hex(), tag, flush=True)
    if tag == sys.argv[2]:
        break
print("stop", flush=True)
)";

std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool until(const std::function<bool()> &ok, std::chrono::seconds within)
{
    for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;) {
        if (ok())
            return true;
        std::this_thread::sleep_for(300ms);
    }
    return ok();
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

class qzgw_vtep_host : public syshost::sup_host_test {
protected:
    std::string ev_path, vtep_tap, ns[3], tap[3];
    std::future<std::string> sup_run;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces, taps and veth pairs";
        if (std::string tool = syshost::missing_tool({"ip", "python3", "ping"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("gs", "gx"));
        for (int i = 0; i < 3; i++) {
            ns[i] = net.add_namespace("gv" + std::to_string(i));
            tap[i] = net.name("tgv" + std::to_string(i));
            ASSERT_FALSE(ns[i].empty());
        }
        module_dir = HSW_QZGW_MODULE_DIR;
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:d6", "qzgwvtep.pcap"));
        uuid = "4c4c4544-0050-3610-8046-c4c04f4ed6d6";
        ASSERT_NO_FATAL_FAILURE(configure());
        ev_path = pcap + ".events";
        // The uplink trunks the VTEP's VLAN untagged, the control VLAN tagged.
        ASSERT_NO_FATAL_FAILURE(apply_switch_text(switch_text(std::string("profile ") + syshost::SYSTEM_PROFILE +
                                                              " trunk 220,3969\nprofile " + syshost::SYSTEM_PROFILE +
                                                              " native-vlan 220\n")));
    }
    void TearDown() override
    {
        if (sup_run.valid()) {
            std::ofstream(pcap + ".done").put('\n');
            sup_run.wait_for(60s);
        }
        sup_host_test::TearDown();
        if (!vtep_tap.empty())
            hostproc::sh_out("ip link del " + vtep_tap + " 2>&1");
    }

    std::string events() { return read_file(ev_path); }
    std::string dpa_logs()
    {
        return read_file(hsw_host_path("/scratch/log/hswdpa.log")) + read_file(hsw_host_path("/tmp/hswdpa.out"));
    }
    bool step(const std::string &name, std::chrono::seconds within = 60s)
    {
        return until([&] { return events().find("EVENT what=step name=" + name + "\n") != std::string::npos ||
                                  events().find("EVENT what=error") != std::string::npos; },
                     within) &&
               events().find("EVENT what=step name=" + name + "\n") != std::string::npos;
    }
    // The supervisor's run of scenario vteps: the configuration, then (file
    // NEXT) bdA's remote VTEP list, until file DONE.
    void supervise(const std::string &config)
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        std::string base = "ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " + wire.there +
                           " --mac " + SUP_MAC + " --vlan 3969 --pcap " + pcap + " -D HOST=0x0602 -D HOST_MAC=" + HOST_MAC +
                           " -D MODULE=5 -D SLOT=5 -D TIMEOUT=30 -D READY=" + pcap + ".ready ";
        auto nodeid = std::async(std::launch::async,
                                 [base, dir] { return hostproc::sh_out(base + dir + "/scenarios/attach.scn 2>&1"); });
        ASSERT_TRUE(sup_ready());
        ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        std::string ev = nodeid.get();
        ASSERT_NE(ev.find("what=step name=answered"), std::string::npos) << ev;
        std::string cmd = base + "-D LONG=240 -D SWBD=" + std::to_string(SWBD) + " -D NEXT=" + pcap + ".next -D DONE=" +
                          pcap + ".done -D LIST=add/" + PEER_VTEP + "/7/2 -D 'CONFIG=" + config + "' " + dir +
                          "/scenarios/vteps.scn > " + ev_path + " 2>&1";
        sup_run = std::async(std::launch::async, [cmd] { return hostproc::sh_out(cmd); });
    }
    void add_vnic(const std::string &spec, int dvport, const std::string &pg)
    {
        std::string out = hostproc::ctl("vnic add " + spec + " dvport=" + std::to_string(dvport) + " pg=" + pg);
        ASSERT_NE(out.find("ok\n"), std::string::npos) << out;
    }
    uint32_t word(const dpcall::result &r, size_t at)
    {
        uint32_t v = 0;
        if (r.status == 0 && r.buf1.size() >= at + 4)
            memcpy(&v, r.buf1.data() + at, 4);
        return v;
    }
    uint32_t seg_hwbd()
    {
        std::string s = std::to_string(SWBD);
        return word(call("qk_get_hwbd_for_swbd key=" + s + " u32@36=" + s + " out=180"), 0);
    }
    bool vtep_active()
    {
        uint32_t ltl = word(call("qk_get_next_l2lisp_xface key=4294967295 out=4"), 0);
        if (ltl == 0)
            return false;
        uint32_t ip = word(call("qk_get_l2lisp_xface_info key=" + std::to_string(ltl) + " out=28"), 4);
        return ip == 0x0ad60001u;
    }
    // The state of the VLAN domain's pair (op 787), 99 when unreadable.
    uint32_t pair_state(uint32_t v)
    {
        dpcall::result r = call("qk_lookup_bd_map key=" + std::to_string(v) + " out=16");
        return r.status == 0 ? word(r, 12) : 99;
    }
    // A file under the host root the test build reads.
    static void touch(const std::string &path, const std::string &text = "")
    {
        hsw_host_mkdirs(path.c_str());
        std::ofstream(hsw_host_path(path.c_str())) << text;
    }
    static bool exists(const std::string &path) { return access(hsw_host_path(path.c_str()).c_str(), F_OK) == 0; }
    // The data path's log: the host's until hswdpa takes it, then hswlog's.
    static std::string dplog() { return hostproc::hostlog() + hostproc::tool("hswlog", "show all"); }
    static bool logged(const std::string &text, size_t n = 1) { return count(dplog(), text) >= n; }
    // The test build's marking once it has taken the files' change.
    static bool marking(const std::string &state)
    {
        return read_file(hsw_host_path("/tmp/qzgw-marking")) == state + "\n";
    }
    bool ping(const std::string &from, const std::string &to, int tries)
    {
        for (int i = 0; i < tries; i++)
            if (net.in(from, "ping -q -c 1 -W 1 " + to) == 0)
                return true;
        return false;
    }
    // A receiver of RECEIVE in a namespace on an interface, until tag or
    // 30 s: its output file once it is bound.
    std::string receive(const std::string &in, const std::string &ifname, const std::string &tag)
    {
        static int n = 0;
        std::string py = hsw_host_path("/tmp") + "/receive.py";
        std::ofstream(py) << RECEIVE;
        std::string out = pcap + ".recv" + std::to_string(n++);
        hostproc::sh_out("(ip netns exec " + in + " python3 " + py + " " + ifname + " " + tag + " 30 >" + out +
                         " 2>&1 &)");
        EXPECT_TRUE(until([&] { return read_file(out).find("ready") != std::string::npos; }, 30s)) << read_file(out);
        return out;
    }
};

// Frames of a real Linux VTEP cross between segment bdA and VLAN 210 only
// through an active pair and only with the crossing's mark; an outer VLAN of
// 4095 is dropped; VLAN 210's frames to a MAC it knows are dropped (18) and
// those to the probe MAC stay in the VLAN while others go into the segment;
// in standby only the VTEP's VLAN passes (the others drop, 19); the loop
// marking takes the pair out of service and sends the "VXLAN Gateway"
// syslog to the supervisor, and op 864 then deactivates the looped pair.
TEST_F(qzgw_vtep_host, an_active_pair_bridges_a_linux_vteps_segment_and_its_vlan)
{
    ASSERT_NO_FATAL_FAILURE(supervise("bd=bdA,swbd=5000,segid=5000,flags=3;vlan=210;vlan=220;"
                                      "pp=1,name=segA,alias=segA,mode=2,admin=1,seg=bdA;"
                                      "pp=2,name=vtep,alias=vtep,mode=2,admin=1,access=220,cap=3;"
                                      "pp=3,name=v210,alias=v210,mode=2,admin=1,access=210;"
                                      "pp=4,name=v220,alias=v220,mode=2,admin=1,access=220"));
    ASSERT_TRUE(step("paged")) << events() << dpa_logs();

    // The host's VTEP, the VMs, a port of bdA (which makes its domain).
    vtep_tap = "vmk" + std::to_string(getpid()) + "7";
    std::string out = hostproc::sh_out("ip tuntap add dev " + vtep_tap + " mode tap && ip link set " + vtep_tap +
                                       " address " + VTEP_MAC + " && ip addr add " + VTEP_IP + "/24 dev " + vtep_tap +
                                       " && ip link set " + vtep_tap + " up && echo done 2>&1");
    ASSERT_NE(out.find("done"), std::string::npos) << out;
    ASSERT_NO_FATAL_FAILURE(add_vnic(vtep_tap + " backend=tap:" + vtep_tap + " mac=" + VTEP_MAC, 40, "vtep"));
    ASSERT_TRUE(until([&] { return vtep_active(); }, 60s)) << dpa_logs();
    const char *macs[3] = {A_MAC, C_MAC, B_MAC}, *ips[3] = {A_IP, C_IP, B_IP};
    const char *pgs[3] = {"v210", "v210", "v220"};
    for (int i = 0; i < 3; i++) {
        ASSERT_NO_FATAL_FAILURE(
            add_vnic(syshost::vnic("gv" + std::to_string(i) + ".eth0", tap[i], ns[i], macs[i])[1], 30 + i, pgs[i]));
        net.in(ns[i], "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        ASSERT_NO_FATAL_FAILURE(tap_up(ns[i], tap[i], macs[i]));
        ASSERT_EQ(net.in(ns[i], "ip addr add " + std::string(ips[i]) + "/24 dev " + tap[i]), 0);
    }
    ASSERT_NO_FATAL_FAILURE(add_vnic("gvs.eth0 backend=mem mac=00:50:56:d6:30:01", 33, "segA"));
    ASSERT_TRUE(until([&] { return seg_hwbd() != 0; }, 30s)) << dpa_logs();
    std::ofstream(pcap + ".next").put('\n');
    ASSERT_TRUE(step("listed")) << events();

    // The Linux VTEP on the uplink's far end (VLAN 220 untagged).
    const std::string lx = "ip addr add " + std::string(PEER_VTEP) + "/24 dev " + wire.there +
                           " && ip link add vx type vxlan id 5000 local " + PEER_VTEP + " remote " + VTEP_IP +
                           " dstport 4789 dev " + wire.there + " && ip link set vx address " + PEER_MAC +
                           " && ip addr add " + PEER_IP + "/24 dev vx && ip link set vx up";
    ASSERT_EQ(net.in(sup_ns, "sh -c '" + lx + "'"), 0);

    const uint32_t s = seg_hwbd(), v = hwbd_of(VLAN);
    ASSERT_NE(v, 0u);
    ASSERT_EQ(call("qk_set_bd_map key=" + std::to_string(s) + " u32@0=" + std::to_string(v)).status, 0u);
    EXPECT_EQ(pair_state(v), 3u);
    ASSERT_EQ(call("qk_set_qzgw_ha_state u8@0=1").status, 0u);

    // A pair not ready: VLAN 210 is switched in itself (A reaches C, which
    // makes C's MAC known there); the Linux VTEP's frames stay in bdA, not
    // marked.
    syshost::past_reused_decisions();
    ASSERT_TRUE(ping(ns[0], C_IP, 10)) << dplog();
    EXPECT_FALSE(ping(sup_ns, A_IP, 2)) << "not active";
    EXPECT_TRUE(logged("gateway test stage: segment 5000 frame not marked 0: in its segment"))
        << "decapsulated\n" << dplog();

    // Active (the test build's trigger): the Linux VTEP reaches A both ways,
    // its frames marked for VLAN 210 and crossing; A's answers go into bdA.
    touch("/tmp/qzgw-activate");
    ASSERT_TRUE(until([&] { return !exists("/tmp/qzgw-activate"); }, 30s));
    ASSERT_EQ(pair_state(v), 1u) << dplog();
    syshost::past_reused_decisions();
    EXPECT_TRUE(ping(sup_ns, A_IP, 10)) << dplog() << dpa_logs();
    EXPECT_TRUE(logged("gateway test stage: segment 5000 frame marked for VLAN 210: crossed to VLAN 210"))
        << dplog();

    // Without the mark an active pair's frames stay in bdA.
    touch("/tmp/qzgw-no-mark");
    ASSERT_TRUE(until([] { return marking("off 0"); }, 30s));
    syshost::past_reused_decisions();
    const size_t kept = count(dplog(), "frame not marked 0: in its segment");
    EXPECT_FALSE(ping(sup_ns, A_IP, 2)) << "without the mark";
    EXPECT_GT(count(dplog(), "frame not marked 0: in its segment"), kept) << dplog();
    unlink(hsw_host_path("/tmp/qzgw-no-mark").c_str());

    // A mark asking for VLAN 4095 drops the frame.
    touch("/tmp/qzgw-outer-vlan", "4095\n");
    ASSERT_TRUE(until([] { return marking("on 4095"); }, 30s));
    syshost::past_reused_decisions();
    EXPECT_FALSE(ping(sup_ns, A_IP, 2)) << "outer VLAN 4095";
    EXPECT_TRUE(logged("frame marked for VLAN 4095: dropped")) << dplog();
    unlink(hsw_host_path("/tmp/qzgw-outer-vlan").c_str());
    ASSERT_TRUE(until([] { return marking("on 0"); }, 30s));
    syshost::past_reused_decisions();
    EXPECT_TRUE(ping(sup_ns, A_IP, 10)) << "crossing again";

    // From A: to C's MAC, known in VLAN 210, dropped (18); to the probe MAC
    // switched in VLAN 210 (C gets it); to another MAC into bdA (the Linux
    // VTEP gets it).
    const std::string at_c = receive(ns[1], tap[1], "end"), at_peer = receive(sup_ns, "vx", "other");
    ASSERT_EQ(call("qk_set_qzgw_ha_state u8@0=1").status, 0u) << "the probe MAC is refreshed";
    syshost::past_reused_decisions();
    ASSERT_EQ(syshost::python_in(net, ns[0], SEND,
                                 tap[0] + " " + A_MAC + " " + C_MAC + "/known " + C_MAC + "/known " + PROBE_MAC + "/probe " +
                                     "02:5a:3d:a0:05:06/other " + PROBE_MAC + "/end"),
              0);
    ASSERT_TRUE(until([&] { return read_file(at_c).find("stop") != std::string::npos; }, 40s));
    ASSERT_TRUE(until([&] { return read_file(at_peer).find("stop") != std::string::npos; }, 40s));
    const std::string pm = "025a3da00505";
    EXPECT_EQ(read_file(at_c), "ready\ngot " + pm + " probe\ngot " + pm + " end\nstop\n");
    EXPECT_EQ(read_file(at_peer), "ready\ngot 025a3da00506 other\nstop\n");
    EXPECT_TRUE(logged(std::string("gateway test stage: VLAN 210 frame to ") + C_MAC + " dropped, reason 18"))
        << dplog();

    // Standby: VLAN 220 (the first VTEP VLAN) passes, VLAN 210 drops (19).
    const size_t vtep_vlan_drops = count(dplog(), "gateway test stage: VLAN 220 frame to ");
    ASSERT_EQ(call("qk_set_qzgw_ha_state u8@0=2").status, 0u);
    EXPECT_EQ(pair_state(v), 0u) << "standby deactivates the pairs";
    syshost::past_reused_decisions();
    EXPECT_TRUE(ping(ns[2], VTEP_IP, 10)) << "the VTEP's VLAN in standby\n" << dplog();
    EXPECT_FALSE(ping(ns[0], C_IP, 2)) << "standby";
    EXPECT_TRUE(until([] { return logged("gateway test stage: VLAN 210 frame to ff:ff:ff:ff:ff:ff dropped, reason 19"); },
                      10s))
        << dplog();
    EXPECT_EQ(count(dplog(), "gateway test stage: VLAN 220 frame to "), vtep_vlan_drops) << dplog();

    // Active again, the pair too; a looping VTEP reported by the next frame
    // of bdA: the pair is looped (2), the supervisor gets the syslog, and
    // the Linux VTEP's frames no longer cross.
    ASSERT_EQ(call("qk_set_qzgw_ha_state u8@0=1").status, 0u);
    touch("/tmp/qzgw-activate");
    ASSERT_TRUE(until([&] { return !exists("/tmp/qzgw-activate"); }, 30s));
    ASSERT_EQ(pair_state(v), 1u);
    syshost::past_reused_decisions();
    EXPECT_TRUE(ping(sup_ns, A_IP, 10)) << "active again";
    touch("/tmp/qzgw-loop");
    ASSERT_TRUE(until([&] { return !exists("/tmp/qzgw-loop"); }, 30s));
    syshost::past_reused_decisions();
    const size_t crossed = count(dplog(), "frame marked for VLAN 210: crossed to VLAN 210");
    EXPECT_FALSE(ping(sup_ns, A_IP, 2)) << "looped";
    EXPECT_EQ(pair_state(v), 2u) << dplog();
    EXPECT_EQ(count(dplog(), "frame marked for VLAN 210: crossed to VLAN 210"), crossed)
        << "the segment's side is looped too\n" << dplog();
    auto syslog = [&] {
        std::string text;
        std::istringstream in(events());
        for (std::string line; std::getline(in, line);) {
            size_t at = line.find(" payload=");
            if (line.find("what=hzq ") == std::string::npos || line.find(" dsap=52 ") == std::string::npos ||
                at == std::string::npos)
                continue;
            std::string hex = line.substr(at + 9, line.find(' ', at + 9) - at - 9);
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                text += (char)std::stoul(hex.substr(i, 2), nullptr, 16);
            text += "\n";
        }
        return text;
    };
    const std::string record = "-3-HSW_SYSLOG_ERR>> VXLAN Gateway : Duplicate mapping for VLAN210 : BD bdA on "
                               "remote VTEP 10.214.0.9";
    EXPECT_TRUE(until([&] { return syslog().find(record) != std::string::npos; }, 30s))
        << syslog() << "\n" << dpa_logs();
    // Op 864 deactivates the looped pair too.
    EXPECT_EQ(call("qk_qzgw_deactivate_mappings").status, 0u);
    EXPECT_EQ(pair_state(v), 0u);
    std::ofstream(pcap + ".done").put('\n');
    EXPECT_TRUE(step("done"));
}

}  // namespace
