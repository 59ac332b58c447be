// The distributed firewall in a running hswhost with the real modules: two
// VMs (namespaces behind taps) on an access VLAN, the firewall switched on
// by operation 1092. Real TCP between them (socat, Python sockets) opens,
// passes and closes through the firewall, which keeps the flows and shows
// them through hswcmd; segments crafted with scapy that no stack would open
// a connection with are dropped and counted, and the same sequences against
// nftables' conntrack (tcp_loose 0) in a Linux namespace pair are dropped
// there too; active FTP (vsftpd and Python's ftplib) transfers; two calls
// switching the firewall at once. Needs root.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "dpa_call.h"
#include "hsw_rcli.h"
#include "qk_cmd_dfw.h"
#include "qk_cmd_dfw_flows.h"
#include "host_root.h"
#include "hostproc.h"
#include "netns.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t L1 = 50, L2 = 51, VLAN = 117;
const char *const MAC[2] = {"02:00:00:75:00:01", "02:00:00:75:00:02"};
const char *const IP1 = "10.117.0.1", *const IP2 = "10.117.0.2";

std::string hswcmd(const std::string &args)
{
    std::string out;
    FILE *p = popen((hostproc::build_dir() + "/bin/hswcmd " + args + " 2>&1").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// Polls pred every 50 ms for at most limit: whether it came true.
bool until(const std::function<bool()> &pred, std::chrono::milliseconds limit = 10s)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A client that connects, writes its local port into READY, waits for GO,
// then closes (argument "rst": with SO_LINGER 0, a reset).
const char *CLIENT = R"(import os, socket, struct, sys, time
dst, port, ready, go, how = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
s = socket.create_connection((dst, port), timeout=5)
s.sendall(b"ping\n")
assert s.recv(5) == b"ping\n"
open(ready + ".tmp", "w").write(str(s.getsockname()[1]))
os.rename(ready + ".tmp", ready)
while not os.path.exists(go):
    time.sleep(0.02)
if how == "rst":
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
s.close()
)";

// Crafted segments from the first VM, each an opening no stack would make.
const char *CRAFT = R"(import sys
from scapy.all import IP, TCP, send
dst, kind, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
dport = int(sys.argv[4]) if len(sys.argv) > 4 else 5001
ip = IP(dst=dst)
seg = {
    "ack": TCP(sport=41001, dport=5001, flags="A", seq=1000, ack=2000),
    "data": TCP(sport=41002, dport=5001, flags="PA", seq=1000, ack=2000) / (b"x" * 10),
    "synack": TCP(sport=41003, dport=5001, flags="SA", seq=1000, ack=2000),
    "synfin": TCP(sport=41004, dport=5001, flags="SF", seq=1000),
    "syn": TCP(sport=port, dport=dport, flags="S", seq=1000),
}[kind]
send(ip / seg, verbose=0)
)";

// An ACK from the side whose SYN (port 41081 to 5003) is still unanswered.
const char *SAME_ACK = R"(from scapy.all import IP, TCP, send
import sys
send(IP(dst=sys.argv[1]) / TCP(sport=41081, dport=5003, flags="A", seq=1001, ack=1), verbose=0)
)";

// ETHTOOL_STXCSUM 0 on an interface (no ethtool needed).
const char *TX_CSUM_OFF = R"(import array, fcntl, socket, struct, sys
val = array.array("I", [0x17, 0])
addr, _ = val.buffer_info()
ifr = struct.pack("16sP", sys.argv[1].encode(), addr)
fcntl.ioctl(socket.socket(), 0x8946, ifr)
)";

