// The ports' NetFlow flow-offload field masks: which header fields the
// flows of a port's monitors depend on, derived from the key steps of the
// build, handed to the platform's flow offload (which keeps nothing on
// this host).
#include "monitor/qk_netflow.h"
#include "platform/qk_platform_nop.h"

namespace {

// NetFlow's feature among the flow-offload features (the access lists
// take 0 to 2).
constexpr uint8_t NF_OFFLOAD_FEATURE = 3;

enum : uint32_t { FMASK_L2 = 1, FMASK_IPV4 = 2, FMASK_IPV6 = 4, FMASK_IPV4_L4 = 8, FMASK_IPV6_L4 = 16 };

// The mask bits one key op reads.
uint32_t op_fields(uint32_t op, bool v6)
{
    switch (op) {
    case FNF_OP_MAC_SRC:
    case FNF_OP_MAC_DST:
    case FNF_OP_DOT1Q_VLAN:
    case FNF_OP_ETHERTYPE:
    case FNF_OP_VXLAN_SEG_ID:
        return FMASK_L2;
    default:
        break;
    }
    if (op >= FNF_OP_IP_TOS && op <= FNF_OP_IPV4_SRC_DST_PROT_TOS)
        return v6 ? FMASK_IPV6 : FMASK_IPV4;
    if (op >= FNF_OP_GOTO_TRNS && op <= FNF_OP_TCP_FLAGS)
        return v6 ? FMASK_IPV6_L4 : FMASK_IPV4_L4;
    return 0;
}

}  // namespace

uint32_t qk_nf_build_flow_fmask(const fnf_build *build, uint32_t traffic, uint32_t dir)
{
    if (!build || dir > QK_NF_DIR_OUT)
        return 0;
    uint32_t layer = traffic == QK_NF_TRAFFIC_L2 ? 0 : traffic == QK_NF_TRAFFIC_MPLS ? 1 : 2;
    bool v6 = traffic == QK_NF_TRAFFIC_IPV6;
    uint32_t mask = 0;
    for (uint32_t slot = 0; slot < 2; slot++) {
        const fnf_build_program &prog = build->programs[fnf_build_slot(dir, layer, slot)];
        const auto *cmd = reinterpret_cast<const fnf_build_cmd_st *>(prog.code);
        uint32_t n = prog.code ? prog.length / (uint32_t)sizeof(fnf_build_cmd_st) : 0;
        for (uint32_t p = 0; p < n;) {
            uint32_t op = cmd[p].op;
            if (op == FNF_OP_RETURN)
                break;
            mask |= op_fields(op, v6);
            p += op == FNF_OP_IPV4_SRC_DST_PROT_TOS ? 4 : 1;
        }
    }
    return mask;
}

void qk_nf_set_port_flow_offload_fmask(uint32_t ltl, uint32_t traffic, const fnf_build *build, uint32_t dir)
{
    if (dir > QK_NF_DIR_OUT)
        return;
    uint32_t mask = qk_nf_build_flow_fmask(build, traffic, dir);
    QK_NF_CFG_LOG(0x10, "%s: ltl %u traffic %u dir %u flow mask 0x%x", __func__, ltl, traffic, dir, mask);
    qk_offload_set_feat_fmask(ltl, NF_OFFLOAD_FEATURE, (uint8_t)(dir + 1), mask);
}

void qk_nf_clear_port_flow_mask(uint32_t ltl, uint32_t flow_dir)
{
    QK_NF_CFG_LOG(0x10, "%s: ltl %u dir %u", __func__, ltl, flow_dir);
    qk_offload_clear_feat_fmask(ltl, NF_OFFLOAD_FEATURE, (uint8_t)flow_dir);
}
