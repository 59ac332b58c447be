// The QoS agent's download sessions (records 1 and 2, one per supervisor):
// open, verify, commit and clean-up, the staged deletes of policies and
// policy nodes, the policy-instance items, the cascading delete of a
// policy, the configuration delete and the data path's policy-instance
// requests (notification 44).
#include <cstddef>
#include <cstring>

#include "agents/qos/qos_cfg.h"
#include "agents/acl/qk_acl_agent.h"
#include "agents/port/qk_port_agent.h"
#include "agents/qos/qk_qos_agent.h"
#include "agents/qos/qk_qosagent.h"
#include "agents/table/qk_table_agent.h"
#include "codec/cdm_msgs.h"
#include "dpa_call.h"
#include "framework/qk_cpminfo_api.h"
#include "framework/qk_demux_api.h"

// Records 1 and 2 carry sessions, and a record's index is also its session id in the data path.
// Index 0 is not handed out, which lets qk_qos_remove_pinst take session id 0 as a call outside a
// session. A record whose cpm_id is 0 is free.
qk_qos_agent_ses_t session_map[3];
// Id of the session opened last. Commit and clean-up do not reset it, so a nonzero value does not
// prove that a session is open.
uint32_t qos_g_dp_session_id;

namespace {

auto &ses_st = qk_qosagent_session_stats;
auto &fail_st = qk_qosagent_failure_stats;
auto &spec_st = qk_qosagent_specific_failure_stats;

// The time of the last supervisor heartbeat check of a download: verify and
// re-installation start it, the long loops behind them send a heartbeat to
// the supervisors once a second has passed.
uint32_t last_hb;

// The supervisor's record (1 or 2), an existing one or the first free one
// made idle: 0 with *out, or -1 with *out null when both carry others.
int qk_qos_alloc_ses(uint32_t cpm_id, qk_qos_agent_ses_t **out)
{
    if (!out)
        return -1;
    *out = nullptr;
    // Both records are searched for the supervisor before a free one is taken. Otherwise it could
    // come to hold two records, of which qk_qos_get_ses would return only the first.
    for (uint32_t i = 1; i <= 2 && !*out; i++)
        if (session_map[i].cpm_id == cpm_id && cpm_id != 0) {
            QOSAGENT_TRACE("qkqosagent: alloc ses - Returning existing ses cpm id %d\n", (int)cpm_id);
            *out = &session_map[i];
        }
    for (uint32_t i = 1; i <= 2 && !*out; i++) {
        qk_qos_agent_ses_t &s = session_map[i];
        if (s.cpm_id != 0)
            continue;
        // Clears the staged counts and list heads of the previous user. No items are lost, because
        // commit and clean-up deal with both instance lists before they set cpm_id to 0.
        memset(&s, 0, sizeof s);
        s.session_id = i;
        s.cpm_id = cpm_id;
        s.state = QK_QOSSES_IDLE;
        QOSAGENT_TRACE("qkqosagent: Allocating ses id %d cpm_id %d\n", (int)i, (int)cpm_id);
        *out = &s;
    }
    QOSAGENT_TRACE("qkqosagent: alloc ses - returning %d\n", *out ? (int)(*out)->session_id : -1);
    return *out ? 0 : -1;
}

qk_qos_agent_ses_t *alloc_ses(uint32_t cpm_id)
{
    qk_qos_agent_ses_t *s = nullptr;
    qk_qos_alloc_ses(cpm_id, &s);
    return s;
}

void set_rsp(qk_qos_resp_t *r, uint32_t code, uint32_t line)
{
    if (r)
        *r = {code, line, -1, 0};
}

// The item of a descriptor (19 bytes) in a session: its policy translated
// into the session's table, an interface index into its LTL.
qk_qos_pinst_item_t *qk_qos_init_pinst(qk_qos_agent_ses_t *s, uint64_t gpolicyid, const uint8_t *desc)
{
    if (!s)
        return nullptr;
    // A session that is not open yields null and keeps its state. An unknown policy or lack of
    // memory, handled below, sets it to FAILED instead, so that a later commit cleans up.
    if (s->state != QK_QOSSES_OPEN) {
        QOSAGENT_TRACE("qosagent: Ignoring init pinst since we are in state %u\n", s->state);
        return nullptr;
    }
    int32_t lp = qk_get_lpolicy_id(s->tbl_id, gpolicyid);
    if (lp < 0) {
        qk_qos_error_report("DPAQOS_INTERNAL_WARN %s\n", "QoS Agent: Add policy inst failed Trying to apply "
                                                         "nonexisting id %u [%d]",
                            (unsigned)gpolicyid, (int)s->tbl_id);
        s->state = QK_QOSSES_FAILED;
        return nullptr;
    }
    auto *it = static_cast<qk_qos_pinst_item_t *>(qk_qos_zalloc_bytes(sizeof(qk_qos_pinst_item_t)));
    if (!it) {
        qk_qos_error_report("DPAQOS_NO_MEMORY %s\n", "QoS Agent:Add policy inst failed. No memory, id %u",
                            (unsigned)gpolicyid);
        s->state = QK_QOSSES_FAILED;
        return nullptr;
    }
    // The descriptor covers several fields of the item at once, policy_id among them, so the
    // assignments below have to follow this copy.
    memcpy(qk_qos_pinst_desc(it), desc, QK_QOS_PINST_DESC);
    it->policy_id = (uint64_t)(int64_t)lp;
    QOSAGENT_TRACE("qosagent: init pinst - stats pinst down at the DPA is %u\n", it->stats_pinst_id);
    // For kind 0 the lltl field arrives as an interface index and is translated; for kind 1 it
    // already holds an LTL. Both leave here as kind 0 with an LTL, so an item must not go through
    // this step again. The callers treat an LTL of 0 as no port.
    if (it->target_kind == 0) {
        uint32_t ifx = it->lltl;
        it->lltl = qk_ifindex_to_lltl(ifx);
        QOSAGENT_TRACE("qosagent: init pinst - ltl %d policy id %u if_index %x\n", (int)it->lltl, (unsigned)lp, ifx);
    } else if (it->target_kind == 1) {
        it->target_kind = 0;
    }
    it->flags = 0;
    return it;
}

// Puts the item at the head, and the list owns it from then on. The order is therefore reversed:
// staging A and then B gives B, A. The old next pointer is overwritten, so a caller that is
// walking another list must have saved it.
void push(qk_qos_pinst_item_t **head, qk_qos_pinst_item_t *it)
{
    it->next = *head;
    *head = it;
}

// The instance calls receive local policy ids while qk_qos_init_pinst looks up global ones, so the
// id is mapped back here and then translated again in the session's own table. A number out of
// range gives QK_QOS_FREE_ID.
uint64_t gpolicy_of(uint32_t lpolicyid)
{
    return lpolicyid < QK_QOS_MAX_LPOLICY ? policy_id_map[lpolicyid].gpolicyid : QK_QOS_FREE_ID;
}

}  // namespace

