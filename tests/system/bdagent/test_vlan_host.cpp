// VLANs from the test supervisor in a running hswdpa: hswhost with the four
// real modules, its uplink on a veth pair to the supervisor's namespace
// (hswsup sends configuration updates built by its own encoder,
// tests/support/supervisor/cdmcfg.py); the data path's bridge domains are
// read back with operation 689, the VLAN table through the debug FIFO and
// an outside client on the command-API socket. Needs root; every namespace
// and interface carries the test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hostproc.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

using syshost::HOST_MAC;
using syshost::SUP_MAC;
constexpr uint32_t NOT_TAKEN = 0x419E0006;
constexpr uint32_t IFX = 0x1c000011;

std::vector<uint8_t> unhex(const std::string &s)
{
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back((uint8_t)std::stoul(s.substr(i, 2), nullptr, 16));
    return b;
}

uint32_t be(const uint8_t *p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | p[i];
    return v;
}

// The statuses of an update's answer (TLV16: records 15, each with TLV 3).
std::vector<uint32_t> statuses_of(const std::vector<uint8_t> &a)
{
    std::vector<uint32_t> out;
    size_t at = 4;
    for (uint32_t i = 0, n = a.size() >= 4 ? be(a.data(), 4) : 0; i < n && at + 4 <= a.size(); i++) {
        uint32_t t = be(&a[at], 2), l = be(&a[at + 2], 2);
        if (at + 4 + l > a.size())
            break;
        if (t == 15) {
            size_t r = at + 8;
            for (uint32_t k = 0, m = be(&a[at + 4], 4); k < m && r + 4 <= at + 4 + l; k++) {
                uint32_t rt = be(&a[r], 2), rl = be(&a[r + 2], 2);
                if (rt == 3 && rl == 4)
                    out.push_back(be(&a[r + 4], 4));
                r += 4 + rl;
            }
        }
        at += 4 + l;
    }
    return out;
}

}  // namespace

class vlan_host : public syshost::sup_host_test {
protected:
    int seq = 1;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("vd", "vw"));
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:61", "vlan.pcap"));
        ASSERT_NO_FATAL_FAILURE(configure());
        ASSERT_NO_FATAL_FAILURE(start_hswdpa());
        ASSERT_TRUE(hswdpa_ready()) << hostproc::hostlog();
    }

    void TearDown() override
    {
        if (dpa >= 0) {
            EXPECT_EQ(stop_hswdpa(), 0) << hostproc::sh_out("tail -c 6000 " + hsw_host_path("/tmp/hswdpa.out"));
        }
        sup_host_test::TearDown();
    }

    // One update of the operations (cdmcfg.py words, ";" between them): the
    // statuses answered, in order (empty when no answer came).
    std::vector<uint32_t> update(const std::string &ops)
    {
        // At most 8 operations a request: the event line shows a longer answer cut.
        std::vector<std::string> words;
        for (size_t at = 0; at < ops.size();) {
            size_t end = ops.find(';', at);
            words.push_back(ops.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? ops.size() : end + 1;
        }
        std::vector<uint32_t> all;
        for (size_t i = 0; i < words.size(); i += 8) {
            std::string chunk;
            for (size_t k = i; k < words.size() && k < i + 8; k++)
                chunk += (chunk.empty() ? "" : ";") + words[k];
            std::vector<uint32_t> st = update_one(chunk);
            all.insert(all.end(), st.begin(), st.end());
        }
        return all;
    }

    std::vector<uint32_t> update_one(const std::string &ops)
    {
        static int token = 0x60;
        std::string dir = std::string(HSW_SOURCE_DIR) + "/tests/support/supervisor";
        std::string ev = hostproc::sh_out(
            "ip netns exec " + sup_ns + " /usr/bin/python3 " + dir + "/hswsup --iface " + wire.there + " --mac " +
            SUP_MAC + " --pcap " + pcap + " -D HOST=0x0602 -D HOST_MAC=" + HOST_MAC + " -D TOKEN=" +
            std::to_string(++token) + " -D SEQ=" + std::to_string(seq) + " -D 'OPS=" + ops + "' -D TIMEOUT=10 " +
            dir + "/scenarios/vlancfg.scn 2>&1");
        seq += 64;
        std::istringstream in(ev);
        for (std::string l; std::getline(in, l);) {
            if (l.find("what=hzq") == std::string::npos || l.find("saddr=0x602 ") == std::string::npos ||
                l.find("opcode=235522 ") == std::string::npos || l.find("rr=0x8") == std::string::npos)
                continue;
            size_t at = l.find(" payload=");
            if (at == std::string::npos)
                continue;
            std::string p = l.substr(at + 9);
            p = p.substr(0, p.find(' '));
            EXPECT_EQ(p.find("..."), std::string::npos) << "answer longer than the event shows";
            return statuses_of(unhex(p));
        }
        ADD_FAILURE() << "no answer: " << ev;
        return {};
    }

    // Operation 689's status for the VLAN: 0 when it has a bridge domain, 3 when not.
    uint32_t dp_status(uint32_t vlan)
    {
        return call("qk_vlan_get_exact_hwbd u16@4=" + std::to_string(vlan) + " u16@6=1 out=180").status;
    }

    std::string fifo(const std::string &cmd, const std::string &head)
    {
        return syshost::dpa_fifo(DPAFIFO_SH, cmd, head);
    }

    std::string client(const std::string &args)
    {
        return hostproc::sh_out("python3 " + std::string(HSW_SOURCE_DIR) + "/tests/system/bdagent/vlan_client.py '" +
                                hsw_host_path("/var/tmp/qkhswcmd_api_socket") + "' " + args);
    }

    // The daemon's latest messages, as the data path's log ring holds them.
    std::string dpa_log() { return hostproc::sh_out(hostproc::build_dir() + "/bin/hswlog show last 400 2>&1"); }
};

