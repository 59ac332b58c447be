// The port agent's VDP on vEths against the real VDP agent: which ports are
// started (a segment whose bridge domain runs encapsulation mode 1, or a
// native VLAN in the VDP VLAN set), the VM identity taken from the attach
// record, the walks when EVB comes on and when the VDP VLAN set changes, and
// the detach of a port leaving a VDP VLAN.
#include "evb_env.h"

#include <cstring>
#include <string>
#include <vector>

#include "agents/port/qk_port_agent.h"
#include "if_index.h"
#include "agents/l2/qk_l2agent.h"
#include "agents/port/qk_portagent.h"

using namespace evbt;

namespace {

constexpr uint32_t UPLINK = 18, SEG = 5000, SWBD = 7;

void vdp_vlan(uint32_t vlan, bool on)
{
    uint8_t &byte = vdp_vlans.bits[vlan / 8];
    byte = on ? byte | (0x80 >> (vlan % 8)) : byte & ~(0x80 >> (vlan % 8));
}

uint32_t lveth_index(uint32_t ltl)
{
    uint32_t i = 0;
    if_index_lveth_init(&i, 5, (uint16_t)(ltl - 50), 0);
    return i;
}

class PortVdp : public EvbTest {
protected:
    std::vector<qk_attach_info *> records;

    void SetUp() override
    {
        EvbTest::SetUp();
        vdp_vlans = {};
        vdp_vlans.size = sizeof vdp_vlans.bits;
        vdp_vlan(100, true);
        port up;
        up.mac[5] = 0x18;
        add_port(UPLINK, up);
        w().vlan_bd[100] = 5;
        w().vlan_bd[200] = 6;
        w().bd_dr[5] = w().bd_dr[6] = UPLINK;
        w().encap_mode[SWBD] = 1;
        w().encap_mode[SWBD + 1] = 2;
        // The port agent's attach records, without the agent.
        static qk_mempool_t *pool = qk_int32hash_mempool_create("PORT_ATTACH", sizeof(void *));
        ASSERT_NE(pool, nullptr);
        qk_attach_info_heap = qk_heap_create("Att_info", 65536, 1 << 20);
        attach_info_table = qk_int32hash_tbl_create(qk_attach_info_heap, 16, nullptr, sizeof(void *), pool);
        ASSERT_NE(attach_info_table, nullptr);
    }
    void TearDown() override
    {
        EvbTest::TearDown();
        for (qk_attach_info *r : records)
            qk_free_attach_info(r, 1);
        qk_int32hash_tbl_destroy(attach_info_table);
        attach_info_table = nullptr;
        qk_heap_destroy(qk_attach_info_heap, 1);
        qk_attach_info_heap = nullptr;
        vdp_vlans = {};
    }
    // A VM's vEth on a VLAN (or a segment through its software bridge
    // domain), with an attach record unless told otherwise.
    void vm(uint32_t ltl, uint16_t vlan, uint32_t seg = 0, uint32_t swbd = 0, bool record = true,
            const std::string &uuid = "4c4c4544-0050-3610-8046-c4c04f4e3559", const std::string &name = "web-vm")
    {
        port p;
        p.vlan = vlan;
        p.seg = seg;
        p.swbd = swbd;
        p.mode = 2;
        p.if_index = lveth_index(ltl);
        const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x00, 0x00, (uint8_t)ltl};
        memcpy(p.mac, mac, 6);
        add_port(ltl, p);
        if (!record)
            return;
        qk_attach_notify_t n;
        memset(&n, 0, sizeof n);
        n.uuid_type = QK_ATTACH_UUID_VM;
        n.conn_type = QK_ATTACH_CONN_VM;
        memcpy(n.mac, mac, 6);
        memcpy(n.vm_uuid, uuid.data(), uuid.size());
        memcpy(n.vm_name, name.data(), name.size());
        qk_attach_info *r = qk_create_attach_info(p.if_index, &n, nullptr);
        ASSERT_NE(r, nullptr);
        qk_port_queue_attach(r);
        records.push_back(r);
    }
    vdp_vsi_t *vsi(uint32_t ltl) { return store() ? vdp_get_vsi_from_veth_ltl(store(), ltl) : nullptr; }
};

}  // namespace

// Started or not by the port's record; failed reads give 1, other LTLs 0.
TEST_F(PortVdp, a_port_is_started_on_a_vdp_vlan_or_a_segment_in_encapsulation_mode_1)
{
    enable();
    ASSERT_EQ(qk_vdp_URP_enabled(UPLINK), 0);
    vm(60, 100);
    vm(61, 200);
    vm(62, 0);
    vm(63, 200, SEG, SWBD);      // mode 1: started whatever its VLAN
    vm(64, 100, SEG, SWBD + 1);  // mode 2: not started
    vm(65, 100, SEG, SWBD + 2);  // no mode in the data path
    const struct {
        uint32_t ltl;
        int result;
        bool started;
    } cases[] = {{60, 0, true}, {61, 0, false}, {62, 0, false}, {63, 0, true},
                 {64, 0, false}, {65, 1, false}, {70, 1, false}, {1040, 0, false}};
    for (const auto &c : cases) {
        EXPECT_EQ(qk_port_start_vdp_if_required(c.ltl), c.result) << c.ltl;
        EXPECT_EQ(vsi(c.ltl) != nullptr, c.started) << c.ltl;
    }
    EXPECT_EQ(qk_portagent_start_vdp_on_ltl(1040), 0);
    // No eligibility test on the bridge domain's call: the VLAN-200 port too.
    EXPECT_EQ(qk_portagent_start_vdp_on_ltl(61), 0);
    EXPECT_NE(vsi(61), nullptr);
    // A port VDP cannot make a VSI for (no VLAN, no segment) is refused.
    EXPECT_EQ(qk_portagent_start_vdp_on_ltl(62), 1);
}

