// Secured MACs of a VM port reach the supervisor: hswhost with the four real
// modules and hswdpa, a VM attached through the port agent and acknowledged
// by the test supervisor, port security on its port set through the call
// client (as the port-security agent sets it). The VM's first frames from new
// addresses leave them pending; approved as secure entries, the agent's
// request for the secured MACs brings the data path's batch and, per MAC,
// the supervisor's secure-MAC new-learn notification. Needs root; every
// namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hostproc.h"
#include "if_index.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

using bytes = std::vector<uint8_t>;
const char *const VM_MAC = "02:00:00:65:01:01";
constexpr uint32_t VM_LTL = 50, VLAN = 100, SLOT = 5;
constexpr uint32_t OPC_SECURE_NEW_LEARN = 21597;
constexpr uint8_t FTE_SECURE = 0x08, FTE_SECURE_PENDING = 0x20;

std::string read_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

uint32_t lveth(uint16_t port)
{
    uint32_t i = 0;
    if_index_lveth_init(&i, SLOT, port, 0);
    return i;
}

bytes unhex(const std::string &s)
{
    bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back((uint8_t)std::stoul(s.substr(i, 2), nullptr, 16));
    return b;
}

// A TLV16 message's records in order: (type, value).
std::vector<std::pair<uint32_t, bytes>> untlv16(const bytes &b)
{
    std::vector<std::pair<uint32_t, bytes>> out;
    if (b.size() < 4)
        return out;
    uint32_t n = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
    size_t at = 4;
    for (uint32_t i = 0; i < n && at + 4 <= b.size(); i++) {
        uint32_t t = (uint32_t)b[at] << 8 | b[at + 1], l = (uint32_t)b[at + 2] << 8 | b[at + 3];
        at += 4;
        if (at + l > b.size())
            break;
        out.emplace_back(t, bytes(b.begin() + (long)at, b.begin() + (long)(at + l)));
        at += l;
    }
    return out;
}

uint32_t num(const bytes &b)
{
    uint32_t v = 0;
    for (uint8_t c : b)
        v = v << 8 | c;
    return v;
}

}  // namespace

class l2agent_secure_host : public syshost::sup_host_test {
protected:
    std::string vm, tap, ev_path;
    std::thread sup;
    uint32_t bd = 0;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: network namespaces, taps and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        if (hostproc::sh_out("/usr/bin/python3 -c 'import scapy.all; print(\"yes\")' 2>/dev/null").find("yes") ==
            std::string::npos)
            GTEST_SKIP() << "scapy is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("ls", "lz"));
        vm = net.add_namespace("lsv");
        ASSERT_FALSE(vm.empty());
        tap = net.name("lst");
        std::vector<std::string> more = syshost::vnic("vm1", tap, vm, VM_MAC);
        more[1] += " pg=web dvport=17";
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:67", "l2secure.pcap", more));
        ASSERT_NO_FATAL_FAILURE(configure());
        calls(syshost::bridge_domain_script(VLAN));
        calls(syshost::access_script(VM_LTL, VLAN));
        net.in(vm, "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
        ASSERT_NO_FATAL_FAILURE(tap_up(vm, tap, VM_MAC));
        ev_path = pcap + ".events";
    }
    void TearDown() override
    {
        if (sup.joinable())
            sup.join();
        if (dpa >= 0) {
            EXPECT_EQ(stop_hswdpa(), 0);
        }
        sup_host_test::TearDown();
    }
    void start_sup(const std::string &scenario, const std::string &defines)
    {
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        std::string cmd = "ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " + wire.there +
                          " --mac " + syshost::SUP_MAC + " --pcap " + pcap + " -D READY=" + pcap +
                          ".ready -D HOST=0x0602 -D HOST_MAC=" + syshost::HOST_MAC + " -D MODULE=5 -D TIMEOUT=40 " +
                          defines + " " + dir + "/scenarios/" + scenario + " > " + ev_path + " 2>&1";
        sup = std::thread([cmd] { hostproc::sh_out(cmd); });
        ASSERT_TRUE(sup_ready()) << read_file(ev_path);
    }
    std::string until_step(const std::string &name, std::chrono::seconds within = 60s)
    {
        auto end = std::chrono::steady_clock::now() + within;
        std::string ev;
        while (std::chrono::steady_clock::now() < end) {
            ev = read_file(ev_path);
            if (ev.find("EVENT what=step name=" + name + "\n") != std::string::npos ||
                ev.find("EVENT what=error") != std::string::npos)
                break;
            std::this_thread::sleep_for(200ms);
        }
        return ev;
    }
    std::string dpa_logs()
    {
        return read_file(hsw_host_path("/scratch/log/hswdpa.log")) + read_file(hsw_host_path("/tmp/hswdpa.out"));
    }
    uint32_t word(const std::string &line)
    {
        dpcall::result r = call(line);
        uint32_t v = 0;
        if (r.rc == 0 && r.status == 0 && r.buf1.size() >= 4)
            memcpy(&v, r.buf1.data(), 4);
        return v;
    }
    // The flags byte of a MAC's entry in the VLAN's domain; -1 when none.
    int entry_flags(const std::string &mac)
    {
        dpcall::result r = call("qk_lookup_bd_ft_entry key=" + std::to_string(bd) + " mac@0=" + mac + " out2=44");
        return r.status == 0 && r.buf2.size() >= 44 ? r.buf2[22] : -1;
    }
    void frames_from(const std::vector<std::string> &srcs)
    {
        std::string list;
        for (const std::string &s : srcs)
            list += (list.empty() ? "'" : ",'") + s + "'";
        std::string py = "from scapy.all import Ether, sendp\n"
                         "sendp([Ether(src=s, dst='ff:ff:ff:ff:ff:ff', type=0x88b5) / (b'\\x00' * 46) for s in [" +
                         list + "]], iface='" + tap + "', verbose=False)\n";
        std::string file = hsw_host_path("/tmp") + "/secure_frames.py";
        FILE *f = fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fwrite(py.data(), 1, py.size(), f);
        fclose(f);
        ASSERT_EQ(net.in(vm, "/usr/bin/python3 " + file), 0);
    }
};

