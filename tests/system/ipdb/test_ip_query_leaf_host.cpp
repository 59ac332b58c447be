// The leaf-mode IP query after a MAC move on a running hswhost with the four
// real modules and hswdpa in policy-controller mode, set up by the test
// policy controller (tests/support/policyctl): the two uplinks form the
// uplink profile's channel in MAC pinning (switch text and the controller's
// switch-wide update), the control vmknic is the VTEP pinned to the first,
// the VMs' group "web" is VXLAN with a multicast group in its EPP. Each
// uplink's veth peer is a leaf of its own (a namespace) whose gateway
// (arp_gateway.py) answers ARP with one MAC: for the controller's address on
// the infrastructure VLAN (the proxy-ARP gateway) and, inside VXLAN, for the
// VMs' gateway. When the second uplink goes down the VMs' MACs move to the
// first, and the data path asks every VM for its own address four times as
// the gateway; tshark reads the queries and the Linux VMs' answers on their
// taps, and the answers on the remaining uplink's wire inside VXLAN. Needs
// root, openssl, libfaketime, tcpdump and tshark; every namespace and
// interface carries the pid.
#include "opflex_agent_env.h"

using namespace std::chrono_literals;
using namespace opflex_env;

namespace {

const char *const VM_MAC[2] = {"02:00:00:71:00:01", "02:00:00:71:00:02"};
const char *const VM_IP[2] = {"10.71.0.1", "10.71.0.2"};
const char *const GW_MAC = "00:22:bd:f8:19:ff";
const char *const GW_IP = "10.71.0.254";
constexpr unsigned EPG_VNID = 7100, INFRA_VLAN = 4093;
constexpr uint32_t UPLINK_LTL[2] = {18, 19};

class ip_query_leaf_host : public opflex_agent_host {
protected:
    std::string vm[2], tap[2], leaf[2];
    netns::veth_pair wire[2];

