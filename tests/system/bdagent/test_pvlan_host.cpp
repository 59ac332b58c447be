// Private VLANs from the test supervisor in a running hswdpa: hswhost with
// the four real modules, its uplink on a veth pair to the supervisor's
// namespace (hswsup sends the updates cdmcfg.py builds); the data path's
// private-VLAN table is read back with operation 148 and hswcmd, its bridge
// domains with operation 689, the agent's table through the debug FIFO.
// Needs root; every namespace and interface carries the test's pid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hostproc.h"
#include "syshost.h"
#include "uw/host_root.h"

using namespace std::chrono_literals;

namespace {

using syshost::HOST_MAC;
using syshost::SUP_MAC;
constexpr uint32_t NOT_TAKEN = 0x419E0006;
using St = std::vector<uint32_t>;
using Pair = std::pair<uint32_t, uint32_t>;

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
St statuses_of(const std::vector<uint8_t> &a)
{
    St out;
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

bool has(const std::string &out, const std::string &text) { return out.find(text) != std::string::npos; }

}  // namespace

class pvlan_host : public syshost::sup_host_test {
protected:
    int seq = 1;

    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: a network namespace and a veth pair";
        if (std::string tool = syshost::missing_tool({"ip", "python3"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed";
        ASSERT_NO_FATAL_FAILURE(sup_wire("pd", "pw"));
        ASSERT_NO_FATAL_FAILURE(start_sup_host("00:1b:21:aa:bb:63", "pvlan.pcap"));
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

    // One update of the operations (cdmcfg.py words, ";" between them, at
    // most 8): the statuses answered, in order.
    St update(const std::string &ops)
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
    // Operation 148: the VLAN's primary and private-VLAN type in the data path.
    Pair dp_pvlan(uint32_t vlan)
    {
        dpcall::result r = call("qk_lookup_pvlan_table u16@2=" + std::to_string(vlan) + " out=8");
        if (r.status != 0 || r.buf1.size() < 8)
            return {~0u, r.status};
        uint16_t primary;
        uint32_t type;
        memcpy(&primary, r.buf1.data(), 2);
        memcpy(&type, r.buf1.data() + 4, 4);
        return {primary, type};
    }

    std::string fifo(const std::string &cmd, const std::string &head)
    {
        return syshost::dpa_fifo(DPAFIFO_SH, cmd, head);
    }
    std::string hswcmd(const std::string &args)
    {
        return hostproc::sh_out(hostproc::build_dir() + "/bin/hswcmd '" + args + "' 2>&1");
    }
    // The daemon's latest messages, as the data path's log ring holds them.
    std::string dpa_log() { return hostproc::sh_out(hostproc::build_dir() + "/bin/hswlog show last 400 2>&1"); }
};

// Sent before its VLANs, the association waits not operational and the
// data path keeps every VLAN its own primary; the VLANs' arrival puts each
// pair in (op 148 answers primary 100 and the type) and forces both VLANs
// into the data path without ports. A new list removes the dropped pair
// before adding the new one; a secondary turned user VLAN takes its pair
// down; the object's delete drops the pairs and the VLANs without users.
TEST_F(pvlan_host, AssociationsReachTheDataPathWithTheirVlans)
{
    ASSERT_EQ(update("pvlan=100,secs=101:102"), St{0});
    std::string dump = fifo("dump pvlan_assoc_cfg", "#byeBye#");
    EXPECT_TRUE(has(dump, "    100        101   NON-OPERTATIONAL  UNKNOWN\n")) << dump;
    EXPECT_TRUE(has(dump, "    100        102   NON-OPERTATIONAL  UNKNOWN\n")) << dump;
    EXPECT_EQ(dp_pvlan(101), Pair(101, 0)) << "the data path's own entry";
    EXPECT_EQ(dp_status(100), 3u);

    ASSERT_EQ(update("vlan=100,type=3;vlan=101,type=4;vlan=102,type=5"), St({0, 0, 0}));
    EXPECT_EQ(dp_pvlan(101), Pair(100, 4));
    EXPECT_EQ(dp_pvlan(102), Pair(100, 5));
    for (uint32_t v : {100u, 101u, 102u})
        EXPECT_EQ(dp_status(v), 0u) << "VLAN " << v << " forced in without ports";
    dump = fifo("dump pvlan_assoc_cfg", "#byeBye#");
    EXPECT_TRUE(has(dump, "    100        101        OPERATIONAL  PVLAN_SECONDARY_ISOLATED\n")) << dump;
    EXPECT_TRUE(has(dump, "    100        102        OPERATIONAL  PVLAN_SECONDARY_COMMUNITY\n")) << dump;
    std::string cfg = fifo("dump pvlan_cfg", "#byeBye#");
    EXPECT_TRUE(has(cfg, "Primary VLAN: 100\n\tprivate-vlan association: 101-102\n")) << cfg;
    std::string show = hswcmd("show pvlan");
    EXPECT_TRUE(has(show, "  101   100")) << show;
    EXPECT_TRUE(has(show, "  102   100")) << show;

    ASSERT_EQ(update("pvlan=100,secs=101:102"), St{0}) << "the same list again";
    EXPECT_EQ(dp_pvlan(101), Pair(100, 4));

    ASSERT_EQ(update("pvlan=100,secs=102:103"), St{0});
    EXPECT_EQ(dp_pvlan(101), Pair(101, 0)) << "removed";
    EXPECT_EQ(dp_status(101), 3u) << "only the pair held it";
    EXPECT_EQ(dp_pvlan(102), Pair(100, 5));
    EXPECT_EQ(dp_pvlan(103), Pair(103, 0)) << "103 is not configured";
    dump = fifo("dump pvlan_assoc_cfg", "#byeBye#");
    EXPECT_TRUE(has(dump, "    100        103   NON-OPERTATIONAL  UNKNOWN\n")) << dump;
    EXPECT_FALSE(has(dump, "        101   ")) << dump;

    ASSERT_EQ(update("vlan=103,type=4"), St{0});
    EXPECT_EQ(dp_pvlan(103), Pair(100, 4)) << "completed by its VLAN";
    EXPECT_EQ(dp_status(103), 0u);

    ASSERT_EQ(update("vlan=102,type=1"), St{0});
    EXPECT_EQ(dp_pvlan(102), Pair(102, 0)) << "a user VLAN";
    EXPECT_EQ(dp_status(102), 3u);
    EXPECT_EQ(dp_status(100), 0u) << "103 still holds it";

    ASSERT_EQ(update("pvlan-del=100"), St{0});
    EXPECT_EQ(dp_pvlan(103), Pair(103, 0));
    EXPECT_EQ(dp_status(103), 3u);
    EXPECT_EQ(dp_status(100), 3u);
    dump = fifo("dump pvlan_assoc_cfg", "#byeBye#");
    EXPECT_FALSE(has(dump, "    100    ")) << dump;
}

// Bad input from the supervisor: numbers no VLAN has are left out and the
// rest applies; a primary above 4094, a foreign user type, a count above
// the elements carried and a set of the wrong size are refused, with the
// pairs before them intact.
TEST_F(pvlan_host, BadPrivateVlanInputIsLeftOutOrRefused)
{
    ASSERT_EQ(update("vlan=100,type=3;vlan=101,type=4;vlan=102,type=5"), St({0, 0, 0}));
    ASSERT_EQ(update("pvlan=100,secs=0:101:4095:5000"), St{0});
    EXPECT_EQ(dp_pvlan(101), Pair(100, 4));
    std::string dump = fifo("dump pvlan_assoc_cfg", "#byeBye#");
    EXPECT_FALSE(has(dump, "       4095   ")) << dump;

    EXPECT_EQ(update("pvlan=70000,secs=102"), St{NOT_TAKEN});
    EXPECT_EQ(update("pvlan=102,secs=101,utype=2"), St{NOT_TAKEN});
    EXPECT_EQ(update("pvlan=100,secs=101:102,count=9"), St{NOT_TAKEN});
    // Promiscuous mapping 100 {101} whose set is 5 bytes long.
    EXPECT_EQ(update("pvraw=6:7:00000003000100010500020004000000640004000500020000ff"), St{NOT_TAKEN});
    // Trunk allowed VLANs on an access profile: logged, the profile taken.
    EXPECT_EQ(update("pp=8,name=plain,mode=2,pvallowed=101:102"), St{0});
    EXPECT_EQ(dp_pvlan(102), Pair(102, 0));
    EXPECT_EQ(dp_pvlan(101), Pair(100, 4)) << "intact";
    std::string log = dpa_log();
    EXPECT_TRUE(has(log, "trunk allowed vlan <>command is not valid under access")) << log;
    EXPECT_TRUE(has(log, "invalid secondary vlan 4095 left out")) << log;
    EXPECT_TRUE(has(log, "invalid primary vlan 70000")) << log;
    EXPECT_TRUE(has(log, "pvlan_assoc_pri_cfg_to_struct fail")) << log;
    EXPECT_TRUE(has(log, "invalid vlans length 5")) << log;
}
