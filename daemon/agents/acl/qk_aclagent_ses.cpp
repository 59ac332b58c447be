// The ACL agent's configuration sessions (two slots, one per supervisor
// downloading) and its global-to-local id maps, the references other agents
// take on installed ACLs, the installed-ACL test and the dump of the maps.
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>

#include "agents/acl/qk_acl_agent.h"
#include "agents/acl/qk_aclagent_log.h"
#include "agents/port/qk_port_agent.h"
#include "dpa_call.h"
#include "codec/qk_agent_heap.h"
#include "qk_heap.h"
#include "qk_mempool.h"

// Runs the download of ACL policies as a transaction against the data path. A supervisor opens a
// session, adds or replaces policies and their nodes, applies them to interfaces, verifies, and
// then commits or aborts. Each session slot moves from idle through open to verified, or to
// failed, and its lists remember which global ids to release at the end. Global ids are translated
// to small local ids through one map shared by all sessions, and the data path is given the local
// ones. The slots and the map have no locking here, and qk_aclagent_map_init must run before the
// first session.
qk_aclagent_ses_t acl_dpa_ses_map[QK_ACL_AGENT_SESSIONS];
// Holds both directions of the mapping: tbl[] hashes a global id to its local id, and ent[] is
// indexed by local id and gives back table and global id. The two must change together; count is
// the number of entries in use and next the place where the search for a free one starts.
qk_aclagent_id_map_t acl_map;
// Indexed by local id: the first word of the policy payload last passed for that id.
uint32_t acl_algo_type[QK_ACL_AGENT_MAP_SIZE];
// Session id of the latest successful open. Closing a session doesn't reset it; the port detach of
// the access-list items uses it as its key.
uint32_t g_dp_session_id;
// Copied into each add and replace policy record, so it must already hold the policy's name when
// those calls are made.
char g_acl_name[QK_ACL_AGENT_NAME_LEN];
// The installed ACLs by root node id, searched by name in is_qkaclagent_acl_installed.
qk_int32_list_t root_node_id_list;
qk_aclagent_session_stats_t qk_aclagent_session_stats;
qk_aclagent_failure_stats_t qk_aclagent_failure_stats;
qk_aclagent_specific_failure_stats_t qk_aclagent_specific_failure_stats;

namespace {

// Shared by the hash tables of all map tables, and therefore destroyed only after them.
qk_mempool_t *acl_map_pool;

auto &ses_st = qk_aclagent_session_stats;
auto &fail_st = qk_aclagent_failure_stats;
auto &spec_st = qk_aclagent_specific_failure_stats;

// A failed session stays failed: further adds and replaces are ignored, verify answers -22 and
// commit refuses. Only an abort, or a new open that aborts it, gets the slot out of this state.
void mark_failed(qk_aclagent_ses_t *s, uint32_t code)
{
    s->state = QK_ACLSES_FAILED;
    s->fail_code = code;
}

uint32_t key_call(uint16_t op, uint32_t key)
{
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
}

// A counted request: its whole length travels as the count.
uint32_t counted_call(uint16_t op, uint32_t key, void *rec, uint32_t len)
{
    // The length argument of the call is 0, and the length goes by pointer in this local copy.
    uint32_t count = len;
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, rec, 0, &count);
}

// The release of every global id of a list, ascending.
void release_ids(qk_aclagent_ses_t *s, qk_int32_list_t *l)
{
    // The walk ends on 0, so global ids have to be nonzero. Freeing changes the id map and not
    // this list, so k remains a valid place to continue from.
    for (uint32_t k = qk_int32_list_find_next(l, 0); k; k = qk_int32_list_find_next(l, k))
        qk_map_free_lacl_id(s->tbl_id, k);
}

void *agent_zalloc(uint32_t size)
{
    void *p = qk_heap_alloc(qk_agent_heap, size);
    if (p)
        memset(p, 0, size);
    return p;
}

// Shared body of the add and replace policy records: the name, the local
// id, the payload.
uint8_t *policy_record(uint32_t lid, const uint8_t *data, uint32_t len)
{
    // The buffer belongs to the caller, who frees it with qk_heap_free. The record is the name at
    // 0, the local id right after it, and len payload bytes from QK_ACL_PLCY_FIXED on.
    auto *rec = static_cast<uint8_t *>(agent_zalloc(QK_ACL_PLCY_FIXED + len));
    if (!rec)
        return nullptr;
    memcpy(rec, g_acl_name, QK_ACL_AGENT_NAME_LEN);
    memcpy(rec + QK_ACL_AGENT_NAME_LEN, &lid, 4);
    memcpy(rec + QK_ACL_PLCY_FIXED, data, len);
    return rec;
}

// Gives 0 for a payload shorter than 4 bytes instead of reading past its end; memcpy avoids any
// demand on the alignment of data.
uint32_t first_word(const uint8_t *data, uint32_t len)
{
    uint32_t w = 0;
    if (len >= 4)
        memcpy(&w, data, 4);
    return w;
}

}  // namespace

// Finds the slot of an owner. Owner 0 marks a free slot and so never matches. Returns 1 for a null
// out, and -1 with *out set to null when the owner has no session.
int qk_aclagent_get_ses(uint32_t owner, qk_aclagent_ses_t **out)
{
    if (!out)
        return 1;
    for (qk_aclagent_ses_t &s : acl_dpa_ses_map)
        if (s.owner == owner && owner != 0) {
            *out = &s;
            return 0;
        }
    ACLAGENT_ERR("qkaclagent: %s returning %d\n", __func__, -1);
    *out = nullptr;
    return -1;
}