// The VM's UUID and name come from the attach record: the UUID's first 16
// characters, zero-padded when it is shorter; a port without a record
// is started without them.
TEST_F(PortVdp, the_vm_identity_comes_from_the_attach_record_and_a_short_uuid_is_padded)
{
    enable();
    vm(60, 100);
    vm(61, 100, 0, 0, true, "vm-1", "db");
    vm(62, 100, 0, 0, false);
    for (uint32_t l : {60u, 61u, 62u})
        ASSERT_EQ(qk_port_start_vdp_if_required(l), 0);
    ASSERT_NE(vsi(60), nullptr);
    EXPECT_EQ(std::string((const char *)vsi(60)->vm_uuid, 16), "4c4c4544-0050-36");
    EXPECT_STREQ(vsi(60)->vm_name, "web-vm");
    ASSERT_NE(vsi(61), nullptr);
    EXPECT_EQ(std::string((const char *)vsi(61)->vm_uuid, 16), std::string("vm-1") + std::string(12, '\0'));
    EXPECT_STREQ(vsi(61)->vm_name, "db");
    ASSERT_NE(vsi(62), nullptr);
    EXPECT_EQ(std::string((const char *)vsi(62)->vm_uuid, 16), std::string(16, '\0'));
    EXPECT_STREQ(vsi(62)->vm_name, "");
}

// EVB coming on starts every attached local vEth that is eligible, and
// only those.
TEST_F(PortVdp, evb_coming_on_starts_the_eligible_attached_veths)
{
    vm(60, 100);
    vm(61, 200);
    vm(62, 100, 0, 0, false);  // no attach record: not walked
    vm(63, 300, SEG, SWBD);
    enable();
    EXPECT_NE(vsi(60), nullptr);
    EXPECT_EQ(vsi(61), nullptr);
    EXPECT_EQ(vsi(62), nullptr);
    EXPECT_NE(vsi(63), nullptr);
}

// A changed VDP VLAN set: ports whose VLAN joined are started, those whose
// VLAN left terminated (the VSI goes at once, not after the detach delay); segment ports
// and ports whose VLAN did not change are left alone.
TEST_F(PortVdp, a_changed_vdp_vlan_set_starts_and_terminates_the_ports_of_the_changed_vlans)
{
    vdp_vlan(300, true);
    vm(60, 100);
    vm(61, 200);
    vm(62, 300);
    vm(63, 400, SEG, SWBD);
    enable();
    ASSERT_NE(vsi(60), nullptr);
    ASSERT_NE(vsi(62), nullptr);
    vdp_vsi_t *kept = vsi(62);
    qk_vdp_vlan_set_t previous = vdp_vlans;
    vdp_vlan(100, false);
    vdp_vlan(200, true);
    vdp_vlan(400, true);
    qk_vdp_restart_on_eligible_vlans(&previous);
    EXPECT_EQ(vsi(60), nullptr);
    EXPECT_NE(vsi(61), nullptr);
    EXPECT_EQ(vsi(62), kept);
    EXPECT_NE(vsi(63), nullptr);
}

// A port leaving a VDP VLAN is detached (the de-associate after the delay);
// other VLANs, other LTLs and an unreadable interface index are not.
TEST_F(PortVdp, a_port_leaving_a_vdp_vlan_is_detached)
{
    enable();
    vm(60, 100);
    vm(61, 100, 0, 0, false);
    ASSERT_EQ(qk_port_start_vdp_if_required(60), 0);
    ASSERT_EQ(qk_port_start_vdp_if_required(61), 0);
    EXPECT_EQ(qk_portagent_stop_vlan_vdp_on_port(60, 200), 0);
    EXPECT_EQ(vsi(60)->invalid, 0);
    EXPECT_EQ(qk_portagent_stop_vlan_vdp_on_port(1040, 100), 0);
    EXPECT_EQ(qk_portagent_stop_vlan_vdp_on_port(60, 100), 0);
    EXPECT_EQ(vsi(60)->invalid, 1);
    // No attach record: VDP reads the port's MAC itself.
    EXPECT_EQ(qk_portagent_stop_vlan_vdp_on_port(61, 100), 0);
    EXPECT_EQ(vsi(61)->invalid, 1);
    w().ports[61].if_index = 0;
    EXPECT_EQ(qk_portagent_stop_vlan_vdp_on_port(61, 100), 1);
}
