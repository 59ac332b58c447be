// The request engine's tests with the real port agent in policy-controller
// mode (control-plane version 2): a virtual clock for the agent's timers,
// the channel up, the pending queue and transmit slots empty, the
// configuration agent started; a vEth attached by the data path.
#pragma once
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/port/qk_port_policy_sm.h"
#include "agents/qwpa/qk_qwpa_port.h"
#include "agents/qwpa/qk_qwpa_req.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "dpa_timer.h"
#include "pa_env.h"
#include "qwpa_engine_chan.h"

class QwpaEngineTest : public PaTest {
protected:
    static inline dpa_time_t vnow;
    static void vclock(dpa_time_t *t) { *t = vnow; }
    bool cdm = false;
    void SetUp() override
    {
        vnow = {5000, 0};
        dpa_timer_set_clock(vclock);
        PaTest::SetUp();
        qk_dpa_set_cp_type(QK_DPA_CP_TYPE_POLICY);
        qk_dpa_set_cp_ver(2);
        dpadbl::dp().out_any[1033] = dpadbl::bytes{1, 0, 0, 0};
        qwpa_engine_chan::set_active(true);
        memset(&opflex_misc_stats, 0, sizeof opflex_misc_stats);
        qk_qwpa_cleanup_pending_q();
        qk_qwpa_set_xmit_slot_count(0);
        ASSERT_EQ(qk_qwpa_inject_init(), 0);
        ASSERT_TRUE(start());
        cdm = qk_cdm_agent_init() == 0;
        ASSERT_TRUE(cdm);
    }
    void TearDown() override
    {
        qk_qwpa_cleanup_pending_q();
        qk_qwpa_inject_exit();
        if (started) {
            qk_pixm_agent_exit();
            qk_port_agent_exit();
            started = false;
        }
        if (cdm)
            qk_cdm_agent_exit();
        qk_qwpa_set_global_resend_timeout(60, 300);
        PaTest::TearDown();
        dpa_timer_set_clock(nullptr);
    }
    void advance_s(int seconds)
    {
        for (int i = 0; i < seconds; i++) {
            vnow.sec++;
            check_dpa_timers();
        }
    }
    // A vEth of local port `port` on the alias, attached by the data path.
    qk_attach_info *veth(uint32_t port, const std::string &alias = "pg-web", uint8_t mac_last = 0)
    {
        qk_attach_notify_t n = pat::vnic("vm-uuid-" + std::to_string(port), alias);
        n.attach_op = QK_ATTACH_OP_ATTACH_VM;
        n.port_index = port;
        n.nic_num = (uint8_t)port;
        n.mac[5] = mac_last ? mac_last : (uint8_t)port;
        qk_qwpa_port_process_attach_notify(&n);
        return qk_port_get_attach(pat::lveth((uint16_t)port));
    }
};
