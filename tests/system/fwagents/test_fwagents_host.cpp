// The policy-download and inband agents in a running hswdpa: hswhost with
// the four real modules, its uplink on a veth pair whose other end sits in a
// network namespace where the test supervisor (tests/support/supervisor/
// hswsup) sends its requests and reads the answers with its own TLV16 and
// TLV32 readers. The host is set up by its host text and switch text; LTL
// 1's native VLAN is the in-band VLAN 3968. Needs root; every namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hostproc.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

using syshost::CTL_VLAN;
using syshost::DPA_LTL;
using syshost::hex;
using syshost::HOST_MAC;
using syshost::SUP_MAC;
using syshost::UPLINK;
constexpr uint32_t INB_VLAN = 3968;

std::vector<std::string> lines_with(const std::string &text, const std::string &needle)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        if (l.find(needle) != std::string::npos)
            out.push_back(l);
    return out;
}

std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

class fwagents_host : public syshost::sup_host_test {
protected:
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("fa", "fw"));
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:52", "fwagents.pcap"));
    }

    // The operator's set-up and LTL 1's native VLAN.
    void configure()
    {
        sup_host_test::configure("qk_set_port_native_vlan key=1 u32@0=" + std::to_string(INB_VLAN) + "\n");
    }

    // hswdpa, waited for until its agent thread answers the supervisor's
    // sample agent (40 s at most: a loaded machine).
    void start_hswdpa()
    {
        sup_host_test::start_hswdpa();
        std::string reach;
        for (auto end = std::chrono::steady_clock::now() + 40s;
             lines_with(reach, "opcode=9001 rr=0x8000001").empty() && std::chrono::steady_clock::now() < end;)
            reach = sup("reach");
        ASSERT_FALSE(lines_with(reach, "opcode=9001 rr=0x8000001").empty()) << reach;
    }

    std::string sup(const std::string &scenario)
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        return hostproc::sh_out("ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " +
                                wire.there + " --mac " + SUP_MAC + " --pcap " + pcap + " -D HOST=0x0602 -D HOST_MAC=" +
                                HOST_MAC + " -D SECONDS=2 " + dir + "/scenarios/" + scenario + ".scn 2>&1");
    }

    uint32_t word(const std::string &line)
    {
        dpcall::result r = call(line);
        uint32_t v = 0;
        if (r.buf1.size() >= 4)
            memcpy(&v, r.buf1.data(), 4);
        return v;
    }

    // One command through the daemon's debug FIFO: the tool's answer.
    std::string fifo(const std::string &cmd)
    {
        return hostproc::sh_out(std::string("timeout 20 bash " DPAFIFO_SH " '") + hsw_host_root() + "' '" + cmd +
                                "' 0.3");
    }

    // The LTL of a static entry of a MAC in a domain, 0 when none.
    uint32_t entry_ltl(uint32_t bd, const std::string &mac)
    {
        dpcall::result r = call("qk_lookup_bd_ft_entry key=" + std::to_string(bd) + " mac@0=" + mac + " out2=44");
        uint32_t l = 0;
        if (r.status == 0 && r.buf2.size() >= 4)
            memcpy(&l, r.buf2.data(), 4);
        return l;
    }
};

// Version-2 downloads of both forms are answered with opcode 3 carrying the
// request's user, session and policy ids, each in its request's form (the
// supervisor reads 9060's answer as TLV16 and 148511's as TLV32); the joint
// user 6 is answered once both its users (the ACL and QoS agents) have
// registered the opcode; users without a registration, an empty and an
// undecodable body get no answer.
TEST_F(fwagents_host, policy_downloads_are_answered_in_the_form_of_their_request)
{
    ASSERT_NO_FATAL_FAILURE(configure());
    ASSERT_NO_FATAL_FAILURE(start_hswdpa());
    std::string ev = sup("pdl");
    std::vector<std::string> a16 = lines_with(ev, "opcode=9060 rr=0x80000031 ");
    ASSERT_EQ(a16.size(), 1u) << ev << read_file(hsw_host_path("/tmp/hswdpa.out"));
    EXPECT_EQ(syshost::word_value(a16[0], "pdl"), "1:3:9:0x1112131415161718:0x21:0x0:0:") << a16[0];
    EXPECT_EQ(syshost::word_value(a16[0], "payload").substr(0, 12), "000000030001") << "TLV16 records";
    std::vector<std::string> a32 = lines_with(ev, "opcode=148511 rr=0x80000032 ");
    ASSERT_EQ(a32.size(), 1u) << ev;
    EXPECT_EQ(syshost::word_value(a32[0], "pdl"), "1:3:8:0x41:0x42:0x0:0:") << a32[0];
    EXPECT_EQ(syshost::word_value(a32[0], "payload").substr(0, 16), "0000000300000001") << "TLV32 records";
    EXPECT_EQ(lines_with(ev, "opcode=9060 rr=0x80000035 ").size(), 1u) << ev;
    for (const char *token : {"33", "34", "36", "37"})
        EXPECT_TRUE(lines_with(ev, std::string("rr=0x800000") + token + " ").empty()) << token << "\n" << ev;
    EXPECT_EQ(lines_with(ev, "opcode=9001 rr=0x80000011 ").size(), 1u) << "the daemon is still up";
    EXPECT_EQ(stop_hswdpa(), 0);
}