// Returns the record a supervisor holds, or null. Id 0 is excluded because it marks free records
// and would otherwise match one of them.
qk_qos_agent_ses_t *qk_qos_get_ses(uint32_t cpm_id)
{
    for (uint32_t i = 1; i <= 2; i++)
        if (session_map[i].cpm_id == cpm_id && cpm_id != 0)
            return &session_map[i];
    return nullptr;
}

// Begins a download for a supervisor; staging, verify and commit all need the OPEN state set here.
// Returns 0, or -1 when both records belong to other supervisors. rsp_len may be null and
// otherwise receives 0.
int qk_qosagent_open(uint32_t cpm_id, uint32_t *rsp_len)
{
    ses_st.open++;
    qk_qos_agent_ses_t *s = alloc_ses(cpm_id);
    if (!s) {
        QOSAGENT_INTERNAL("DPAQOS_INTERNAL_ERR qosagent: open Couldn't allocate session\n");
        fail_st.open++;
        spec_st.alloc_ses++;
        return -1;
    }
    // A record that is not idle holds a download that was never committed. Clean-up drops that
    // work and also frees the record, so it has to be allocated again. The new one may be the
    // other record: a supervisor that held record 2 gets record 1 if that is free by now.
    if (s->state != QK_QOSSES_IDLE) {
        QOSAGENT_TRACE("qkqosagent: Opening new session - had to abort previous one!\n");
        qk_qos_cleanup_session(s);
        s = alloc_ses(cpm_id);
        if (!s) {
            QOSAGENT_INTERNAL("DPAQOS_INTERNAL_ERR qosagent: open Couldn't allocate session\n");
            fail_st.open++;
            spec_st.alloc_ses++;
            return -1;
        }
    } else {
        QOSAGENT_TRACE("qosagent: Opening new session\n");
    }
    s->state = QK_QOSSES_OPEN;
    // The table is fixed for the life of the session, and the staging calls and commit translate
    // global ids in it.
    s->tbl_id = qk_tableagent_get_tbl_id(cpm_id);
    uint32_t tbl = s->tbl_id;
    qk_dpa_call_indirect1(QK_QOSOP_OPEN, s->session_id, QK_DPA_FLAG_IN, &tbl, sizeof tbl, nullptr);
    qos_g_dp_session_id = s->session_id;
    if (!qk_qos_map_tables_downloaded) {
        QOSAGENT_TRACE("Send Notif\n");
        qk_qos_send_global_info_reqest();
    }
    // Commit merges these two bitmaps into refs. Bits left by an aborted download would add or
    // drop references that nobody staged in this one.
    for (qk_qos_lnode_entry_t &n : pnode_id_map) {
        qk_qos_bmp_clear(&n.added);
        qk_qos_bmp_clear(&n.removed);
    }
    if (rsp_len)
        *rsp_len = 0;
    return 0;
}

