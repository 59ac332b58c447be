// The VTEP table under its lock: while the agent's uplink reports and
// re-pins change the pinning counters, the egress stage's lookups under the
// read lock always answer a usable VTEP or none; while VTEPs come and go, the
// local-address check always finds one that stays.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "bridge/qk_bd.h"
#include "leaf/qk_leaf.h"
#include "platform/qk_platform_vmk.h"
#include "hostport/qk_hostport.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_port_features.h"
#include "pt_fixture.h"
#include "pt_leaf_fixture.h"
#include "qk_list.h"
#include "qk_mempool.h"

namespace {

class LeafLock : public pt::LeafTables {
  protected:
    LeafLock() : pt::LeafTables(false) {}
};

TEST_F(LeafLock, EncapsulationLookupsSeeConsistentCounters)
{
    create(1040, QK_PORT_TYPE_PC);
    uint32_t index = 0;
    ASSERT_EQ(qk_set_port_pc_entry_index(1040, &index), 0u);
    for (uint32_t ltl : {18u, 19u, 20u}) {
        create(ltl, QK_PORT_TYPE_PHYS);
        entry(ltl)->pc_ltl = 1040;
        entry(ltl)->sub_grp_id = ltl - 18;
    }
    for (uint32_t i = 0; i < 3; i++) {
        create(60 + i, QK_PORT_TYPE_VIRT);
        uint32_t ip = 0x0a000001u + i;
        ASSERT_EQ(qk_update_vovad_vtep(60 + i, &ip), 0);
    }
    qk_vovad_repin_vmknics();

    std::atomic<bool> stop{false};
    std::atomic<uint32_t> bad{0};
    std::thread reader([&] {
        for (uint32_t h = 0; !stop.load(std::memory_order_relaxed); h++) {
            qk_vtep_read_lock();
            uint32_t vteps = qk_qwpa_vtep_mp.act_vteps;
            uint32_t r = qk_vovad_get_encap_vtep(h);
            qk_vtep_read_unlock();
            if (r != 0xFFFFFFFFu && (r < 1 || r > vteps))
                bad.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (int round = 0; round < 300; round++) {
        for (uint32_t state : {1u, 2u, 3u, 4u}) {
            uint32_t s = state;
            qk_vovad_uplink_set(19 + (uint32_t)(round % 2), &s);
        }
        uint32_t mode = (round % 3 == 0) ? QK_PC_MODE_MAC_PINNING : 1;
        qk_qwpa_set_pc_mode(0, &mode);
    }
    stop.store(true);
    reader.join();
    EXPECT_EQ(bad.load(), 0u);
}

TEST_F(LeafLock, TheLocalVtepCheckFindsAVtepThatStaysWhileOthersComeAndGo)
{
    for (uint32_t ltl : {60u, 61u, 62u})
        create(ltl, QK_PORT_TYPE_VIRT);
    const uint32_t stays = 0x0a000009u, a = 0x0a000001u, b = 0x0a000002u;
    uint32_t ip = a;
    ASSERT_EQ(qk_update_vovad_vtep(61, &ip), 0);
    ip = stays;
    ASSERT_EQ(qk_update_vovad_vtep(60, &ip), 0);

    std::atomic<bool> stop{false};
    std::atomic<uint32_t> missed{0};
    std::thread reader([&] {
        while (!stop.load(std::memory_order_relaxed))
            if (!qk_is_local_vtep(stays))
                missed.fetch_add(1, std::memory_order_relaxed);
    });
    // Each deletion ahead of the last row moves the last VTEP into its row.
    for (int round = 0; round < 500; round++) {
        uint32_t none = 0, ipa = a, ipb = b;
        qk_update_vovad_vtep(61, &none);
        qk_update_vovad_vtep(62, &ipb);
        qk_update_vovad_vtep(61, &ipa);
        qk_update_vovad_vtep(62, &none);
    }
    stop.store(true);
    reader.join();
    EXPECT_EQ(missed.load(), 0u);
    EXPECT_EQ(qk_is_local_vtep(a), 1u);
    EXPECT_EQ(qk_is_local_vtep(b), 0u);
}

}  // namespace
