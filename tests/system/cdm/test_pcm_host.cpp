// The port-channel manager against a running hswhost: its calls go through
// the daemon's call channel into the real data path (the port agent, whose
// attach would bring the uplinks up, is not built, so the test makes the
// bring-up calls the attach makes); the channel port is read back with
// dpcall. Needs root; every interface carries the test's pid.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agents/pcm/pcm_cfg.h"
#include "agents/cdm/qk_cdm_download.h"
#include "agents/pcm/qk_pcm.h"
#include "dpa_call.h"
#include "qk_agent_heap.h"
#include "qk_heap.h"
#include "qk_list.h"
#include "qk_mempool.h"
#include "syshost.h"

namespace {

constexpr uint32_t CHAN_IF = 0x16000000 | 7;  // port channel 7

uint32_t u32_of(const dpcall::result &r)
{
    uint32_t v = 0;
    if (r.status == 0 && r.buf1.size() >= 4)
        memcpy(&v, r.buf1.data(), 4);
    return v;
}

std::vector<uint8_t> chan_num_obj(uint32_t pp_id)
{
    return {0, 0, 0, 1, 0, 5, 0, 4, (uint8_t)(pp_id >> 24), (uint8_t)(pp_id >> 16), (uint8_t)(pp_id >> 8), (uint8_t)pp_id};
}

}  // namespace

class pcm_host : public syshost::host_test {
protected:
    qk_profile_cfg prof[9] = {};
    void SetUp() override
    {
        if (!netns::have_root())
            GTEST_SKIP() << "needs root: the host's device sockets are root-only";
        std::vector<std::string> args = {"--switch", "dvs1"};
        for (int i = 0; i < 8; i++)
            args.insert(args.end(), {"--uplink", "vmnic" + std::to_string(i) + " backend=mem"});
        ASSERT_NO_FATAL_FAILURE(start_host(args));
        ASSERT_EQ(qk_heap_init(), 0);
        ASSERT_EQ(qk_mempool_init(), 0);
        qk_agent_heap = qk_heap_create("agent", QK_AGENT_HEAP_INITIAL, QK_AGENT_HEAP_MAX);
        ASSERT_NE(qk_agent_heap, nullptr);
        ASSERT_EQ(qk_int32_list_init(), 0);
        ASSERT_EQ(qk_dpa_api_init(), 0);
        ASSERT_EQ(qk_pcm_agent_init(), 0);
        for (uint32_t i = 0; i < 9; i++) {
            prof[i].pp_id = 100 + i;
            qk_int32_list_create_data(&prof[i].port_list, 0, nullptr);
            prof[i].present[QK_CFG_CHANNEL] = 1;
            prof[i].cfg.chan_mode = QK_CHAN_MODE_ON;
        }
    }
    void TearDown() override
    {
        if (qk_agent_heap) {
            qk_pcm_agent_exit();
            for (qk_profile_cfg &p : prof)
                qk_int32_list_destroy(&p.port_list);
            qk_dpa_api_exit();
            qk_dpa_call_fd = -1;
            qk_int32_list_exit();
        }
        host_test::TearDown();
    }
    uint32_t get(const std::string &op, uint32_t key) { return u32_of(call(op + " key=" + std::to_string(key) + " out=4")); }
    void chan_num_object(uint32_t pp_id)
    {
        std::vector<uint8_t> obj = chan_num_obj(pp_id);
        cdm_od_op_t op = {};
        op.cmd = CDM_OID_OP_ADD;
        op.oid.type = CDM_OID_TYPE_HSW;
        op.oid.id.num = CHAN_IF;
        ASSERT_EQ(qk_parse_chan_num_cfg(obj.data(), (uint32_t)obj.size(), &op), 0);
    }
    // The channel port as the data path holds it.
    void expect_bound(uint32_t pc_ltl, uint32_t pp_id)
    {
        EXPECT_EQ(get("qk_get_port_if_index", pc_ltl), CHAN_IF);
        uint32_t pce = get("qk_get_port_pc_entry_index", pc_ltl);
        EXPECT_EQ(pce, pc_ltl - 1040);
        EXPECT_EQ(get("qk_get_channel_number", pce), 7u);
        EXPECT_EQ(get("qk_get_ppid_from_ltl", pc_ltl), pp_id);
        EXPECT_EQ(get("qk_get_pc_ltl_from_ppid", pp_id), pc_ltl);
    }
};

// Two uplinks of a channel profile: their attach creates LTL 1040, bound to
// the channel-number object's interface index and number, the object
// arriving after the channel or before it.
TEST_F(pcm_host, TwoUplinksOfAChannelProfileMakeLtl1040BoundToItsNumberInEitherOrder)
{
    for (int order = 0; order < 2; order++) {
        SCOPED_TRACE(order);
        qk_profile_cfg *p = &prof[order];
        if (order == 1) {
            ASSERT_NO_FATAL_FAILURE(chan_num_object(p->pp_id));
        }
        for (uint32_t ltl : {18u, 19u})
            EXPECT_EQ(qk_chan_attach_hdlr(p, nullptr, nullptr, ltl), 0);
        EXPECT_EQ(qk_int32_list_find(&p->port_list, 1040), 1);
        if (order == 0) {
            EXPECT_EQ(get("qk_get_port_if_index", 1040), 0u) << "no channel-number object yet";
            ASSERT_NO_FATAL_FAILURE(chan_num_object(p->pp_id));
        }
        expect_bound(1040, p->pp_id);
        // Detaching both uplinks releases the channel and its entry.
        for (uint32_t ltl : {18u, 19u})
            qk_chan_detach_hdlr(p, nullptr, nullptr, ltl);
        EXPECT_EQ(qk_int32_list_count(&p->port_list), 0u);
        EXPECT_EQ(get("qk_get_pc_ltl_from_ppid", p->pp_id), 0u);
        qk_int32_list_remove_entries(&qk_ppid_chan_list);
    }
}

// The data path's eight channel entries: a ninth channel profile is refused.
TEST_F(pcm_host, ANinthChannelProfileGetsNoChannel)
{
    for (uint32_t i = 0; i < 8; i++)
        EXPECT_EQ(qk_allocate_channel(&prof[i]), (int)(1040 + i));
    EXPECT_EQ(qk_allocate_channel(&prof[8]), -1);
    EXPECT_EQ(qk_int32_list_count(&prof[8].port_list), 0u);
}

// Sub-group type 4 on uplinks 18, 20 and 25 gives them 0, 1 and 2.
TEST_F(pcm_host, RelativeSubGroupIdsFollowTheUplinksOrder)
{
    qk_profile_cfg *p = &prof[0];
    p->cfg.sg_type = QK_SG_MAC_PINNING_REL;
    for (uint32_t ltl : {18u, 20u, 25u})
        qk_int32_list_add(&p->port_list, ltl);
    qk_check_n_assign_sgid(p, nullptr, 18);
    EXPECT_EQ(get("qk_get_port_sub_grp_id", 18), 0u);
    EXPECT_EQ(get("qk_get_port_sub_grp_id", 20), 1u);
    EXPECT_EQ(get("qk_get_port_sub_grp_id", 25), 2u);
    EXPECT_EQ(get("qk_get_port_sub_grp_id", 19), 32u) << "not the profile's";
}