class dfw_host : public syshost::host_test {
protected:
    std::string vm[2], tap[2];
    std::vector<std::string> host_args;
    // VMs on veth pairs made before the host (they outlive it) and the switch
    // text that selects the policy controller, which switches the firewall on.
    bool persistent = false;
    // A host kernel NIC as the third port (LTL 52).
    bool kernel_nic = false;
    std::string nic_ns;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces and taps";
        if (std::string tool = syshost::missing_tool({"ip", "ping", "socat", "ss"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        vm[0] = net.add_namespace("dv1");
        vm[1] = net.add_namespace("dv2");
        ASSERT_FALSE(vm[0].empty() || vm[1].empty());
        tap[0] = net.name("dt1");
        tap[1] = net.name("dt2");
        host_args = {"--switch", "dvs1 size=1024"};
        for (int i = 0; i < 2; i++) {
            std::string name = "vm" + std::to_string(i + 1);
            if (persistent) {
                // The VM's end of a veth pair; the host takes the other one.
                netns::veth_pair w = net.add_veth("dw" + std::to_string(i + 1), vm[i]);
                ASSERT_FALSE(w.here.empty());
                tap[i] = w.there;
                // The VM's kernel completes its checksums itself: the frames
                // cross the host as they are (no offload on a veth end read
                // with a packet socket).
                ASSERT_EQ(py(TX_CSUM_OFF, w.there, i), 0);
                host_args.insert(host_args.end(),
                                 {"--vnic", name + " backend=afpacket:" + w.here + " mac=" + MAC[i]});
                continue;
            }
            auto o = syshost::vnic(name, tap[i], vm[i], MAC[i]);
            host_args.insert(host_args.end(), o.begin(), o.end());
        }
        if (kernel_nic) {
            // A third port, named as the host names its kernel NICs.
            nic_ns = net.add_namespace("dv3");
            ASSERT_FALSE(nic_ns.empty());
            auto o = syshost::vnic("vmk3", net.name("dt3"), nic_ns, "02:00:00:75:00:03");
            host_args.insert(host_args.end(), o.begin(), o.end());
        }
        ASSERT_NO_FATAL_FAILURE(start_host(host_args));
        if (persistent) {
            ASSERT_NO_FATAL_FAILURE(switch_text("data-version 1.0\nprofile dfw-ctl access 100\n"
                                                "profile dfw-ctl capability open-flex\ncontrol-protocol open-flex\n"
                                                "open-flex ipaddr 10.0.117.1\nopen-flex port 8009\ndvs-name dvs1\n"
                                                "end-version 1.0\n"));
            ASSERT_TRUE(until([&] { return firewall_state() == 1; })) << hostproc::hostlog();
        }
        // Static neighbours: without the Flood stage ARP requests go nowhere.
        for (int i = 0; i < 2; i++) {
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], MAC[i]));
            ASSERT_EQ(net.in(vm[i], std::string("ip addr add ") + (i ? IP2 : IP1) + "/24 dev " + tap[i]), 0);
            ASSERT_EQ(net.in(vm[i], std::string("ip neigh replace ") + (i ? IP1 : IP2) + " lladdr " + MAC[1 - i] +
                                        " dev " + tap[i] + " nud permanent"),
                      0);
        }
        ports();
        // ICMP passes the firewall unexamined; the first frames teach the MAC
        // table.
        net.in(vm[1], std::string("ping -c1 -W1 ") + IP1);
        ASSERT_TRUE(until([&] { return net.in(vm[0], std::string("ping -c1 -W1 ") + IP2) == 0; }))
            << hostproc::hostlog();
    }

    void TearDown() override
    {
        // What the VMs ran goes with them (socat's per-connection children
        // are not tied to the test).
        for (const std::string &ns : {vm[0], vm[1], nic_ns})
            if (!ns.empty())
                netns::run("ip netns pids " + ns + " | xargs -r kill -9");
        host_test::TearDown();
    }
    // The VLAN and the VMs' access ports, the firewall on: what the agent
    // would configure.
    void ports()
    {
        calls(syshost::bridge_domain_script(VLAN));
        calls(syshost::access_script(L1, VLAN));
        calls(syshost::access_script(L2, VLAN));
        calls("qk_vovad_set_dfw_feature_enable u8@0=1\n");
    }
    // The firewall's feature state (operation 1089), -1 when unread.
    int firewall_state()
    {
        dpcall::result r = call("qk_vovad_get_dfw_globals u8@20=9 out=528");
        return r.status == 0 && !r.buf1.empty() ? r.buf1[0] : -1;
    }
    void switch_text(const std::string &text)
    {
        std::string path = "/tmp/switch_text.txt";
        hsw_host_mkdirs(path.c_str());
        std::ofstream(hsw_host_path(path.c_str()), std::ios::binary).write(text.c_str(), (std::streamsize)text.size() + 1);
        std::string out = hostproc::ctl("prop set switch com.orvalis.qvs.switch.config file=" + path);
        ASSERT_EQ(out.find("error"), std::string::npos) << out;
    }
    std::vector<uint64_t> stats(uint32_t ltl)
    {
        dpcall::result r = call("qk_vovad_get_dfw_port_stats key=" + std::to_string(ltl) + " out=152");
        std::vector<uint64_t> c(19, 0);
        if (r.status == 0 && r.buf1.size() >= 152)
            memcpy(c.data(), r.buf1.data(), 152);
        return c;
    }
    uint32_t stats_status(uint32_t ltl)
    {
        return call("qk_vovad_get_dfw_port_stats key=" + std::to_string(ltl) + " out=152").status;
    }
    // Frames of a port dropped at a stage (the scheduler's per-port count).
    uint32_t stage_drops(uint32_t ltl, uint32_t stage)
    {
        dpcall::result r = call("qk_get_sched_port_info key=" + std::to_string(ltl) + " out=332");
        uint32_t v = 0;
        if (r.status == 0 && r.buf1.size() >= 332)
            memcpy(&v, r.buf1.data() + 8 + 8 * stage, 4);
        return v;
    }
    // The flows of a port, as hswcmd lists them.
    std::string flows(uint32_t ltl) { return hswcmd("show dfwflows ltl " + std::to_string(ltl)); }
    static bool has_flow(const std::string &listing, const std::string &port, const std::string &state)
    {
        std::istringstream in(listing);
        for (std::string l; std::getline(in, l);)
            if (l.find(" " + port + " ") != std::string::npos && l.find(state) != std::string::npos)
                return true;
        return false;
    }
    void echo_server(const std::string &port = "5001")
    {
        ASSERT_GT(netns::spawn({"socat", "TCP-LISTEN:" + port + ",reuseaddr,fork", "EXEC:cat"}, vm[1]), 0);
        ASSERT_TRUE(until([&] { return net.in(vm[1], "ss -ltn | grep -q ':" + port + " '") == 0; }));
    }
    int py(const std::string &text, const std::string &args, int ns = 0)
    {
        static int n = 0;
        std::string path = hsw_host_path("/tmp") + "/dfw" + std::to_string(n++) + ".py";
        hsw_host_mkdirs("/tmp/x.py");
        std::ofstream(path) << text;
        return net.in(vm[ns], "/usr/bin/python3 " + path + " " + args);
    }
    // A client holding a connection open: its local port.
    std::string hold(const std::string &how, pid_t *pid, std::string *go)
    {
        static int n = 0;
        std::string base = hsw_host_path("/tmp") + "/hold" + std::to_string(n++);
        std::string script = base + ".py";
        hsw_host_mkdirs("/tmp/x.py");
        std::ofstream(script) << CLIENT;
        *go = base + ".go";
        *pid = netns::spawn({"/usr/bin/python3", script, IP2, "5001", base + ".ready", *go, how}, vm[0]);
        if (*pid <= 0 || !netns::wait_file(base + ".ready"))
            return "";
        return read_file(base + ".ready");
    }
};

// socat's exchange, iperf3 and curl pass; a connection held open shows
// ESTABLISHED on both ports; its close by FIN and ACK deletes the flow, and
// so does a reset (SO_LINGER 0); a connect to a closed port gets Linux's
// reset through and leaves no flow.
TEST_F(dfw_host, connections_open_pass_and_leave_the_table_when_they_close)
{
    ASSERT_NO_FATAL_FAILURE(echo_server());
    std::string out;
    ASSERT_EQ(netns::shell("echo hello | ip netns exec " + vm[0] + " socat -t2 - TCP:" + IP2 + ":5001", &out), 0);
    EXPECT_EQ(out, "hello\n");
    EXPECT_GE(stats(L1)[0], 1u);

    for (const char *how : {"fin", "rst"}) {
        pid_t pid = -1;
        std::string go;
        std::string port = hold(how, &pid, &go);
        ASSERT_FALSE(port.empty()) << how << hostproc::hostlog();
        std::string l1 = flows(L1);
        EXPECT_TRUE(has_flow(l1, port, "ESTABLISHED")) << how << "\n" << l1;
        EXPECT_TRUE(has_flow(flows(L2), "5001", "ESTABLISHED"));
        std::ofstream(go) << "go";
        EXPECT_TRUE(until([&] { return !has_flow(flows(L1), port, ""); })) << how << "\n" << flows(L1);
        EXPECT_TRUE(until([&] { return !has_flow(flows(L2), port, ""); })) << how << "\n" << flows(L1).substr(flows(L1).size() - 60);
    }
    // iperf3 and curl over the firewall.
    if (syshost::missing_tool({"iperf3", "curl"}).empty()) {
        ASSERT_GT(netns::spawn({"iperf3", "-s", "-1", "-B", IP2}, vm[1]), 0);
        ASSERT_TRUE(until([&] { return net.in(vm[1], "ss -ltn | grep -q ':5201 '") == 0; }));
        std::string ip3;
        EXPECT_EQ(netns::shell("ip netns exec " + vm[0] + " iperf3 -c " + IP2 + " -t 1 2>&1", &ip3), 0) << ip3;
        EXPECT_NE(ip3.find("receiver"), std::string::npos) << ip3;
        std::string www = hsw_host_path("/tmp/www");
        hsw_host_mkdirs("/tmp/www/x");
        std::ofstream(www + "/index.html") << "through the firewall\n";
        ASSERT_GT(netns::spawn({"/usr/bin/python3", "-m", "http.server", "8080", "--bind", IP2, "--directory", www},
                               vm[1]),
                  0);
        ASSERT_TRUE(until([&] { return net.in(vm[1], "ss -ltn | grep -q ':8080 '") == 0; }));
        std::string page;
        EXPECT_EQ(netns::shell("ip netns exec " + vm[0] + " curl -s --max-time 5 http://" + std::string(IP2) +
                                   ":8080/index.html",
                               &page),
                  0);
        EXPECT_EQ(page, "through the firewall\n");
    }
    std::string err;
    EXPECT_NE(netns::shell("ip netns exec " + vm[0] + " socat -T3 - TCP:" + IP2 + ":5999,connect-timeout=3 </dev/null 2>&1",
                           &err),
              0);
    EXPECT_NE(err.find("Connection refused"), std::string::npos) << err;
    EXPECT_FALSE(has_flow(flows(L1), "5999", ""));
    std::string sess = hswcmd("show dfw session stats " + std::to_string(L1));
    EXPECT_NE(sess.find("LTL    INIT    SYN"), std::string::npos) << sess;
}

