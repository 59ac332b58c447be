// Differential test: the same sequence of trunk changes is applied to a
// virtual trunk of the port table (ops 32, 43, 97 + 74, 74 + 98, read back
// with ops 595 and 42) and, as `bridge vlan` commands, to one end of a veth
// enslaved to a Linux bridge with vlan_filtering 1 in a namespace of its own.
// After every step the VLAN sets and the native VLAN (the bridge's PVID)
// must agree, and both must refuse the same VLANs.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>

#include "pt_fixture.h"

using namespace pt;

namespace {

int sh(const std::string &cmd)
{
    return std::system((cmd + " >/dev/null 2>&1").c_str());
}

std::string out(const std::string &cmd)
{
    std::string text;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    pclose(p);
    return text;
}

struct linux_view {
    std::set<uint32_t> vlans;
    uint32_t pvid = 0;
};

// `bridge -j vlan show dev IF`: [{"ifname":"..","vlans":[{"vlan":10,"flags":["PVID","Egress Untagged"]},...]}]
linux_view parse(const std::string &json)
{
    linux_view v;
    std::regex entry(R"(\{"vlan":(\d+)(,"vlanEnd":(\d+))?(,"flags":\[([^\]]*)\])?)");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), entry); it != std::sregex_iterator(); ++it) {
        uint32_t first = (uint32_t)std::stoul((*it)[1]);
        uint32_t last = (*it)[3].matched ? (uint32_t)std::stoul((*it)[3]) : first;
        for (uint32_t x = first; x <= last; x++)
            v.vlans.insert(x);
        if ((*it)[5].matched && (*it)[5].str().find("PVID") != std::string::npos)
            v.pvid = first;
    }
    return v;
}

class PortTableBridgeVlan : public PortTable {
  protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root (network namespaces, veth, bridge)";
        if (sh("command -v bridge") != 0)
            GTEST_SKIP() << "bridge (iproute2) is not installed";
        ns_ = "hswpt" + std::to_string(getpid());
        sh("ip netns del " + ns_);
        ASSERT_EQ(sh("ip netns add " + ns_), 0);
        ASSERT_EQ(ns("ip link add br0 type bridge"), 0);
        if (ns("ip link set br0 type bridge vlan_filtering 1 vlan_default_pvid 0") != 0)
            GTEST_SKIP() << "this kernel's bridge has no VLAN filtering (CONFIG_BRIDGE_VLAN_FILTERING)";
        ASSERT_EQ(ns("ip link add v0 type veth peer name v1"), 0);
        ASSERT_EQ(ns("ip link set v0 master br0"), 0);
        ASSERT_EQ(ns("ip link set br0 up"), 0);
        PortTable::SetUp();
        started_ = true;
        for (uint32_t v = 1; v <= 4094; v++)
            w().vlan_bd[v] = v + 1;  // every VLAN has a bridge domain
        create(60, QK_PORT_TYPE_VIRT);
        trunk(60);
    }
    void TearDown() override
    {
        if (!ns_.empty())
            sh("ip netns del " + ns_);
        if (started_)
            PortTable::TearDown();
    }
    int ns(const std::string &cmd) { return sh("ip netns exec " + ns_ + " " + cmd); }

    // One step on both sides; true when both accepted it.
    void add(uint32_t vlan, bool accepted = true)
    {
        uint32_t v = vlan;
        bool ours = qk_add_trunk_vlan(60, &v) == 0 && cbl(60, (uint16_t)vlan, 1) == 0;
        bool theirs = ns("bridge vlan add dev v0 vid " + std::to_string(vlan)) == 0;
        EXPECT_EQ(ours, accepted) << "add " << vlan;
        EXPECT_EQ(theirs, accepted) << "bridge add " << vlan;
    }
    void del(uint32_t vlan)
    {
        uint32_t v = vlan;
        EXPECT_EQ(cbl(60, (uint16_t)vlan, 0), 0u);
        EXPECT_EQ(qk_remove_trunk_vlan(60, &v), 0u);
        EXPECT_EQ(ns("bridge vlan del dev v0 vid " + std::to_string(vlan)), 0);
    }
    void native(uint32_t vlan)
    {
        uint32_t v = vlan;
        EXPECT_EQ(qk_set_port_native_vlan(60, &v), 0u);
        if (view(60 | QK_PORT_KEY_ACTUAL, (uint16_t)vlan) != 1) {
            EXPECT_EQ(qk_add_trunk_vlan(60, &v), 0u);
            EXPECT_EQ(cbl(60, (uint16_t)vlan, 1), 0u);
        }
        EXPECT_EQ(ns("bridge vlan add dev v0 vid " + std::to_string(vlan) + " pvid untagged"), 0);
    }
    void compare(const std::string &step)
    {
        qk_bmp4096_t list;
        uint32_t len = sizeof list;
        ASSERT_EQ(qk_get_port_vlan_list(60, &list, &len), 0u);
        std::set<uint32_t> ours;
        for (uint32_t v = 0; v < 4096; v++)
            if (qk_bmp_test(&list, v))
                ours.insert(v);
        uint32_t nat = 0;
        ASSERT_EQ(qk_get_port_native_vlan(60 | QK_PORT_KEY_ACTUAL, &nat), 0u);
        linux_view lv = parse(out("ip netns exec " + ns_ + " bridge -j vlan show dev v0"));
        EXPECT_EQ(ours, lv.vlans) << step;
        if (lv.pvid) {
            EXPECT_EQ(nat, lv.pvid) << step;
        }
    }
    std::string ns_;
    bool started_ = false;
};

}  // namespace

TEST_F(PortTableBridgeVlan, TrunkVlansAndNativeMatchLinuxBridge)
{
    compare("empty trunk");
    add(10);
    add(20);
    add(4094);
    compare("add 10 20 4094");
    native(20);
    compare("native 20");
    add(0, false);
    add(4095, false);
    compare("refused 0 4095");
    del(10);
    add(30);
    compare("del 10, add 30");
    native(40);
    compare("native 40");
    add(10);
    del(4094);
    del(30);
    compare("add 10, del 4094 30");
    // The same VLAN twice is one membership on both sides.
    add(10);
    compare("add 10 again");
}