int qk_aclagent_alloc_ses(uint32_t owner, qk_aclagent_ses_t **out)
{
    if (!out)
        return -1;
    // An existing session of this owner is handed back as it is, in whatever state, so the caller
    // must check for one that isn't idle.
    for (qk_aclagent_ses_t &s : acl_dpa_ses_map)
        if (s.owner == owner && owner != 0) {
            *out = &s;
            return 0;
        }
    for (qk_aclagent_ses_t &s : acl_dpa_ses_map) {
        if (s.owner != 0)
            continue;
        // The wipe must come before the lists are created, or it would destroy them.
        memset(&s, 0, sizeof s);
        s.owner = owner;
        s.state = QK_ACLSES_IDLE;
        // Placeholder until the data path assigns an id in qk_aclagent_open.
        s.dp_ses_id = (uint32_t)-1;
        qk_int32_list_create_data(&s.add_list, 0, nullptr);
        qk_int32_list_create_data(&s.release_list, 0, nullptr);
        qk_int32_list_create_data(&s.replace_list, 0, nullptr);
        ACLAGENT_TRACE("qkaclagent: Initializing new session \n");
        *out = &s;
        return 0;
    }
    // Reached when other owners hold every slot; a slot becomes free again when its session is
    // closed.
    ACLAGENT_ERR("qkaclagent: %s returning %d\n", __func__, -1);
    *out = nullptr;
    return -1;
}

// Ends a session locally, with no message to the data path and no release of ids. Commit and abort
// do both before they call it, since the lists are gone afterwards.
int qk_aclagent_close(uint32_t owner)
{
    ACLAGENT_TRACE("qkaclagent: Session close\n");
    qk_aclagent_ses_t *s = nullptr;
    if (qk_aclagent_get_ses(owner, &s) != 0 || !s) {
        ACLAGENT_ERR("qkaclagent: Couldn't retreive ACL dpa ses\n");
        return 1;
    }
    // The lists own their entries, so they are emptied and destroyed before the memset below wipes
    // the only pointers to them.
    qk_int32_list_remove_entries(&s->add_list);
    qk_int32_list_destroy(&s->add_list);
    qk_int32_list_remove_entries(&s->replace_list);
    qk_int32_list_destroy(&s->replace_list);
    qk_int32_list_remove_entries(&s->release_list);
    qk_int32_list_destroy(&s->release_list);
    // Zeroes the owner too, which is what makes the slot free.
    memset(s, 0, sizeof *s);
    return 0;
}

// Opens a session for a supervisor. An unfinished session of the same owner is aborted first, and
// the new one becomes usable only once the data path has returned its id.
int qk_aclagent_open(int32_t owner_in, qk_hzq_req_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t,
                     uint8_t **, uint32_t *)
{
    uint32_t owner = (uint32_t)owner_in;
    ses_st.open++;
    ACLAGENT_TRACE("qkaclagent: Opening new session\n");
    qk_aclagent_ses_t *s = nullptr;
    // The first pass may find an old session that is still active; the abort closes it, and the
    // second pass takes a fresh slot. With no old session the loop ends in the first pass.
    for (int pass = 0; pass < 2; pass++) {
        int rc = qk_aclagent_alloc_ses(owner, &s);
        if (rc != 0 || !s) {
            if (rc != 0)
                ACLAGENT_ERR("qkaclagent: Couldn't allocate ACL dpa ses\n");
            else
                ACLAGENT_ERR("qkaclagent: acl_dpa_ses is NULL\n");
            fail_st.open++;
            return 1;
        }
        if (s->state == QK_ACLSES_IDLE)
            break;
        ACLAGENT_INFO("qkaclagent: PDL Open rxed for a session which is not idle, aborting ses id %u\n",
                      s->dp_ses_id);
        // Besides telling the data path, this releases the local ids that the old session had
        // added, so the new download can add the same ACLs again.
        qk_aclagent_abort(owner_in, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr);
        ACLAGENT_TRACE("qkaclagent: Session abort call returned to agent_open\n");
        s = nullptr;
    }
    ACLAGENT_TRACE("qkaclagent: Table id %d for cpm id %d\n", (int)QK_ACL_AGENT_SES_TABLE, (int)owner);
    // Byte 4 carries the table id to the data path, and bytes 0 to 3 come back holding the session
    // id.
    uint8_t rec[5] = {};
    rec[4] = QK_ACL_AGENT_SES_TABLE;
    uint32_t st = qk_dpa_call_indirect1(QK_ACLOP_OPEN, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, rec, sizeof rec, nullptr);
    // On failure the slot stays with its owner in the idle state, so a repeated open finds it and
    // tries again.
    if (st != 0) {
        ACLAGENT_ERR("qkaclagent: Opening session failed \n");
        fail_st.open++;
        return (int)st;
    }
    memcpy(&s->dp_ses_id, rec, 4);
    s->tbl_id = QK_ACL_AGENT_SES_TABLE;
    s->state = QK_ACLSES_OPEN;
    g_dp_session_id = s->dp_ses_id;
    ACLAGENT_TRACE("qkaclagent: Opened new session with DP session id %u\n", s->dp_ses_id);
    return 0;
}