// ACK or data without a handshake, an orphan SYN-ACK, a SYN-FIN and a SYN on
// an established connection are dropped and counted on the sending port's
// ingress; the held connection goes on.
TEST_F(dfw_host, segments_no_stack_opens_with_are_dropped_and_counted)
{
    if (hostproc::sh_out("/usr/bin/python3 -c 'import scapy.all; print(\"yes\")' 2>/dev/null").find("yes") ==
        std::string::npos)
        GTEST_SKIP() << "scapy is not installed";
    ASSERT_NO_FATAL_FAILURE(echo_server());
    pid_t pid = -1;
    std::string go;
    std::string port = hold("fin", &pid, &go);
    ASSERT_FALSE(port.empty());
    std::vector<uint64_t> before = stats(L1);
    uint32_t dropped = stage_drops(L1, 5);
    for (const char *kind : {"ack", "data", "synack", "synfin"})
        ASSERT_EQ(py(CRAFT, std::string(IP2) + " " + kind + " 0"), 0) << kind;
    ASSERT_EQ(py(CRAFT, std::string(IP2) + " syn " + port), 0);
    std::vector<uint64_t> after = stats(L1);
    EXPECT_EQ(after[7] - before[7], 2u);   // NO_CONN, ingress
    EXPECT_EQ(after[9] - before[9], 1u);   // SYN-ACK
    EXPECT_EQ(after[8] - before[8], 1u);   // SYN on the established flow
    EXPECT_EQ(after[13], 0u);              // nothing counted at egress
    EXPECT_EQ(stage_drops(L1, 5) - dropped, 5u);  // all five dropped by "Ingress DFW"
    EXPECT_FALSE(has_flow(flows(L1), "41004", ""));
    EXPECT_TRUE(has_flow(flows(L1), port, "ESTABLISHED"));
    std::string drops = hswcmd("show dfw port-drop stats " + std::to_string(L1));
    EXPECT_NE(drops.find(std::to_string(L1) + "   "), std::string::npos) << drops;
    std::ofstream(go) << "go";
    EXPECT_TRUE(until([&] { return !has_flow(flows(L1), port, ""); }));
}

// Active FTP through the firewall: vsftpd (connect_from_port_20, no
// passive mode) in the second VM, Python's ftplib in the first. The
// transfer works (its data connection opens from port 20 after the
// client's PORT); an unannounced SYN from port 20 is dropped and counted
// as FTP_DATA, and a PORT naming another host's address goes nowhere.
TEST_F(dfw_host, active_ftp_transfers_and_unannounced_data_connections_drop)
{
    if (std::string tool = syshost::missing_tool({"vsftpd"}); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    if (hostproc::sh_out("getent passwd ftp").empty())
        GTEST_SKIP() << "vsftpd's user ftp is missing";
    std::string dir = hsw_host_path("/tmp/ftp");
    hsw_host_mkdirs("/tmp/ftp/root/x");
    hsw_host_mkdirs("/tmp/ftp/empty/x");
    std::ofstream(dir + "/root/f.txt") << "file contents of the firewall test\n";
    std::ofstream(dir + "/vsftpd.conf") << "listen=YES\nlisten_address=" << IP2
                                       << "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\n"
                                          "no_anon_password=YES\nanon_root="
                                       << dir << "/root\nconnect_from_port_20=YES\nport_enable=YES\npasv_enable=NO\n"
                                          "ftp_username=ftp\nisolate=NO\nisolate_network=NO\nsecure_chroot_dir="
                                       << dir << "/empty\nseccomp_sandbox=NO\n";
    ASSERT_EQ(netns::shell("chmod 755 " + dir + " " + dir + "/root " + dir + "/empty"), 0);
    ASSERT_GT(netns::spawn({"vsftpd", dir + "/vsftpd.conf"}, vm[1]), 0);
    ASSERT_TRUE(until([&] { return net.in(vm[1], "ss -ltn | grep -q ':21 '") == 0; }));
    const char *ftp = R"(import ftplib, io, socket, sys
f = ftplib.FTP()
f.connect(sys.argv[1], 21, timeout=5)
f.login()
f.set_pasv(False)
if sys.argv[2] == "get":
    b = io.BytesIO()
    f.retrbinary("RETR f.txt", b.write)
    sys.exit(0 if b.getvalue() == b"file contents of the firewall test\n" else 2)
f.sock.settimeout(2)
try:
    f.sendcmd("PORT 10,117,0,9,4,1")
except (socket.timeout, TimeoutError):
    sys.exit(0)
sys.exit(3)
)";
    std::vector<uint64_t> before = stats(L1);
    EXPECT_EQ(py(ftp, std::string(IP2) + " get"), 0);
    std::vector<uint64_t> after = stats(L1);
    EXPECT_EQ(after[0] - before[0], 2u);  // the control flow and the announced data flow
    EXPECT_EQ(after[10], 0u);
    // A PORT naming another address is dropped: the command never arrives.
    EXPECT_EQ(py(ftp, std::string(IP2) + " port"), 0);
    if (hostproc::sh_out("/usr/bin/python3 -c 'import scapy.all; print(\"yes\")' 2>/dev/null").find("yes") !=
        std::string::npos) {
        const char *syn20 = R"(import sys
from scapy.all import IP, TCP, send
send(IP(dst=sys.argv[1]) / TCP(sport=20, dport=45678, flags="S", seq=7), verbose=0)
)";
        uint64_t ftp_drops = stats(L2)[10];
        ASSERT_EQ(py(syn20, IP1, 1), 0);
        EXPECT_EQ(stats(L2)[10] - ftp_drops, 1u);
    }
}

