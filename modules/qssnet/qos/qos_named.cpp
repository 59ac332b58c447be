// QoS attachment by policy-map name from configuration apply: attach and
// delete only notify the agent (notification 44); port teardown removes a
// port's instances from the lookup table, uplink detach its output-queuing
// one.
#include <cstring>

#include "porttable/qk_port_entry.h"
#include "qos/qk_qos_queue.h"
#include "qos/qk_qos_table.h"

namespace {

// Looks up a port's instance by use and target, deletes it and notifies the agent. Without such an
// instance it returns 0 and sends nothing.
uint32_t qk_del_pinst_type(uint32_t ltl, uint8_t use)
{
    QOSTBL_LOG(0x10, "%s ltl is %u\n", __func__, ltl);
    qk_qos_pinst_t p = {};
    p.use_flags = use;
    p.target = ltl;
    dp_pinst *inst = qk_qos_lookup_pinst(&p);
    if (!inst)
        return 0;
    // Copied out before the delete, so that the notification does not read the instance
    // afterwards.
    uint32_t pid = inst->policy_id;
    QOSTBL_LOG(0x10, "The policy id is %u\n", pid);
    p.policy_id = pid;
    qk_qos_del_inst(0, &p);
    qk_qos_notify_pinst(ltl, pid, use, 0);
    return 0;
}

}  // namespace

uint32_t qk_dp_add_qos(const char *name, uint8_t dir, uint32_t ltl, uint8_t queuing)
{
    QOSTBL_LOG(0x10, "%s add_qos_name = %s, qos_dir %d,qos_ltl %d\n", __func__, name ? name : "", dir, ltl);
    uint32_t pid = 0;
    uint8_t use = 0;
    if (qk_qos_resolve_name(__func__, name, dir, queuing, &pid, &use) != 0)
        return 1;
    QOSTBL_LOG(0x10, "%s:%d Creating the policy instance\n", __func__, __LINE__);
    QOSTBL_LOG(0x10, "pinst.use_flags %u\n", use);
    // The last argument tells attach from delete: 1 here, 0 in qk_dp_delete_qos and
    // qk_del_pinst_type.
    qk_qos_notify_pinst(ltl, pid, use, 1);
    return 0;
}

uint32_t qk_dp_delete_qos(const char *name, uint8_t dir, uint32_t ltl, uint8_t queuing)
{
    QOSTBL_LOG(0x10, "%s del_qos_name = %s, qos_dir %d,qos_ltl %d\n", __func__, name ? name : "", dir, ltl);
    uint32_t pid = 0;
    uint8_t use = 0;
    if (qk_qos_resolve_name(__func__, name, dir, queuing, &pid, &use) != 0)
        return 1;
    qk_qos_notify_pinst(ltl, pid, use, 0);
    return 0;
}

// The three uses are handled independently, so a port that lacks one still loses the others.
uint32_t qk_del_all_pinst(uint32_t ltl)
{
    qk_del_pinst_type(ltl, QK_QOS_USE_IN);
    qk_del_pinst_type(ltl, QK_QOS_USE_OUT);
    qk_del_pinst_type(ltl, QK_QOS_USE_EGRESS_Q);
    return 0;
}

// Deletes the port's own output-queuing instance if it has one; otherwise it turns to the port's
// channel. Unlike qk_del_pinst_type, it sends no notification itself. The result is 0 on every
// path, an invalid port included.
uint32_t qk_del_pinst_queue(uint32_t ltl)
{
    qk_port_entry_t *port = ltl < QK_QOS_LTLS ? qk_get_ltl_port_entry_valid(ltl) : nullptr;
    if (!port) {
        QOSTBL_LOG(0x01, "%s NULL port entry ltl %u\n", __func__, ltl);
        return 0;
    }
    uint32_t pc = port->pc_ltl;
    QOSTBL_LOG(0x01, "%s ltl is %u pc_ltl is %u\n", __func__, ltl, pc);
    qk_qos_pinst_t p = {};
    p.use_flags = QK_QOS_USE_EGRESS_Q;
    p.target = ltl;
    if (dp_pinst *inst = qk_qos_lookup_pinst(&p)) {
        QOSTBL_LOG(0x01, "The policy id is %u\n", inst->policy_id);
        p.policy_id = inst->policy_id;
        qk_qos_del_inst(0, &p);
        return 0;
    }
    // The key is reused with the channel as target. The channel's instance is left in place, since
    // it is not this port's own; just the queues this port holds on the channel's behalf are
    // deleted.
    if (pc >= 1040 && pc <= 1047) {
        p.target = pc;
        if (dp_pinst *inst = qk_qos_lookup_pinst(&p)) {
            QOSTBL_LOG(0x01, "%s %u The policy id is %u\n", __func__, 1, inst->policy_id);
            qk_qosq_delete_by_phy_ltl(ltl, pc);
        }
    }
    return 0;
}