// After start the in-band ports carry their interface indexes and the card
// MACs of kinds 2 and 6, and the in-band VLAN's domain holds static entries
// for both; the supervisor's in-band MAC is answered with the host's in-band
// MAC, the echoed word and the host name (a MAC of a supervisor without a
// connection fails its recording), an 11-byte request is not, monitor
// begin and end get 528 zero bytes; at stop the domain is destroyed.
TEST_F(fwagents_host, the_in_band_ports_are_set_up_and_their_requests_answered)
{
    ASSERT_NO_FATAL_FAILURE(configure());
    ASSERT_NO_FATAL_FAILURE(start_hswdpa());
    std::string out = read_file(hsw_host_path("/tmp/hswdpa.out"));
    EXPECT_EQ(word("qk_get_port_if_index key=1 out=4"), 0x15F00510u) << out;
    EXPECT_EQ(word("qk_get_port_if_index key=5 out=4"), 0x15F00540u);
    std::string mac2 = hex(call("qk_get_card_mac_address key=2 out=6").buf1, 6);
    std::string mac6 = hex(call("qk_get_card_mac_address key=6 out=6").buf1, 6);
    EXPECT_EQ(hex(call("qk_get_port_mac_addr key=1 out=6").buf1, 6), mac2);
    EXPECT_EQ(hex(call("qk_get_port_mac_addr key=5 out=6").buf1, 6), mac6);
    EXPECT_EQ(word("qk_get_inband_vlan out=4"), INB_VLAN);
    uint32_t bd = hwbd_of(INB_VLAN);
    ASSERT_NE(bd, 0u) << out;
    auto colons = [](const std::string &h) {
        std::string m;
        for (size_t i = 0; i < h.size(); i += 2) {
            if (i)
                m += ':';
            m += h.substr(i, 2);
        }
        return m;
    };
    EXPECT_EQ(entry_ltl(bd, colons(mac2)), 1u);
    EXPECT_EQ(entry_ltl(bd, colons(mac6)), 5u);

    std::string ev = sup("inband");
    std::string inb = hex(call("qk_get_inb_mac out=6").buf1, 6);
    dpcall::result name = call("qk_get_card_name out=256");
    std::string name_hex = hex(name.buf1, strnlen((const char *)name.buf1.data(), name.buf1.size()));
    // 0x41 names a MAC for a supervisor without a connection: its recording
    // fails (status -1, only the echoed word); 0x42's all-zero MAC skips it.
    struct row {
        const char *token, *echo;
        bool recorded;
    };
    for (row c : {row{"41", "deadbeef", false}, row{"42", "01020304", true}}) {
        std::vector<std::string> a = lines_with(ev, std::string("rr=0x800000") + c.token + " ");
        ASSERT_EQ(a.size(), 1u) << c.token << "\n" << ev << out;
        std::string p = syshost::word_value(a[0], "payload");
        ASSERT_EQ(p.size(), 2u * 284) << a[0];
        EXPECT_EQ(p.substr(0, 8), c.recorded ? "00000000" : "ffffffff") << "status";
        EXPECT_EQ(p.substr(8, 12), c.recorded ? inb : std::string(12, '0'));
        EXPECT_EQ(p.substr(20, 28), std::string(28, '0'));
        EXPECT_EQ(p.substr(48, 8), c.echo);
        std::string n = c.recorded ? name_hex : "";
        EXPECT_EQ(p.substr(56, n.size()), n);
        EXPECT_EQ(p.substr(56 + n.size()), std::string(512 - n.size(), '0'));
    }
    EXPECT_TRUE(lines_with(ev, "rr=0x80000043 ").empty()) << "11 bytes";
    for (const char *token : {"44", "45", "46"}) {
        std::vector<std::string> a = lines_with(ev, std::string("rr=0x800000") + token + " ");
        ASSERT_EQ(a.size(), 1u) << token;
        EXPECT_NE(a[0].find(" total=572 "), std::string::npos) << a[0];
        EXPECT_EQ(syshost::word_value(a[0], "payload").substr(0, 1024), std::string(1024, '0'));
    }

    EXPECT_EQ(stop_hswdpa(), 0);
    dpcall::result gone = call("qk_vlan_lookup_hwbd u16@4=" + std::to_string(INB_VLAN) + " u16@6=1 out=180");
    // The reserved domain outlives the daemon: the tunnel's in-band ports
    // (LTLs 11 and 12) sit on it from their link-up, and the stop leaves it.
    EXPECT_EQ(gone.status, 0u) << "the in-band domain is kept at stop";
    EXPECT_NE(hostproc::hostlog().find("qk_bd_destroy hwbd " + std::to_string(bd) + " in use"), std::string::npos);
}