// Online, the VM attached and acknowledged; port security on its port. The
// VM's frames from three new addresses leave them pending; approved as
// secure entries (operation 17 with the secure flag), the request for the
// secured MACs (operation 486) makes the data path's tick send its batch
// (notification 17) and the supervisor gets one 21597 per MAC: the vEth
// index it gave the port, VLAN 100 and the MAC as six TLVs 47 in order.
TEST_F(l2agent_secure_host, secured_macs_of_a_vm_port_reach_the_supervisor)
{
    ASSERT_NO_FATAL_FAILURE(start_sup("portattach-nodeid.scn", ""));
    ASSERT_NO_FATAL_FAILURE(start_hswdpa());
    std::string ev = until_step("answered");
    sup.join();
    ASSERT_NE(ev.find("EVENT what=step name=answered"), std::string::npos) << ev << dpa_logs();
    bd = hwbd_of(VLAN);
    ASSERT_NE(bd, 0u);

    const int MACS = 3;
    ASSERT_NO_FATAL_FAILURE(start_sup("l2secure.scn", "-D SLOT=" + std::to_string(SLOT) + " -D PAGE=4 -D PORTS=2" +
                                                          " -D MACS=" + std::to_string(MACS)));
    ev = until_step("attached");
    ASSERT_NE(ev.find("EVENT what=step name=attached"), std::string::npos) << ev << dpa_logs();
    ASSERT_EQ(word("qk_get_port_if_index key=" + std::to_string(VM_LTL) + " out=4"), lveth(0));
    uint32_t veth = word("qk_get_port_veth_if_index key=" + std::to_string(VM_LTL) + " out=4");
    ASSERT_NE(veth, 0u) << "the supervisor's vEth index of the port";

    // No profile comes for the port: the test brings it up in its VLAN, as a
    // profile would, and sets its port security.
    calls(syshost::access_script(VM_LTL, VLAN));
    calls("qk_set_clear_ps_enable key=" + std::to_string(VM_LTL) + " u32@0=1\n");
    std::vector<std::string> secured = {"02:65:5e:00:00:01", "02:65:5e:00:00:02", "02:65:5e:00:00:03"};
    ASSERT_NO_FATAL_FAILURE(frames_from(secured));
    for (const std::string &m : secured) {
        int f = -1;
        for (int i = 0; i < 50 && (f = entry_flags(m)) < 0; i++)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(f, FTE_SECURE_PENDING) << m << " pending after its first frame";
        calls("qk_add_bd_ft_entry key=" + std::to_string(bd) + " u32@0=" + std::to_string(VM_LTL) + " mac@16=" + m +
              " u8@22=" + std::to_string(FTE_SECURE) + " u32@40=0\n");
        EXPECT_EQ(entry_flags(m), FTE_SECURE) << m << " approved";
    }
    calls("qk_request_secured_dynamic_macs key=0\n");
    ev = until_step("learned");
    ASSERT_NE(ev.find("EVENT what=step name=learned"), std::string::npos) << ev << dpa_logs();

    std::map<std::string, int> seen;
    std::istringstream in(ev);
    for (std::string l; std::getline(in, l);) {
        if (l.find("what=hzq") == std::string::npos ||
            l.find("opcode=" + std::to_string(OPC_SECURE_NEW_LEARN) + " ") == std::string::npos)
            continue;
        EXPECT_NE(l.find("saddr=0x602 "), std::string::npos) << l;
        uint32_t ifx = 0, vlan = 0;
        std::string mac;
        int mac_tlvs = 0;
        for (const auto &[t, v] : untlv16(unhex(syshost::word_value(l, "payload")))) {
            if (t == 2)
                ifx = num(v);
            else if (t == 3)
                vlan = num(v);
            else if (t == 47 && v.size() == 1) {
                char s[4];
                snprintf(s, sizeof s, mac.empty() ? "%02x" : ":%02x", v[0]);
                mac += s;
                mac_tlvs++;
            }
        }
        EXPECT_EQ(ifx, veth) << l;
        EXPECT_EQ(vlan, VLAN) << l;
        EXPECT_EQ(mac_tlvs, 6) << l;
        seen[mac]++;
    }
    std::map<std::string, int> want;
    for (const std::string &m : secured)
        want[m] = 1;
    EXPECT_EQ(seen, want) << ev;
}
