// A supervisor upgrade as one uplink's LACP sees it, on a running hswhost
// with the four real modules and hswdpa, set up as its operator sets it up:
// the switch text (domain, supervisor MAC, control VLAN 100, which carries
// the in-band tunnel too, the layer-2 tunnel, the uplink's system profile)
// and the packet-security key file. The test supervisor (hswsup on vmnic0's
// far end, through the tunnel) joins in the secondary role, downloads
// vmnic1's port profile, acknowledges its attach and tells the host its
// in-band MAC; vmnic1's far end plays the upstream switch and sends raw
// LACPDUs. Before the upgrade the data path keeps the old supervisor's PDU
// and the upstream's, and sends the supervisor nothing; once the switch
// text names an upgrade, each PDU of the upgrade supervisor is answered on
// the supervisor bus with the upstream's PDU, its state held back by how
// far the upgrade supervisor got, and is neither kept nor passed on.
//
// What the test does that an operator would not: it turns LACP offload off
// through the daemon's debug FIFO (the daemon turns it on at every module
// insertion, and the data path then drops the supervisor's PDUs), and one
// supervisor plays first the old and then the upgrade supervisor through
// one in-band MAC (the daemon takes one node-id answer at a time), as node
// 0xea01, the virtual node the daemon names a secondary supervisor by.
// Needs root; names carry the test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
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

using syshost::SUP_MAC;

constexpr uint32_t UPLINK1 = 19;
constexpr const char *UPLINK1_IF = "0x25014040";  // vmnic1 as the supervisor names it: module 5, port 1
constexpr const char *INB_MAC = "02:5a:3d:00:01:99";
constexpr const char *UPSTREAM_MAC = "02:00:00:77:30:0a";
// vmnic1's port profile, which the supervisor downloads.
constexpr const char *UPSTREAM_PROFILE = "vlan=200;pp=4,name=upstream,alias=upstream,mode=2,admin=1,access=200";
constexpr const char *ISEC_KEYS = "/etc/hsw/stun-isec-keys";
constexpr const char *KEY_TEXT = "part1 = 000102030405 101112131415\n"
                                 "part2 = 060708090a 161718191a\n"
                                 "part3 = 0b0c0d0e0f 1b1c1d1e1f\n";
// The two ends' LACP identities (PRIO/MAC/KEY/PORTPRIO/PORT), without state.
constexpr const char *SUP_SIDE = "32768/02:5a:3d:00:00:99/263/32768/16448";
constexpr const char *UP_SIDE = "100/02:00:00:77:30:01/7/200/3";

std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> events(const std::string &text, const std::string &what)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        if (l.find("EVENT what=" + what + " ") == 0)
            out.push_back(l);
    return out;
}

void put_host_file(const char *host_path, const std::string &bytes)
{
    ASSERT_EQ(hsw_host_mkdirs(host_path), 0);
    std::string path = hsw_host_path(host_path);
    unlink(path.c_str());
    std::ofstream(path, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
    chmod(path.c_str(), 0600);
}

std::string colonless(const std::string &mac)
{
    std::string out;
    for (char c : mac)
        if (c != ':')
            out += c;
    return out;
}

}  // namespace

