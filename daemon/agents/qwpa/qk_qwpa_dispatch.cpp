// The policy-update dispatch and the switch-wide configuration. Main thread
// only, inside the library's event step.
#include "agents/qwpa/qk_qwpa_dispatch.h"

#include <cstring>

#include "agents/cdm/qk_cdm_qwpa.h"
#include "dpa_call.h"
#include "agents/qwpa/qk_opflex_cb.h"
#include "agents/qwpa/qk_opflex_ep.h"
#include "agents/qwpa/qk_opflex_log.h"
#include "agents/qwpa/qk_qwpa_ctrl.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "agents/qwpa/qk_qwpa_trans.h"
#include "opflex/sdk/opflex_lib.h"

namespace {

constexpr uint16_t QK_OP_SET_VOVAD_DFW_FEATURE = 1092;
constexpr uint16_t QK_OP_CARD_SET_BPDU_CONFIG = 887;
constexpr uint16_t QK_OP_CARD_SET_BPDU_FILTER_CONFIG = 1024;

uint32_t class_of(const void *mo)
{
    return static_cast<const opflex::opflexMoHdr *>(mo)->class_id;
}

// The test-drop bit of a scope type (0: none).
uint32_t drop_bit(uint8_t scope)
{
    switch (scope) {
    case QK_QWPA_SCOPE_PORT_TRANS:
        return 1;
    case QK_QWPA_SCOPE_EPP:
        return 2;
    case QK_QWPA_SCOPE_EPCP:
        return 4;
    default:
        return 0;
    }
}

void port_transition_ack(opflex::OpflexPolicyMe *me, uint32_t chan)
{
    const char *fn = "quill_moss_port_transition_ack_cb";
    QWPA_LOG(QKDEBUG_DEBUG, "%s: enter\n", fn);
    if (!me->data) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: null lIDEp object\n", fn);
        return;
    }
    static qk_qwpa_port_trans_resp_t resp;
    qk_opflex_build_port_trans_resp(me->data, &resp);
    char m[20];
    QWPA_LOG(QKDEBUG_LOG, "Got %s %s for EPG %s portMac %s ifindex 0x%x\n", resp.isDetach == 1 ? "DETACH" : "ATTACH",
             resp.transitionStatus == 1 ? "ACK" : "NACK", resp.alias, qk_util_print_mac(resp.mac, m), resp.ifindex);
    qk_qwpa_process_port_trans_resp(&resp, chan);
}

void domain_def_update(opflex::OpflexPolicyMe *me)
{
    const char *fn = "quill_moss_domain_def_update";
    QWPA_LOG(QKDEBUG_DEBUG, "%s\n", fn);
    if (!me->data) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: no domain config found \n", fn);
        return;
    }
    qk_qwpa_apply_dom_def(me->data);
}

// The uplink profile takes the change: false when it could not (the
// configuration agent answers 0 then).
bool apply_uplink_change(const qk_qwpa_uplink_change &c)
{
    return qk_qwpa_handle_uplink_config_change((int)c.mtu, c.pc_type, (int)c.type) > 0;
}

