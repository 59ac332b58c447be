// A host set up as its operator sets it up, with no call into the data path:
// the switch text (domain, supervisor MAC, control VLAN, tunnel mode, the
// uplink's system profile) and the packet-security key file, then hswdpa.
// The test supervisor (tests/support/supervisor/hswsup) on the uplink's far
// end answers the node-id request through the control tunnel, sends
// heartbeats and takes the module in. The control devices' ports take their
// VLANs at link-up and the text moves the tunnel's external control port to
// the control VLAN, so the tunnel's two control ports never share one: a
// frame crosses the tunnel once. Needs root; every namespace and interface
// carries the test's pid.
#include <gtest/gtest.h>

#include <fstream>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <map>
#include <set>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "hostproc.h"
#include "syshost.h"
#include "uw/host_root.h"

namespace {

constexpr const char *SUP_MAC = "02:5a:3d:00:00:99";
constexpr uint32_t CTL_VLAN = 100, MODULE = 3;
constexpr const char *ISEC_KEYS = "/etc/hsw/stun-isec-keys";
constexpr const char *KEY_TEXT = "part1 = 000102030405 101112131415\n"
                                 "part2 = 060708090a 161718191a\n"
                                 "part3 = 0b0c0d0e0f 1b1c1d1e1f\n";

std::vector<std::string> lines_with(const std::string &text, const std::string &needle)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        if (l.find(needle) != std::string::npos)
            out.push_back(l);
    return out;
}

// The ports of each VLAN as "hswcmd show vlan" lists them.
std::map<uint32_t, std::set<uint32_t>> vlan_ports()
{
    std::istringstream in(hostproc::sh_out(hostproc::build_dir() + "/bin/hswcmd show vlan"));
    std::map<uint32_t, std::set<uint32_t>> out;
    uint32_t vlan = 0;
    for (std::string l; std::getline(in, l);) {
        unsigned v = 0, ltl = 0;
        if (sscanf(l.c_str(), "VLAN %u,", &v) == 1)
            vlan = v;
        else if (vlan && sscanf(l.c_str(), " %u", &ltl) == 1)
            out[vlan].insert(ltl);
    }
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

}  // namespace

class ctlpath_join_host : public syshost::host_test {
protected:
    std::string sup_ns;
    netns::veth_pair wire;
    pid_t dpa = -1;

    void TearDown() override
    {
        syshost::stop_hswdpa(dpa);
        dpa = -1;
        host_test::TearDown();
        unlink(hsw_host_path(ISEC_KEYS).c_str());
    }

    bool prerequisites()
    {
        if (!netns::have_root()) {
            skip_why = "needs root: network namespaces and a veth pair";
            return false;
        }
        skip_why = syshost::missing_tool({"ip", "python3"});
        if (!skip_why.empty())
            skip_why += " is not installed";
        return skip_why.empty();
    }
    std::string skip_why;

    // The operator's switch text, as the host's switch property.
    void switch_text(const std::string &lines)
    {
        std::string text = "data-version 1.0\nswitch-domain 5\nsystem-primary-mac " + std::string(SUP_MAC) +
                           "\ncontrol-vlan " + std::to_string(CTL_VLAN) + "\n" + lines + "end-version 1.0\n";
        text.push_back('\0');
        ASSERT_NO_FATAL_FAILURE(put_host_file("/tmp/ctlpath.cfg", text));
        ASSERT_NE(hostproc::ctl("prop set switch com.orvalis.qvs.switch.config file=/tmp/ctlpath.cfg").find("ok"),
                  std::string::npos);
    }