// Adds a policy that must be new to the map. The local id is allocated before the data path is
// called because the record carries it, so each later failure has to give it back.
int qk_aclagent_add_plcy(int32_t owner, qk_hzq_req_t *, uint64_t, uint64_t plcy, uint64_t node, uint8_t *data,
                         uint32_t len, uint8_t **, uint32_t *)
{
    ses_st.add_plcy++;
    uint32_t gid = (uint32_t)plcy;
    qk_aclagent_ses_t *s = nullptr;
    if (qk_aclagent_get_ses((uint32_t)owner, &s) != 0 || !s) {
        ACLAGENT_ERR("qkaclagent: Couldn't retrieve ACL dpa ses\n");
        fail_st.add_plcy++;
        return 1;
    }
    // After an error the rest of the download is accepted and dropped with result 0; the
    // supervisor learns of the failure from verify.
    if (s->state != QK_ACLSES_OPEN) {
        ACLAGENT_TRACE("qkaclagent: Ignoring add plcy since we are in state %u\n", s->state);
        fail_st.add_plcy_ignored++;
        return 0;
    }
    if (!data) {
        ACLAGENT_ERR("qkaclagent: Add plcy failed data null \n");
        mark_failed(s, 1);
        fail_st.add_plcy++;
        return 1;
    }
    // 0 means that the id isn't mapped, the normal case for an add. A mapped id belongs to the
    // replace call.
    if (qk_map_get_lacl_id(s->tbl_id, gid) != 0) {
        ACLAGENT_ERR("qkaclagent: Adding back an existing ACL %u\n", gid);
        ACLAGENT_ERR("qkaclagent: This should never happen!!!\n");
        spec_st.adding_existing++;
        mark_failed(s, 1);
        fail_st.add_plcy++;
        return 1;
    }
    uint32_t lid = 0;
    int rc = qk_map_alloc_lacl_id(s->tbl_id, gid, &lid);
    if (rc != 0) {
        ACLAGENT_ERR("qkaclagent: Reached max number of ACLs in this DPA!!\n");
        spec_st.reached_max++;
        fail_st.add_plcy++;
        mark_failed(s, (uint32_t)rc);
        return rc;
    }
    uint8_t *rec = policy_record(lid, data, len);
    if (!rec) {
        fail_st.malloc++;
        ACLAGENT_ERR("qkaclagent: Add acl failed.in dpa during malloc of plcy gacl_id %u lacl_id %u node_id %u size %u \n",
                     gid, lid, (uint32_t)node, len);
        // Without this the id would stay mapped although no policy exists, and the next add of it
        // would be refused as existing.
        qk_map_free_lacl_id(s->tbl_id, gid);
        mark_failed(s, 1);
        fail_st.add_plcy++;
        return 1;
    }
    ACLAGENT_TRACE("qkaclagent: Add policy gacl_id %u lacl_id %u size of data %u plcy-size %u\n", gid, lid, len,
                   QK_ACL_PLCY_FIXED + len);
    if (counted_call(QK_ACLOP_ADD, s->dp_ses_id, rec, QK_ACL_PLCY_FIXED + len) != 0) {
        ACLAGENT_ERR("qkaclagent: add acl policy failed in datapath!!!\n");
        qk_map_free_lacl_id(s->tbl_id, gid);
        qk_heap_free(qk_agent_heap, rec);
        mark_failed(s, 1);
        fail_st.add_plcy++;
        return 1;
    }
    // Entered only after the data path accepted the policy, so an abort releases the ids this
    // session really added; failed ones have already been freed above.
    qk_int32_list_add(&s->add_list, gid);
    acl_algo_type[lid] = first_word(data, len);
    qk_heap_free(qk_agent_heap, rec);
    return 0;
}

// Replaces a policy, or adds it when its global id isn't mapped here. The two cases share the
// record but differ in operation code, in the list that remembers the id and in what is undone on
// failure.
int qk_aclagent_replace_plcy(int32_t owner, qk_hzq_req_t *, uint64_t, uint64_t plcy, uint64_t node,
                             uint8_t *data, uint32_t len, uint8_t **, uint32_t *)
{
    ses_st.replace_plcy++;
    uint32_t gid = (uint32_t)plcy;
    qk_aclagent_ses_t *s = nullptr;
    if (qk_aclagent_get_ses((uint32_t)owner, &s) != 0 || !s) {
        ACLAGENT_ERR("qkaclagent: Couldn't retreive ACL dpa ses\n");
        fail_st.replace_plcy++;
        return 1;
    }
    if (s->state != QK_ACLSES_OPEN) {
        ACLAGENT_TRACE("qkaclagent: Ignoring replace plcy since we are in state %u\n", s->state);
        fail_st.replace_plcy++;
        return 0;
    }
    if (!data) {
        fail_st.replace_plcy++;
        mark_failed(s, 1);
        return 1;
    }
    uint32_t lid = qk_map_get_lacl_id(s->tbl_id, gid);
    bool as_add = lid == 0;
    if (as_add) {
        ACLAGENT_TRACE("qkaclagent: Passed as replace policy from the CP, but ACL policy doesn't exist in this DP, "
                       "hence adding the policy\n");
        int rc = qk_map_alloc_lacl_id(s->tbl_id, gid, &lid);
        if (rc != 0) {
            ACLAGENT_ERR("qkaclagent: Reached max number of ACLs in this DPA!!\n");
            fail_st.replace_plcy++;
            mark_failed(s, (uint32_t)rc);
            return rc;
        }
    }
    uint8_t *rec = policy_record(lid, data, len);
    if (!rec) {
        ACLAGENT_ERR("qkaclagent: Replace acl failed.in dpa during heap-alloc of plcy gacl_id %u lacl_id %u node_id %u "
                     "size %u \n",
                     gid, lid, (uint32_t)node, len);
        // Only a mapping made by this call is undone. For a true replace the ACL still exists, and
        // its mapping must survive.
        if (as_add)
            qk_map_free_lacl_id(s->tbl_id, gid);
        fail_st.replace_plcy++;
        mark_failed(s, 0);
        return 0;
    }
    acl_algo_type[lid] = first_word(data, len);
    uint32_t nrules = 0;
    // The rule count sits in payload bytes 5 to 8, so at least 9 bytes are needed. Like the flag
    // at byte 4, it is read for the trace only.
    if (len >= 9)
        memcpy(&nrules, data + 5, 4);
    ACLAGENT_TRACE("qkaclagent: Replace/Add acl with plcyid %u acl-type %u stats %u numrules %u acl-info-size %lu "
                   "size %u\n",
                   lid, first_word(data, len), len > 4 ? data[4] : 0u, nrules, (unsigned long)QK_ACL_INFO_LEN, len);
    int result;
    if (as_add) {
        ACLAGENT_TRACE("qkaclagent: Adding this plcy in the DP\n");
        if (counted_call(QK_ACLOP_ADD, s->dp_ses_id, rec, QK_ACL_PLCY_FIXED + len) == 0) {
            // From here on this is an ordinary add: if the session is aborted, the id is released
            // again.
            qk_int32_list_add(&s->add_list, gid);
            result = 0;
        } else {
            ACLAGENT_ERR("qkaclagent: add acl policy failed in datapath!!!\n");
            qk_map_free_lacl_id(s->tbl_id, gid);
            mark_failed(s, 1);
            fail_st.replace_plcy++;
            result = 1;
        }
    } else {
        uint32_t st = counted_call(QK_ACLOP_REPLACE, s->dp_ses_id, rec, QK_ACL_PLCY_FIXED + len);
        if (st == 0) {
            // Kept apart from add_list so that an abort doesn't release the id: the ACL was there
            // before this session.
            qk_int32_list_add(&s->replace_list, gid);
            ACLAGENT_TRACE("qkaclagent: Replace policy succeeded gacl_id %u lacl_id %u\n", gid, lid);
            result = 0;
        } else {
            ACLAGENT_ERR("qkaclagent: Replace policy failed in datapath lcal_id %u\n", lid);
            mark_failed(s, st);
            fail_st.replace_plcy++;
            result = (int)st;
        }
    }
    qk_heap_free(qk_agent_heap, rec);
    return result;
}

