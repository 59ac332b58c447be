// The policy-update dispatch: every update of a controller channel by the
// scope type of its subject, and the switch-wide configuration (uplink port
// channel and MTU, BPDU handling, SPAN groups, firewall mode) handled here.
// The handlers of the profile, domain and SPAN parts are called by name.
// Main thread only.
#pragma once
#include <cstdint>

#include "opflex/sdk/opflex_model.h"

// Scope types of an update's subject.
enum qk_qwpa_scope_type : uint8_t {
    QK_QWPA_SCOPE_EPP = 6,
    QK_QWPA_SCOPE_PORT_TRANS = 7,
    QK_QWPA_SCOPE_DVS = 9,
    QK_QWPA_SCOPE_DOM_DEF = 10,
    QK_QWPA_SCOPE_STALE_EP = 12,
    QK_QWPA_SCOPE_EPCP = 13,
};

// Switch-wide configuration classes.
enum : uint32_t {
    QK_QWPA_CLASS_LACP_LAG_POL = 153,
    QK_QWPA_CLASS_STP_IF_POL = 569,
    QK_QWPA_CLASS_L2_INST_POL = 712,
    QK_QWPA_CLASS_SPAN_SRC_GRP = 4184,
    QK_QWPA_CLASS_SPAN_DEST_GRP = 4187,
    QK_QWPA_CLASS_NWS_FW_POL = 6380,
    QK_QWPA_CLASS_FV_DOM_DEF = 1852,
};
// Their properties (global ids).
enum : uint32_t {
    QK_QWPA_GID_LACP_MODE = 281,
    QK_QWPA_GID_STP_CTRL = 748,
    QK_QWPA_GID_L2_MTU = 20401,
    QK_QWPA_GID_FW_MODE = 19083,
};

// One uplink change of a switch-wide update: the MTU, then the port-channel
// mode (type 0 an MTU change, 1 a port-channel change). One record serves
// both changes of an update, so the port-channel change carries its MTU.
struct qk_qwpa_uplink_change {
    uint32_t mtu;
    uint8_t pc_type;
    uint32_t type;
};
static_assert(sizeof(qk_qwpa_uplink_change) == 12);

// The library's device callback: one policy update of channel 0 or 1.
int quill_moss_policy_update(int chan, opflex::OpflexPolicyMe *me);

// BPDU guard (low byte) and filter (high byte) to the data path; 1.
int qk_opflex_set_bpdu_config(uint16_t value);

// ---- handlers of the profile, domain and SPAN parts -----------------------------
void quill_moss_epp_update(opflex::OpflexPolicyMe *me, uint32_t chan);
void quill_moss_epcp_update(opflex::OpflexPolicyMe *me, uint32_t chan);
// The domain definition object of an update: built and applied.
void qk_qwpa_apply_dom_def(const void *dom);
// SPAN groups staged (0, or -1 refused) and applied (agents/qwpa/qk_qwpa_span.h).
int qk_span_store_srcgrp(const void *grp);
int qk_span_store_destgrp(const void *grp);
int qk_apply_span_policies(void);
