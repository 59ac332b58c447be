// Host data: its deferred requests (beside the host-state hook and the host
// property calls they serve), the iSCSI pinning map, the adapter-family list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qs_tables_fixture.h"
#include "hostprop/qk_hostprop.h"
#include "platform/qk_platform_hostdata.h"
#include "hostdata/qk_host_data.h"
#include "portev/qk_port_bind.h"

namespace {

TEST_F(QssnetTables, HostStateHookAndHostProperties)
{
    qvs_hoststate_t rec{"dvs-test", "host text", 10};
    EXPECT_EQ(qvs_host_state(0, &rec), 0);
    EXPECT_EQ(qvs_host_state(QVS_HOST_CONFIG, &rec), -1);  // rejected by the parser
    EXPECT_EQ(qvs_host_state(QVS_HOST_DATA_CONFIG, &rec), -1);
    EXPECT_EQ(qvs_host_state(7, &rec), 0);
    qvs_hoststate_t no_name{nullptr, "x", 1};
    EXPECT_EQ(qvs_host_state(1, &no_name), -1);

    char buf[64];
    EXPECT_EQ(qkplatform_get_host_data("dvs-test", 0, buf, sizeof(buf)), -1);
    EXPECT_EQ(qkplatform_save_host_data("dvs-test", 3, "x", 1), -1);
    EXPECT_EQ(trq_double().host_config_key, "");
    // Each which number has its key; a refusal of the host binding module is -1.
    struct {
        uint8_t which;
        const char *key;
    } keys[] = {{1, "com.orvalis.qvs.host.state"}, {2, "com.orvalis.qvs.host.config"}};
    for (auto &k : keys) {
        EXPECT_EQ(qkplatform_get_host_data("dvs-test", k.which, buf, sizeof(buf)), -1);
        EXPECT_EQ(trq_double().host_config_key, k.key);
        trq_double().host_config_key.clear();
        EXPECT_EQ(qkplatform_save_host_data("dvs-test", k.which, "x", 1), -1);
        EXPECT_EQ(trq_double().host_config_key, k.key);
    }
    uint32_t port = 5;
    EXPECT_EQ(qkplatform_get_port_data(nullptr, &port, "", buf, sizeof(buf)), -1);

    // The deferred requests run on the helper world; a refused one returns
    // the submission's code.
    uint32_t helpers = trq_double().helpers;
    EXPECT_EQ(qkplatform_update_host_data(), 0);
    EXPECT_EQ(trq_double().helpers, helpers + 1);
    trq_double().refuse_helper = true;
    EXPECT_NE(qkplatform_read_and_process_host_data(), 0);
}

TEST_F(QssnetTables, IscsiPinningMap)
{
    qk_iscsi_pinn_info_t rec{};
    rec.count = 1;
    rec.vmk[0] = 1;
    rec.vmnic[0] = 3;
    EXPECT_EQ(qk_set_hostprof_iscsipinning(0, &rec), 0u);
    for (uint32_t bad : {0u, 65u}) {
        rec.count = bad;
        EXPECT_EQ(qk_set_hostprof_iscsipinning(0, &rec), 1u);
        EXPECT_EQ(iscsi_pinn_info.count, 1u);
    }
    rec.count = 64;
    EXPECT_EQ(qk_set_hostprof_iscsipinning(0, &rec), 0u);
    EXPECT_EQ(iscsi_pinn_info.count, 64u);
}

TEST_F(QssnetTables, AdapterFamilyList)
{
    memset(qk_kiva_hnics, 0, sizeof(qk_kiva_hnics));
    uint32_t len = 6;
    EXPECT_EQ(qk_set_port_kiva_hnic(0, "vmnic3", &len), 0u);
    EXPECT_EQ(qk_set_port_kiva_hnic(0, "vmnic3", &len), 0u);
    int used = 0;
    for (auto &slot : qk_kiva_hnics)
        used += slot[0] != 0;
    EXPECT_EQ(used, 1);
    for (int i = 0; i < 31; i++)
        EXPECT_EQ(qk_set_port_kiva_hnic(0, ("nic" + std::to_string(i)).c_str(), &len), 0u);
    EXPECT_EQ(qk_set_port_kiva_hnic(0, "one-too-many", &len), 1u);
    EXPECT_EQ(qk_set_port_kiva_hnic(0, std::string(64, 'n').c_str(), &len), 2u);
    EXPECT_EQ(qk_clear_port_kiva_hnic(0, "nic30", &len), 0u);
    EXPECT_EQ(qk_set_port_kiva_hnic(0, std::string(63, 'n').c_str(), &len), 0u);

    // Two uplinks on one NIC name: clearing the name clears both marks.
    ASSERT_EQ(qk_phys_port_table_add(0x100, MAC_A, "vmnic3"), 21u);
    EXPECT_EQ(qk_phys_port_table[3].kiva_hnic, 1u);
    uint32_t want = 1;
    EXPECT_EQ(qk_phys_port_update_kiva_hnic(21, nullptr, &want), 1u);
    EXPECT_EQ(qk_phys_port_update_kiva_hnic(21, "vmnic3", nullptr), 2u);
    EXPECT_EQ(qk_phys_port_update_kiva_hnic(30, "vmnic3", &want), 1u);  // no uplink there
    EXPECT_EQ(qk_phys_port_table[3].kiva_hnic, 1u);
    qk_phys_port_update_vm_info(0x100, "vmnic3", "pg");
    qk_phys_port_table[7] = qk_phys_port_table[3];
    qk_phys_port_table[7].port_id = 0x101;
    qk_phys_port_table[7].ltl = 25;
    EXPECT_EQ(qk_clear_port_kiva_hnic(0, "vmnic3", &len), 0u);
    EXPECT_EQ(qk_phys_port_table[3].kiva_hnic, 0u);
    EXPECT_EQ(qk_phys_port_table[7].kiva_hnic, 0u);
    EXPECT_EQ(qk_clear_port_kiva_hnic(0, "vmnic3", &len), 1u);
}

}  // namespace