void dvs_update(opflex::OpflexPolicyMe *me)
{
    const char *fn = "quill_moss_dvs_update";
    QWPA_LOG(QKDEBUG_DEBUG, "%s\n", fn);
    uint8_t fw_state = 0;
    qk_qwpa_uplink_change change;
    memset(&change, 0, sizeof change);
    const void *pc = nullptr, *mtu_obj = nullptr;
    bool span = false;
    if (!me->config.first)
        return;
    for (opflex::config_node *c = opflex::configSetNext(&me->config, nullptr); c;
         c = opflex::configSetNext(&me->config, c)) {
        if (!c->mo)
            continue;
        uint32_t cls = class_of(c->mo);
        switch (cls) {
        case QK_QWPA_CLASS_LACP_LAG_POL:
            QWPA_LOG(QKDEBUG_LOG, "Got uplink PC config\n");
            pc = c->mo;
            break;
        case QK_QWPA_CLASS_L2_INST_POL:
            QWPA_LOG(QKDEBUG_LOG, "Got uplink MTU config\n");
            mtu_obj = c->mo;
            break;
        case QK_QWPA_CLASS_STP_IF_POL: {
            QWPA_LOG(QKDEBUG_LOG, "Got BPDU config\n");
            uint8_t ctrl = opflex::moGetU8(c->mo, QK_QWPA_GID_STP_CTRL);
            QWPA_LOG(QKDEBUG_DEBUG, "%s: opflexCtrl = %d\n", fn, ctrl);
            uint8_t guard = ctrl == 1 || ctrl == 3, filter = ctrl == 2 || ctrl == 3;
            QWPA_LOG(QKDEBUG_DEBUG, "%s:bpdu_guard = %d, bpdu_filter = %d\n", fn, guard, filter);
            qk_opflex_set_bpdu_config((uint16_t)(guard | filter << 8));
            break;
        }
        case QK_QWPA_CLASS_SPAN_SRC_GRP:
            QWPA_LOG(QKDEBUG_LOG, "Got SPAN source group config\n");
            qk_span_store_srcgrp(c->mo);
            span = true;
            break;
        case QK_QWPA_CLASS_SPAN_DEST_GRP:
            QWPA_LOG(QKDEBUG_LOG, "Got SPAN destination group config\n");
            qk_span_store_destgrp(c->mo);
            span = true;
            break;
        case QK_QWPA_CLASS_NWS_FW_POL: {
            QWPA_LOG(QKDEBUG_LOG, "Got DFW config\n");
            uint8_t mode = opflex::moGetU8(c->mo, QK_QWPA_GID_FW_MODE);
            QWPA_LOG(QKDEBUG_DEBUG, "%s: Got DFW policy (%d)\n", fn, mode);
            if (mode <= 2)
                fw_state = mode == 0 ? 2 : mode == 1 ? 1 : 0;
            else
                QWPA_LOG(QKDEBUG_ERROR, "%s: Unknown DFW Mode (%d)\n", fn, mode);
            uint32_t count = 1;
            qk_dpa_call_indirect1(QK_OP_SET_VOVAD_DFW_FEATURE, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, &fw_state, 1,
                                  &count);
            break;
        }
        default:
            QWPA_LOG(QKDEBUG_LOG, "Got unknown DVS config; classId: %u\n", cls);
            break;
        }
    }
    if (span)
        qk_apply_span_policies();
    if (mtu_obj) {
        QWPA_LOG(QKDEBUG_DEBUG, "mtu config from ZEL. Configure the dpa\n");
        change.mtu = opflex::moGetU32(mtu_obj, QK_QWPA_GID_L2_MTU);
        QWPA_LOG(QKDEBUG_DEBUG, "mtu = %d\n", (int)change.mtu);
        if (!apply_uplink_change(change)) {
            QWPA_LOG(QKDEBUG_ERROR, "Could not apply the mtu Config\n");
            return;
        }
    }
    if (pc) {
        QWPA_LOG(QKDEBUG_DEBUG, "Uplink config from ZEL. Configure the dpa\n");
        uint8_t mode = opflex::moGetU8(pc, QK_QWPA_GID_LACP_MODE);
        if (mode == 0) {
            QWPA_LOG(QKDEBUG_ERROR, "Invalid opflexMode (0). Ignoring the dvs_update\n");
            return;
        }
        change.pc_type = mode;
        change.type = QK_QWPA_UPLINK_PC_TYPE;
        QWPA_LOG(QKDEBUG_DEBUG, "opflexMode = %d\n", mode);
        if (!apply_uplink_change(change))
            QWPA_LOG(QKDEBUG_ERROR, "Could not apply the Uplink Config\n");
    }
}

}  // namespace

int quill_moss_policy_update(int chan_in, opflex::OpflexPolicyMe *me)
{
    const char *fn = "quill_moss_policy_update";
    uint32_t chan = (uint32_t)chan_in;
    if (chan > 1) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Invalid channel: %d; ignoring\n", fn, chan_in);
        return 0;
    }
    uint32_t st[2] = {0, 0};
    int rc = opflex::opflexGetChannelStatus(&st[0], &st[1]);
    if (rc != 0) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to get channel status; error: %d\n", fn, rc);
        return rc;
    }
    if (st[chan] != opflex::OPFLEX_CHAN_ACTIVE) {
        QWPA_LOG(QKDEBUG_WARNING, "%s: Inactive channel: %d; ignoring\n", fn, chan_in);
        return 0;
    }
    if (!me) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: aInMethod is null\n", fn);
        return 0;
    }
    if (!me->subject) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: lSubj is null\n", fn);
        return 0;
    }
    uint8_t scope = opflex::moGetU8(me->subject, opflex::GID_SUBJECT_SCOPE_TYPE);
    uint8_t op = opflex::moGetU8(me->subject, opflex::GID_SUBJECT_SCOPE_OP);
    QWPA_LOG(QKDEBUG_DEBUG, "%s: Entering for scope type %d scope op %d chan %d\n", fn, scope, op, chan_in);
    qk_qwpa_set_busy();
    if (uint32_t bit = drop_bit(scope); bit && (qk_opflex_get_drop_mask() & bit)) {
        opflex_misc_stats.test_drops++;
        return 0;
    }
    switch (scope) {
    case QK_QWPA_SCOPE_PORT_TRANS:
        port_transition_ack(me, chan);
        break;
    case QK_QWPA_SCOPE_EPP:
        // The JSON-RPC peer (when the agent has one) hears of the group, and
        // replies waiting for its tag go.
        opflex_jsonrpc_pol_update_send(me);
        quill_moss_epp_update(me, chan);
        check_pend_ep_connect();
        break;
    case QK_QWPA_SCOPE_EPCP:
        quill_moss_epcp_update(me, chan);
        break;
    case QK_QWPA_SCOPE_STALE_EP:
        quill_moss_stale_ep_update(me);
        break;
    case QK_QWPA_SCOPE_DVS:
        dvs_update(me);
        break;
    case QK_QWPA_SCOPE_DOM_DEF:
        domain_def_update(me);
        break;
    default:
        QWPA_LOG(QKDEBUG_DEBUG, "%s: Not handling this scope type %d\n", fn, scope);
        break;
    }
    return 0;
}

int qk_opflex_set_bpdu_config(uint16_t value)
{
    uint8_t guard = (uint8_t)value, filter = (uint8_t)(value >> 8);
    qk_dpa_call_indirect_simple(QK_OP_CARD_SET_BPDU_CONFIG, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &guard, 1);
    qk_dpa_call_indirect_simple(QK_OP_CARD_SET_BPDU_FILTER_CONFIG, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &filter, 1);
    return 1;
}
