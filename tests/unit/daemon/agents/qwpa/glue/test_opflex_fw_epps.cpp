// The framework path's EPP events on the glue's own start (its controller
// refused, the store empty): every event's spec goes back to its pool, and
// a group that cannot be built waits on the pending list once.
#include <gtest/gtest.h>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_table.h"
#include "agents/qwpa/qk_opflex_fw.h"
#include "agents/qwpa/qk_qwpa_epp.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "opflexm_glue_env.h"

namespace {

class OfmEppEvents : public OfmGlue {
protected:
    void SetUp() override
    {
        OfmGlue::SetUp();
        ASSERT_EQ(qk_opflexm_init(heap), -1) << "everything but the controller";
    }
};

}  // namespace

// More domain and group events than the bitset pool holds: each creates
// and destroys its one spec, so every bitset is back in the pool after
// them (none is refused); nothing is built from an empty store.
TEST_F(OfmEppEvents, EverySpecGoesBackToItsPool)
{
    for (uint32_t i = 0; i < QK_QWPA_CFG_BM_POOL_MAX + 2; i++) {
        qk_opflex_update_all_epps("/PolicyUniverse/GbpFloodDomain/fd/", QK_OPFLEX_URI_FLOOD_DOMAIN);
        qk_opflex_update_affected_epps("/PolicyUniverse/GbpEpGroup/g/", QK_OPFLEX_URI_EP_GROUP);
    }
    EXPECT_EQ(ofm::logged("Failed to create epp spec"), 0u);
    EXPECT_EQ(ofm::logged("Failed to allocate cfg_bm"), 0u);
    std::vector<qk_qwpa_cfg_bm *> all;
    for (uint32_t i = 0; i < QK_QWPA_CFG_BM_POOL_MAX; i++) {
        qk_qwpa_cfg_bm *b = qk_qwpa_cfg_bm_alloc();
        EXPECT_NE(b, nullptr) << i;
        all.push_back(b);
    }
    for (qk_qwpa_cfg_bm *b : all)
        qk_qwpa_cfg_bm_free(b);
}

// A group the store cannot resolve lands on the pending list, by its URI,
// once per name (case ignored); the routing-domain event tries it again
// and keeps it; other types are ignored with their warning.
TEST_F(OfmEppEvents, AnUnresolvedGroupWaitsOnThePendingList)
{
    qk_opflex_update_affected_epps("/PolicyUniverse/GbpEpGroup/g/", QK_OPFLEX_URI_EP_GROUP);
    EXPECT_EQ(qk_opflex_pending_epp_count(), 1u);
    qk_opflex_update_all_epps("/PolicyUniverse/GbpRoutingDomain/rd/", QK_OPFLEX_URI_ROUTING_DOMAIN);
    EXPECT_EQ(qk_opflex_pending_epp_count(), 1u);
    EXPECT_TRUE(qk_opflex_pending_epp_has("/PolicyUniverse/GbpEpGroup/g/"));
    qk_opflex_update_affected_epps("/PolicyUniverse/GbpEpGroup/g/", QK_OPFLEX_URI_BRIDGE_DOMAIN);
    EXPECT_EQ(ofm::logged("qk_opflex_update_affected_epps: Unsupported uri type (0); ignoring"), 1u);
    qk_opflex_update_all_epps("/x/", QK_OPFLEX_URI_EPG_MAPPING);
    EXPECT_EQ(ofm::logged("qk_opflex_update_all_epps: Unsupported uri type (2); ignoring"), 1u);
    qk_opflex_update_all_epps(nullptr, QK_OPFLEX_URI_BRIDGE_DOMAIN);
    EXPECT_EQ(ofm::logged("qk_opflex_update_all_epps: Invalid arg; uri:"), 1u);
    EXPECT_EQ(qk_opflex_pending_epp_count(), 1u);
}

// A profile-table entry without its record is reported with the assertion
// and skipped.
TEST_F(OfmEppEvents, AProfileEntryWithoutItsRecordIsReportedAndSkipped)
{
    ASSERT_EQ(qk_cdm_agent_init(), 0);
    qk_int32hash_tbl_t *t = qk_cdm_get_profile_table();
    ASSERT_NE(t, nullptr);
    qk_profile_cfg *none = nullptr;
    ASSERT_EQ(qk_int32hash_tbl_add(t, 4000, &none), 0);
    qk_opflex_update_all_epps("/PolicyUniverse/GbpBridgeDomain/bd/", QK_OPFLEX_URI_BRIDGE_DOMAIN);
    EXPECT_EQ(ofm::logged("ASSERT  qk_opflex_update_all_epps:  prof_cfg != NULL"), 1u);
    EXPECT_EQ(ofm::logged("qk_opflex_update_all_epps: Invalid port profile; ignoring"), 1u);
    qk_int32hash_tbl_remove(t, 4000);
    qk_cdm_agent_exit();
}