    // The supervisor's insertion scenario (node-id answer, heartbeats, module
    // insertion) while hswdpa starts: its event lines.
    std::string join(const std::string &tunnel_args)
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        std::string cmd = "ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " + wire.there +
                          " --mac " + SUP_MAC + " --domain 5 " + tunnel_args + " --isec-keys " +
                          hsw_host_path(ISEC_KEYS) + " -D MODULE=" + std::to_string(MODULE) + " -D TIMEOUT=15 " +
                          dir + "/scenarios/insertion.scn";
        auto sup = std::async(std::launch::async, [cmd] { return hostproc::sh_out(cmd); });
        dpa = syshost::start_hswdpa();
        EXPECT_GE(dpa, 0);
        return sup.get();
    }

    // The node-id answer went once and was acknowledged; heartbeats were
    // answered and the module went online; every tunnel frame from the host
    // was protected and held one control frame.
    void expect_joined(const std::string &ev, const std::string &form)
    {
        SCOPED_TRACE(ev);
        size_t at = ev.find("what=nodeid-answer ");
        ASSERT_NE(at, std::string::npos) << hostproc::hostlog();
        size_t sent = ev.find("what=sent id=", at);
        ASSERT_NE(sent, std::string::npos);
        std::string id = ev.substr(sent + 13, ev.find(' ', sent + 13) - sent - 13);
        EXPECT_EQ(lines_with(ev, "what=delivered id=" + id + " ").size(), 1u) << "node-id answer " << id;
        EXPECT_TRUE(lines_with(ev, "what=retransmit id=" + id + " ").empty()) << "node-id answer " << id;
        EXPECT_FALSE(lines_with(ev, "what=hzq version=4 flags=0 daddr=0x501 ").empty());
        EXPECT_FALSE(lines_with(ev, "opcode=148504 ").empty()) << "no heartbeat answered";
        EXPECT_EQ(lines_with(ev, "what=step name=online").size(), 1u);
        EXPECT_TRUE(lines_with(ev, "what=error").empty());
        std::vector<std::string> tunnelled = lines_with(ev, "what=tunnel form=" + form + " ");
        EXPECT_GE(tunnelled.size(), 3u);
        EXPECT_EQ(tunnelled.size(), lines_with(ev, " payload=1 domain=5 ").size()) << "a frame left unprotected";
        EXPECT_EQ(lines_with(ev, "what=isec verified=1 ").size(), tunnelled.size());
        // Each control (AIPC, protocol 0) tunnel frame holds one control frame.
        size_t control = 0;
        for (const std::string &l : tunnelled)
            control += l.find(" protocol=0 ") != std::string::npos;
        EXPECT_EQ(lines_with(ev, "what=frame dir=rx ").size(), control) << "a frame crossed the tunnel twice";
    }
};