// Configured VLANs stay out of the data path until something uses them; an
// interface override uses its VLAN by its presence. State 2 takes the VLAN
// out and state 1 back; a VLAN deleted while in use leaves the data path
// and stays a placeholder until sent again; the override dropping its item
// releases it.
TEST_F(vlan_host, SupervisorVlansEnterTheDataPathExactlyWhileUsed)
{
    ASSERT_EQ(update("vlan=10;vlan=20;vlan=30;pp=1,name=vm10,access=10;pp=2,name=vm20,access=20;"
                     "pp=3,name=vm30,access=30;pp=4,name=up,allowed=10:20"),
              std::vector<uint32_t>(7, 0));
    for (uint32_t v : {10u, 20u, 30u})
        EXPECT_EQ(dp_status(v), 3u) << "no port uses VLAN " << v;

    ASSERT_EQ(update("intf=" + std::to_string(IFX) + ",access=10"), std::vector<uint32_t>{0});
    EXPECT_EQ(dp_status(10), 0u);
    EXPECT_EQ(dp_status(20), 3u);

    ASSERT_EQ(update("vlan=10,state=2"), std::vector<uint32_t>{0});
    EXPECT_EQ(dp_status(10), 3u) << "down";
    ASSERT_EQ(update("vlan=10,state=1"), std::vector<uint32_t>{0});
    EXPECT_EQ(dp_status(10), 0u) << "up again";

    ASSERT_EQ(update("vlan-del=10"), std::vector<uint32_t>{0});
    EXPECT_EQ(dp_status(10), 3u);
    std::string dump = fifo("dump vlan_cfg", "VLAN: 10\n");
    EXPECT_NE(dump.find("VLAN: 10\n\tstate UP type USER_VLAN flags 1\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("VLAN: 20\n\tstate UP type USER_VLAN flags 0\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\tINTF list: cnt 1\n"), std::string::npos) << dump;
    ASSERT_EQ(update("vlan=10"), std::vector<uint32_t>{0});
    EXPECT_EQ(dp_status(10), 0u) << "sent again";

    ASSERT_EQ(update("intf=" + std::to_string(IFX)), std::vector<uint32_t>{0});
    EXPECT_EQ(dp_status(10), 3u) << "the override no longer names it";
}

// A trunk profile that names no allowed VLANs allows every VLAN; an access
// profile, a private-VLAN trunk and a trunk with its own set get no default.
TEST_F(vlan_host, ATrunkProfileWithoutAllowedVlansAllowsEveryVlan)
{
    ASSERT_EQ(update("pp=5,name=tr,mode=1;pp=6,name=ac,mode=2;pp=7,name=pt,mode=4;pp=8,name=ta,mode=1,allowed=10"),
              std::vector<uint32_t>(4, 0));
    std::string dump = fifo("dump profile_cfg", "Profile");
    auto block = [&](const std::string &name) {
        size_t at = dump.find("Profile: " + name + "\n");
        if (at == std::string::npos)
            return std::string("<none>");
        size_t end = dump.find("Profile: ", at + 9);
        return dump.substr(at, end == std::string::npos ? std::string::npos : end - at);
    };
    EXPECT_NE(block("tr").find("\tallowed_vlans: 0-4095\n"), std::string::npos) << dump;
    EXPECT_EQ(block("ac").find("allowed_vlans"), std::string::npos) << dump;
    EXPECT_EQ(block("pt").find("allowed_vlans"), std::string::npos) << dump;
    EXPECT_NE(block("ta").find("\tallowed_vlans: 10\n"), std::string::npos) << dump;
}

// Bad input from the supervisor: each object is answered failed, the
// daemon's log says why, and nothing of it is kept.
TEST_F(vlan_host, BadVlanInputIsRefusedWithAClearMessage)
{
    struct {
        std::string op;
        std::string message;
    } cases[] = {
        {"raw=6:41:0000000100020004" "0000000a", "invalid cmd key length 0"},
        {"raw=6:42:00000002000100020100" "000200040000000a", "invalid cmd key length 2"},
        {"raw=6:43:00000002000100010100" "020008" "0000000a", "access_vlan_to_struct failed"},
        {"raw=6:44:00000002000100010300" "040004" "00020000", "invalid allowed vlans length 4"},
        {"raw=1:0:00000001000500" "0101", "invalid vlan id 0"},
        {"raw=1:4095:00000001000500" "0101", "invalid vlan id 4095"},
    };
    for (auto &c : cases)
        EXPECT_EQ(update(c.op), std::vector<uint32_t>{NOT_TAKEN}) << c.op;
    std::string log;
    for (int i = 0; i < 20 && log.find(cases[5].message) == std::string::npos; i++) {
        std::this_thread::sleep_for(100ms);  // the log is written behind the answers
        log = dpa_log();
    }
    for (auto &c : cases)
        EXPECT_NE(log.find(c.message), std::string::npos) << c.message << "\n" << log;
    std::string dump = fifo("dump vlan_cfg", "#byeBye#");
    EXPECT_EQ(dump.find("VLAN: "), std::string::npos) << dump;
    std::string prof = fifo("dump profile_cfg", "#byeBye#");
    EXPECT_EQ(prof.find("raw"), std::string::npos) << prof;
}

// An outside client on the command-API socket: the listing shows every
// VLAN (1023 and 2047 in the last bucket too), one VLAN's counts, its 25
// profiles in pages of 20 and 5; refused requests answer 2 and a short
// bulk buffer is answered within itself; listings run while updates arrive.
TEST_F(vlan_host, ToolsReadTheVlanTableOverTheCommandApi)
{
    std::string ops = "vlan=5;vlan=1023;vlan=2047";
    for (uint32_t pp = 101; pp <= 125; pp++)
        ops += ";pp=" + std::to_string(pp) + ",access=1023";
    ASSERT_EQ(update(ops), std::vector<uint32_t>(28, 0));
    EXPECT_EQ(client("list"), "vlans 5,1023,2047\n");
    EXPECT_EQ(client("info 1023"), "vlan 1023 state 1 type 1 pp 25 encap 0 intf 0 nw 0\n");
    EXPECT_EQ(client("info 7"), "vlan 7 none\n");
    EXPECT_EQ(client("pages 1023"), "pages 20,5\n");
    EXPECT_EQ(client("bad"), "opcode14 2 version380 2 big 2 short 0 52\n");

    auto queries = std::async(std::launch::async, [this] { return client("rounds 60"); });
    for (uint32_t round = 0; round < 6; round++) {
        std::string more = "vlan=" + std::to_string(3000 + round) + ";pp=" + std::to_string(200 + round) +
                           ",access=" + std::to_string(3000 + round) + ";vlan-del=" + std::to_string(3000 + round);
        EXPECT_EQ(update(more), std::vector<uint32_t>(3, 0));
    }
    std::string out = queries.get();
    EXPECT_EQ(out.rfind("rounds 60 last 5,", 0), 0u) << out;
}

// Network objects of the network-segment component: an access VLAN and an
// allowed set (least significant bit first on the wire) take the network's
// reference on their VLANs, read back over the command API; a deleted
// network drops its references and creates or deletes nothing; an unknown
// segment type is accepted and stores nothing.
TEST_F(vlan_host, NetworkObjectsReferenceTheirVlansUntilDeleted)
{
    ASSERT_EQ(update("vlan=10;vlan=20;vlan=30;nw=net-a,access=10;nw=net-b,allowed=20:30"),
              std::vector<uint32_t>({0, 0, 0, 0, 0}));
    EXPECT_EQ(client("info 10"), "vlan 10 state 1 type 1 pp 0 encap 0 intf 0 nw 1\n");
    EXPECT_EQ(client("info 20"), "vlan 20 state 1 type 1 pp 0 encap 0 intf 0 nw 1\n");
    EXPECT_EQ(client("info 30"), "vlan 30 state 1 type 1 pp 0 encap 0 intf 0 nw 1\n");
    EXPECT_EQ(client("info 21"), "vlan 21 none\n");
    EXPECT_EQ(dp_status(10), 3u) << "a network without ports uses nothing";

    ASSERT_EQ(update("nw-del=net-a"), std::vector<uint32_t>({0}));
    EXPECT_EQ(client("info 10"), "vlan 10 state 1 type 1 pp 0 encap 0 intf 0 nw 0\n");
    EXPECT_EQ(client("info 20"), "vlan 20 state 1 type 1 pp 0 encap 0 intf 0 nw 1\n");
    ASSERT_EQ(update("nw-del=net-b"), std::vector<uint32_t>({0}));
    EXPECT_EQ(client("info 30"), "vlan 30 state 1 type 1 pp 0 encap 0 intf 0 nw 0\n");
    EXPECT_EQ(dp_status(10), 3u);
}