// An uplink that attaches with its link down is read at once (notification
// 23, as the data path sends it) and its speed timer started; the data
// path's link-down report that follows the attach stops it. The link coming
// up is read at once on its link report and settles the speed: the timer
// never fires and no further one starts.
TEST_F(fwagents_host, an_uplink_whose_link_comes_up_after_attach_has_its_speed_settled)
{
    ASSERT_NO_FATAL_FAILURE(configure());
    ASSERT_NO_FATAL_FAILURE(start_hswdpa());
    std::string set = fifo("debug dpa_allplatform all;debug qkportagent all;logfile enable");
    std::string added = hostproc::ctl("uplink add vmnic1 backend=mem mac=00:1b:21:aa:bb:53 link=down");
    auto log_of = [] {
        return read_file(hsw_host_path("/scratch/log/hswdpa.log")) + read_file(hsw_host_path("/tmp/hswdpa.out"));
    };
    std::string log, ltl;
    auto seen = [&](const std::function<bool()> &done) {
        for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(100ms)) {
            log = log_of();
            if (done())
                return true;
        }
        return false;
    };
    // The uplink read down starts its timer; the link-down report stops it.
    const std::string timer = "speed_timer_handler started. LTL=";
    ASSERT_TRUE(seen([&] {
        size_t at = log.find(timer);
        if (at == std::string::npos)
            return false;
        ltl = log.substr(at + timer.size(), log.find('\n', at) - at - timer.size());
        return log.find("qk_stop_speed_timer: Timer being cancelled for ltl " + ltl) != std::string::npos;
    })) << set << added << log;
    auto stopped = std::chrono::steady_clock::now();
    std::string up = hostproc::ctl("link vmnic1 up speed=1000 duplex=full");
    ASSERT_TRUE(seen([&] {
        size_t at = log.find("process_link_state_update: Setting the port speed of ltl " + ltl);
        return at != std::string::npos &&
               log.find("qk_get_nic_link_params ret'd 0 for LTL " + ltl, at) != std::string::npos;
    })) << up << log;
    // A timer left running would fire 3 s after its start.
    std::this_thread::sleep_until(stopped + 4s);
    log = log_of();
    std::vector<std::string> reads = lines_with(log, "qk_get_nic_link_params ret'd 0 for LTL " + ltl);
    // The data path tells of the attach more than once; the later readings
    // find the timer running.
    EXPECT_GE(reads.size(), 3u) << log;
    EXPECT_EQ(lines_with(log, "speed_timer_handler started. LTL=" + ltl).size(), 1u) << log;
    EXPECT_EQ(lines_with(log, "qk_stop_speed_timer: Timer being cancelled for ltl " + ltl).size(), 1u) << log;
    size_t link_up = log.find("process_link_state_update: Setting the port speed of ltl " + ltl);
    ASSERT_NE(link_up, std::string::npos) << log;
    EXPECT_NE(log.find("qk_get_nic_link_params ret'd 0 for LTL " + ltl, link_up), std::string::npos) << log;
    EXPECT_TRUE(lines_with(log, "speed_timer_handler: In the timer function").empty()) << log;
    EXPECT_TRUE(lines_with(log, "hasn't come up").empty());
    EXPECT_EQ(stop_hswdpa(), 0);
    // The stop runs both modes' platform exits: one removes the handlers,
    // the other finds nothing of its own and says nothing.
    log = log_of();
    EXPECT_EQ(lines_with(log, "qk_dpa_allplatform_exit: qk_notify_igmp_handler unregistered").size(), 1u) << log;
    EXPECT_TRUE(lines_with(log, "unable to unregister").empty()) << log;
}
