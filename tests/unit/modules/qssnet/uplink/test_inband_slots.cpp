// The slot MAC list: operations 81, 83 and 84 on the list and its bounded
// pool, and the exact lines of its dump.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "porttable/qk_port_config.h"
#include "qk_list.h"
#include "qk_mempool.h"
#include "platform/qk_platform_vmk.h"
#include "uplink/qk_inband.h"

#include <hsw/qk_dpa_indirect.h>

namespace {

std::vector<std::string> &lines()
{
    static std::vector<std::string> l;
    return l;
}

class InbandSlots : public ::testing::Test {
  protected:
    void SetUp() override
    {
        qk_platform_vmk_init();
        ASSERT_EQ(qk_mempool_init(), 0);
        ASSERT_EQ(qk_int32_list_init(), 0);
        ASSERT_EQ(qk_inband_slots_init(), 0u);
        inband_capture = 0;
        inband_vlan = 0;
        lines().clear();
        qk_port_dump_line = [](const char *l) { lines().push_back(l); };
    }
    void TearDown() override
    {
        qk_port_dump_line = nullptr;
        qk_inband_slots_exit();
        EXPECT_EQ(inb_mac_pool, nullptr);
        qk_int32_list_exit();
        qk_mempool_exit(1);
        qk_platform_vmk_exit();
    }
    static qk_slot_mac_t rec(uint32_t slot, uint8_t tag)
    {
        qk_slot_mac_t r{};
        for (int i = 0; i < 6; i++) {
            r.inb_mac[i] = (uint8_t)(0x10 + i);
            r.span_mac[i] = (uint8_t)(0x20 + i);
            r.capture_mac[i] = (uint8_t)(0x30 + i);
        }
        r.inb_mac[5] = r.span_mac[5] = r.capture_mac[5] = tag;
        r.unused[0] = r.unused[1] = 0xee;
        r.slot = slot;
        return r;
    }
};

TEST_F(InbandSlots, AddReadOverwriteRemove)
{
    qk_slot_mac_t a = rec(7, 1), out;
    EXPECT_EQ(qk_add_slot_mac(0, &a), QK_DPA_STATUS_OK);
    std::memset(&out, 0xaa, sizeof out);
    EXPECT_EQ(qk_get_slot_mac(7, &out), QK_DPA_STATUS_OK);
    EXPECT_EQ(std::memcmp(&out, &a, 18), 0);
    EXPECT_EQ(out.slot, 7u);
    EXPECT_EQ(qk_get_slot_mac(8, &out), QK_DPA_STATUS_FAIL);

    qk_slot_mac_t b = rec(7, 2);
    EXPECT_EQ(qk_add_slot_mac(0, &b), QK_DPA_STATUS_OK);
    EXPECT_EQ(qk_int32_list_count(&inb_mac_list), 1u);
    EXPECT_EQ(qk_get_slot_mac(7, &out), QK_DPA_STATUS_OK);
    EXPECT_EQ(out.capture_mac[5], 2);

    uint32_t slot = 7, other = 2;
    EXPECT_EQ(qk_remove_slot_mac(0, &other), QK_DPA_STATUS_INVALID);
    EXPECT_EQ(qk_remove_slot_mac(0, &slot), QK_DPA_STATUS_OK);
    EXPECT_EQ(qk_get_slot_mac(7, &out), QK_DPA_STATUS_FAIL);
    EXPECT_EQ(qk_remove_slot_mac(0, &slot), QK_DPA_STATUS_INVALID);

    for (auto fn : {qk_get_slot_mac, qk_add_slot_mac, qk_remove_slot_mac})
        EXPECT_EQ(fn(7, nullptr), QK_DPA_STATUS_INVALID);
}

// An overwrite replaces the data of the mapped slot in place; the update
// step an overwrite takes after its look-up does not map a slot removed in
// between; other slots keep their data.
TEST_F(InbandSlots, OverwriteOfASlotRemovedMeanwhileFailsWithoutPuttingItBack)
{
    qk_slot_mac_t a = rec(7, 1), b = rec(7, 2), c = rec(9, 3), out;
    ASSERT_EQ(qk_add_slot_mac(0, &a), QK_DPA_STATUS_OK);
    ASSERT_EQ(qk_add_slot_mac(0, &c), QK_DPA_STATUS_OK);
    ASSERT_EQ(qk_add_slot_mac(0, &b), QK_DPA_STATUS_OK);
    ASSERT_EQ(qk_get_slot_mac(7, &out), QK_DPA_STATUS_OK);
    EXPECT_EQ(out.inb_mac[5], 2);
    EXPECT_EQ(qk_int32_list_count(&inb_mac_list), 2u) << "the overwrite added no entry";
    uint32_t slot = 7;
    ASSERT_EQ(qk_remove_slot_mac(0, &slot), QK_DPA_STATUS_OK);
    uint8_t data[QK_INB_SLOT_DATA_SIZE] = {};
    EXPECT_FALSE(qk_int32_list_set_data(&inb_mac_list, 7, data));
    EXPECT_EQ(qk_get_slot_mac(7, &out), QK_DPA_STATUS_FAIL);
    EXPECT_EQ(qk_int32_list_count(&inb_mac_list), 1u);
    ASSERT_EQ(qk_get_slot_mac(9, &out), QK_DPA_STATUS_OK);
    EXPECT_EQ(out.inb_mac[5], 3);
    // An add of the removed slot maps it again.
    EXPECT_EQ(qk_add_slot_mac(0, &b), QK_DPA_STATUS_OK);
    ASSERT_EQ(qk_get_slot_mac(7, &out), QK_DPA_STATUS_OK);
    EXPECT_EQ(out.inb_mac[5], 2);
}

// At 512 mappings a new slot and even an overwrite are refused, with the
// list unchanged; removing one makes room again.
TEST_F(InbandSlots, FullListRefusesNewSlotsAndOverwrites)
{
    for (uint32_t s = 0; s < QK_INB_SLOT_MAX; s++) {
        qk_slot_mac_t r = rec(s * 3, 1);
        ASSERT_EQ(qk_add_slot_mac(0, &r), QK_DPA_STATUS_OK) << s;
    }
    qk_slot_mac_t extra = rec(5000, 1), over = rec(3, 9), out;
    EXPECT_EQ(qk_add_slot_mac(0, &extra), QK_DPA_STATUS_FAIL);
    EXPECT_EQ(qk_add_slot_mac(0, &over), QK_DPA_STATUS_FAIL);
    EXPECT_EQ(qk_int32_list_count(&inb_mac_list), QK_INB_SLOT_MAX);
    EXPECT_EQ(qk_get_slot_mac(5000, &out), QK_DPA_STATUS_FAIL);
    ASSERT_EQ(qk_get_slot_mac(3, &out), QK_DPA_STATUS_OK);
    EXPECT_EQ(out.inb_mac[5], 1);

    uint32_t gone = 6;
    EXPECT_EQ(qk_remove_slot_mac(0, &gone), QK_DPA_STATUS_OK);
    EXPECT_EQ(qk_add_slot_mac(0, &extra), QK_DPA_STATUS_OK);
    EXPECT_EQ(qk_get_slot_mac(5000, &out), QK_DPA_STATUS_OK);
}

// Slots in ascending order; slot 0 is stored and readable but never listed.
TEST_F(InbandSlots, DumpListsSlotsAfterZeroThenTheSettings)
{
    qk_slot_mac_t r0 = rec(0, 0xab), r12 = rec(12, 0x0c), r2 = rec(2, 0xff);
    r2.inb_mac[0] = 0;
    for (qk_slot_mac_t *r : {&r12, &r0, &r2})
        ASSERT_EQ(qk_add_slot_mac(0, r), QK_DPA_STATUS_OK);
    qk_slot_mac_t out;
    EXPECT_EQ(qk_get_slot_mac(0, &out), QK_DPA_STATUS_OK);
    EXPECT_EQ(out.inb_mac[5], 0xab);
    inband_capture = 2;
    inband_vlan = 4044;
    EXPECT_EQ(qk_inband_list_mac_table(nullptr), 0u);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "Slot  Inband MAC         SPAN MAC           Capture MAC      \n",
                           "   2   0:11:12:13:14:ff  20:21:22:23:24:ff  30:31:32:33:34:ff\n",
                           "  12  10:11:12:13:14: c  20:21:22:23:24: c  30:31:32:33:34: c\n",
                           "\n",
                           "Inband capture flag:             2\n",
                           "Inband VLAN:                     4044\n",
                       }));
}

}  // namespace