class lacp_upgrade_host : public syshost::sup_host_test {
protected:
    netns::veth_pair up;
    std::string up_ns, ev_path, base;
    std::thread sup;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: namespaces and veth pairs";
        if (std::string tool = syshost::missing_tool({"ip", "python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("lus", "luw"));
        up_ns = net.add_namespace("luu");
        ASSERT_FALSE(up_ns.empty());
        up = net.add_veth("lum", up_ns);
        ASSERT_FALSE(up.here.empty());
        ASSERT_EQ(net.in(up_ns, "ip link set " + up.there + " address " + UPSTREAM_MAC + " up"), 0);
        net.in(up_ns, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
        ASSERT_NO_FATAL_FAILURE(put_host_file(ISEC_KEYS, KEY_TEXT));
        ASSERT_NO_FATAL_FAILURE(
            start_sup_host("00:1b:21:aa:56:00", "lacpupg.pcap",
                           syshost::uplink("vmnic1", up.here, "00:1b:21:aa:56:01", " pg=upstream")));
        std::string out = hostproc::ctl("prop set switch com.orvalis.qvs.host.state text=slot%205");
        ASSERT_NE(out.find("ok"), std::string::npos) << out;
        ASSERT_NO_FATAL_FAILURE(apply_switch_text(text("")));
        ev_path = pcap + ".events";
        base = pcap;
        for (const char *f : {".next1", ".next2", ".done", ".events"})
            unlink((base + f).c_str());
    }
    void TearDown() override
    {
        for (const char *f : {".next1", ".next2", ".done"})
            if (!base.empty())
                std::ofstream(base + f).put('\n');
        if (sup.joinable())
            sup.join();
        sup_host_test::TearDown();
        unlink(hsw_host_path(ISEC_KEYS).c_str());
    }

    // The operator's switch text with further lines.
    static std::string text(const std::string &lines)
    {
        return std::string("data-version 1.0\nswitch-domain 5\nsystem-primary-mac ") + SUP_MAC +
               "\ncontrol-vlan 100\ninband-vlan 100\nqvs-mode L2\nprofile " + syshost::SYSTEM_PROFILE +
               " trunk 100\n" + lines + "end-version 1.0\n";
    }

    // The supervisor's scenario while hswdpa starts, until the host told it
    // its in-band MAC.
    void supervise()
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        std::string cmd = "ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " + wire.there +
                          " --mac " + SUP_MAC + " --node 0xea01 --domain 5 --tunnel l2 --vlan 100 --isec-keys " +
                          hsw_host_path(ISEC_KEYS) + " --pcap " + pcap + " -D ROLE=2 -D MODULE=5 -D SLOT=5 -D TIMEOUT=30" +
                          " -D LONG=120 -D ANSWER=5 -D INB_MAC=" + INB_MAC + " -D INB_MAC_HEX=" + colonless(INB_MAC) +
                          " -D UPLINK=" + UPLINK1_IF + " -D 'CONFIG=" + UPSTREAM_PROFILE + "' -D SUP=" + SUP_SIDE + " -D UP=" + UP_SIDE +
                          " -D NEXT1=" + base + ".next1 -D NEXT2=" + base + ".next2 -D DONE=" + base + ".done " +
                          dir + "/scenarios/lacpupgrade.scn > " + ev_path + " 2>&1";
        sup = std::thread([cmd] { hostproc::sh_out(cmd); });
        ASSERT_TRUE(until("EVENT what=listening")) << read_file(ev_path);
        ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        ASSERT_TRUE(until("EVENT what=step name=inband\n", 90s)) << read_file(ev_path) << hostproc::hostlog();
    }
    bool until(const std::string &what, std::chrono::seconds within = 40s)
    {
        for (auto end = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(200ms)) {
            std::string ev = read_file(ev_path);
            if (ev.find(what) != std::string::npos)
                return true;
            if (ev.find("EVENT what=error") != std::string::npos)
                return false;
        }
        return false;
    }
    void next(const char *which) { std::ofstream(base + which).put('\n'); }

    // The upstream switch's LACPDU on vmnic1's far end.
    void upstream_pdu(const std::string &actor_state, const std::string &partner_state)
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        std::string py = "import socket, sys\nsys.path.insert(0, '" + dir + "')\nimport dbus\n"
                         "f = dbus.lacp_frame(bytes.fromhex('" + colonless(UPSTREAM_MAC) + "'), dbus.side_from_text('" +
                         UP_SIDE + "/" + actor_state + "'), dbus.side_from_text('" + SUP_SIDE + "/" + partner_state +
                         "'))\ns = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)\ns.bind((sys.argv[1], 0))\n"
                         "s.send(f)\n";
        ASSERT_EQ(syshost::python_in(net, up_ns, py, up.there), 0);
    }

    // The uplink's LACP record (operation 484): the state byte and system MAC
    // of a block (0 supervisor actor, 1 its partner, 2 upstream actor, 3 its partner).
    struct lacp_block {
        uint8_t state = 0;
        std::string mac;
    };
    lacp_block block(int n)
    {
        dpcall::result r = call("qk_get_lacp_port_info key=" + std::to_string(UPLINK1) + " out=112");
        lacp_block b;
        if (r.status != 0 || r.buf1.size() < 112)
            return b;
        const uint8_t *p = r.buf1.data() + 28 * n;
        b.state = p[24];
        char m[18];
        snprintf(m, sizeof m, "%02x:%02x:%02x:%02x:%02x:%02x", p[4], p[5], p[6], p[7], p[8], p[9]);
        b.mac = m;
        return b;
    }
    bool block_until(int n, const std::string &mac, uint8_t state)
    {
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(100ms)) {
            lacp_block b = block(n);
            if (b.mac == mac && b.state == state)
                return true;
        }
        return false;
    }
    std::string dpa_log() { return hostproc::sh_out(hostproc::build_dir() + "/bin/hswlog show last 300 2>&1"); }
    std::string dpa_cmd(const std::string &line)
    {
        return hostproc::sh_out("timeout 15 bash " DPAFIFO_SH " " + std::string(hsw_host_root()) + " '" + line +
                                "' 0.3");
    }
};