// Ageing on the host's virtual clock (one pass every 100 ms): a half-open
// flow (its SYN dropped by the second VM's nftables) idle 2,999 passes stays
// and goes at the 3,000th; an idle established connection is kept 23 rounds
// of 3,000 passes and deleted when the 24th ends, two hours on.
TEST_F(dfw_host, idle_flows_age_out_on_the_hosts_virtual_clock)
{
    if (!syshost::missing_tool({"nft"}).empty())
        GTEST_SKIP() << "nft is not installed";
    if (hostproc::sh_out("/usr/bin/python3 -c 'import scapy.all; print(\"yes\")' 2>/dev/null").find("yes") ==
        std::string::npos)
        GTEST_SKIP() << "scapy is not installed";
    ASSERT_EQ(net.in(vm[1], "nft 'add table inet agetest; add chain inet agetest inbound "
                            "{ type filter hook input priority 0; }; add rule inet agetest inbound tcp dport 5003 drop'"),
              0);
    ASSERT_NO_FATAL_FAILURE(echo_server());
    // The firewall's pass count (operation 1089's tick).
    auto tick = [&] {
        dpcall::result r = call("qk_vovad_get_dfw_globals u8@20=9 out=528");
        uint32_t t = 0;
        if (r.status == 0 && r.buf1.size() >= 520)
            memcpy(&t, r.buf1.data() + 516, 4);
        return t;
    };
    auto advance = [&](const std::string &secs, uint32_t to) {
        ASSERT_EQ(hostproc::ctl("-t 600 clock advance " + secs), "ok\n");
        ASSERT_TRUE(until([&] { return tick() == to; }, 60s)) << "tick " << tick() << ", expected " << to;
    };
    ASSERT_EQ(hostproc::ctl("clock virtual"), "ok\n");
    const uint32_t t0 = tick();
    ASSERT_EQ(py(CRAFT, std::string(IP2) + " syn 41050 5003"), 0);
    ASSERT_TRUE(until([&] { return has_flow(flows(L1), "41050", "SYN-SENT"); })) << flows(L1);
    pid_t pid = -1;
    std::string go;
    std::string port = hold("fin", &pid, &go);
    ASSERT_FALSE(port.empty()) << hostproc::hostlog();
    ASSERT_TRUE(has_flow(flows(L1), port, "ESTABLISHED")) << flows(L1);
    EXPECT_EQ(tick(), t0) << "no pass runs on a stopped clock";

    ASSERT_NO_FATAL_FAILURE(advance("299.9", t0 + 2999));
    EXPECT_TRUE(has_flow(flows(L1), "41050", "SYN-SENT")) << flows(L1);
    // Both ports hold the flow; a pass ends with the first port whose due
    // groups it emptied, so the second port's copy may go one pass later
    // (the unit tests hold the order of the walk).
    ASSERT_NO_FATAL_FAILURE(advance("0.1", t0 + 3000));
    EXPECT_TRUE(until([&] { return !has_flow(flows(L1), "41050", "") || !has_flow(flows(L2), "41050", ""); }))
        << flows(L1) << flows(L2);
    ASSERT_NO_FATAL_FAILURE(advance("0.1", t0 + 3001));
    EXPECT_TRUE(until([&] { return !has_flow(flows(L1), "41050", "") && !has_flow(flows(L2), "41050", ""); }))
        << flows(L1) << flows(L2);
    EXPECT_TRUE(has_flow(flows(L1), port, "ESTABLISHED")) << flows(L1);

    // Each round re-arms the connection; the last pass before its 24th
    // round ends still finds it.
    ASSERT_NO_FATAL_FAILURE(advance("299.8", t0 + 5999));
    for (uint32_t round = 2; round <= 23; round++) {
        ASSERT_NO_FATAL_FAILURE(advance("300", t0 + 5999 + (round - 1) * 3000));
        ASSERT_TRUE(has_flow(flows(L1), port, "ESTABLISHED")) << "round " << round << "\n" << flows(L1);
    }
    ASSERT_NO_FATAL_FAILURE(advance("0.2", t0 + 72001));
    EXPECT_TRUE(until([&] { return !has_flow(flows(L1), port, ""); })) << flows(L1);
    EXPECT_EQ(hostproc::ctl("clock real"), "ok\n");
    std::ofstream(go) << "go";
}

// A close whose numbers wrap: a scapy client in the first VM opens with
// ISN 2^32 - 2 (its FIN at 2^32 - 1 is acknowledged with 0) to a server that
// closes when the client does; FIN, FIN and the last ACK delete the flow on
// both ports. The first VM's kernel does not reset what scapy opened.
const char *WRAP = R"(import os, sys, threading, time
from scapy.all import IP, TCP, AsyncSniffer, Ether, sendp, srp1
dst, mac, iface, ready, go = sys.argv[1:6]
sp, dp, isn = 41080, 5004, 0xFFFFFFFE
ip = Ether(dst=mac) / IP(dst=dst)
def send(p):
    sendp(p, iface=iface, verbose=0)
sa = srp1(ip / TCP(sport=sp, dport=dp, flags="S", seq=isn), iface=iface, timeout=5, verbose=0)
if sa is None or (int(sa[TCP].flags) & 0x12) != 0x12:
    sys.exit(2)
seq, ack = 0xFFFFFFFF, (sa[TCP].seq + 1) & 0xFFFFFFFF
send(ip / TCP(sport=sp, dport=dp, flags="A", seq=seq, ack=ack))
open(ready, "w").write("ready")
while not os.path.exists(go):
    time.sleep(0.02)
up = threading.Event()
fin = AsyncSniffer(iface=iface, filter="tcp and src port %d and dst port %d" % (dp, sp), started_callback=up.set,
                   stop_filter=lambda p: bool(int(p[TCP].flags) & 0x01), timeout=20)
fin.start()
up.wait(20)
send(ip / TCP(sport=sp, dport=dp, flags="FA", seq=seq, ack=ack))
fin.join()
theirs = [p for p in fin.results if int(p[TCP].flags) & 0x01]
if not theirs or theirs[0][TCP].ack != 0:
    sys.exit(3)
send(ip / TCP(sport=sp, dport=dp, flags="A", seq=0, ack=(theirs[0][TCP].seq + 1) & 0xFFFFFFFF))
)";

// A server that takes one connection and closes once its client has.
const char *CLOSER = R"(import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], 5004))
s.listen(1)
c, _ = s.accept()
while c.recv(64):
    pass
c.close()
)";