namespace {

// Shared body for adding and replacing one node of a policy. The flag selects counters, messages
// and the operation code; the checks and the record are the same for both.
int plcy_node(bool replace, uint32_t owner, uint64_t plcy, uint64_t node, const uint8_t *data, uint32_t len)
{
    uint32_t gid = (uint32_t)plcy;
    uint32_t &fail = replace ? fail_st.replace_node : fail_st.add_node;
    (replace ? ses_st.replace_node : ses_st.add_node)++;
    qk_aclagent_ses_t *s = nullptr;
    if (qk_aclagent_get_ses(owner, &s) != 0 || !s) {
        ACLAGENT_ERR("qkaclagent: Couldn't retreive ACL dpa ses\n");
        fail++;
        return 1;
    }
    if (!data) {
        ACLAGENT_ERR(replace ? "qkaclagent: replace plcy failed data null \n" : "qkaclagent: add plcy node failed data null \n");
        mark_failed(s, 0);
        fail++;
        return 0;
    }
    if (s->state != QK_ACLSES_OPEN) {
        if (replace)
            ACLAGENT_TRACE("qkaclagent: Ignoring replace plcy node since we are in state %u\n", s->state);
        else
            ACLAGENT_TRACE("qkaclagent: Ignoring add plcy node since we are in state %u\n", s->state);
        (replace ? fail_st.replace_node_ignored : fail_st.add_node_ignored)++;
        return 0;
    }
    // A node refers to its policy by local id, so the policy must have been added before its
    // nodes.
    uint32_t lid = qk_map_get_lacl_id(s->tbl_id, gid);
    if (lid == 0) {
        if (replace)
            ACLAGENT_ERR("qkaclagent: Replace policy node failed. Nonexisting ACL %x node_id %x\n", gid, (uint32_t)node);
        else
            ACLAGENT_ERR("qkaclagent: Add policy node failed. Nonexisting ACL %u node_id %u\n", gid, (uint32_t)node);
        mark_failed(s, 1);
        return 1;
    }
    // Local id at byte 0, node id at byte 4, then the payload as received from QK_ACL_NODE_FIXED
    // on.
    auto *rec = static_cast<uint8_t *>(agent_zalloc(QK_ACL_NODE_FIXED + len));
    if (!rec) {
        if (replace)
            ACLAGENT_ERR("qkaclagent: Replace policy node failed in datapath during malloc of acl_node gacl_id %u lacl_id "
                         "%u node_id %u size %u \n",
                         gid, lid, (uint32_t)node, len);
        else
            ACLAGENT_ERR("qkaclagent: Add policy node failed in datapath during malloc of acl_node gacl_id %u lacl_id "
                         "%u node_id %u size %u \n",
                         gid, lid, (uint32_t)node, len);
        mark_failed(s, 0);
        return 0;
    }
    uint32_t nid = (uint32_t)node;
    memcpy(rec, &lid, 4);
    memcpy(rec + 4, &nid, 4);
    memcpy(rec + QK_ACL_NODE_FIXED, data, len);
    // Used for the trace only; an empty payload gives 0 rather than a read past its end.
    uint32_t type = len ? data[0] : 0;
    if (replace)
        ACLAGENT_TRACE("qkaclagent: Replace aclnode gacl_id %u lacl_id %u type %u node-size %u size %u\n", gid, lid,
                       type, QK_ACL_NODE_FIXED, len);
    else
        ACLAGENT_TRACE("qkaclagent: Add policy node gacl_id %u lacl_id %u type %u              node-size %lu size %u\n",
                       gid, lid, type, (unsigned long)QK_ACL_NODE_FIXED, len);
    uint32_t st =
        counted_call(replace ? QK_ACLOP_REPLACE_NODE : QK_ACLOP_ADD_NODE, s->dp_ses_id, rec, QK_ACL_NODE_FIXED + len);
    // Freed before the status is looked at, so both outcomes release it; the messages below use
    // local variables and not the record.
    qk_heap_free(qk_agent_heap, rec);
    if (st != 0) {
        if (replace)
            ACLAGENT_ERR("qkaclagent: Replace policy node failed in datapath gacl_id %u lacl_id %u node_id %u", gid, lid,
                         nid);
        else
            ACLAGENT_ERR("qkaclagent: Add policy node failed in datapath gacl_id %u lacl_id %u node_id %u size %u \n",
                         gid, lid, nid, len);
        mark_failed(s, st);
        return (int)st;
    }
    if (replace)
        ACLAGENT_TRACE("qkaclagent: Replace policy node succeeded gacl_id %u lacl_id %u node_id %u\n", gid, lid, nid);
    return 0;
}

// The policy instance as it arrives (network order) converted in place.
void qk_ntoh_pinst(uint8_t *rec)
{
    // Converts bytes 0-3, 4-5 and 8-11; bytes 6, 7 and 12 are left as they came. On a
    // little-endian host, 00 00 00 05 at byte 0 becomes the number 5. It must run exactly once per
    // record, as a second run would swap the bytes back.
    uint32_t w;
    uint16_t h;
    memcpy(&w, rec, 4);
    w = ntohl(w);
    memcpy(rec, &w, 4);
    memcpy(&h, rec + 4, 2);
    h = ntohs(h);
    memcpy(rec + 4, &h, 2);
    memcpy(&w, rec + 8, 4);
    w = ntohl(w);
    memcpy(rec + 8, &w, 4);
}

// Applies an ACL to an interface or removes it. The record arrives with an interface index and a
// global ACL id in network order, and goes to the data path with the port's ltl and the local ACL
// id in the same places.
int pinst(bool del, uint32_t owner, const uint8_t *data, uint32_t len)
{
    (del ? ses_st.del_pinst : ses_st.add_pinst)++;
    uint32_t &fail = del ? fail_st.del_pinst : fail_st.add_pinst;
    qk_aclagent_ses_t *s = nullptr;
    if (qk_aclagent_get_ses(owner, &s) != 0 || !s) {
        ACLAGENT_ERR("qkaclagent: Couldn't retreive ACL dpa ses\n");
        fail++;
        return 1;
    }
    if (s->state != QK_ACLSES_OPEN) {
        if (del) {
            ACLAGENT_TRACE("qkaclagent: Ignoring del pinst since we are in state %u\n", s->state);
            fail_st.del_pinst_ignored++;
        } else {
            ACLAGENT_TRACE("qkaclagent: Ignoring add plcy since we are in state %u\n", s->state);
            fail_st.add_pinst_ignored++;
        }
        return 0;
    }
    // The record takes 13 bytes; a shorter one fails the session, and anything beyond the 13th
    // byte is ignored.
    if (!data || len < 13) {
        mark_failed(s, 1);
        fail++;
        return 1;
    }
    uint8_t rec[13];
    // Worked on as a copy, because the conversion and the id replacement below overwrite fields.
    memcpy(rec, data, sizeof rec);
    qk_ntoh_pinst(rec);
    uint32_t ifindex, gid;
    memcpy(&ifindex, rec, 4);
    memcpy(&gid, rec + 8, 4);
    uint32_t lid = qk_map_get_lacl_id(s->tbl_id, gid);
    if (lid == 0) {
        if (del) {
            // Deleting something that isn't mapped already has the wanted result, so the session
            // stays usable. Adding with an unknown ACL fails the session instead.
            ACLAGENT_TRACE("qkaclagent: Nonexisting ACL %u but returning SUCCESS\n", gid);
            return 0;
        }
        ACLAGENT_ERR("qkaclagent: Add policy inst failed. Trying to apply nonexisting ACL %u\n", gid);
        mark_failed(s, 1);
        fail++;
        return 1;
    }
    uint32_t ltl = qk_ifindex_to_lltl(ifindex);
    // Overwrites the interface index, and the next line the global id; both have been read into
    // locals before.
    memcpy(rec, &ltl, 4);
    memcpy(rec + 8, &lid, 4);
    if (!del) {
        uint32_t st = qk_dpa_call_indirect1(QK_ACLOP_ADD_PINST, s->dp_ses_id, QK_DPA_FLAG_IN, rec, sizeof rec, nullptr);
        if (st != 0) {
            ACLAGENT_ERR("qkaclagent: Add policy inst failed.in datapath gacl_id %u lacl_id %u\n", gid, lid);
            mark_failed(s, st);
            fail++;
            return (int)st;
        }
        ACLAGENT_TRACE("qkaclagent: Adding ACL pinst succeeded  gacl_id %u lacl_id %u ltl %u\n", gid, lid, ltl);
        return 0;
    }
    // The last byte is the data path's answer on a delete, so it is cleared first and a stale
    // input value can't be taken for one.
    rec[12] = 0;
    uint32_t st = qk_dpa_call_indirect1(QK_ACLOP_DEL_PINST, s->dp_ses_id, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, rec,
                                        sizeof rec, nullptr);
    if (st != 0) {
        ACLAGENT_ERR("qkaclagent: Del policy inst failed.in datapath gacl_id %u lacl_id %u\n", gid, lid);
        mark_failed(s, st);
        fail++;
        return (int)st;
    }
    // The global id is only noted here and released at commit. If the session is aborted instead,
    // the list is dropped and the mapping stays.
    if (rec[12] == 1)
        qk_int32_list_add(&s->release_list, gid);
    return 0;
}

}  // namespace

