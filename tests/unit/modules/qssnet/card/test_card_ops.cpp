// The card's operations, called through their rows in the loaded data path
// of the in-process host.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <hsw/qk_dpa_indirect.h>

#include "agent/qk_dpa_ops.h"
#include "capture/qk_capture.h"
#include "card/qk_card.h"
#include "tunnel/qk_stun_glue.h"
#include "heapdiag/qk_heap_diag.h"
#include "hostport/qk_nic_link.h"
#include "leaf/qk_leaf.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "qk_binheap.h"
#include "qk_heap.h"
#include "qk_mempool.h"
#include "dp_ops_fixture.h"
#include "test_host.h"
#include "vmk/vmk.h"
#include "vmk/vmk_time.h"

namespace {

class CardOps : public DatapathOps {};

// What the card asked of the port table and of the tunnel module, in order,
// with the slot or domain the card held at that moment.
std::vector<std::string> &asked()
{
    static std::vector<std::string> v;
    return v;
}
uint32_t word_of(uint32_t op)
{
    uint32_t w = 0;
    const qk_dpa_op_impl *o = qk_dpa_op_table_lookup(op);
    o->fn_buf(0, &w);
    return w;
}
std::string mac_text(const uint8_t *m)
{
    char t[18];
    snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

// The port table's and the tunnel module's answers replaced by recorders
// for the test's length.
class CardChanges : public CardOps {
protected:
    qk_card_port_ops_t saved{};
    void SetUp() override
    {
        CardOps::SetUp();
        saved = qk_card_port_ops;
        qk_card_port_ops.slot_changed = [](int32_t old) {
            asked().push_back("relearn from " + std::to_string(old) + " at slot " + std::to_string(word_of(54)));
        };
        qk_card_port_ops.netqueue_filters = [](uint32_t set) { asked().push_back("filters " + std::to_string(set)); };
        qk_card_port_ops.domain_leaving = [] {
            asked().push_back("unlearn at domain " + std::to_string(word_of(63)));
        };
        qk_stun_hooks hooks{};
        hooks.set_cp_aipc_mac_addr = [](const uint8_t *m) -> uint32_t {
            asked().push_back("tunnel primary " + mac_text(m));
            return 0;
        };
        hooks.set_cp_aipc_mac_addr_secondary = [](const uint8_t *m) -> uint32_t {
            asked().push_back("tunnel secondary " + mac_text(m));
            return 0;
        };
        hooks.set_domain_id = [](uint32_t d) -> uint32_t {
            asked().push_back("tunnel domain " + std::to_string(d));
            return 0;
        };
        switch_cmd_stun_register_hooks(&hooks);
        asked().clear();
    }
    void TearDown() override
    {
        switch_cmd_stun_clear_registered_hooks();
        qk_card_port_ops = saved;
        CardOps::TearDown();
    }
};

TEST_F(CardOps, CardTextsLimitsAndFacts)
{
    // Names of 47 characters are taken, 48 refused; a read needs room for
    // the terminating zero (the host UUID alone gives up its last character).
    std::string t47(47, 'a'), t48(48, 'b');
    std::vector<char> buf(64, 0);
    EXPECT_EQ(call_count(172, 0, t47.data(), 48), 0u);
    EXPECT_EQ(call_count(172, 0, t48.data(), 49), 2u);
    EXPECT_EQ(call_count(171, 0, buf.data(), 47), 2u);
    EXPECT_EQ(call_count(171, 0, buf.data(), 48), 0u);
    EXPECT_EQ(std::string(buf.data()), t47);
    std::string uuid = "0123";
    EXPECT_EQ(call_count(51, 3, uuid.data(), 5), 0u);
    EXPECT_EQ(call_count(49, 0, buf.data(), 4), 0u);
    EXPECT_EQ(std::string(buf.data()), "012");
    uint32_t w = 0;
    EXPECT_EQ(call(50, 0, &w), 0u);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(call_count(284, 2, buf.data(), 3), 0u);
    EXPECT_EQ(call_count(284, 3, buf.data(), 60), 2u);

    // Port limits: key 255 sums them, key 3 is refused.
    uint32_t phys = 0, virt = 0, sum = 0;
    ASSERT_EQ(call(61, 1, &phys), 0u);
    ASSERT_EQ(call(61, 2, &virt), 0u);
    ASSERT_EQ(call(61, 255, &sum), 0u);
    EXPECT_EQ(sum, phys + virt);
    EXPECT_EQ(call(61, 3, &sum), 2u);

    // Host-fact overrides: more than 64 CPUs refused, unknown keys ignored.
    uint64_t v = 8;
    ASSERT_EQ(call(302, 1, &v), 0u);
    v = 65;
    EXPECT_EQ(call(302, 1, &v), 2u);
    EXPECT_EQ(call(302, 5, &v), 0u);
    uint8_t info[16];
    ASSERT_EQ(call(286, 0, info), 0u);
    EXPECT_EQ(at<uint16_t>(info, 0), 8u);
    EXPECT_EQ(at<uint16_t>(info, 4), 1u);
    uint8_t node[476];
    ASSERT_EQ(call(961, 0, node), 0u);
    EXPECT_EQ(at<uint16_t>(node, 456), 8u);
    EXPECT_EQ(node[71], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(node + 24)), "0123");

    // Slot and domain ranges.
    w = 1023;
    EXPECT_EQ(call(55, 0, &w), 0u);
    w = 1024;
    EXPECT_EQ(call(55, 0, &w), 2u);
    w = 4095;
    EXPECT_EQ(call(64, 0, &w), 0u);
    w = 4096;
    EXPECT_EQ(call(64, 0, &w), 2u);
}

TEST_F(CardOps, CardMacsCarrySlotAndDomain)
{
    struct {
        uint32_t slot, domain, index;
        uint8_t want[6];
    } cases[] = {
        {0x305, 0x2a7, 4, {0x02, 0x5A, 0x3D, 0x4e, 0xa7, 0x05}},
        {0x305, 1024, 2, {0x02, 0x5A, 0x3D, 0x24, 0x00, 0x05}},
        {0x3ff, 0xfff, 1, {0x02, 0x5A, 0x3D, 0x1f, 0xff, 0xff}},
    };
    for (const auto &c : cases) {
        uint32_t s = c.slot, d = c.domain;
        ASSERT_EQ(call(55, 0, &s), 0u);
        ASSERT_EQ(call(64, 0, &d), 0u);
        uint8_t m[6];
        ASSERT_EQ(call(75, c.index, m), 0u);
        EXPECT_EQ(memcmp(m, c.want, 6), 0) << c.slot << "/" << c.domain;
    }
    uint8_t m[6];
    ASSERT_EQ(call(465, 0xabcde, m), 0u);
    const uint8_t fixed[6] = {0x02, 0x5A, 0x3D, 0x9a, 0xbc, 0xde};
    EXPECT_EQ(memcmp(m, fixed, 6), 0);
}

// A changed slot takes the queue filters down, re-learns the tunnel ports'
// MACs from the old slot (0 is a slot too) and sets the filters again; a
// changed domain unlearns the old domain's MACs while the card still holds
// it. From or to no domain, or the same value again, moves nothing; the
// tunnel module hears of every domain set.
TEST_F(CardChanges, SlotAndDomainChangesMoveTheTunnelPortMacsBetweenTheFilters)
{
    using list = std::vector<std::string>;
    uint32_t w = 0;
    ASSERT_EQ(call(55, 0, &w), 0u);
    ASSERT_EQ(call(64, 0, &w), 0u);
    asked().clear();
    struct {
        uint32_t op, value;
        list want;
    } cases[] = {
        {55, 7, {"filters 0", "relearn from 0 at slot 7", "filters 1"}},
        {55, 7, {}},
        {55, 1024, {}},
        {64, 5, {"tunnel domain 5"}},
        {64, 5, {"tunnel domain 5"}},
        {64, 6, {"filters 0", "unlearn at domain 5", "filters 1", "tunnel domain 6"}},
        {64, 4096, {}},
        {64, 0, {"tunnel domain 0"}},
    };
    for (const auto &c : cases) {
        w = c.value;
        call(c.op, 0, &w);
        EXPECT_EQ(asked(), c.want) << c.op << " " << c.value;
        asked().clear();
    }
    EXPECT_EQ(word_of(54), 7u);
    EXPECT_EQ(word_of(63), 0u);
}

// Op 400 stores the primary supervisor's MAC and hands it to the tunnel
// module; a switch-state change forgets every supervisor MAC (broadcast,
// the tunnel module told of the primary and the secondary) and the
// control-plane version.
TEST_F(CardChanges, TheSupervisorMacsAreKeptAndForgotten)
{
    uint8_t pri[6] = {0x00, 0x02, 0x3d, 0x80, 0x00, 0x0a}, got[6] = {};
    ASSERT_EQ(call(400, 0, pri), 0u);
    ASSERT_EQ(call(399, 0, got), 0u);
    EXPECT_EQ(mac_text(got), "00:02:3d:80:00:0a");
    EXPECT_EQ(asked(), (std::vector<std::string>{"tunnel primary 00:02:3d:80:00:0a"}));
    asked().clear();
    std::string version = "5.2(1)";
    ASSERT_EQ(call_count(285, 1, version.data(), (uint32_t)version.size() + 1), 0u);
    uint8_t cp[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(qk_set_card_cp_primary_mac(0, cp), 0u);
    ASSERT_EQ(qk_set_card_cp_multicast_mac(0, cp), 0u);

    qk_card_clear_card_info();
    EXPECT_EQ(asked(), (std::vector<std::string>{"tunnel primary ff:ff:ff:ff:ff:ff",
                                                 "tunnel secondary ff:ff:ff:ff:ff:ff"}));
    for (uint32_t op : {399u, 401u, 547u, 548u, 549u}) {
        memset(got, 0, 6);
        ASSERT_EQ(call(op, 0, got), 0u);
        EXPECT_EQ(mac_text(got), "ff:ff:ff:ff:ff:ff") << op;
    }
    uint32_t (*const cps[])(uint32_t, uint8_t *) = {qk_get_card_cp_primary_mac, qk_get_card_cp_secondary_mac,
                                                    qk_get_card_cp_multicast_mac};
    for (auto get : cps) {
        memset(got, 0, 6);
        ASSERT_EQ(get(0, got), 0u);
        EXPECT_EQ(mac_text(got), "ff:ff:ff:ff:ff:ff");
    }
    EXPECT_EQ(qk_get_card_cp_primary_mac(0, nullptr), 2u);
    char text[16] = "x";
    ASSERT_EQ(call_count(284, 1, text, sizeof text), 0u);
    EXPECT_STREQ(text, "");
}

// The host-management VLAN is 1..4095, its LTL a virtual port 50..1039; a
// refused value leaves the stored one.
TEST_F(CardOps, HostManagementSettingsKeepTheirRanges)
{
    struct {
        uint32_t (*set)(uint32_t, uint32_t *);
        uint32_t (*get)(uint32_t, uint32_t *);
        uint32_t low, high;
    } cases[] = {
        {qk_set_card_host_mgmt_vlan, qk_get_card_host_mgmt_vlan, 1, 4095},
        {qk_set_card_host_mgmt_ltl, qk_get_card_host_mgmt_ltl, 50, 1039},
    };
    for (const auto &c : cases) {
        for (uint32_t v : {c.low, c.high}) {
            uint32_t in = v, out = 0;
            EXPECT_EQ(c.set(0, &in), 0u) << v;
            ASSERT_EQ(c.get(0, &out), 0u);
            EXPECT_EQ(out, v);
        }
        for (uint32_t v : {c.low - 1, c.high + 1}) {
            uint32_t in = v, out = 0;
            EXPECT_EQ(c.set(0, &in), 2u) << v;
            ASSERT_EQ(c.get(0, &out), 0u);
            EXPECT_EQ(out, c.high) << v;
        }
        EXPECT_EQ(c.set(0, nullptr), 2u);
    }
    uint8_t mac[6] = {0, 0x50, 0x56, 1, 2, 3}, got[6] = {};
    ASSERT_EQ(qk_set_card_host_mgmt_mac(0, mac), 0u);
    ASSERT_EQ(qk_get_card_host_mgmt_mac(0, got), 0u);
    EXPECT_EQ(memcmp(got, mac, 6), 0);
    EXPECT_EQ(qk_set_card_host_mgmt_mac(0, nullptr), 2u);
}

}  // namespace

TEST_F(CardOps, CardTypeTransportAndOwnAddressSetters)
{
    // Card type 244 is the gateway, 245 the qzu type; nothing else is either.
    for (uint32_t type : {120u, 244u, 245u}) {
        ASSERT_EQ(call(816, 0, &type), 0u);
        EXPECT_EQ(qk_card_is_qzgw(), type == 244) << type;
        EXPECT_EQ(qk_card_is_qzu(), type == 245) << type;
    }
    uint32_t w = 0;
    qk_set_card_stun_transport_type(3);
    ASSERT_EQ(qk_get_card_stun_transport_type(&w), 0u);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(qk_get_card_stun_transport_type(nullptr), 2u);
    qk_set_card_l3_ctrl_ipaddr(0x0a000001);
    ASSERT_EQ(call(771, 0, &w), 0u);
    EXPECT_EQ(w, 0x0a000001u);

    // The CPU override: set at start from the platform, refused while 0.
    uint64_t cpus = 6;
    ASSERT_EQ(call(302, 1, &cpus), 0u);
    ASSERT_EQ(qk_get_card_cpus(&w), 0u);
    EXPECT_EQ(w, 6u);
    EXPECT_EQ(qk_get_card_cpus(nullptr), 2u);
}

// The leaf-mode VLAN set is made with the card, on the data-path heap at
// the platform's VLAN-group size and zeroed, freed by its exit; without
// the heap the start fails with all ones.
TEST_F(CardOps, TheLeafVlanSetIsMadeOnTheHeapWithTheCard)
{
    auto *bmap = static_cast<const uint8_t *>(qk_get_vovad_vlan_bmap());
    ASSERT_NE(bmap, nullptr);
    uint32_t size = qk_platform_nic_vlan_group_size();
    ASSERT_GE(size, 512u);
    EXPECT_TRUE(std::all_of(bmap, bmap + size, [](uint8_t b) { return b == 0; }));

    uint64_t objects = qk_datapath_heap->objects;
    qk_card_exit();
    EXPECT_EQ(qk_get_vovad_vlan_bmap(), nullptr);
    EXPECT_EQ(qk_datapath_heap->objects, objects - 1);
    qk_heap_t *heap = qk_datapath_heap;
    qk_datapath_heap = nullptr;
    EXPECT_EQ(qk_card_init(), 0xffffffffu);
    EXPECT_EQ(qk_get_vovad_vlan_bmap(), nullptr);
    qk_datapath_heap = heap;
    ASSERT_EQ(qk_card_init(), 0u);
    EXPECT_NE(qk_get_vovad_vlan_bmap(), nullptr);
    EXPECT_EQ(qk_datapath_heap->objects, objects);
}
