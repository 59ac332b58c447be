// QoS attachment: the agent's detach by name (operation 900), which removes
// the instance at once and notifies the agent (notification 44), and
// channel membership changes, which move the queue sets and recompute the
// channel's policers.
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "channel/qk_pc_table.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "qos/qk_qos_queue.h"
#include "qos/qk_qos_table.h"

namespace {

constexpr uint32_t QK_QOS_NOTIFY_PINST = 44;

}  // namespace

// Builds one event on the stack and sends it by pointer and size. The record is zeroed first, so a
// field not assigned here goes out as 0.
void qk_qos_notify_pinst(uint32_t ltl, uint32_t policy_id, uint8_t use, uint8_t op)
{
    qk_qos_pinst_event ev = {};
    ev.lltl = ltl;
    ev.policy_id = policy_id;
    ev.type = 1;
    ev.use_flags = use;
    ev.operation = op;
    QOSTBL_LOG(0x10, "%s Sending Notification\n", "qk_qos_notify");
    qk_dp_send_notify(QK_QOS_NOTIFY_PINST, &ev, sizeof ev);
}

// Looks the name up in the list of installed policy names, then turns direction and queuing flag
// into a use. Both outputs are written only on the path that returns 0, so a caller must not read
// them after a 1. For example, direction 1 with the queuing flag set gives use 5, and without it
// use 2.
uint32_t qk_qos_resolve_name(const char *fn, const char *name, uint8_t dir, uint8_t queuing, uint32_t *policy_id, uint8_t *use)
{
    char n[QK_QOS_PMAP_NAME_LEN];
    strncpy(n, name ? name : "", sizeof n - 1);
    n[sizeof n - 1] = 0;
    // Any nonzero queuing flag becomes type 1, so a queuing request and an ordinary one search for
    // different name types.
    qk_pmap_name_node_t *node = qk_get_pmap_id_node(n, 0, queuing ? 1 : 0, &qk_pmap_name_lpolicyid_list);
    if (!node) {
        QOSTBL_LOG(0x01, "%s Forward Reference is not supported in QoS %s\n", fn, n);
        return 1;
    }
    QOSTBL_LOG(0x10, "The policy id is %u\n", node->pmap_id);
    if (dir == 2) {
        // Input queuing is not valid on this path: refused, not taken for
        // an input request.
        if (queuing) {
            QOSTBL_LOG(0x01, "QUEUE not valid in INPUT direction\n");
            return 1;
        }
        *use = QK_QOS_USE_IN;
    } else if (dir == 1) {
        if (queuing)
            QOSTBL_LOG(0x01, "Queue operation\n");
        *use = queuing ? QK_QOS_USE_EGRESS_Q : QK_QOS_USE_OUT;
    } else {
        QOSTBL_LOG(0x01, "%s Invalid direction\n", fn);
        return 1;
    }
    *policy_id = node->pmap_id;
    return 0;
}

namespace {

uint32_t qk_detach_pmap_port(uint32_t session, void *buf)
{
    if (!buf)
        return 1;
    // The request is copied out of the buffer before use, and its last name byte is forced to 0,
    // so an unterminated 41-byte name is cut to 40 characters.
    qk_qos_detach_req req;
    memcpy(&req, buf, sizeof req);
    req.pmap_name[sizeof req.pmap_name - 1] = 0;
    QOSTBL_LOG(0x10, "%s:%d pmap port detach pmap_name %s,ltl %d, dir %d\n", __func__, __LINE__, req.pmap_name, req.ltl,
               req.direction);
    QOSTBL_LOG(0x10, "%s pmap_name = %s, qos_dir %d,qos_ltl %d\n", __func__, req.pmap_name, req.direction, req.ltl);
    uint32_t pid = 0;
    uint8_t use = 0;
    if (qk_qos_resolve_name(__func__, req.pmap_name, req.direction, req.queuing, &pid, &use) != 0)
        return 1;
    // The record names the instance by policy, use and port together; the same port can hold
    // input, output and queue instances, and only the one for this use is meant.
    qk_qos_pinst_t p = {};
    p.policy_id = pid;
    p.use_flags = use;
    p.target = req.ltl;
    qk_qos_del_inst(session, &p);
    qk_qos_notify_pinst(req.ltl, pid, use, 0);
    return 0;
}

const qk_dpa_op_impl qk_qos_attach_rows[] = {
    {900, "qk_detach_pmap_port", nullptr, qk_detach_pmap_port, nullptr, nullptr, sizeof(qk_qos_detach_req), 0},
};

}  // namespace

// With op 2 only the queue removal runs and its result is returned. Any other op reads the
// channel's members and recomputes its policers, and op 1 adds the member to the queues in
// between.
uint32_t qk_update_mbr(uint32_t member, uint32_t pc_ltl, uint32_t index, uint32_t op)
{
    qk_qos_add_inst_req req = {};
    req.pinst.target = pc_ltl;
    QOSTBL_LOG(0x10, "pc_ltl is %u\n", pc_ltl);
    if (op == 2) {
        uint32_t r = qk_qos_q_delete_pc_member(member, pc_ltl);
        if (r != 0)
            QOSTBL_LOG(0x01, "%s Port deletion from queue failed\n", __func__);
        return r;
    }
    qk_channel_members_t m = {};
    uint32_t r = qk_get_channel_members(index, &m);
    if (r != 0) {
        QOSTBL_LOG(0x01, "%s qk_get_channel_members failed\n", __func__);
        return r;
    }
    uint32_t n = 0;
    // The request holds eight members: a channel reporting more is cut
    // there.
    for (uint32_t g = 0; g < QK_PC_SUB_GROUPS; g++)
        for (uint32_t k = 0; k < m.count[g] && k < QK_PC_SG_SLOTS; k++)
            if (n < QK_QOS_MAX_MEMBERS)
                req.members[n++] = m.member[g][k];
    // The count stays at or below eight. With two subgroups of six members, the first six and then
    // two of the second are kept.
    req.member_count = n;
    // A failed queue addition is only logged, so the policers are still recomputed for the
    // channel's new membership.
    if (op == 1 && qk_qos_q_add_pc_member(member, &req) != 0)
        QOSTBL_LOG(0x01, "Port addition to queue failed\n");
    return qk_qos_update_policers_ltl(pc_ltl);
}

uint32_t qk_qos_attach_ops_init(void)
{
    return qk_dpa_op_register(qk_qos_attach_rows, (uint32_t)std::size(qk_qos_attach_rows)) == 0 ? 0 : 1;
}

void qk_qos_attach_ops_exit(void)
{
    qk_dpa_op_unregister(qk_qos_attach_rows, (uint32_t)std::size(qk_qos_attach_rows));
}