int qk_aclagent_add_plcy_node(int32_t owner, qk_hzq_req_t *, uint64_t, uint64_t plcy, uint64_t node,
                              uint8_t *data, uint32_t len, uint8_t **, uint32_t *)
{
    return plcy_node(false, (uint32_t)owner, plcy, node, data, len);
}

int qk_aclagent_replace_plcy_node(int32_t owner, qk_hzq_req_t *, uint64_t, uint64_t plcy, uint64_t node,
                                  uint8_t *data, uint32_t len, uint8_t **, uint32_t *)
{
    return plcy_node(true, (uint32_t)owner, plcy, node, data, len);
}

// The session, policy and node arguments are unused; the interface and ACL ids come from the
// record itself.
int qk_aclagent_add_pinst(int32_t owner, qk_hzq_req_t *, uint64_t, uint64_t, uint64_t, uint8_t *data, uint32_t len,
                          uint8_t **, uint32_t *)
{
    return pinst(false, (uint32_t)owner, data, len);
}

int qk_aclagent_del_pinst(int32_t owner, qk_hzq_req_t *, uint64_t, uint64_t, uint64_t, uint8_t *data, uint32_t len,
                          uint8_t **, uint32_t *)
{
    return pinst(true, (uint32_t)owner, data, len);
}