TEST_F(lacp_upgrade_host, the_upgrade_supervisors_pdus_are_answered_with_the_upstreams_phased_by_its_progress)
{
    ASSERT_NO_FATAL_FAILURE(supervise());
    std::string ev = read_file(ev_path);
    std::vector<std::string> mac = events(ev, "inband-mac");
    ASSERT_EQ(mac.size(), 1u) << ev;
    EXPECT_NE(mac[0].find(" status=0 "), std::string::npos) << mac[0];
    // The daemon turns offload on at the module insertion; the supervisor
    // runs LACP here.
    dpa_cmd("disable lacp-offload");
    dpcall::result off = call("qk_get_lacp_offload_state out=4");
    ASSERT_EQ(off.status, 0u);
    ASSERT_EQ(off.buf1.size(), 4u);
    EXPECT_EQ(off.buf1[0] | off.buf1[1] | off.buf1[2] | off.buf1[3], 0) << dpa_log();

    // Before the upgrade: the upstream's PDU and the old supervisor's are
    // kept, and the supervisor hears nothing.
    ASSERT_NO_FATAL_FAILURE(upstream_pdu("0x3d", "0x3d"));
    ASSERT_TRUE(block_until(2, "02:00:00:77:30:01", 0x3d)) << hostproc::hostlog();
    EXPECT_EQ(block(3).mac, "02:5a:3d:00:00:99");
    next(".next1");
    ASSERT_TRUE(until("EVENT what=step name=old-sent\n")) << read_file(ev_path);
    ASSERT_TRUE(block_until(0, "02:5a:3d:00:00:99", 0x3d)) << read_file(ev_path) << dpa_log();
    EXPECT_EQ(block(1).mac, "02:00:00:77:30:01");
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(events(read_file(ev_path), "dbus-lacp").empty()) << read_file(ev_path);

    // The upgrade, as the switch text names it.
    ASSERT_NO_FATAL_FAILURE(apply_switch_text(text(std::string("upgrade state 1 mac ") + SUP_MAC + "\n")));
    dpcall::result state = call("qk_get_card_upgrade_state out=4");
    ASSERT_EQ(state.status, 0u);
    ASSERT_EQ(state.buf1.size(), 4u);
    ASSERT_EQ(state.buf1[0], 1u) << hostproc::hostlog();
    next(".next2");
    ASSERT_TRUE(until("EVENT what=step name=replayed\n", 60s)) << read_file(ev_path) << hostproc::hostlog();

    // Each PDU of the upgrade supervisor is answered once, on the supervisor
    // bus to its in-band MAC, from vmnic1, as the upstream sent it to the old
    // supervisor: the upstream's actor held back while the upgrade
    // supervisor is not yet in sync (0x05) and not yet collecting (0x1d).
    ev = read_file(ev_path);
    std::vector<std::string> answers = events(ev, "dbus-lacp");
    ASSERT_EQ(answers.size(), 3u) << ev;
    const char *const actor_state[3] = {"0x05", "0x1d", "0x3d"};
    const char *const partner_state[3] = {"0x05", "0x0d", "0x3d"};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(answers[i]);
        EXPECT_EQ(answers[i], std::string("EVENT what=dbus-lacp dst=") + INB_MAC + " source_ltl=" + UPLINK1_IF +
                                  " src=" + UPSTREAM_MAC + " actor=" + UP_SIDE + "/" + actor_state[i] +
                                  " partner=" + SUP_SIDE + "/" + partner_state[i] + " crc_ok=1");
    }
    for (const std::string &d : events(ev, "dbus"))
        EXPECT_NE(d.find(" crc_ok=1 "), std::string::npos) << d;
    // The old supervisor's PDU stays the record's.
    EXPECT_EQ(block(0).state, 0x3d);
}
