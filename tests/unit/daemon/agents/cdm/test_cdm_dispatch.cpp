// The dispatch tables' lookups: the function of the first row with the key,
// null for a key without a row or an empty slot; and the present flag of a
// parsed item, bounded by the record's item count.
#include <gtest/gtest.h>

#include <cstring>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_dispatch.h"
#include "agents/qwpa/qwpa_cfg.h"

TEST(CdmDispatch, LookupsGiveTheRowsFunctionsAndNullWhereThereIsNone)
{
    EXPECT_EQ(qk_get_parse_fn(489), &qk_parse_ppm_config);
    EXPECT_EQ(qk_get_parse_fn(444), &qk_parse_profile_alias);
    EXPECT_EQ(qk_get_parse_fn(0), nullptr);
    EXPECT_EQ(qk_get_parse_fn(1000), nullptr);

    EXPECT_EQ(qk_qwpa_get_cfg_util_tbl_count(), 4u);
    EXPECT_EQ(qk_qwpa_get_parse_fn(2), &qk_qwpa_config_parse_vlan);
    for (uint32_t item : {12u, 1u, 67u})
        EXPECT_EQ(qk_qwpa_get_parse_fn(item), &qk_qwpa_config_parse) << item;
    EXPECT_EQ(qk_qwpa_get_parse_fn(20), nullptr);

    // Item 49 has only a change check; item 12 no port attach.
    EXPECT_NE(qk_get_cfg_change_check_fn(49), nullptr);
    EXPECT_EQ(qk_get_copy_cfg_for_dp_fn(49), nullptr);
    EXPECT_EQ(qk_get_cfg_port_attach_hdlr_fn(12), nullptr);
    EXPECT_NE(qk_get_copy_cfg_fn(12), nullptr);
    EXPECT_NE(qk_get_cfg_port_attach_hdlr_fn(2), nullptr);
    EXPECT_NE(qk_get_cfg_port_detach_hdlr_fn(2), nullptr);
    EXPECT_NE(qk_get_cfg_validation_fn(2), nullptr);
    for (uint32_t item : {0u, 15u, 19u, 33u, 34u, 35u, 69u, 70u}) {
        EXPECT_EQ(qk_get_cfg_port_attach_hdlr_fn(item), nullptr) << item;
        EXPECT_EQ(qk_get_cfg_validation_fn(item), nullptr) << item;
        EXPECT_EQ(qk_get_cfg_change_check_fn(item), nullptr) << item;
        EXPECT_EQ(qk_get_copy_cfg_fn(item), nullptr) << item;
        EXPECT_EQ(qk_get_copy_cfg_for_dp_fn(item), nullptr) << item;
        EXPECT_EQ(qk_get_cfg_port_detach_hdlr_fn(item), nullptr) << item;
    }

    // The agent's own object types; the empty rows of types 12 and 23.
    EXPECT_EQ(qk_get_cfg_delete_fn(1), &qk_prof_cfg_delete);
    EXPECT_EQ(qk_get_mark_modify_fn(1), nullptr);
    EXPECT_EQ(qk_get_mark_modify_fn(2), &qk_intf_mark_prof_modified);
    EXPECT_EQ(qk_get_cfg_delete_fn(2), &qk_intf_cfg_delete);
    EXPECT_EQ(qk_get_cfg_delete_fn(8), &qk_nw_cfg_delete);
    ASSERT_EQ(QK_GLOBAL_CFG_ROWS, 24u);
    EXPECT_EQ(qk_global_cfg_tbl[10].qk_cfg_obj_type, 12u);
    EXPECT_EQ(qk_global_cfg_tbl[22].qk_cfg_obj_type, 23u);
    for (uint32_t type : {12u, 23u, 6u, 99u}) {
        EXPECT_EQ(qk_get_mark_modify_fn(type), nullptr) << type;
        EXPECT_EQ(qk_get_cfg_delete_fn(type), nullptr) << type;
        EXPECT_EQ(qk_get_prof_intf_del_fn(type), nullptr) << type;
    }
}

TEST(CdmDispatch, ThePresentFlagIsSetOnlyForItemsTheRecordHas)
{
    static qk_profile_cfg prof;
    static qk_interface_cfg intf;
    static qk_network_cfg nw;
    struct {
        uint32_t oid_type, item;
        int rc;
    } const cases[] = {
        {CDM_OID_TYPE_PROFILE, 5, 0},  {CDM_OID_TYPE_PROFILE, 69, 0}, {CDM_OID_TYPE_PROFILE, 70, -1},
        {CDM_OID_TYPE_INTF, 69, 0},    {CDM_OID_TYPE_INTF, 70, -1},   {CDM_OID_TYPE_NETWORK, 5, 0},
        {CDM_OID_TYPE_NETWORK, 6, 0},  {CDM_OID_TYPE_NETWORK, 7, -1}, {CDM_OID_TYPE_BD, 5, -1},
    };
    for (const auto &c : cases) {
        memset(&prof, 0, sizeof prof);
        memset(&intf, 0, sizeof intf);
        memset(&nw, 0, sizeof nw);
        void *rec = c.oid_type == CDM_OID_TYPE_INTF      ? (void *)&intf
                    : c.oid_type == CDM_OID_TYPE_NETWORK ? (void *)&nw
                                                         : (void *)&prof;
        qk_cfg_holder h = {c.item, 0, rec};
        EXPECT_EQ(qk_set_cfg_present_flag(c.oid_type, &h), c.rc) << c.oid_type << " " << c.item;
        const uint8_t *present = c.oid_type == CDM_OID_TYPE_INTF      ? intf.present
                                 : c.oid_type == CDM_OID_TYPE_NETWORK ? nw.present
                                                                      : prof.present;
        size_t n = c.oid_type == CDM_OID_TYPE_NETWORK ? sizeof nw.present : sizeof prof.present;
        for (size_t i = 0; i < n; i++)
            EXPECT_EQ(present[i], c.rc == 0 && i == c.item) << c.oid_type << " " << c.item << " at " << i;
        if (c.oid_type == CDM_OID_TYPE_NETWORK) {
            EXPECT_EQ(nw.config_change[0], 0) << "the byte after the present items is not touched";
        }
    }
    EXPECT_EQ(qk_set_cfg_present_flag(CDM_OID_TYPE_PROFILE, nullptr), -1);
}