// Asks the data path to check the whole download and moves the session from open to verified, the
// one state from which commit goes on to the data path.
int qk_aclagent_verify(int32_t owner, qk_hzq_req_t *, uint64_t ses, uint64_t plcy, uint64_t node, uint8_t *,
                       uint32_t, uint8_t **, uint32_t *)
{
    ses_st.verify++;
    qk_aclagent_ses_t *s = nullptr;
    if (qk_aclagent_get_ses((uint32_t)owner, &s) != 0 || !s) {
        ACLAGENT_ERR("qkaclagent: Couldn't retreive ACL dpa ses\n");
        fail_st.verify++;
        return 1;
    }
    switch (s->state) {
    case QK_ACLSES_OPEN: {
        int st = (int)key_call(QK_ACLOP_VERIFY, s->dp_ses_id);
        if (st == 0) {
            s->state = QK_ACLSES_VERIFIED;
            ACLAGENT_TRACE("qkaclagent: Session verify succeeded\n");
            return 0;
        }
        ACLAGENT_ERR("qkaclagent: Session verify failed in datapath with ret_val = %d\n", st);
        break;
    }
    // A repeated verify leaves the state alone and returns 0, so the commit that follows still
    // works.
    case QK_ACLSES_VERIFIED:
        ACLAGENT_ERR("qkaclagent: Duplicate Session Verify Msg Received.  Session-id %llu plcy-id %llu node-id %llu \n",
                     (unsigned long long)ses, (unsigned long long)plcy, (unsigned long long)node);
        fail_st.verify++;
        return 0;
    case QK_ACLSES_FAILED:
        ACLAGENT_ERR("qkaclagent: Session verify failed. Session already in failed state\n");
        break;
    default:
        ACLAGENT_ERR("qkaclagent: Session verify failed. Session not in open state. curr state %u\n", s->state);
        break;
    }
    // Each failing case ends here. The caller gets -22 whatever status the data path gave; that
    // status appears only in the log.
    mark_failed(s, (uint32_t)-22);
    fail_st.verify++;
    return -22;
}

// Makes the verified download effective and closes the session. Ids are released only after the
// data path has agreed, so a refused commit changes nothing in the map.
int qk_aclagent_commit(int32_t owner, qk_hzq_req_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t, uint8_t **,
                       uint32_t *)
{
    ses_st.commit++;
    qk_aclagent_ses_t *s = nullptr;
    if (qk_aclagent_get_ses((uint32_t)owner, &s) != 0 || !s) {
        ACLAGENT_ERR("qkaclagent: Couldn't retreive ACL dpa ses\n");
        fail_st.commit++;
        return 1;
    }
    // A slot is idle only while its open hasn't succeeded in the data path, so there is nothing to
    // commit.
    if (s->state == QK_ACLSES_IDLE) {
        ACLAGENT_INFO("qkaclagent: Session commit in idle state. Possibly duplicate commit, ignoring it.\n");
        return 0;
    }
    if (s->state != QK_ACLSES_VERIFIED) {
        ACLAGENT_ERR("qkaclagent: Session commit failed. Session in invalid state %u\n", s->state);
        fail_st.commit++;
        return -22;
    }
    uint32_t st = key_call(QK_ACLOP_COMMIT, s->dp_ses_id);
    // The session stays verified and keeps its lists, so the supervisor can commit again or abort.
    if (st != 0) {
        ACLAGENT_ERR("qkaclagent: Session commit failed. Session in invalid state %u\n", s->state);
        fail_st.commit++;
        return (int)st;
    }
    ACLAGENT_TRACE("qkaclagent: Session commit in datapath succeeded\n");
    // Must come before the close, which destroys the list and wipes the table id that the release
    // uses. Ids in add_list stay mapped, as their ACLs are now in force.
    release_ids(s, &s->release_list);
    qk_aclagent_close((uint32_t)owner);
    ACLAGENT_TRACE("qkaclagent: Session commit complete and successful\n");
    return 0;
}