// Layer-2 tunnel: the uplink trunks the control VLAN (its system profile),
// the supervisor's frames are tagged with it.
TEST_F(ctlpath_join_host, a_host_set_up_by_its_switch_text_joins_over_the_layer2_tunnel)
{
    if (!prerequisites())
        GTEST_SKIP() << skip_why;
    sup_ns = net.add_namespace("cj");
    wire = net.add_veth("cw", sup_ns);
    ASSERT_FALSE(sup_ns.empty() || wire.here.empty());
    ASSERT_EQ(net.in(sup_ns, "ip link set " + wire.there + " address " + SUP_MAC), 0);
    net.in(sup_ns, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1");
    ASSERT_NO_FATAL_FAILURE(put_host_file(ISEC_KEYS, KEY_TEXT));
    std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
    std::vector<std::string> up = syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:44", " pg=sys-up");
    args.insert(args.end(), up.begin(), up.end());
    ASSERT_NO_FATAL_FAILURE(start_host(args));
    ASSERT_NO_FATAL_FAILURE(switch_text("qvs-mode L2\nprofile sys-up trunk " + std::to_string(CTL_VLAN) + "\n"));
    // The daemon's device beside the tunnel's internal control port, its
    // external one with the uplink on the control VLAN; the in-band pair and
    // the socket ports on their reserved VLANs.
    std::map<uint32_t, std::set<uint32_t>> ports = vlan_ports();
    EXPECT_EQ(ports[3969], (std::set<uint32_t>{8, 9}));
    EXPECT_EQ(ports[CTL_VLAN], (std::set<uint32_t>{10, 18}));
    EXPECT_EQ(ports[3968], (std::set<uint32_t>{11, 12}));
    EXPECT_EQ(ports[3971], (std::set<uint32_t>{14, 15}));
    std::string ev = join("--tunnel l2 --vlan " + std::to_string(CTL_VLAN));
    ASSERT_NO_FATAL_FAILURE(expect_joined(ev, "l2"));
    EXPECT_EQ(syshost::stop_hswdpa(dpa), 0);
    dpa = -1;
}

// Layer-3 tunnel: hswhost and hswdpa in a namespace of their own holding the
// uplink's end and the host's layer-3 control interface "vmk1" (a tap whose
// profile gives it the capability); the supervisor's address in the text,
// the host's management address through the procfs command file.
TEST_F(ctlpath_join_host, a_host_set_up_by_its_switch_text_joins_over_the_layer3_tunnel)
{
    if (!prerequisites())
        GTEST_SKIP() << skip_why;
    uint32_t p = (uint32_t)getpid();
    std::string net24 = "10." + std::to_string(100 + (p >> 16) % 100) + "." + std::to_string((p >> 8) & 255) + ".";
    std::string host_ip = net24 + "1", sup_ip = net24 + "2";
    std::string host_ns = net.add_namespace("ch");
    sup_ns = net.add_namespace("cs");
    ASSERT_FALSE(host_ns.empty() || sup_ns.empty());
    int root_ns = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int h = open(("/run/netns/" + host_ns).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(h, 0);
    ASSERT_EQ(setns(h, CLONE_NEWNET), 0) << strerror(errno);
    close(h);
    struct back {
        int fd;
        ~back()
        {
            if (fd >= 0) {
                setns(fd, CLONE_NEWNET);
                close(fd);
            }
        }
    } home{root_ns};
    wire = net.add_veth("cv", sup_ns);
    ASSERT_FALSE(wire.here.empty());
    ASSERT_EQ(net.in(sup_ns, "ip link set " + wire.there + " address " + SUP_MAC), 0);
    ASSERT_EQ(net.in(sup_ns, "ip addr add " + sup_ip + "/24 dev " + wire.there), 0);
    ASSERT_NO_FATAL_FAILURE(put_host_file(ISEC_KEYS, KEY_TEXT));
    const std::string vmk_mac = "00:50:56:00:05:02";
    std::vector<std::string> args = {"--switch", "dvs1 size=1024", "--vnic",
                                     "vmk1 backend=tap:vmk1@" + host_ns + " mac=" + vmk_mac + " pg=l3c"};
    std::vector<std::string> up = syshost::uplink("vmnic0", wire.here, "00:1b:21:aa:bb:45", " pg=sys-up");
    args.insert(args.end(), up.begin(), up.end());
    ASSERT_NO_FATAL_FAILURE(start_host(args));
    ASSERT_EQ(system(("ip link set vmk1 address " + vmk_mac + " && ip addr add " + host_ip +
                      "/24 dev vmk1 && ip link set vmk1 up")
                         .c_str()),
              0);
    std::string v = std::to_string(CTL_VLAN);
    // The host's management address, which a layer-3 host needs before it
    // asks for its node id, through the data path's procfs command file.
    std::string card_ip = "card ip " + host_ip;
    ASSERT_EQ(proc_command(card_ip), std::to_string(card_ip.size()) + "\n");
    ASSERT_NO_FATAL_FAILURE(switch_text("qvs-mode L3\nl3control-ipaddr " + sup_ip +
                                        "\nprofile l3c capability l3control\nprofile l3c access " + v +
                                        "\nprofile sys-up access " + v + "\n"));
    std::string ev = join("--tunnel l3 --sup-ip " + sup_ip + " --host-ip " + host_ip);
    // The answer follows the ARP exchange on the same addresses at once; it
    // reaches the tunnel the first time.
    ASSERT_NO_FATAL_FAILURE(expect_joined(ev, "l3"));
    EXPECT_EQ(syshost::stop_hswdpa(dpa), 0);
    dpa = -1;
}