// The wrapped close; an ACK from the side that sent a SYN still unanswered
// is dropped; learn-only learns a connection seen mid-stream; the global
// limit (operation 1089) refuses the 101st flow and a real connection with
// it; a port at 10,000 flows takes over a half-open one for a new connection.
TEST_F(dfw_host, wrapped_close_same_side_ack_learn_only_and_the_flow_limits)
{
    if (!syshost::missing_tool({"nft"}).empty())
        GTEST_SKIP() << "nft is not installed";
    if (hostproc::sh_out("/usr/bin/python3 -c 'import scapy.all; print(\"yes\")' 2>/dev/null").find("yes") ==
        std::string::npos)
        GTEST_SKIP() << "scapy is not installed";
    ASSERT_EQ(net.in(vm[0], "nft 'add table inet wrapclose; add chain inet wrapclose out "
                            "{ type filter hook output priority 0; }; "
                            "add rule inet wrapclose out tcp sport { 41080, 41081 } tcp flags & rst == rst drop'"),
              0);
    ASSERT_EQ(net.in(vm[1], "nft 'add table inet halfopen; add chain inet halfopen inbound "
                            "{ type filter hook input priority 0; }; add rule inet halfopen inbound tcp dport 5003 drop'"),
              0);
    hsw_host_mkdirs("/tmp/x.py");
    std::ofstream(hsw_host_path("/tmp") + "/closer.py") << CLOSER;
    ASSERT_GT(netns::spawn({"/usr/bin/python3", hsw_host_path("/tmp") + "/closer.py", IP2}, vm[1]), 0);
    ASSERT_TRUE(until([&] { return net.in(vm[1], "ss -ltn | grep -q ':5004 '") == 0; }));
    std::string base = hsw_host_path("/tmp") + "/wrap";
    std::ofstream(base + ".py") << WRAP;
    pid_t pid = netns::spawn({"/usr/bin/python3", base + ".py", IP2, MAC[1], tap[0], base + ".ready", base + ".go"}, vm[0]);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(netns::wait_file(base + ".ready")) << flows(L1) << flows(L2);
    EXPECT_TRUE(until([&] { return has_flow(flows(L1), "41080", "ESTABLISHED"); })) << flows(L1);
    EXPECT_TRUE(has_flow(flows(L2), "41080", "ESTABLISHED")) << flows(L2);
    std::ofstream(base + ".go") << "go";
    int status = -1;
    ASSERT_TRUE(until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30s));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(until([&] { return !has_flow(flows(L1), "41080", ""); })) << flows(L1);
    EXPECT_TRUE(until([&] { return !has_flow(flows(L2), "41080", ""); })) << flows(L2);

    // SYN, then an ACK from the same side: dropped, the flow stays half-open.
    ASSERT_EQ(py(CRAFT, std::string(IP2) + " syn 41081 5003"), 0);
    ASSERT_TRUE(until([&] { return has_flow(flows(L1), "41081", "SYN-SENT"); })) << flows(L1);
    uint32_t dropped = stage_drops(L1, 5);
    ASSERT_EQ(py(SAME_ACK, IP2), 0);
    EXPECT_TRUE(until([&] { return stage_drops(L1, 5) == dropped + 1; })) << stage_drops(L1, 5) - dropped;
    EXPECT_TRUE(has_flow(flows(L1), "41081", "SYN-SENT")) << flows(L1);

    // Learn-only: data of a connection the firewall never saw open passes
    // and is learnt.
    calls("qk_vovad_set_dfw_feature_enable u8@0=2\n");
    dropped = stage_drops(L1, 5);
    const uint64_t no_conn = stats(L1)[7];
    const char *mid = R"(from scapy.all import IP, TCP, send
import sys
send(IP(dst=sys.argv[1]) / TCP(sport=41082, dport=5003, flags="PA", seq=5000, ack=9000) / (b"m" * 10), verbose=0)
)";
    ASSERT_EQ(py(mid, IP2), 0);
    EXPECT_TRUE(until([&] { return has_flow(flows(L1), "41082", ""); })) << flows(L1);
    EXPECT_EQ(stage_drops(L1, 5), dropped);
    EXPECT_EQ(stats(L1)[7], no_conn);
    calls("qk_vovad_set_dfw_feature_enable u8@0=1\n");

    // The global limit at 100 (the firewall restarts empty): a series of
    // 101 keeps 100, and a real connection is refused and counted.
    auto total = [&] {
        dpcall::result r = call("qk_vovad_get_dfw_globals u8@20=9 out=528");
        uint32_t t = 0;
        if (r.status == 0 && r.buf1.size() >= 8)
            memcpy(&t, r.buf1.data() + 4, 4);
        return t;
    };
    auto port_flows = [&](uint32_t ltl) {
        dpcall::result r = call("qk_vovad_get_dfw_port_globals key=" + std::to_string(ltl) + " u8@20=0 out=528");
        uint32_t n = 0;
        if (r.status == 0 && r.buf1.size() >= 20)
            memcpy(&n, r.buf1.data() + 16, 4);
        return n;
    };
    calls("qk_vovad_get_dfw_globals u8@20=10 u32@8=100 out=528\n");
    ASSERT_TRUE(until([&] { return firewall_state() == 1; }));
    EXPECT_EQ(total(), 0u);
    calls("qk_vovad_get_dfw_entry key=51 u8@4=0 u32@64=0x0a0a0001 u32@68=0x0a0b0001 u16@72=101 u16@74=7777 "
          "u8@76=6 out=4832\n");
    EXPECT_EQ(total(), 100u);
    ASSERT_NO_FATAL_FAILURE(echo_server());
    const uint64_t denied = stats(L1)[3];
    std::string out;
    EXPECT_NE(netns::shell("echo x | ip netns exec " + vm[0] + " socat -t1 - TCP:" + IP2 + ":5001,connect-timeout=2",
                           &out),
              0);
    EXPECT_GE(stats(L1)[3] - denied, 1u);
    EXPECT_EQ(total(), 100u);

    // Back to the default limit; the first VM's port filled with 10,000
    // half-open flows: a new connection takes over one of them (a bucket
    // without one refuses it, so a few source ports are tried).
    calls("qk_vovad_get_dfw_globals u8@20=10 u32@8=250000 out=528\n");
    ASSERT_TRUE(until([&] { return firewall_state() == 1; }));
    calls("qk_vovad_get_dfw_entry key=50 u8@4=0 u32@64=0x0a0c0001 u32@68=0x0a0d0001 u16@72=10000 u16@74=7777 "
          "u8@76=6 out=4832\n");
    // The port holds exactly the series, counted and listed alike: the next
    // flow is refused.
    const uint32_t full = port_flows(L1);
    EXPECT_EQ(full, 10000u);
    const std::string listed = hswcmd("show dfwflows ltl 50");
    EXPECT_NE(listed.find("\n\tNumber of Flows: 10000\n"), std::string::npos)
        << listed.substr(listed.size() > 80 ? listed.size() - 80 : 0);
    ASSERT_NE(call("qk_vovad_get_dfw_entry key=50 u8@4=0 u32@64=0x0a0e0001 u32@68=0x0a0f0001 u16@72=1 u16@74=80 "
                   "u8@76=6 out=4832")
                  .status,
              0u);
    EXPECT_EQ(port_flows(L1), full);
    bool connected = false;
    for (int i = 0; i < 6 && !connected; i++) {
        out.clear();
        connected = netns::shell("echo full | ip netns exec " + vm[0] + " socat -t2 - TCP:" + IP2 +
                                     ":5001,connect-timeout=3",
                                 &out) == 0 &&
                    out == "full\n";
    }
    EXPECT_TRUE(connected);
    EXPECT_GE(stats(L1)[6], 1u);  // REPLACED
    // The closed connection's flow goes; the one it took over went before.
    EXPECT_TRUE(until([&] { return port_flows(L1) == full - 1; })) << port_flows(L1);
}