// Discards a session in any state but idle, including failed and verified. It is called by the
// supervisor and by qk_aclagent_open for a leftover session.
int qk_aclagent_abort(int32_t owner, qk_hzq_req_t *, uint64_t, uint64_t, uint64_t, uint8_t *, uint32_t, uint8_t **,
                      uint32_t *)
{
    ses_st.abort++;
    qk_aclagent_ses_t *s = nullptr;
    if (qk_aclagent_get_ses((uint32_t)owner, &s) != 0 || !s) {
        ACLAGENT_ERR("qkaclagent: Couldn't retreive ACL dpa ses\n");
        fail_st.abort++;
        return 1;
    }
    if (s->state == QK_ACLSES_IDLE) {
        ACLAGENT_INFO("qkaclagent: Session abort in idle state. Possibly duplicate abort, ignoring it.\n");
        return 0;
    }
    // The status isn't used: the local cleanup below runs whatever the data path answers.
    key_call(QK_ACLOP_ABORT, s->dp_ses_id);
    ACLAGENT_TRACE("qkaclagent: Session abort in datapath succeeded\n");
    // The mirror image of commit: ids added in this session are released, while those noted for
    // release keep their mapping because the deletes don't take effect.
    release_ids(s, &s->add_list);
    qk_aclagent_close((uint32_t)owner);
    ACLAGENT_TRACE("qkaclagent: Session abort complete and successful\n");
    return 0;
}

// Creates the hash tables and empties map and sessions. Returns 1 when the pool or a table can't
// be created; what was created until then stays for qk_aclagent_map_exit, which skips null tables.
int qk_aclagent_map_init(void)
{
    acl_map_pool = qk_int32hash_mempool_create("ACL MAP", 4);
    if (!acl_map_pool) {
        ACLAGENT_ERR("qkaclagent: ACL allocating mempool for acl map failed\n");
        return 1;
    }
    for (uint32_t t = 0; t < QK_ACL_AGENT_TABLES; t++) {
        acl_map.tbl[t] = qk_int32hash_tbl_create(qk_agent_heap, 64, nullptr, 4, acl_map_pool);
        if (!acl_map.tbl[t]) {
            ACLAGENT_ERR("qkaclagent: ACL creating acl map failed\n");
            return 1;
        }
    }
    // Local ids start at 1, because 0 is the lookup's answer for an unmapped id.
    acl_map.next = 1;
    acl_map.count = 0;
    memset(acl_map.ent, 0, sizeof acl_map.ent);
    memset(acl_dpa_ses_map, 0, sizeof acl_dpa_ses_map);
    return 0;
}

// The pointers are cleared as their objects go, so a second call finds nothing left to destroy.
void qk_aclagent_map_exit(void)
{
    for (qk_int32hash_tbl_t *&t : acl_map.tbl)
        if (t) {
            qk_int32hash_tbl_remove_entries(t);
            qk_int32hash_tbl_destroy(t);
            t = nullptr;
        }
    if (acl_map_pool) {
        // Comes after the loop, since the tables were created on this pool and return their
        // entries to it.
        qk_mempool_destroy(acl_map_pool);
        acl_map_pool = nullptr;
    }
    acl_map.count = 0;
    memset(acl_map.ent, 0, sizeof acl_map.ent);
}

// Maps a global id to a free local id from 1 to QK_ACL_AGENT_MAP_SIZE - 1. It doesn't look for an
// existing mapping, so callers check with qk_map_get_lacl_id first. The lid pointer may be null.
int qk_map_alloc_lacl_id(uint32_t tbl_id, uint32_t gid, uint32_t *lid)
{
    if (tbl_id >= QK_ACL_AGENT_TABLES) {
        ACLAGENT_ERR("qkaclagent: Invalid tbl id %d\n", (int)tbl_id);
        return 2;
    }
    if (acl_map.count == QK_ACL_AGENT_MAP_SIZE) {
        ACLAGENT_ERR("qkaclagent: Add ACL global id %u failed acl map reached max %u ACLS\n", gid,
                     QK_ACL_AGENT_MAP_SIZE);
        return 2;
    }
    uint32_t c = acl_map.next % QK_ACL_AGENT_MAP_SIZE;
    // Slot 0 is never handed out.
    if (c == 0)
        c = 1;
    auto step = [](uint32_t v) {
        v = (v + 1) % QK_ACL_AGENT_MAP_SIZE;
        return v == 0 ? 1u : v;
    };
    // Visits each usable slot once, wrapping past 0. If the size were 8 and the search began at 7
    // with that slot taken, step gives (7 + 1) % 8 = 0, which becomes 1, and the seven probes end
    // at 6.
    for (uint32_t probes = 0; probes < QK_ACL_AGENT_MAP_SIZE - 1; probes++, c = step(c)) {
        if (acl_map.ent[c].gid != 0)
            continue;
        acl_map.ent[c] = {tbl_id, gid};
        // The next search starts behind this slot, so a freed id isn't handed out again until the
        // search has come round to it.
        acl_map.next = step(c);
        acl_map.count++;
        // The reverse entry in ent[] was written above; the hash entry completes the pair.
        qk_int32hash_tbl_add(acl_map.tbl[tbl_id], gid, &c);
        ACLAGENT_TRACE("qkaclagent: Allocating global %u local %u num of acls %u\n", gid, c, acl_map.count);
        if (lid)
            *lid = c;
        return 0;
    }
    ACLAGENT_ERR("qkaclagent: Add ACL - failed to get a free entry for global to local id\n");
    return -22;
}