    std::vector<std::string> host_args() override
    {
        std::vector<std::string> args = {"--switch", "dvs1 size=1024"};
        for (int i = 0; i < 2; i++) {
            const std::string n = std::to_string(i + 1);
            vm[i] = net.add_namespace("lv" + n);
            leaf[i] = net.add_namespace("lf" + n);
            EXPECT_FALSE(vm[i].empty() || leaf[i].empty());
            wire[i] = net.add_veth("lw" + n, leaf[i]);
            EXPECT_FALSE(wire[i].here.empty());
            tap[i] = net.name("lt" + n);
        }
        for (int i = 0; i < 2; i++)
            args.insert(args.end(), {"--vnic", "vm" + std::to_string(i + 1) + ".eth0 backend=tap:" + tap[i] + "@" +
                                                   vm[i] + " mac=" + VM_MAC[i] + " pg=web dvport=" +
                                                   std::to_string(17 + i)});
        return args;
    }
    void SetUp() override
    {
        opflex_agent_host::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (std::string tool = syshost::missing_tool({"tshark", "tcpdump", "ping"}); !tool.empty())
            GTEST_SKIP() << "needs " << tool;
        for (int i = 0; i < 2; i++) {
            ASSERT_NO_FATAL_FAILURE(tap_up(vm[i], tap[i], VM_MAC[i]));
            ASSERT_EQ(net.in(vm[i], "ip addr add " + std::string(VM_IP[i]) + "/24 dev " + tap[i]), 0);
            ASSERT_NO_FATAL_FAILURE(leaf_gateway(i));
        }
        ASSERT_NO_FATAL_FAILURE(start_agent({"--hb-period", "3", "--hb-max", "9"},
                                            "profile opflex-up trunk\n"
                                            "profile opflex-up encap vlan " + std::to_string(INFRA_VLAN) + "\n"
                                            "profile opflex-up port-channel mac-pinning\n"
                                            "ftep ipaddr 10.0.71.2\n"));
        ASSERT_NE(ctl_cmd("{\"cmd\":\"ep-mode\",\"mode\":\"hold\"}").find("true"), std::string::npos);
        ASSERT_NO_FATAL_FAILURE(go_active());
    }
    uint32_t get(const std::string &op, uint32_t key)
    {
        dpcall::result r = call(op + " key=" + std::to_string(key) + " out=4");
        uint32_t v = 0xffffffff;
        if (r.status == 0 && r.buf1.size() >= 4)
            memcpy(&v, r.buf1.data(), 4);
        return v;
    }
    // The leaf behind uplink i: its gateway answers ARP with one MAC for
    // the controller's address (the proxy-ARP gateway, asked in the
    // infrastructure VLAN) and for the VMs' gateway (asked inside VXLAN).
    void leaf_gateway(int i)
    {
        const std::string ready = dir + "/gw" + std::to_string(i) + ".ready";
        ASSERT_EQ(netns::run("ip netns exec " + leaf[i] + " timeout 300 python3 " ARP_GATEWAY_PY " " + wire[i].there +
                             " " + GW_MAC + " " + ready + " " + ip1 + " " + GW_IP + " >" + dir + "/gw" +
                             std::to_string(i) + ".log 2>&1 & echo $! >" + dir + "/gw" + std::to_string(i) + ".pid"),
                  0);
        ASSERT_TRUE(until([&] { return access(ready.c_str(), F_OK) == 0; }, 20)) << slurp(dir + "/gw0.log");
        // What crosses the wire, for a failure's message.
        netns::run("ip netns exec " + leaf[i] + " timeout 300 tcpdump -i " + wire[i].there + " -nn -U -w " + dir +
                   "/wire" + std::to_string(i) + ".pcap >/dev/null 2>&1 & echo $! >" + dir + "/wire" +
                   std::to_string(i) + ".pid");
    }
    void TearDown() override
    {
        for (const char *what : {"gw", "wire"})
            for (int i = 0; i < 2; i++) {
                std::string pid = dir.empty() ? "" : slurp(dir + "/" + what + std::to_string(i) + ".pid");
                if (!pid.empty() && std::stoi(pid) > 0)
                    kill(std::stoi(pid), SIGTERM);
            }
        opflex_agent_host::TearDown();
    }
    // The VM's neighbour entry of its gateway holds the gateway's MAC.
    bool resolved_gateway(int i)
    {
        net.in(vm[i], std::string("ping -c 1 -W 1 ") + GW_IP);
        return netns::output("ip netns exec " + vm[i] + " ip neigh show " + GW_IP).find(GW_MAC) != std::string::npos;
    }
    // The held endpoint transitions of the MAC answered.
    void release(const char *mac)
    {
        ASSERT_TRUE(until([&] {
            return ctl_cmd(std::string("{\"cmd\":\"release\",\"mac\":\"") + mac + "\"}").find("\"released\": 0") ==
                   std::string::npos;
        })) << slurp(record) << dpa_logs();
    }
    // The attach dump's line of the port once it holds the state.
    std::string port_line(const std::string &name, const std::string &st)
    {
        std::string line;
        until([&] {
            line.clear();
            for (const std::string &l : lines_of(fifo("dump attach", "Attach Statistics")))
                if (l.find(" " + name + " ") != std::string::npos)
                    line = l;
            return line.find(st) != std::string::npos;
        }, 60);
        return line;
    }
    // The data path's proxy-ARP record (operation 1023): resolved, gateway MAC.
    std::pair<uint32_t, std::string> parp()
    {
        dpcall::result r = call("qk_get_parp_info out=72");
        if (r.status != 0 || r.buf1.size() < 72)
            return {0, ""};
        uint32_t resolved = 0;
        memcpy(&resolved, r.buf1.data() + 8, 4);
        char m[18];
        const uint8_t *g = r.buf1.data() + 48;
        snprintf(m, sizeof m, "%02x:%02x:%02x:%02x:%02x:%02x", g[0], g[1], g[2], g[3], g[4], g[5]);
        return {resolved, m};
    }
    // The MAC-pinning record (operation 1084): active VTEPs, active uplinks,
    // port-channel mode.
    std::string macpin()
    {
        dpcall::result r = call("qk_get_qwpa_macpin_global out=8");
        if (r.status != 0 || r.buf1.size() < 8)
            return "?";
        return "vteps " + std::to_string(r.buf1[0]) + " uplinks " + std::to_string(r.buf1[1]) + " mode " +
               std::to_string(r.buf1[3]);
    }
    // The state of uplink pinning slot k (operation 1085): 1 down, 2
    // pending, 3 active.
    uint16_t slot_state(int k)
    {
        dpcall::result r = call("qk_get_qwpa_vmk_pnic_info out=512");
        uint16_t st = 0;
        if (r.status == 0 && r.buf1.size() >= 512)
            memcpy(&st, r.buf1.data() + 16 * k + 14, 2);
        return st;
    }
    std::string state()
    {
        std::string pc;
        for (uint32_t l : UPLINK_LTL)
            pc += "ltl " + std::to_string(l) + " pc " + std::to_string(get("qk_get_port_pc_ltl", l)) + " sg " +
                  std::to_string(get("qk_get_port_sub_grp_id", l)) + "\n";
        dpcall::result sl = call("qk_get_qwpa_vmk_pnic_info out=512");
        for (int k = 0; k < 2 && sl.buf1.size() >= 32; k++) {
            uint32_t up = 0, vmk = 0;
            uint16_t st = 0;
            memcpy(&up, sl.buf1.data() + 16 * k, 4);
            memcpy(&vmk, sl.buf1.data() + 16 * k + 4, 4);
            memcpy(&st, sl.buf1.data() + 16 * k + 14, 2);
            pc += "slot " + std::to_string(k) + " uplink " + std::to_string(up) + " vmk " + std::to_string(vmk) +
                  " state " + std::to_string(st) + "\n";
        }
        for (int k = 0; k < 2; k++)
            pc += "gw" + std::to_string(k) + ": " + slurp(dir + "/gw" + std::to_string(k) + ".log") + "\n" +
                  netns::output("tcpdump -nn -e -r " + dir + "/wire" + std::to_string(k) + ".pcap 2>&1 | tail -40");
        return macpin() + "\n" + pc + fifo("dump profile_cfg", "Profile") + fifo("dump attach", "Attach Statistics") + hostproc::hostlog() + dpa_logs();
    }
    // The VM's ARP frames seen on its tap while the capture ran:
    // "len,dst,src,opcode,sender MAC,sender IP,target IP" lines.
    struct capture {
        std::string pcap, err;
    };
    capture start_capture(int i)
    {
        capture c{dir + "/vm" + std::to_string(i) + ".pcap", dir + "/vm" + std::to_string(i) + ".err"};
        netns::run("rm -f " + c.pcap + " " + c.err);
        EXPECT_EQ(netns::run("ip netns exec " + vm[i] + " timeout 60 tcpdump -i " + tap[i] + " -nn -U -w " + c.pcap +
                             " arp 2>" + c.err + " >/dev/null &"),
                  0);
        EXPECT_TRUE(until([&] { return slurp(c.err).find("listening on") != std::string::npos; }, 30)) << slurp(c.err);
        return c;
    }
    static std::string frames(const capture &c)
    {
        return netns::output("tshark -n -r " + c.pcap + " -T fields -E separator=, -e frame.len -e eth.dst -e eth.src "
                             "-e arp.opcode -e arp.src.hw_mac -e arp.src.proto_ipv4 -e arp.dst.proto_ipv4 2>/dev/null");
    }
    static size_t count(const std::string &text, const std::string &line)
    {
        size_t n = 0;
        for (const std::string &l : lines_of(text))
            n += l == line;
        return n;
    }
};

TEST_F(ip_query_leaf_host, an_uplink_going_down_moves_the_vms_macs_and_each_vm_is_asked_four_times_as_the_gateway)
{
    // The uplinks plugged in join the uplink profile's channel (MAC pinning
    // in the switch text), each with its own sub-group; the controller's
    // switch-wide update sets that mode in the data path, which pins the
    // control vmknic's VTEP to the first.
    for (int i = 0; i < 2; i++) {
        std::string up = hostproc::ctl("uplink add vmnic" + std::to_string(i) + " backend=afpacket:" + wire[i].here +
                                       " mac=00:1b:21:aa:bb:7" + std::to_string(i + 1) + " pg=opflex-up");
        ASSERT_EQ(up.find("error"), std::string::npos) << up;
        ASSERT_NE(port_line("vmnic" + std::to_string(i), "ATTACHED").find("ATTACHED"), std::string::npos) << state();
    }
    ASSERT_NE(ctl_cmd("{\"cmd\":\"dvs\",\"listener\":\"" + c1 +
                      "\",\"objects\":[{\"class\":153,\"value\":\"mac-pin\"}]}")
                  .find("true"),
              std::string::npos);
    ASSERT_TRUE(until([&] { return macpin() == "vteps 1 uplinks 2 mode 4"; }, 60)) << state();
    // The VMs' group: VXLAN encapsulation and a multicast group.
    for (const char *mac : VM_MAC)
        ASSERT_NO_FATAL_FAILURE(release(mac));
    ASSERT_NE(port_line("vm2", "WAIT_FOR_EPP").find("WAIT_FOR_EPP"), std::string::npos) << state();
    ASSERT_NO_FATAL_FAILURE(push_epp("\"alias\":\"web\",\"encap\":[2," + std::to_string(EPG_VNID) +
                                     "],\"seg\":9000,\"group\":\"239.1.71.1\""));
    for (const char *name : {"vm1", "vm2"})
        ASSERT_NE(port_line(name, "ATTACHED").find("ATTACHED"), std::string::npos) << state();
    // The control vmknic asked for the infrastructure gateway; the leaf answered.
    std::pair<uint32_t, std::string> p;
    ASSERT_TRUE(until([&] { return (p = parp()).first == 1; }, 60)) << p.second << state();
    ASSERT_EQ(p.second, GW_MAC);
    // Each VM resolves its gateway: the gateway's reply teaches the port its
    // address and the gateway's.
    for (int i = 0; i < 2; i++)
        EXPECT_TRUE(until([&] { return resolved_gateway(i); }, 40)) << i << state();

    capture cap[2] = {start_capture(0), start_capture(1)};
    ASSERT_EQ(netns::run("ip link set " + wire[1].here + " down"), 0);
    ASSERT_TRUE(until([&] { return slot_state(1) == 1; }, 60)) << state();
    for (int i = 0; i < 2; i++) {
        const std::string query = std::string("60,ff:ff:ff:ff:ff:ff,") + GW_MAC + ",1," + GW_MAC + "," + GW_IP + "," +
                                  VM_IP[i];
        const std::string reply = std::string("42,") + GW_MAC + "," + VM_MAC[i] + ",2," + VM_MAC[i] + "," + VM_IP[i] +
                                  "," + GW_IP;
        std::string seen;
        EXPECT_TRUE(until([&] {
            seen = frames(cap[i]);
            return count(seen, query) >= 4 && count(seen, reply) >= 4;
        }, 30)) << i << "\n" << seen << state();
    }
    // The answers reach the fabric through the remaining uplink, inside
    // VXLAN of the group's segment (tshark on the first leaf's wire).
    for (int i = 0; i < 2; i++) {
        const std::string answer = std::to_string(EPG_VNID) + "," + VM_MAC[i] + "," + GW_MAC + "," + VM_IP[i] + "," +
                                   GW_IP;
        std::string seen;
        EXPECT_TRUE(until([&] {
            seen = netns::output("tshark -n -r " + dir + "/wire0.pcap -d udp.port==8472,vxlan -Y 'vxlan && "
                                 "arp.opcode == 2' -T fields -E separator=, -e vxlan.vni -e arp.src.hw_mac "
                                 "-e arp.dst.hw_mac -e arp.src.proto_ipv4 -e arp.dst.proto_ipv4 2>/dev/null");
            return count(seen, answer) >= 4;
        }, 30)) << i << "\n" << seen;
    }
    // The fourth pass was the last: no fifth query follows it.
    std::this_thread::sleep_for(3s);
    for (int i = 0; i < 2; i++) {
        const std::string query = std::string("60,ff:ff:ff:ff:ff:ff,") + GW_MAC + ",1," + GW_MAC + "," + GW_IP + "," +
                                  VM_IP[i];
        EXPECT_EQ(count(frames(cap[i]), query), 4u) << i << "\n" << frames(cap[i]);
    }
}

}  // namespace