// The command library's firewall handlers against the running data path:
// a flow set, shown and deleted by its key; 250 flows listed from three
// replies; the globals, the interfaces and the counters; refusals reported
// as failures.
TEST_F(dfw_host, the_firewall_commands_show_and_change_the_tables)
{
    ASSERT_GE(qk_platform_open(), 0);
    auto run = [](int (*fn)(char *), const std::string &args, int *rc = nullptr) {
        std::string a = args;
        hsw_rcli_fromdpa = 1;
        hsw_rcli_buffer_ptr = hsw_rcli_buffer;
        hsw_rcli_buffer[0] = '\0';
        int r = fn(a.empty() ? nullptr : a.data());
        std::string out(hsw_rcli_buffer, hsw_rcli_buffer_ptr - hsw_rcli_buffer);
        hsw_rcli_fromdpa = 0;
        hsw_rcli_buffer_ptr = nullptr;
        hsw_rcli_more_output = 0;
        if (rc)
            *rc = r;
        return out;
    };
    int rc = -9;
    const std::string key = "50 sip 10.0.0.1 dip 10.0.0.2 sp 1000 dp 80";
    EXPECT_NE(run(qk_set_dfwflow_entry, key, &rc).find("DFW Entry added"), std::string::npos);
    EXPECT_EQ(rc, 0);
    std::string shown = run(qk_show_dfwflow_entry, key, &rc);
    EXPECT_NE(shown.find("SIP: 10.0.0.1 DIP: 10.0.0.2 SP: 1000 DP: 80, Proto: 6"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\tflags: 1\n"), std::string::npos) << shown;
    // hswcmd's row hands the handler the whole key after "ltl".
    EXPECT_EQ(hswcmd("show dfw entry ltl " + key), shown);
    EXPECT_NE(run(qk_show_dfwflow_entry, "50 sip 10.0.0.1 dip 10.0.0.2 sp 1000", &rc).find("Too few parameters"),
              std::string::npos);
    EXPECT_NE(run(qk_delete_dfwflow_entry, key, &rc).find("DFW Entry deleted"), std::string::npos);
    EXPECT_NE(run(qk_delete_dfwflow_entry, key, &rc).find("Failed to delete DFW Entry"), std::string::npos);
    EXPECT_EQ(rc, 1);

    // 250 test flows (a series by the remote port 7777), listed by hswcmd.
    calls("qk_vovad_get_dfw_entry key=50 u8@4=0 u32@64=0x0a0a0001 u32@68=0x0a0b0001 u16@72=250 u16@74=7777 "
          "u8@76=6 out=4832\n");
    std::string all = hswcmd("show dfwflows ltl 50");
    EXPECT_NE(all.find("\n\tNumber of Flows: 250\n"), std::string::npos) << all.substr(0, 400);
    EXPECT_NE(all.find("10.10.0.1          10.11.0.1"), std::string::npos);
    // The internal listing: the active list comes in three replies (100,
    // 100, 50), each under its own header.
    std::string internal = run(qk_show_dfwflow_internal_port, "50", &rc);
    EXPECT_EQ(rc, 0);
    const std::string active = internal.substr(0, internal.find("ESTABLISHED-FREE LIST:"));
    const std::string head = "\nV/D BUCK    SIP              DIP               SP     DP  PRO    TS       EC     SQ"
                             "     SQ-2     FG\n";
    size_t heads = 0;
    for (size_t at = active.find(head); at != std::string::npos; at = active.find(head, at + 1))
        heads++;
    EXPECT_EQ(heads, 3u) << internal.substr(0, 600);
    EXPECT_NE(active.find("\n\tNumber of Active Flows: 250\n"), std::string::npos) << active.substr(0, 400);
    EXPECT_EQ(active.rfind("ACTIVE LIST:\n", 0), 0u) << active.substr(0, 200);
    std::string g = run(qk_show_dfwflow_port_globals, "50", &rc);
    EXPECT_NE(g.find("\tDFW Port Flows    : 250\n"), std::string::npos) << g;
    EXPECT_NE(run(qk_show_dfwflow_globals, "").find("\tDFW Feature Enable: ENABLED\n"), std::string::npos);
    // A port's firewall state as the interfaces' show gives it.
    auto interface_state = [&](uint32_t ltl) {
        std::string shown = run(qk_show_dfwflow_interfaces, "");
        char row[16];
        snprintf(row, sizeof row, "\n%5u ", ltl);
        size_t at = shown.find(row);
        return at == std::string::npos ? -1 : atoi(shown.c_str() + at + strlen(row));
    };
    std::string ifs = run(qk_show_dfwflow_interfaces, "");
    EXPECT_NE(ifs.find("   50        1         250       8000\n"), std::string::npos) << ifs;
    EXPECT_NE(ifs.find("   51        1           0         32\n"), std::string::npos) << ifs;
    std::string conn = run(qk_show_dfwflow_connect_stats, "");
    EXPECT_NE(conn.find("Total"), std::string::npos) << conn;

    EXPECT_NE(run(qk_clear_dfwflow_intf_stats, "2000", &rc).find("Invalid ltl"), std::string::npos);
    EXPECT_EQ(rc, -1);
    // An LTL without a valid port: the data path refuses the clear, and the
    // command says so.
    uint32_t none = 0;
    while (none < 1048 && stats_status(none) == 0)
        none++;
    ASSERT_LT(none, 1048u);
    EXPECT_NE(run(qk_clear_dfwflow_intf_stats, std::to_string(none), &rc)
                  .find("Failed to clear DFW stats for LTL " + std::to_string(none)),
              std::string::npos);
    EXPECT_EQ(rc, 1);
    // The limit is on the sum: 21 threads of one kind or of both are too many.
    for (const char *threads : {"50 write 12 read 9", "50 write 21 read 0", "50 write 0 read 21"}) {
        EXPECT_EQ(run(qk_start_dfw_threads, threads, &rc).rfind("No of write (", 0), 0u) << threads;
        EXPECT_EQ(rc, 1);
    }
    EXPECT_NE(run(qk_dfwflow_enable_port, "1 ltl 51", &rc).find("Set DFW Feature to 1 on ltl: 51"), std::string::npos);
    // Any non-zero value switches the port's firewall on.
    EXPECT_EQ(run(qk_dfwflow_enable_port, "0 ltl 51", &rc), "Set DFW Feature to 0 on ltl: 51\n");
    EXPECT_EQ(interface_state(51), 0);
    EXPECT_EQ(run(qk_dfwflow_enable_port, "7 ltl 51", &rc), "Set DFW Feature to 1 on ltl: 51\n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(interface_state(51), 1);
    EXPECT_EQ(run(qk_show_dfwflow_bucketwise, "", &rc), "qk_show_dfwflow_bucketwise: Args=()\n"
                                                         "No valid parameters specified.\n"
                                                         "Usage: show dfwflows bucketwise ltl <ltl> \n");
    EXPECT_EQ(rc, 1);
    EXPECT_NE(run(qk_dfwflow_enable_feature, "2", &rc).find("Set DFW Feature to 2"), std::string::npos);
    EXPECT_NE(run(qk_show_dfwflow_globals, "").find("LEARN_ONLY"), std::string::npos);
    std::string th = hswcmd("show dfw threads ltl 50");
    EXPECT_NE(th.find("\tDFW Total Threads : 0"), std::string::npos) << th;

    // A bucket's flow count; a port without a firewall table refuses it.
    std::string b = run(qk_show_dfwflow_bucket, "3 ltl 50", &rc);
    EXPECT_EQ(b.rfind("qk_show_dfwflow_bucket: Args=(3 ltl 50)\nShow Num entries in Bucket: 3 on LTL: 50\nNo of Flows: ", 0),
              0u)
        << b;
    EXPECT_EQ(rc, 0);
    uint32_t no_port = 1;
    while (no_port < 1048 && stats_status(no_port) == 0)
        no_port++;
    ASSERT_LT(no_port, 1048u);
    EXPECT_NE(run(qk_show_dfwflow_bucket, "3 ltl " + std::to_string(no_port), &rc).find("Failed to get Bucket Entries\n"),
              std::string::npos);
    EXPECT_EQ(rc, 1);
    // The maximum flows, set and shown; then as it was.
    std::string before = run(qk_show_dfwflow_globals, "");
    size_t at = before.find("\tDFW Flows Allowed : ");
    ASSERT_NE(at, std::string::npos) << before;
    const std::string allowed = before.substr(at + 21, before.find('\n', at) - at - 21);
    EXPECT_EQ(run(qk_dfw_set_max_flows, "9000", &rc), "Set DFW max flows to: 9000\nDFW max flows set to: 9000\n");
    EXPECT_EQ(rc, 0);
    EXPECT_NE(run(qk_show_dfwflow_globals, "").find("\tDFW Flows Allowed : 9000\n"), std::string::npos);
    EXPECT_EQ(run(qk_dfw_set_max_flows, "9000 1", &rc),
              "Too many parameters to the command.\nUsage: hswdebug set dfw max-flows <max-flows> \n");
    EXPECT_EQ(rc, 1);
    run(qk_dfw_set_max_flows, allowed, &rc);
    EXPECT_NE(run(qk_show_dfwflow_globals, "").find("\tDFW Flows Allowed : " + allowed + "\n"), std::string::npos);
}

// The crafted sequences of the firewall's test against Linux's conntrack
// with nftables (ct state established accept, a plain SYN in state new
// accept, other TCP dropped; nf_conntrack_tcp_loose 0) between two
// namespaces: dropped there too, but for the SYN on an established
// connection, which conntrack lets through.
TEST(dfw_conntrack, the_crafted_sequences_are_dropped_by_nftables_too)
{
    if (!netns::have_root())
        GTEST_SKIP() << "needs root: network namespaces";
    if (std::string tool = syshost::missing_tool({"nft", "socat", "ss"}); !tool.empty())
        GTEST_SKIP() << tool << " is not installed";
    if (hostproc::sh_out("/usr/bin/python3 -c 'import scapy.all; print(\"yes\")' 2>/dev/null").find("yes") ==
        std::string::npos)
        GTEST_SKIP() << "scapy is not installed";
    netns::scope net;
    std::string a = net.add_namespace("ca"), b = net.add_namespace("cb");
    ASSERT_FALSE(a.empty() || b.empty());
    netns::veth_pair w = net.add_veth("cw", b, false);
    ASSERT_FALSE(w.here.empty());
    ASSERT_EQ(netns::run("ip link set " + w.here + " netns " + a), 0);
    ASSERT_EQ(net.in(a, "ip addr add " + std::string(IP1) + "/24 dev " + w.here), 0);
    ASSERT_EQ(net.in(a, "ip link set " + w.here + " up"), 0);
    ASSERT_EQ(net.in(b, "ip addr add " + std::string(IP2) + "/24 dev " + w.there), 0);
    std::string rules = hsw_host_path("/tmp") + "/ct.nft";
    hsw_host_mkdirs("/tmp/ct.nft");
    std::ofstream(rules) << "table inet dfwcmp {\n chain input {\n  type filter hook input priority 0; policy accept;\n"
                            "  ct state established,related accept\n"
                            "  tcp flags & (fin|syn|rst|ack) == syn ct state new accept\n"
                            "  ip protocol tcp counter drop\n }\n}\n";
    ASSERT_EQ(net.in(b, "nft -f " + rules), 0);
    ASSERT_EQ(net.in(b, "sysctl -qw net.netfilter.nf_conntrack_tcp_loose=0"), 0);
    ASSERT_GT(netns::spawn({"socat", "TCP-LISTEN:5001,reuseaddr,fork", "EXEC:cat"}, b), 0);
    ASSERT_TRUE(until([&] { return net.in(b, "ss -ltn | grep -q ':5001 '") == 0; }));
    auto dropped = [&] {
        std::string out;
        netns::shell("ip netns exec " + b + " nft list chain inet dfwcmp input", &out);
        size_t at = out.find("counter packets ");
        return at == std::string::npos ? -1L : std::stol(out.substr(at + 16));
    };
    std::string base = hsw_host_path("/tmp") + "/cthold";
    std::ofstream(base + ".py") << CLIENT;
    pid_t pid = netns::spawn({"/usr/bin/python3", base + ".py", IP2, "5001", base + ".ready", base + ".go", "fin"}, a);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(netns::wait_file(base + ".ready"));
    std::string port = read_file(base + ".ready");
    std::string craft = hsw_host_path("/tmp") + "/ctcraft.py";
    std::ofstream(craft) << CRAFT;
    // The one difference: conntrack lets a SYN on an established connection
    // through (it ignores it and the peer answers with a challenge ACK);
    // the firewall drops it and counts it as SYN.
    const std::pair<const char *, long> expected[] = {{"ack", 1}, {"data", 1}, {"synack", 1}, {"synfin", 1}, {"syn", 0}};
    for (const auto &[kind, drops] : expected) {
        long before = dropped();
        ASSERT_EQ(net.in(a, "/usr/bin/python3 " + craft + " " + IP2 + " " + kind + " " + port), 0) << kind;
        EXPECT_EQ(dropped() - before, drops) << kind;
    }
    // A SYN left unanswered (the reset of the port without a listener is
    // dropped before conntrack sees it), then an ACK from its own side:
    // conntrack finds it invalid and the rules drop it, as the firewall does.
    ASSERT_EQ(net.in(b, "nft 'add table inet rawrst; add chain inet rawrst out "
                        "{ type filter hook output priority -300; }; "
                        "add rule inet rawrst out tcp sport 5003 tcp flags & rst == rst drop'"),
              0);
    std::string same = hsw_host_path("/tmp") + "/ctsame.py";
    std::ofstream(same) << SAME_ACK;
    long before = dropped();
    ASSERT_EQ(net.in(a, "/usr/bin/python3 " + craft + " " + IP2 + " syn 41081 5003"), 0);
    EXPECT_EQ(dropped(), before) << "the SYN opens a new connection";
    ASSERT_EQ(net.in(a, "/usr/bin/python3 " + same + " " + IP2), 0);
    EXPECT_EQ(dropped() - before, 1) << "same-side ACK";
    std::ofstream(base + ".go") << "go";
    for (const std::string &ns : {a, b})
        netns::run("ip netns pids " + ns + " | xargs -r kill -9");
}

// A stream between the VMs survives a restart of hswhost on its root: the
// host keeps the ports' firewall properties, the switch text (policy
// controller) switches the firewall on again before the ports connect, and
// the restored established flows let the stream's data on without a new
// handshake or a reset. The VMs' interfaces (veth pairs) outlive the host.
class dfw_restart : public dfw_host {
protected:
    void SetUp() override
    {
        persistent = true;
        dfw_host::SetUp();
    }
};

TEST_F(dfw_restart, an_established_stream_goes_on_across_a_host_restart)
{
    ASSERT_NO_FATAL_FAILURE(echo_server());
    const char *stream = R"(import socket, sys, time
s = socket.create_connection((sys.argv[1], 5001), timeout=60)
n = 0
while True:
    try:
        s.sendall(b"%d\n" % n)
        s.recv(64)
    except Exception as e:
        open(sys.argv[2] + ".err", "w").write(repr(e))
        sys.exit(1)
    n += 1
    open(sys.argv[2] + ".tmp", "w").write(str(n))
    import os
    os.rename(sys.argv[2] + ".tmp", sys.argv[2])
    time.sleep(0.02)
)";
    std::string base = hsw_host_path("/tmp") + "/stream";
    std::ofstream(base + ".py") << stream;
    pid_t pid = netns::spawn({"/usr/bin/python3", base + ".py", IP2, base + ".count"}, vm[0]);
    ASSERT_GT(pid, 0);
    auto count = [&] {
        std::string c = read_file(base + ".count");
        return c.empty() ? 0L : std::stol(c);
    };
    ASSERT_TRUE(until([&] { return count() > 20; })) << read_file(base + ".err") << flows(L1) << flows(L2)
                                                     << hswcmd("show dfw port-drop stats") << hswcmd("show dfw globals");
    // The host asks the ports for their properties, as it does when a port
    // notifies a change; the images go to the host's durable store.
    for (const char *p : {"vm1", "vm2"}) {
        std::string out = hostproc::ctl(std::string("prop poll port ") + p);
        EXPECT_EQ(out.find("error"), std::string::npos) << out;
    }
    dpcall::close_device(dev);
    dev = -1;
    ASSERT_EQ(host.stop(), 0) << hostproc::hostlog();
    long before = count();
    // The switch first: its kept text switches the firewall on before the
    // VMs' ports connect and hand their kept flows back.
    ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=1024"}));
    ASSERT_TRUE(until([&] { return firewall_state() == 1; }));
    for (size_t i = 2; i + 1 < host_args.size(); i += 2) {
        std::string out = hostproc::ctl("vnic add " + host_args[i + 1]);
        ASSERT_EQ(out.find("error"), std::string::npos) << out;
    }
    ASSERT_NO_FATAL_FAILURE(ports());
    EXPECT_TRUE(has_flow(flows(L1), "5001", "ESTABLISHED")) << flows(L1) << hostproc::hostlog();
    EXPECT_TRUE(until([&] { return count() > before + 20; }, 30s)) << read_file(base + ".err") << flows(L1);
    EXPECT_EQ(read_file(base + ".err"), "");
    EXPECT_EQ(stats(L1)[7], 0u);  // no segment of the stream was refused as NO_CONN
}

// Two calls of operation 1092 at once, as two agent threads make them (the
// device serves a client's threads on call channels side by side): on twice
// and off twice, round after round. Each pair leaves the firewall in the
// state asked, built or freed whole, so that the next pair can switch it
// again.
class dfw_switch : public syshost::host_test {
protected:
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: the host";
        ASSERT_NO_FATAL_FAILURE(start_host({"--switch", "dvs1 size=1024"}));
    }
    // The firewall's feature state (operation 1089), -1 when unread.
    int firewall_state()
    {
        dpcall::result r = call("qk_vovad_get_dfw_globals u8@20=9 out=528");
        return r.status == 0 && !r.buf1.empty() ? r.buf1[0] : -1;
    }
    // Operation 1092 from two threads at once: both answer 0.
    void both(int state)
    {
        const std::string line = "qk_vovad_set_dfw_feature_enable u8@0=" + std::to_string(state);
        std::atomic<int> ready{0};
        uint32_t status[2] = {1, 1};
        auto run = [&](int i) {
            ready++;
            while (ready.load() < 2)
                std::this_thread::yield();
            status[i] = call(line).status;
        };
        std::thread a(run, 0), b(run, 1);
        a.join();
        b.join();
        EXPECT_EQ(status[0], 0u);
        EXPECT_EQ(status[1], 0u);
    }
};

TEST_F(dfw_switch, two_calls_switching_the_firewall_at_once_leave_it_whole)
{
    for (int round = 0; round < 40 && !HasFailure(); round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        both(0);
        EXPECT_EQ(firewall_state(), 0);
        both(1);
        EXPECT_EQ(firewall_state(), 1) << hostproc::hostlog();
    }
}

// A port whose client is a host kernel NIC gets no table, though its LTL is
// in the virtual ports' range: neither when the firewall comes on nor when
// operation 1091 asks for one.
class dfw_kernel_nic : public dfw_host {
protected:
    dfw_kernel_nic() { kernel_nic = true; }
};

TEST_F(dfw_kernel_nic, a_host_kernel_nic_gets_no_table)
{
    constexpr uint32_t NIC = 52;
    calls(syshost::access_script(NIC, VLAN));
    auto ready = [&](uint32_t ltl) {
        dpcall::result r = call("qk_vovad_get_dfw_port_globals key=" + std::to_string(ltl) + " u8@20=0 out=528");
        EXPECT_EQ(r.status, 0u) << ltl;
        return r.buf1.size() > 12 ? (int)r.buf1[12] : -1;
    };
    calls("qk_vovad_set_dfw_feature_enable u8@0=0\n");
    calls("qk_vovad_set_dfw_feature_enable u8@0=1\n");
    EXPECT_EQ(ready(L1), 1);
    EXPECT_EQ(ready(NIC), 0) << hostproc::hostlog();
    calls("qk_vovad_set_dfw_port_enable key=52 u8@0=1\n");
    EXPECT_EQ(ready(NIC), 0);
    calls("qk_vovad_set_dfw_port_enable key=51 u8@0=0\n");
    calls("qk_vovad_set_dfw_port_enable key=51 u8@0=1\n");
    EXPECT_EQ(ready(L2), 1);
}

}  // namespace