// Translates a global id to its local id, with 0 for an unmapped id or an invalid table. Callers
// therefore test for 0 and need no separate status.
uint32_t qk_map_get_lacl_id(uint32_t tbl_id, uint32_t gid)
{
    if (tbl_id >= QK_ACL_AGENT_TABLES) {
        ACLAGENT_ERR("Table id %d is invalid!", (int)tbl_id);
        spec_st.large_tbl_id++;
        return 0;
    }
    uint32_t lid = 0;
    if (!acl_map.tbl[tbl_id] || qk_int32hash_tbl_read(acl_map.tbl[tbl_id], gid, &lid) != 0) {
        // Counts ordinary misses as well: each add of a new policy looks its id up first and
        // raises this counter.
        spec_st.tbl_read++;
        lid = 0;
    }
    ACLAGENT_TRACE("qkaclagent: Map ACL: tbl id %d global-aclid 0x%x local-aclid 0x%x\n", (int)tbl_id, gid, lid);
    return lid;
}

uint32_t qk_aclagent_get_local_id(uint32_t tbl_id, uint32_t gid)
{
    return qk_map_get_lacl_id(tbl_id, gid);
}

// Removes both directions of a mapping. The table id must be the one used at allocation, because
// each table has its own hash.
int qk_map_free_lacl_id(uint32_t tbl_id, uint32_t gid)
{
    if (tbl_id >= QK_ACL_AGENT_TABLES) {
        ACLAGENT_ERR("qkaclagent: Invalid tbl id %d\n", (int)tbl_id);
        return -22;
    }
    ACLAGENT_TRACE("qkaclagent: Deleting global id %d from dpa map\n", (int)gid);
    uint32_t lid = qk_map_get_lacl_id(tbl_id, gid);
    // Leaves out 0, the answer for an unmapped id. Freeing the same id twice thus returns -22 the
    // second time and doesn't lower count again.
    if (lid >= 1 && lid < QK_ACL_AGENT_MAP_SIZE) {
        acl_map.count--;
        qk_int32hash_tbl_remove(acl_map.tbl[tbl_id], gid);
        acl_map.ent[lid] = {0, 0};
        return 0;
    }
    ACLAGENT_ERR("qkaclagent: Del ACL global id %u not found \n", gid);
    return -22;
}

// Takes a local id, as returned by qk_aclagent_get_local_id. The call goes out with key 0 instead
// of a session id, so references don't depend on an open session.
int qk_aclagent_add_acl_ref(uint32_t lid)
{
    ACLAGENT_TRACE("qkaclagent: Increasing ref cnt for acl id %d\n", (int)lid);
    return (int)qk_dpa_call_indirect1(QK_ACLOP_INC_REF, 0, QK_DPA_FLAG_IN, &lid, sizeof lid, nullptr);
}

int qk_aclagent_del_acl_ref(uint32_t lid)
{
    ACLAGENT_TRACE("qkaclagent: Decreasing ref cnt for acl id %d\n", (int)lid);
    // The data path's answer word (it never reports a last reference).
    uint32_t last = 0;
    // The local id goes in the first buffer and the answer word comes back in the second.
    uint32_t st = qk_dpa_call_indirect2(QK_ACLOP_DEC_REF, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_BUF2, &lid,
                                        sizeof lid, nullptr, &last, sizeof last, nullptr);
    if (st != 0) {
        ACLAGENT_ERR("qkaclagent: Error in dec ref cnt - ACL doesn't exist\n");
        return (int)st;
    }
    // ent[] leads from the local id back to table and global id, which the free function needs.
    // The range test comes first, so the array isn't indexed with an id outside it.
    if (last == 1 && lid >= 1 && lid < QK_ACL_AGENT_MAP_SIZE && acl_map.ent[lid].gid != 0)
        qk_map_free_lacl_id(acl_map.ent[lid].tbl_id, acl_map.ent[lid].gid);
    return 0;
}

// Returns 0 when the ACL is installed and 1 when it isn't, so the result must not be read as a
// truth value. name must point to QK_ACL_AGENT_NAME_LEN readable bytes, zero-padded like the
// stored names, since the full length is compared.
int is_qkaclagent_acl_installed(const char *name)
{
    qk_aclagent_installed_t e;
    for (uint32_t k = qk_int32_list_find_next(&root_node_id_list, 0); k;
         k = qk_int32_list_find_next(&root_node_id_list, k)) {
        if (!qk_int32_list_get_data(&root_node_id_list, k, &e))
            continue;
        if (memcmp(e.name, name, QK_ACL_AGENT_NAME_LEN) == 0) {
            ACLAGENT_TRACE("%s ACL %.65s obtained\n", __func__, e.name);
            return 0;
        }
    }
    ACLAGENT_TRACE("%s ACL %.65s not installed \n", __func__, name);
    return 1;
}

// Prints each table's global and local ids by walking the hash buckets directly. A table that
// wasn't created shows its heading only.
void qk_aclagent_dump_gid(void)
{
    for (uint32_t t = 0; t < QK_ACL_AGENT_TABLES; t++) {
        qk_print("qkaclagent: Table %d\n", (int)t);
        qk_print("qkaclagent: -------- \n");
        qk_print("qkaclagent: Global id   Local id\n");
        qk_int32hash_tbl_t *h = acl_map.tbl[t];
        if (!h)
            continue;
        for (uint32_t b = 0; b < h->count; b++) {
            qk_int32_list_t *bucket = &h->buckets[b];
            uint32_t lid = 0;
            // Key 0 is asked for separately, because the walk below starts after 0 and uses 0 as
            // its end mark.
            if (qk_int32_list_get_data(bucket, 0, &lid))
                qk_print("qkaclagent: %6d %6d\n", 0, (int)lid);
            for (uint32_t k = qk_int32_list_find_next(bucket, 0); k; k = qk_int32_list_find_next(bucket, k))
                if (qk_int32_list_get_data(bucket, k, &lid))
                    qk_print("qkaclagent: %6d %6d\n", (int)k, (int)lid);
        }
        qk_print("qkaclagent: \n");
    }
}