// Drops what a session has staged and frees its record. The data path aborts first, then the
// resource pools of the new nodes are deleted by local id, and only after that are the ids given
// back. Committed references stay as they were, since refs changes only in commit. A null session
// is accepted.
int qk_qos_cleanup_session(qk_qos_agent_ses_t *s)
{
    if (!s)
        return 0;
    qk_dpa_call_indirect1(QK_QOSOP_ABORT, s->session_id, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
    QOSAGENT_TRACE("qosagent: Session abort in datapath succeeded\n");
    ses_st.abort++;
    for (uint32_t i = 0; i < s->n_add_node; i++)
        qk_dpa_call_indirect1(QK_QOSOP_DEL_RESPOOL, s->add_node[i], QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
    QOSAGENT_TRACE("qosagent: Deleted the resourcpools\n");
    for (uint32_t i = 0; i < s->n_add_policy; i++)
        qk_free_lpolicy_id(s->tbl_id, s->add_policy[i]);
    for (uint32_t i = 0; i < s->n_add_node; i++) {
        uint32_t ln = s->add_node[i];
        // The release works on global ids, so the node's is read from the map through the local id
        // that was remembered.
        if (ln < QK_QOS_MAX_LNODE)
            qk_free_lnode_id(s->tbl_id, pnode_id_map[ln].gnode_id);
    }
    qk_qos_free_active(&s->install);
    qk_qos_free_active(&s->remove);
    // The arrays are emptied through their counts alone. Setting cpm_id to 0 below ends the
    // supervisor's hold on the record, and qk_qos_get_ses no longer finds it.
    s->n_add_policy = s->n_add_node = s->n_del_policy = s->n_del_node = s->n_acl_add = s->n_acl_del = 0;
    s->state = QK_QOSSES_IDLE;
    s->cpm_id = 0;
    return 0;
}

// Sends the instances staged for installation to the data path and then has it check the whole
// session. Returns -1 without a session, 1 when the session is not open or an instance is refused,
// and else the status of the check, 0 meaning success. A failure leaves the session OPEN with its
// staged work; the callers here then skip the commit, and the next open for the supervisor aborts
// it.
int qk_qosagent_verify(uint32_t cpm_id)
{
    last_hb = qk_cpm_now();
    ses_st.verify++;
    qk_qos_resp_t rsp = {QK_QOS_RSP_OK, __LINE__, -1, 0};
    qk_qos_agent_ses_t *s = qk_qos_get_ses(cpm_id);
    if (!s) {
        QOSAGENT_INTERNAL("DPAQOS_NO_CPMID qosagent: verify - Unable to retreive ses cpm id %d\n", (int)cpm_id);
        fail_st.verify++;
        spec_st.get_ses++;
        return -1;
    }
    if (s->state != QK_QOSSES_OPEN) {
        QOSAGENT_ERR("qosagent: Verify failed: Session not in Open state\n");
        fail_st.verify++;
        spec_st.ignore_verify++;
        return 1;
    }
    for (qk_qos_pinst_item_t *it = s->install; it; it = it->next) {
        QOSAGENT_TRACE("qosagent: verify - installing pinst type %d %d for policy %u\n", it->target_kind,
                       (int)it->lltl, (unsigned)it->policy_id);
        qk_qos_add_inst_req cfg = {};
        cfg.pinst_id = it->stats_pinst_id;
        memcpy(&cfg.pinst, qk_qos_pinst_desc(it), QK_QOS_PINST_DESC);
        // Fills the request from member_count onward, which is why the address is formed from the
        // field's offset. The members are looked up when the request is sent, not when the item
        // was staged, so they show the channel as it is at this moment.
        qk_qos_get_channel_members(reinterpret_cast<uint8_t *>(&cfg) + offsetof(qk_qos_add_inst_req, member_count),
                                   it->lltl);
        QOSAGENT_TRACE("qkqosagent: verify - pinst id %d policy id %d\n", (int)it->stats_pinst_id, (int)it->policy_id);
        uint32_t st = qk_dpa_call_indirect2(QK_QOSOP_ADD_INST, s->session_id,
                                            QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_BUF2, &cfg, sizeof cfg,
                                            nullptr, &rsp, sizeof rsp, nullptr);
        // The first refusal ends the loop. Instances sent before it remain staged in the data path
        // until the session is aborted.
        if (st != 0) {
            QOSAGENT_INTERNAL("DPAQOS_INTERNAL_ERR qosagent: verify - dpa_qk_qos_add_inst failed\n");
            fail_st.verify++;
            return 1;
        }
    }
    uint32_t st = qk_dpa_call_indirect1(QK_QOSOP_VERIFY, s->session_id, QK_DPA_FLAG_OUT, &rsp, sizeof rsp, nullptr);
    if (st != 0)
        fail_st.verify++;
    return (int)st;
}

// Applies a session in an order its steps depend on: instance removals can stage further deletes,
// references are merged before unused nodes are looked for, and access lists gain references
// before they lose any. Returns -1 without a session and 1 when the session is not open or its
// table is out of range, after cleaning it up. Past that test the record is released at the end.
int qk_qosagent_commit(uint32_t cpm_id)
{
    ses_st.commit++;
    QOSAGENT_TRACE("qosagent: commit - cpmid: %d, policy_id: %llu, session_id: %llu\n", (int)cpm_id, 0ull,
                   (unsigned long long)(qk_qos_get_ses(cpm_id) ? qk_qos_get_ses(cpm_id)->session_id : 0));
    qk_qos_resp_t rsp = {QK_QOS_RSP_OK, __LINE__, -1, 0};
    qk_qos_agent_ses_t *s = qk_qos_get_ses(cpm_id);
    if (!s) {
        QOSAGENT_INTERNAL("DPAQOS_NO_CPMID qosagent: commit - Unable to retreive ses cpm id %d\n", (int)cpm_id);
        fail_st.commit++;
        spec_st.get_ses++;
        return -1;
    }
    if (s->state != QK_QOSSES_OPEN || s->tbl_id >= QK_QOS_TABLES) {
        QOSAGENT_INTERNAL("DPAQOS_INTERNAL_WARN qosagent: commit received in state %d\n", (int)s->state);
        fail_st.commit++;
        spec_st.bad_state_tbl++;
        qk_qos_cleanup_session(s);
        return 1;
    }
    // Has to come first. Removing the last instance of a policy marked del_pending makes
    // qk_qos_remove_pinst stage the delete of that policy and its nodes in this same session, and
    // the merge and delete loops below must still see those entries. The next pointer is read
    // before the item is freed.
    for (qk_qos_pinst_item_t *it = s->remove; it;) {
        qk_qos_pinst_item_t *next = it->next;
        qk_qos_remove_pinst(s->session_id, qk_qos_pinst_desc(it), &rsp);
        qk_qos_free(it);
        it = next;
    }
    s->remove = nullptr;
    for (qk_qos_lnode_entry_t &n : pnode_id_map) {
        if (n.gnode_id == QK_QOS_FREE_ID)
            continue;
        // Old and added references are joined, then the removed ones are cleared. With refs 0011,
        // added 0100 and removed 0001 the result is 0110. A policy marked on both sides ends up
        // without the reference.
        for (uint32_t b = 0; b < sizeof n.refs.bits; b++)
            n.refs.bits[b] = (uint8_t)((n.refs.bits[b] | n.added.bits[b]) & ~n.removed.bits[b]);
    }
    // New access-list references are taken well before the old ones are released further down, so
    // a list used by both the old and the new class map is not left without a reference in
    // between.
    for (uint32_t i = 0; i < s->n_acl_add; i++)
        qk_aclagent_add_acl_ref(s->acl_add[i]);
    if (qk_dpa_call_indirect1(QK_QOSOP_COMMIT, s->session_id, QK_DPA_FLAG_OUT, &rsp, sizeof rsp, nullptr) != 0)
        fail_st.commit++;
    qk_demux_check_n_send_cpm_heartbeat(&last_hb);
    // Ownership of each staged item passes to the policy's active list, which later removals and
    // reinstalls walk. push overwrites the item's next pointer, so it is saved beforehand.
    for (qk_qos_pinst_item_t *it = s->install; it;) {
        qk_qos_pinst_item_t *next = it->next;
        uint32_t lp = (uint32_t)it->policy_id;
        QOSAGENT_TRACE("qosagent: commit - adding pinst %u to stats list\n", it->stats_pinst_id);
        qk_qos_pinst_item_t *addr = it;
        qk_int32_list_add_data(&pinst_list[s->tbl_id], it->stats_pinst_id, &addr);
        QOSAGENT_TRACE("qosagent: commit - adding pinst ltl %d use %d to policy %u\n", (int)it->lltl, it->use, lp);
        if (lp < QK_QOS_MAX_LPOLICY)
            push(&policy_id_map[lp].active, it);
        else
            qk_qos_free(it);
        it = next;
    }
    // The items belong to other lists now; a head left in place would let a later clean-up free
    // them a second time.
    s->install = nullptr;
    for (uint32_t i = 0; i < s->n_del_policy; i++) {
        QOSAGENT_TRACE("%s Deleting policy %u \n", __func__, s->del_policy[i]);
        int32_t lp = qk_get_lpolicy_id(s->tbl_id, s->del_policy[i]);
        if (lp < 0) {
            QOSAGENT_TRACE("Invalid lpolicyid\n");
            continue;
        }
        // A policy with instances is not deleted but marked, and qk_qos_remove_pinst finishes the
        // job when the last one goes. Because removals and installs have both been applied above,
        // the test sees the instances as they stand after this commit.
        if (policy_id_map[lp].active) {
            QOSAGENT_INTERNAL("DPAQOS_INTERNAL_ERR %s %d PINST still uses this policy\n", __func__, __LINE__);
            policy_id_map[lp].del_pending = 1;
            continue;
        }
        // The data path is told while the local id still belongs to the policy; the id is given
        // back only after that.
        if (qk_dpa_call_indirect1(QK_QOSOP_DEL_POLICY, (uint32_t)lp, QK_DPA_FLAG_OUT, &rsp, sizeof rsp, nullptr) != 0)
            fail_st.commit++;
        qk_free_lpolicy_id(s->tbl_id, s->del_policy[i]);
    }
    for (uint32_t i = 0; i < QK_QOS_MAX_LNODE; i++) {
        qk_qos_lnode_entry_t &n = pnode_id_map[i];
        // Looks at the merged references, so it catches nodes whose last policy went in this
        // commit as well as ids that were only reserved by a reference and never got a node. Nodes
        // of the other tables are left alone.
        if (n.gnode_id == QK_QOS_FREE_ID || n.tbl_id != s->tbl_id || qk_qos_bmp_count(&n.refs) != 0)
            continue;
        qk_dpa_call_indirect1(QK_QOSOP_DEL_PNODE, i, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
        QOSAGENT_TRACE("qosagent: commit - deleted node %d \n", (int)i);
        n.gnode_id = QK_QOS_FREE_ID;
    }
    for (uint32_t i = 0; i < s->n_acl_del; i++)
        qk_aclagent_del_acl_ref(s->acl_del[i]);
    for (uint32_t i = 0; i < s->n_del_node; i++) {
        uint32_t ln = s->del_node[i];
        if (ln >= QK_QOS_MAX_LNODE)
            continue;
        // One request goes out for each pair of node and policy marked as removed: a node with
        // bits 2 and 5 set causes two calls.
        for (uint32_t p = 0; p < QK_QOS_MAX_LPOLICY; p++) {
            if (!qk_qos_bmp_test(&pnode_id_map[ln].removed, p))
                continue;
            // The call copies the 2-byte length plus the count word's byte in:
            // the policy number has that room.
            uint8_t pol[3] = {};
            const uint16_t pn = (uint16_t)p;
            memcpy(pol, &pn, 2);
            uint16_t out = 0;
            uint32_t c1 = 1, c2 = 1;
            qk_dpa_call_indirect2(QK_QOSOP_DEL_NODE_REF, ln, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, pol, 2, &c1, &out,
                                  sizeof out, &c2);
        }
    }
    // The staged ids have been used up, so the counts go to 0 and the record becomes free. The
    // supervisor has to open a new session before it stages anything else.
    s->n_add_policy = s->n_add_node = s->n_del_policy = s->n_del_node = s->n_acl_add = s->n_acl_del = 0;
    s->state = QK_QOSSES_IDLE;
    s->cpm_id = 0;
    QOSAGENT_TRACE("qosagent: Session commit complete and successful\n");
    QOSAGENT_TRACE("\nnode_id  gnode_id refs  tbl\n-------- -------- ---- ----\n");
    for (uint32_t i = 0; i < QK_QOS_MAX_LNODE; i++)
        if (qk_qos_pnodeid_ref_cnt(i))
            QOSAGENT_TRACE("%8d %8ld %4d %3d\n", (int)i, (long)(uint32_t)pnode_id_map[i].gnode_id,
                           (int)qk_qos_pnodeid_ref_cnt(i), (int)pnode_id_map[i].tbl_id);
    return 0;
}

// Only queues the policy, by its global id; the data path and the id tables change in commit,
// which translates the id again. An unknown policy or a full list fails the session, while a
// session that is not open merely ignores the request.
int qk_qosagent_del_plcy(uint32_t cpm_id, uint64_t gpolicyid)
{
    ses_st.del_plcy++;
    qk_qos_agent_ses_t *s = qk_qos_get_ses(cpm_id);
    if (!s) {
        QOSAGENT_TRACE("qosagent: del plcy - Unable to retrieve ses cpm id %d\n", (int)cpm_id);
        spec_st.get_ses++;
        fail_st.del_plcy++;
        return -1;
    }
    if (s->state != QK_QOSSES_OPEN) {
        QOSAGENT_TRACE("qosagent: del plcy - Ignoring del plcy since we are in state %u\n", s->state);
        spec_st.ignore_del_plcy++;
        fail_st.del_plcy++;
        return 1;
    }
    if (qk_get_lpolicy_id(s->tbl_id, gpolicyid) < 0 || s->n_del_policy >= QK_QOS_MAX_LPOLICY) {
        QOSAGENT_INTERNAL("DPAQOS_POLICY_ERR qosagent: del plcy - failed to get local policy in tbl-id: %d, "
                          "gpolicyid: %llu\n",
                          (int)s->tbl_id, (unsigned long long)gpolicyid);
        s->state = QK_QOSSES_FAILED;
        spec_st.get_lplcy++;
        fail_st.del_plcy++;
        return 1;
    }
    s->del_policy[s->n_del_policy++] = (uint32_t)gpolicyid;
    return 0;
}

// Takes one policy's reference away from a node. The node itself goes in commit, and only if no
// other policy refers to it: with refs on policies 1 and 3, a delete for 1 leaves the node in
// place for 3. An unknown node is counted as a failure but returns 0 and keeps the session open,
// so the rest of the download goes on.
int qk_qosagent_del_plcy_node(uint32_t cpm_id, uint64_t gpolicyid, uint64_t gnode_id)
{
    ses_st.del_node++;
    qk_qos_agent_ses_t *s = qk_qos_get_ses(cpm_id);
    if (!s) {
        QOSAGENT_INTERNAL("DPAQOS_NO_CPMID qosagent: Unable to retreive ses cpm id %d\n", (int)cpm_id);
        spec_st.get_ses++;
        fail_st.del_node++;
        return -1;
    }
    QOSAGENT_TRACE("qosagent: Deleting a policy node\n");
    if (s->state != QK_QOSSES_OPEN) {
        QOSAGENT_TRACE("qosagent: Ignoring del node since we are in state %u\n", s->state);
        spec_st.ignore_del_node++;
        fail_st.del_node++;
        return 1;
    }
    int32_t ln = qk_get_lnode_id(s->tbl_id, gnode_id);
    if (ln < 0) {
        QOSAGENT_INTERNAL("DPAQOS_POLICY_ERR qosagent: del plcy node - failed to get local node_id in tbl-id: %d, "
                          "nodeid: %llu\n",
                          (int)s->tbl_id, (unsigned long long)gnode_id);
        spec_st.get_lnode++;
        fail_st.del_node++;
        return 0;
    }
    if (s->n_del_node < QK_QOS_MAX_LNODE)
        s->del_node[s->n_del_node++] = (uint32_t)ln;
    int32_t lp = qk_get_lpolicy_id(s->tbl_id, gpolicyid);
    if (lp >= 0)
        qk_qos_bmp_set(&pnode_id_map[ln].removed, (uint32_t)lp);
    // The class map is read now because commit may delete it from the data path before it releases
    // the access lists queued here.
    if (qk_qos_del_cmap_acl_ref(s, (uint32_t)ln, nullptr) < 0) {
        QOSAGENT_INTERNAL("DPAQOS_POLICY_ERR qosagent: del plcy node - failed to delete classmap acl references, "
                          "lnodeid: %d\n",
                          (int)ln);
        s->state = QK_QOSSES_FAILED;
        spec_st.del_cmap++;
        fail_st.del_node++;
        return 1;
    }
    return 0;
}

// Stages an instance for a policy given by its local id. Nothing reaches the data path until
// qk_qosagent_verify sends the item, and it joins the policy's active list only in commit. Returns
// 0 when staged, 1 when the item cannot be built or has no port, and -1 without a session.
int qk_qosagent_add_pinst_excal(uint32_t cpm_id, uint32_t lpolicyid, const uint8_t *desc)
{
    ses_st.add_pinst++;
    qk_qos_agent_ses_t *s = qk_qos_get_ses(cpm_id);
    if (!s) {
        QOSAGENT_INTERNAL("DPAQOS_NO_CPMID qosagent: add pinst - Unable to retreive ses cpm id %d\n", (int)cpm_id);
        fail_st.add_pinst++;
        spec_st.get_ses++;
        return -1;
    }
    QOSAGENT_TRACE("qosagent: add pinst - add_pinst policy_id %u \n", lpolicyid);
    QOSAGENT_TRACE("qosagent: add pinst - add_pinst gpolicy_id %u \n", (unsigned)gpolicy_of(lpolicyid));
    qk_qos_pinst_item_t *it = qk_qos_init_pinst(s, gpolicy_of(lpolicyid), desc);
    if (it && it->lltl != 0) {
        if (it->lltl >= 1040 && it->lltl <= 1047) {
            uint32_t lacp = 0;
            uint32_t st = qk_dpa_call_indirect1(QK_QOSOP_PORT_IS_LACP, it->lltl, QK_DPA_FLAG_OUT, &lacp, sizeof lacp,
                                                nullptr);
            if (st != 0)
                spec_st.port_lacp++;
            QOSAGENT_TRACE("qosagent: add pinst - dpa_qk_get_port_is_lacp ret status %d, is lacp %d\n", (int)st,
                           (int)lacp);
        }
        push(&s->install, it);
        return 0;
    }
    QOSAGENT_INTERNAL("DPAQOS_INTERNAL_ERR qosagent: init_pinst failed\n");
    fail_st.add_pinst++;
    spec_st.init_pinst++;
    qk_qos_free(it);
    return 1;
}

// Stages the removal of an instance; commit carries it out before its other steps. The descriptor
// has to name the same statistics id and port as the installed instance, since qk_qos_remove_pinst
// compares both.
int qk_qosagent_del_pinst_excal(uint32_t cpm_id, uint32_t lpolicyid, const uint8_t *desc)
{
    ses_st.del_pinst++;
    qk_qos_agent_ses_t *s = qk_qos_get_ses(cpm_id);
    if (!s) {
        QOSAGENT_INTERNAL("DPAQOS_NO_CPMID qosagent: del pinst - Unable to retreive ses cpm id %d\n", (int)cpm_id);
        fail_st.del_pinst++;
        spec_st.get_ses++;
        return -1;
    }
    QOSAGENT_TRACE("qosagent: del_pinst - policy_id %u \n", lpolicyid);
    QOSAGENT_TRACE("qosagent: del pinst - del_pinst gpolicy_id %u \n", (unsigned)gpolicy_of(lpolicyid));
    qk_qos_pinst_item_t *it = qk_qos_init_pinst(s, gpolicy_of(lpolicyid), desc);
    if (!it) {
        fail_st.del_pinst++;
        spec_st.init_pinst++;
        return 1;
    }
    // Without a port there is nothing to remove. This counts as success, and the session goes on
    // with nothing staged for it.
    if (it->lltl == 0) {
        QOSAGENT_INTERNAL("DPAQOS_QOS_FREE qosagent: del pinst - cant delete pinst from %d lltl\n", 0);
        qk_qos_free(it);
        return 0;
    }
    push(&s->remove, it);
    return 0;
}

// Removes one instance from the data path, from the table's statistics list and from its policy's
// active list. The descriptor must carry the local policy id. Returns nonzero only when the lookup
// table cannot be read, before anything has changed; a refused delete or an instance that is not
// found shows in rsp alone, which may be null.
int qk_qos_remove_pinst(uint32_t session_id, const uint8_t *desc, qk_qos_resp_t *rsp)
{
    qk_qos_pinst_item_t d = {};
    memcpy(qk_qos_pinst_desc(&d), desc, QK_QOS_PINST_DESC);
    QOSAGENT_TRACE("qosagent: remove pinst - session_id: %d , ltl: %d\n", (int)session_id, (int)d.lltl);
    uint32_t tbl = session_id < 3 ? session_map[session_id].tbl_id : 0;
    // Session id 0 has no record to take the table from, so the data path is asked which lookup
    // table it uses.
    if (session_id == 0) {
        uint32_t st = qk_dpa_call_indirect1(QK_QOSOP_GET_LOOKUP_TBL, 0, QK_DPA_FLAG_OUT, &tbl, sizeof tbl, nullptr);
        if (st != 0)
            return (int)st;
    }
    QOSAGENT_TRACE("qosagent: deleting pinst from tbl_id: %d\n", (int)tbl);
    uint8_t req[QK_QOS_PINST_DESC];
    memcpy(req, desc, sizeof req);
    if (qk_dpa_call_indirect1(QK_QOSOP_DEL_INST, session_id, QK_DPA_FLAG_IN, req, sizeof req, nullptr) != 0)
        set_rsp(rsp, QK_QOS_RSP_DEL_INST, __LINE__);
    if (tbl < QK_QOS_TABLES)
        qk_int32_list_remove(&pinst_list[tbl], d.stats_pinst_id);
    uint32_t lp = (uint32_t)d.policy_id;
    if (lp >= QK_QOS_MAX_LPOLICY) {
        set_rsp(rsp, QK_QOS_RSP_NO_INST, __LINE__);
        return 0;
    }
    qk_qos_lpolicy_entry_t &p = policy_id_map[lp];
    for (qk_qos_pinst_item_t *prev = nullptr, *it = p.active; it; prev = it, it = it->next) {
        // The policy alone does not identify an instance, as it can be applied to several ports;
        // the statistics id and the port must match too.
        if (it->policy_id != d.policy_id || it->stats_pinst_id != d.stats_pinst_id || it->lltl != d.lltl)
            continue;
        if (prev)
            prev->next = it->next;
        else
            p.active = it->next;
        qk_qos_free(it);
        // The mark stays until the last instance goes; then the delete is
        // staged in this same commit.
        if (p.del_pending) {
            QOSAGENT_TRACE("%s Policy %d is marked for deletion\n", __func__, (int)lp);
            if (!p.active) {
                QOSAGENT_TRACE("%s No Pinst remaining DEL Policy %llu\n", __func__, (unsigned long long)p.gpolicyid);
                // Passing 1 makes the delete use the session that is being committed. Opening one
                // here would find that session not idle and abort it in the middle of its commit.
                qk_qosagent_del_policy((uint32_t)p.gpolicyid, 1);
            }
        }
        // Leaving at once matters: the item has been freed, and another turn of the loop would
        // read its next pointer.
        return 0;
    }
    QOSAGENT_TRACE("qosagent: remove pinst - pinst not found ltl %d use %d to policy %u\n", (int)d.lltl, d.use, lp);
    set_rsp(rsp, QK_QOS_RSP_NO_INST, __LINE__);
    return 0;
}

// Sends the active instances of a policy to the data path again after the policy or one of its
// nodes was replaced. Instances still staged in a session are not included; verify sends those.
// Returns 0 also when the policy has no instances, and 1 for a number out of range or at the first
// refusal, with the instances before it already sent.
int qk_qos_reinstall_pinst(uint32_t session_id, uint32_t lpolicyid)
{
    last_hb = qk_cpm_now();
    QOSAGENT_TRACE("qosagent: re-install pinst sessid: %d, lpolicyid: %llu \n", (int)session_id,
                   (unsigned long long)lpolicyid);
    if (lpolicyid >= QK_QOS_MAX_LPOLICY)
        return 1;
    for (qk_qos_pinst_item_t *it = policy_id_map[lpolicyid].active; it; it = it->next) {
        // A policy can have many instances, so the supervisors get a heartbeat whenever one is
        // due; the time it is measured from was set at the top of this call.
        qk_demux_check_n_send_cpm_heartbeat(&last_hb);
        QOSAGENT_TRACE("qosagent: re-installing pinst type %d %d\n", it->target_kind, (int)it->lltl);
        qk_qos_add_inst_req cfg = {};
        cfg.pinst_id = it->stats_pinst_id;
        memcpy(&cfg.pinst, qk_qos_pinst_desc(it), QK_QOS_PINST_DESC);
        qk_qos_get_channel_members(reinterpret_cast<uint8_t *>(&cfg) + offsetof(qk_qos_add_inst_req, member_count),
                                   it->lltl);
        qk_qos_resp_t rsp = {};
        if (qk_dpa_call_indirect2(QK_QOSOP_ADD_INST, session_id, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_BUF2,
                                  &cfg, sizeof cfg, nullptr, &rsp, sizeof rsp, nullptr) != 0) {
            QOSAGENT_INTERNAL("DPAQOS_INTERNAL_ERR qosagent qk_qos_reinstall_pinst NULL response add instat failed\n");
            return 1;
        }
    }
    return 0;
}

// Deletes a policy together with its references to nodes. With nested 0 it runs a complete session
// of its own: open, stage, verify, commit. With nested nonzero it only stages the deletes in a
// session that is already open. Returns 1 for an unknown policy or a failed step.
int qk_qosagent_del_policy(uint32_t gpolicyid, uint32_t nested)
{
    uint32_t tbl = qk_tableagent_get_tbl_id(qos_cpm_id);
    int32_t lp = qk_get_lpolicy_id(tbl, gpolicyid);
    if (lp < 0) {
        QOSAGENT_TRACE("Invalid lpolicyid\n");
        return 1;
    }
    if (policy_id_map[lp].active) {
        QOSAGENT_INTERNAL("DPAQOS_INTERNAL_ERR %s %d PINST still uses this policy\n", __func__, __LINE__);
        // With instances left, the delete is put off and 0 is returned: the caller is told that
        // the request was accepted, not that the policy is gone.
        policy_id_map[lp].del_pending = 1;
        return 0;
    }
    policy_id_map[lp].del_pending = 0;
    qos_cpm_id = qk_qos_get_cpmid();
    QOSAGENT_TRACE("%s qos_cpm_id %u\n", __func__, qos_cpm_id);
    QOSAGENT_TRACE("%s pinst_removal %u\n", __func__, nested);
    if (!nested && qk_qosagent_open(qos_cpm_id, nullptr) != 0) {
        QOSAGENT_ERR("%s:%d QoS session open failed \n", __func__, __LINE__);
        return 1;
    }
    qk_qos_agent_ses_t *s = qk_qos_get_ses(qos_cpm_id);
    if (!s) {
        QOSAGENT_ERR("qkqosagent:%d Couldn't retrieve QoS dpa ses\n", __LINE__);
        return 1;
    }
    for (uint32_t i = 0; i < QK_QOS_MAX_LNODE; i++) {
        qk_qos_lnode_entry_t &n = pnode_id_map[i];
        if (n.gnode_id == QK_QOS_FREE_ID)
            continue;
        QOSAGENT_TRACE("%s node_id is %u\n", __func__, i);
        // Only nodes with a committed reference from this policy are touched. The call below sets
        // bits in removed and leaves refs as it is, so the test stays valid while the loop runs.
        // Local policy numbers index one map for all tables, so the bit is enough to select the
        // right nodes.
        if (!qk_qos_bmp_test(&n.refs, (uint32_t)lp))
            continue;
        qk_qosagent_del_plcy_node(qos_cpm_id, gpolicyid, (uint32_t)n.gnode_id);
        if (n.node_type == QK_QOS_NODE_CLASSMAP) {
            QOSAGENT_TRACE("CLASSMAP NODE\n");
            int32_t lc = qk_get_lclass_id(s->tbl_id, (uint32_t)n.gnode_id);
            if (lc < 0) {
                QOSAGENT_TRACE(" %s Invalid lclass_id\n", __func__);
                return 1;
            }
            QOSAGENT_TRACE("lclass_id %u\n", (unsigned)lc);
            qk_reset_lpolicy_lclassid((uint32_t)lc, (uint32_t)lp);
        }
    }
    qk_qosagent_del_plcy(qos_cpm_id, gpolicyid);
    QOSAGENT_TRACE("%s:%d verify config\n", __func__, __LINE__);
    // A nested call ends with the staging, because the commit that led here goes on to apply the
    // entries.
    if (!nested) {
        if (qk_qosagent_verify(qos_cpm_id) != 0) {
            QOSAGENT_ERR("%s:%d qos session verify failed \n", __func__, __LINE__);
            return 1;
        }
        QOSAGENT_TRACE("%s:%d commit config\n", __func__, __LINE__);
        if (qk_qosagent_commit(qos_cpm_id) != 0) {
            QOSAGENT_ERR("%s:%d qos session commit failed \n", __func__, __LINE__);
            return 1;
        }
    }
    QOSAGENT_TRACE("Policy deleted\n");
    return 0;
}

// Deletes the class map or policy map that a configuration object names. Kinds 1 and 2 select
// class maps and kinds 3 and 4 policy maps, the even kind being the queuing one of each pair; kind
// 5 changes nothing. Returns 1 when no entry in the supervisor's table matches. An object of
// another type, or one without a string name, is ignored with 0.
int qk_qos_cfg_delete(cdm_oid_t *oid)
{
    QOSAGENT_TRACE("%s entered to delete global qos policy \n", __func__);
    // The name goes into the 40-byte current-object name, cut to it.
    if (!oid || oid->type != CDM_OID_TYPE_POLICY || !(oid->flags & CDM_OID_FLAG_STR) || !oid->id.str)
        return 0;
    memset(g_pol_class_name, 0, sizeof g_pol_class_name);
    // A 12-byte name leaves 28 zero bytes behind it, while a 45-byte name is cut to 40 and has no
    // terminator. That is why the name is printed with %.40s and compared with a length limit. The
    // buffer is shared: add_policy sends the same one as the policy's name.
    memcpy(g_pol_class_name, oid->id.str, oid->id_len < QK_QOS_NAME_LEN ? oid->id_len : QK_QOS_NAME_LEN);
    QOSAGENT_TRACE("%s:%d decode global qos delete config: qosname %.40s\n", __func__, __LINE__, g_pol_class_name);
    uint32_t kind = oid->user_type;
    if (kind == 5) {
        QOSAGENT_TRACE("Stats operation\n");
        QOSAGENT_TRACE("Not resetting the stats\n");
        return 0;
    }
    uint32_t tbl = qk_tableagent_get_tbl_id(qos_cpm_id);
    if (kind == 1 || kind == 2) {
        QOSAGENT_TRACE("Deleting classmap\n");
        for (qk_qos_lclass_entry_t &c : class_id_map) {
            if (c.gclassid == 0xffffffffu || c.tbl_id != tbl)
                continue;
            QOSAGENT_TRACE("Entry name %.40s \n", c.class_name);
            QOSAGENT_TRACE("Entry tbl_id %u queue_type %u\n", c.tbl_id, c.queuing);
            // A queuing class map and an ordinary one may share a name, so the flag has to match
            // the kind as well: 1 for kind 2 and 0 for kind 1.
            if (c.queuing != (kind == 2 ? 1 : 0) || strncmp(c.class_name, g_pol_class_name, QK_QOS_NAME_LEN) != 0)
                continue;
            QOSAGENT_TRACE("Node found %u\n", c.gclassid);
            if (c.gclassid == 0)
                break;
            qk_qosagent_del_classmap(c.gclassid);
            return 0;
        }
        QOSAGENT_TRACE("Global classid fetch failed\n");
        return 1;
    }
    if (kind == 3 || kind == 4) {
        QOSAGENT_TRACE("Deleting pmap\n");
        for (qk_qos_lpolicy_entry_t &p : policy_id_map) {
            // The type must match exactly, 2 for kind 4 and 1 for kind 3, so an entry whose type
            // has not been set to either is not found.
            if (p.gpolicyid == QK_QOS_FREE_ID || p.tbl_id != tbl || p.policy_type != (kind == 4 ? 2 : 1) ||
                strncmp(p.name, g_pol_class_name, QK_QOS_NAME_LEN) != 0)
                continue;
            QOSAGENT_TRACE("Node found %llu\n", (unsigned long long)p.gpolicyid);
            if ((uint32_t)p.gpolicyid == 0)
                break;
            qk_qosagent_del_policy((uint32_t)p.gpolicyid, 0);
            return 0;
        }
        QOSAGENT_TRACE("Global policyid fetch failed\n");
        return 1;
    }
    return 0;
}

// Applies a policy to a port or takes it off when the data path asks for it. Operation 1 applies
// and other values remove. The request is checked against pinst_id_map, then a session is opened,
// one instance staged, verified and committed. The result is 0 in each case, so failures are
// visible only in the traces and counters.
int qkqosagent_pinst_event_hndl(void *data)
{
    QOSAGENT_TRACE("Inside %s\n", __func__);
    if (!data) {
        QOSAGENT_TRACE(" %s NULL data\n", __func__);
        return 0;
    }
    qk_qos_pinst_event_head ev;
    memcpy(&ev, data, sizeof ev);
    QOSAGENT_TRACE("data->lltl %u\ndata->policy_id %u\ndata->use_flags %u\ndata->type %u\ndata->operation %u\n",
                   ev.lltl, ev.policy_id, ev.use_flags, ev.type, ev.operation);
    if (ev.policy_id >= QK_QOS_MAX_LPOLICY) {
        QOSAGENT_ERR("%s Policy %u is out of range\n", __func__, ev.policy_id);
        return 0;
    }
    qk_qos_pinst_item_t d = {};
    d.policy_id = ev.policy_id;
    // Applying takes a new statistics id from the running counter. A removal starts with 0 and
    // gets the id of the installed instance further down.
    d.stats_pinst_id = ev.operation == 1 ? ++pinst_id : 0;
    d.use = ev.use_flags;
    d.target_kind = ev.type;
    d.lltl = ev.lltl;
    qos_cpm_id = qk_qos_get_cpmid();
    QOSAGENT_TRACE("%s qos_cpm_id %u\n", __func__, qos_cpm_id);
    QOSAGENT_TRACE(ev.operation == 1 ? "%s Check whether its a duplicate operation\n"
                                     : "%s Check whether the policy-map is configured onthe specific interface\n",
                   __func__);
    int32_t row = -1;
    // A row is identified by port and direction. The policy is compared afterwards, so that a
    // repeated request and a request for a different policy on the same port can be told apart.
    for (uint32_t i = 0; i < QK_QOS_MAX_PINST; i++)
        if (pinst_id_map[i].stats_pinst_id != 0xffffffffu && pinst_id_map[i].lltl == ev.lltl &&
            pinst_id_map[i].use_flags == ev.use_flags) {
            row = (int32_t)i;
            QOSAGENT_TRACE("Entry obtained %u\n", i);
            break;
        }
    if (ev.operation == 1) {
        if (row >= 0 && pinst_id_map[row].policy_id == ev.policy_id) {
            QOSAGENT_TRACE("%s This configuration is already done\n", __func__);
            return 0;
        }
    } else if (row < 0 || pinst_id_map[row].policy_id != ev.policy_id) {
        QOSAGENT_ERR("%s Policy %u is not configured on ltl %u in the specified direction\n", __func__, ev.policy_id,
                     ev.lltl);
        return 0;
    }
    if (ev.use_flags == QK_QOS_USE_QUEUING) {
        // The answer is the call's status (1 when the pools fit); the
        // buffer is the syslog flag.
        uint32_t report = 1;
        uint32_t enough = qk_dpa_call_indirect1(QK_QOSOP_RESPOOL_AVAILABLE, ev.policy_id, QK_DPA_FLAG_IN, &report,
                                                sizeof report, nullptr);
        if (enough != 1) {
            QOSAGENT_ERR("%s: Not enough resource pools available \n", __func__);
            return 0;
        }
    }
    if (qk_qosagent_open(qos_cpm_id, nullptr) != 0) {
        QOSAGENT_ERR("%s:%d QoS session open failed \n", __func__, __LINE__);
        return 0;
    }
    // The pointer leads into d and is no copy, so the statistics id assigned in the removal branch
    // is seen by the call that receives desc.
    const uint8_t *desc = qk_qos_pinst_desc(&d);
    if (ev.operation == 1) {
        for (qk_qos_pinst_map_entry_t &e : pinst_id_map)
            if (e.stats_pinst_id == 0xffffffffu) {
                QOSAGENT_TRACE("Free_entry is %u\n", (unsigned)(&e - pinst_id_map));
                e = {d.stats_pinst_id, ev.lltl, ev.policy_id, ev.use_flags};
                break;
            }
        qk_qosagent_add_pinst_excal(qos_cpm_id, ev.policy_id, desc);
    } else {
        // The id is looked up while the map still holds the row; the entry is marked free only
        // after the removal has been staged.
        d.stats_pinst_id = qk_get_pinst_id(ev.lltl, ev.use_flags);
        QOSAGENT_TRACE("pinst.stats_pinst_id %u\n", d.stats_pinst_id);
        qk_qosagent_del_pinst_excal(qos_cpm_id, ev.policy_id, desc);
        pinst_id_map[row].stats_pinst_id = 0xffffffffu;
    }
    QOSAGENT_TRACE("%s:%d verify \n", __func__, __LINE__);
    if (qk_qosagent_verify(qos_cpm_id) != 0) {
        QOSAGENT_ERR("%s:%d qos session verify failed \n", __func__, __LINE__);
        return 0;
    }
    QOSAGENT_TRACE("%s:%d commit \n", __func__, __LINE__);
    if (qk_qosagent_commit(qos_cpm_id) != 0)
        QOSAGENT_ERR("%s:%d qos session commit failed \n", __func__, __LINE__);
    return 0;
}
