// QoS policy nodes staged in a session: a node decoded from the supervisor's
// TLV data, its global ids translated into local ids of the session's table
// (class-map and policer references of a policy, access lists and nested
// class maps of a class map), sent as an add-policy (200) or add-node (203)
// request; replacements under the existing local ids with their instances
// reinstalled; the access-list references of class maps and the class maps
// that wait for an access list.
#include <cstring>

#include "agents/acl/qk_acl_agent.h"
#include "agents/qos/qk_qos_agent.h"
#include "agents/qos/qk_qosagent.h"
#include "dpa_call.h"

namespace {

// These references name the counters that the session code raises too: calls per operation,
// failures per operation and failures per cause. In the add path an error raises fail_st.add_node,
// mostly together with one cause in spec_st, so a new early return there needs its own increments.
auto &ses_st = qk_qosagent_session_stats;
auto &fail_st = qk_qosagent_failure_stats;
auto &spec_st = qk_qosagent_specific_failure_stats;

// A decoded node in a zeroed block of its size.
struct decoded {
    // Belongs to the caller once decode_node returns 0 and is released with qk_qos_free. Byte 0
    // holds the node type and the type's own data starts at QK_QOS_NODE_BODY.
    uint8_t *node;
    // Length of the decoded structure, not of the TLV data it came from. Less QK_QOS_NODE_BODY, it
    // is the room that bounds the walks over class groups and filters.
    uint32_t size;
};

// 0 with the node; 1 when its size cannot be told or it does not decode
// (counted), -1 without memory.
int decode_node(const uint8_t *data, uint32_t len, decoded *out, bool *bad_decode)
{
    *bad_decode = false;
    int64_t sz = qk_qos_policy_node_get_struct_sz_sup1qk(data, len);
    // The upper limit of 16777215 bytes keeps the cast to 32 bits exact and leaves headroom for
    // the 8 bytes that pnode_req puts in front of the node.
    if (sz < 0 || sz > 0xFFFFFF) {
        QOSAGENT_TRACE("qosagent: add plcy node - could not determine struct size based on tlv\n");
        spec_st.tlv_sz++;
        return 1;
    }
    out->size = (uint32_t)sz;
    out->node = static_cast<uint8_t *>(qk_qos_zalloc_bytes(out->size));
    if (!out->node) {
        qk_qos_error_report("DPAQOS_NO_MEMORY %s\n", "QoS Agent: Out of Memory");
        spec_st.heap_alloc++;
        return -1;
    }
    if (qk_qos_policy_node_to_struct(out->node, out->size, data, len) != 0) {
        // Released and nulled here, so a caller that starts from a zeroed decoded has nothing to
        // free after a nonzero return. The bad_decode flag sets this case apart from a size that
        // cannot be told and from lack of memory, both of which return with it false.
        qk_qos_free(out->node);
        out->node = nullptr;
        spec_st.untlv++;
        *bad_decode = true;
        return 1;
    }
    return 0;
}

// Remembers an id allocated during this session so that qk_qos_cleanup_session can hand it back.
// Only new ids belong in the list: clean-up deletes the resource pool of each entry and frees its
// id, which would hit a committed node if an id that already existed were listed.
void add_node_id(qk_qos_agent_ses_t *s, uint32_t ln)
{
    if (s->n_add_node < QK_QOS_MAX_LNODE)
        s->add_node[s->n_add_node++] = ln;
}

// The local id of a 64-bit node reference, allocated when the table lacks
// it: -1 when none is left.
int32_t localize(qk_qos_agent_ses_t *s, uint64_t gid)
{
    // The lookup comes first because a reference and the node it names can arrive in either order
    // and must end with the same number. If a policy names class 5001 and gets local id 7, the
    // class map 5001 that follows finds 7 in the table instead of allocating another.
    int32_t ln = qk_get_lnode_id(s->tbl_id, gid);
    if (ln >= 0)
        return ln;
    ln = qk_alloc_lnode_id(s->tbl_id, gid);
    if (ln >= 0)
        add_node_id(s, (uint32_t)ln);
    return ln;
}

// Puts a 4-byte local id over the start of an 8-byte global reference. The other four bytes keep
// their decoded value, so a reader must take four bytes, as qk_qos_del_cmap_acl_ref does. memcpy
// is used because these fields need not be aligned: a filter's parameter starts at offset 6.
void set_low(uint8_t *at, uint32_t v) { memcpy(at, &v, 4); }

// The class groups of a policy body (bounded by the decoded size): class
// and policer references become local node ids (all ones for no policer).
int qk_qos_localize_classids(qk_qos_agent_ses_t *s, uint8_t *body, uint32_t room)
{
    if (!s)
        return -1;
    uint32_t count;
    memcpy(&count, body, 4);
    // Number of whole groups that fit behind the 4-byte count. Were a group 24 bytes long, a room
    // of 100 would give 96 / 24 = 4 and a count of 5 would be refused. Both the loop below and the
    // copy in add_policy rely on this check.
    uint64_t fit = room >= 4 ? (room - 4) / sizeof(qk_qos_action_group_t) : 0;
    if (count > fit)
        return -1;
    for (uint32_t i = 0; i < count; i++) {
        auto *g = body + 4 + i * sizeof(qk_qos_action_group_t);
        uint64_t cls, pol;
        memcpy(&cls, g, 8);
        memcpy(&pol, g + 8, 8);
        // The references are rewritten in place, group by group. If a later group fails, the
        // earlier ones already hold local ids, so the node must be dropped and not passed through
        // here again; both callers fail the session and free it.
        int32_t ln = localize(s, cls);
        if (ln < 0)
            return -1;
        QOSAGENT_TRACE("qosagent: localizing classid %llu to %u\n", (unsigned long long)cls, (unsigned)ln);
        set_low(g, (uint32_t)ln);
        // Zero stands for a group without a policer and has to be caught before localize, which
        // would otherwise allocate a local id for global id 0. All ones cannot be mistaken for a
        // real id, since local ids index pnode_id_map.
        if (pol == 0) {
            set_low(g + 8, 0xffffffffu);
            continue;
        }
        int32_t lp = localize(s, pol);
        if (lp < 0)
            return -1;
        QOSAGENT_TRACE("qosagent: localizing policer %llu to %u\n", (unsigned long long)pol, (unsigned)lp);
        set_low(g + 8, (uint32_t)lp);
    }
    return 0;
}

// Walks a class map's filters inside room bytes of body (its three bytes
// first): fn(filter) for each, stopping at the count, a filter of type 0
// or above 12, or the end of the room.
template <typename Fn> void walk_filters(uint8_t *body, uint32_t room, Fn fn)
{
    // The filter count is the third header byte, so it may be read only once the header is known
    // to fit.
    if (room < QK_QOS_CMAP_FILTERS)
        return;
    uint32_t count = body[2], at = QK_QOS_CMAP_FILTERS;
    for (uint32_t i = 0; i < count; i++) {
        // The room is checked twice per filter: here for the fixed part, before its type and
        // stride are read, and below for the full stride, which may be longer. Were the fixed part
        // 14 bytes, a filter at offset 30 in a room of 40 would end the walk, as 44 exceeds 40.
        // The 64-bit sums cannot wrap.
        if ((uint64_t)at + sizeof(qk_qos_filter_t) > room)
            return;
        uint8_t *f = body + at;
        uint8_t type = f[5];
        if (type == 0 || type > QK_QOS_MATCH_PROTOCOL_Q)
            return;
        uint32_t stride = qk_qos_filter_stride(f);
        if ((uint64_t)at + stride > room)
            return;
        // The callback ends the walk by returning false. The walk itself reports nothing, so a
        // callback that has to signal an error stores it in a captured variable, as rc is used
        // below.
        if (!fn(f))
            return;
        at += stride;
    }
}

// Turns the global references in a class map's filters into local ids, in place, and queues the
// access lists found. Run it once per decoded node, since a second pass would take local ids for
// global ones, and run it before pnode_req, which copies the node. On -1 the filters before the
// bad one are already rewritten and their access lists queued, so the caller has to fail the
// session.
int qk_qos_parse_cmap_acl_refs(qk_qos_agent_ses_t *s, uint8_t *body, uint32_t room, uint64_t gpolicyid)
{
    QOSAGENT_TRACE("qosagent: parse cmap acl - start, op: cmap_node->op: %d \n", room ? body[0] : 0);
    if (!s)
        return -1;
    int rc = 0;
    walk_filters(body, room, [&](uint8_t *f) {
        uint8_t type = f[5];
        uint8_t *param = f + 6;
        if (type == QK_QOS_MATCH_ACL) {
            uint64_t gacl;
            memcpy(&gacl, param, 8);
            // A result of 0 means that the access list has no local id, so the class map is
            // refused instead of being sent with a reference that leads nowhere.
            uint32_t lid = qk_aclagent_get_local_id(1, (uint32_t)gacl);
            if (lid == 0) {
                QOSAGENT_TRACE("Invalid ACL ID\n");
                rc = -1;
                return false;
            }
            set_low(param, lid);
            // The id is only queued here; qk_qosagent_commit takes the references, so an aborted
            // session leaves the access lists' counts alone. Each matching filter adds its own
            // entry: a class map that names one list twice queues it twice, and
            // qk_qos_del_cmap_acl_ref, walking the same filters, queues two releases.
            if (s->n_acl_add < QK_QOS_MAX_LNODE)
                s->acl_add[s->n_acl_add++] = lid;
        } else if (type == QK_QOS_MATCH_CLASS) {
            uint64_t g;
            memcpy(&g, param, 8);
            // A nested class map may be named before its own node has arrived. Its id is then
            // reserved here and found again when the node is added.
            int32_t ln = localize(s, g);
            if (ln < 0) {
                rc = -1;
                return false;
            }
            QOSAGENT_TRACE("qosagent: parse cmap acl - hierarchical localizing %llu to %u\n", (unsigned long long)g,
                           (unsigned)ln);
            set_low(param, (uint32_t)ln);
        } else if (type == QK_QOS_MATCH_QUEUE || type == QK_QOS_MATCH_PROTOCOL_Q) {
            QOSAGENT_TRACE("qosagent: filter->type MATCH_QUEUE||MATCH_PROTOCOL \n");
            // The type of a policy is learned from its class maps: a queue or protocol filter
            // marks it as type 2, queuing. The add path tests that mark when the data path refuses
            // a class map, and qk_qos_cfg_delete uses it to tell queuing policies from others of
            // the same name. A policy without a local id is passed over here without an error.
            int32_t lp = qk_get_lpolicy_id(s->tbl_id, gpolicyid);
            if (lp >= 0) {
                policy_id_map[lp].policy_type = 2;
                QOSAGENT_TRACE("qosagent: set lpolicy type -  Setting lpolicy id %d,  gpolicyid: %llu to type %u \n",
                               (int)lp, (unsigned long long)gpolicyid, 2u);
            }
        }
        return true;
    });
    return rc;
}

// The add-node request of a decoded node under a local id (node size + 8
// bytes), or null without memory.
uint8_t *pnode_req(uint32_t ln, uint64_t gnode_id, const decoded &d)
{
    // Layout of the request: local id in bytes 0 to 3, the low half of the global id in bytes 4 to
    // 7, then the node, so a 120-byte node makes a 128-byte request. It is a snapshot: changes
    // made to d.node afterwards do not reach it.
    auto *req = static_cast<uint8_t *>(qk_qos_zalloc_bytes(8 + d.size));
    if (!req)
        return nullptr;
    set_low(req, ln);
    set_low(req + 4, (uint32_t)gnode_id);
    memcpy(req + 8, d.node, d.size);
    return req;
}

// An add-node request staged in the data path's session, and freed.
uint32_t add_pnode(uint32_t session_id, uint8_t *req, const decoded &d)
{
    // This helper takes over req and frees it whatever the status, so callers must not touch or
    // free it after the call.
    uint32_t st = dpa_qk_qos_add_pnode(session_id, req, 8 + d.size);
    qk_qos_free(req);
    return st;
}

// The add-policy request of a decoded policy node under a local id: the
// data path's status, or -1 without memory for the request.
int64_t add_policy(uint32_t session_id, uint32_t lp, const decoded &d, const char *what)
{
    // Call this only after qk_qos_localize_classids has accepted the node, because that check is
    // what keeps the class count, and with it the copy below, inside d.node. The policy's name and
    // type are not taken from the node but from g_pol_class_name and g_pol_class_type, which must
    // describe this policy at the time of the call.
    uint32_t classes;
    memcpy(&classes, d.node + QK_QOS_NODE_BODY, 4);
    uint32_t body = 4 + classes * (uint32_t)sizeof(qk_qos_action_group_t);
    uint32_t len = (uint32_t)sizeof(qk_qos_add_policy_req) + body;
    auto *req = static_cast<uint8_t *>(qk_qos_zalloc_bytes(len));
    if (!req)
        return -1;
    qk_qos_add_policy_req h = {};
    h.policy_id = lp;
    memcpy(h.pmap_name, g_pol_class_name, QK_QOS_NAME_LEN);
    h.pmap_type = g_pol_class_type;
    memcpy(req, &h, sizeof h);
    memcpy(req + sizeof h, d.node + QK_QOS_NODE_BODY, body);
    QOSAGENT_TRACE("qosagent: %s plcy node - calling %s policy %x qk_qos_policy_len(policy) %d classmaps %d, Policy "
                   "name %s\n",
                   what, what, lp, (int)body, (int)classes, h.pmap_name);
    // With QK_DPA_FLAG_COUNT the length travels through this variable, and the size argument of
    // the call stays 0.
    uint32_t count = len;
    uint32_t st =
        qk_dpa_call_indirect1(QK_QOSOP_ADD_POLICY, session_id, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, req, 0, &count);
    qk_qos_free(req);
    return st;
}

}  // namespace

// The bare staging call: unlike add_pnode it leaves req with its owner. The length has to cover
// the two leading ids as well as the node.
uint32_t dpa_qk_qos_add_pnode(uint32_t session_id, uint8_t *req, uint32_t len)
{
    uint32_t count = len;
    return qk_dpa_call_indirect1(QK_QOSOP_ADD_PNODE, session_id, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, req, 0, &count);
}

// Stages one node of a policy that already has a local id. A policy node goes out as an add-policy
// request, a policer or class map as an add-node request under a local id that is looked up or
// allocated. Returns 0 when staged, -1 without a session and 1 otherwise. Apart from the ignored
// cases (session not open, no data), a 1 also leaves the session FAILED, and commit then cleans it
// up instead of applying it.
int qk_qosagent_add_plcy_node(uint32_t cpm_id, uint64_t gpolicyid, uint64_t gnode_id, const uint8_t *data,
                              uint32_t len)
{
    ses_st.add_node++;
    qk_qos_agent_ses_t *s = qk_qos_get_ses(cpm_id);
    if (!s) {
        QOSAGENT_INTERNAL("DPAQOS_NO_CPMID qosagent: add plcy node - Unable to retreive ses cpm id %d\n", (int)cpm_id);
        spec_st.get_ses++;
        fail_st.add_node++;
        return -1;
    }
    // A session that failed on an earlier node ends up here as well, so the rest of that download
    // is skipped and counted as ignored.
    if (s->state != QK_QOSSES_OPEN) {
        QOSAGENT_TRACE("qosagent: add plcy node - Ignoring add node since we are in state %u\n", s->state);
        spec_st.ignore_add_node++;
        fail_st.add_node++;
        return 1;
    }
    if (!data || !len) {
        QOSAGENT_TRACE("qosagent: add plcy node - Ignoring add node, no data received\n");
        spec_st.node_null++;
        fail_st.add_node++;
        return 1;
    }
    int32_t lp = qk_get_lpolicy_id(s->tbl_id, gpolicyid);
    if (lp < 0) {
        QOSAGENT_INTERNAL("DPAQOS_POLICY_ERR qosagent: add plcy node - failed to get local policy in tbl-id: %d, "
                          "gpolicyid: %llu\n",
                          (int)s->tbl_id, (unsigned long long)gpolicyid);
        s->state = QK_QOSSES_FAILED;
        spec_st.get_lplcy++;
        fail_st.add_node++;
        return 1;
    }
    decoded d = {};
    bool bad = false;
    if (decode_node(data, len, &d, &bad) != 0) {
        if (bad)
            QOSAGENT_INTERNAL("DPAQOS_INTERNAL_ERR qosagent: could not untlvize policy node");
        // The policy would else be committed without the node and reported
        // installed.
        s->state = QK_QOSSES_FAILED;
        fail_st.add_node++;
        return 1;
    }
    uint8_t kind = d.node[0];
    QOSAGENT_TRACE("qosagent: add plcy node - Adding a node of type %d tbl_id %d\n", kind, (int)s->tbl_id);
    int rc = 0;
    if (kind == QK_QOS_NODE_POLICY) {
        if (qk_qos_localize_classids(s, d.node + QK_QOS_NODE_BODY, d.size - QK_QOS_NODE_BODY) != 0) {
            QOSAGENT_INTERNAL("DPAQOS_POLICY_ERR qosagent: add plcy node - failed to localize gnodeids to local "
                              "ids.\n");
            spec_st.localize++;
            rc = 1;
        } else {
            // The wider signed type keeps two results apart: -1 means no memory for the request,
            // while a 32-bit status from the data path stays positive even with its top bit set.
            int64_t st = add_policy(s->session_id, (uint32_t)lp, d, "add");
            if (st < 0) {
                QOSAGENT_INTERNAL("DPAQOS_NO_MEMORY qosagent: add plcy node - Could not allocate memory for "
                                  "policy_data\n");
                spec_st.heap_alloc++;
                rc = 1;
            } else if (st != 0) {
                uint32_t classes;
                memcpy(&classes, d.node + QK_QOS_NODE_BODY, 4);
                QOSAGENT_INTERNAL("DPAQOS_POLICY_ERR qosagent: add plcy node - Adding a policy failed lpolicyid %u "
                                  "policyid: %u qk_qos_policy_len(policy) %u\n",
                                  (unsigned)lp, (unsigned)gpolicyid,
                                  4 + classes * (unsigned)sizeof(qk_qos_action_group_t));
                rc = 1;
            }
        }
    } else {
        // The id may exist already, because a policy's class group or a parent class map named
        // this node earlier or because the node is in use. In that case fresh stays false and the
        // id survives a failure below, since others still refer to it.
        int32_t ln = qk_get_lnode_id(s->tbl_id, gnode_id);
        bool fresh = false;
        if (ln < 0) {
            ln = qk_alloc_lnode_id(s->tbl_id, gnode_id);
            fresh = ln >= 0;
            if (fresh)
                add_node_id(s, (uint32_t)ln);
        }
        if (ln < 0) {
            QOSAGENT_INTERNAL("DPAQOS_INTERNAL_ERR qosagent: add plcy node - failed to allocate a lnode_id tbl-id: "
                              "%d, nodeid: %llu\n",
                              (int)s->tbl_id, (unsigned long long)gnode_id);
            spec_st.alloc_lnode++;
            rc = 1;
        } else {
            qk_qos_lnode_entry_t &n = pnode_id_map[ln];
            // The reference is staged in added and counts only once commit merges it into refs.
            // Bits are local policy numbers: a node staged for policies 2 and 5 carries bits 2 and
            // 5. The type stored next is what qk_qosagent_del_policy reads to recognise class
            // maps.
            qk_qos_bmp_set(&n.added, (uint32_t)lp);
            n.node_type = kind;
            if (kind == QK_QOS_NODE_POLICER) {
                QOSAGENT_TRACE("qosagent: add plcy node - Pushing policer %u to datapath - flags %x\n", (unsigned)ln,
                               d.node[QK_QOS_NODE_BODY + 40]);
                uint8_t *req = pnode_req((uint32_t)ln, gnode_id, d);
                if (!req) {
                    QOSAGENT_INTERNAL("DPAQOS_NO_MEMORY qosagent: add plcy node - Could not allocate memory for "
                                      "policy node data\n");
                    spec_st.heap_alloc++;
                    rc = 1;
                } else if (add_pnode(s->session_id, req, d) != 0) {
                    QOSAGENT_INTERNAL("DPAQOS_POLICY_ERR qosagent: add plcy node - failed to add a policer node in "
                                      "DP, nodeid: %d\n",
                                      (int)ln);
                    rc = 1;
                }
            } else if (kind == QK_QOS_NODE_CLASSMAP) {
                uint8_t *body = d.node + QK_QOS_NODE_BODY;
                QOSAGENT_TRACE("qosagent: add plcy node - Adding classmap %u (%d) with op %d and %d filters\n",
                               (unsigned)ln, (int)d.size, body[0], body[2]);
                // The filters are localized before the request is built in the next branch, so the
                // copy sent to the data path already carries local ids.
                if (qk_qos_parse_cmap_acl_refs(s, body, d.size - QK_QOS_NODE_BODY, gpolicyid) != 0) {
                    QOSAGENT_INTERNAL("DPAQOS_POLICY_ERR qosagent: add plcy node - failed to parse classmap "
                                      "filters\n");
                    spec_st.parse++;
                    rc = 1;
                } else if (uint8_t *req = pnode_req((uint32_t)ln, gnode_id, d); !req) {
                    QOSAGENT_INTERNAL("DPAQOS_NO_MEMORY qosagent: add plcy node - Could not allocate memory for "
                                      "policy node data\n");
                    spec_st.heap_alloc++;
                    rc = 1;
                } else if (add_pnode(s->session_id, req, d) != 0) {
                    QOSAGENT_INTERNAL("DPAQOS_NO_MEMORYORY qosagent: add plcy node - DP returned error while trying "
                                      "to add classmap lnodeid: %d\n",
                                      (int)ln);
                    rc = 1;
                    // A host that cannot queue refuses every queuing class:
                    // tell the supervisor's operator why.
                    if (policy_id_map[lp].policy_type == 2 &&  // queuing
                        qk_dpa_call_indirect1(QK_QOSOP_QUEUING_UNSUPPORTED, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0,
                                              nullptr) != 0)
                        qk_qos_send_dpa_msg("QOS Failure: Queuing policy can only be installed on a ESX/ESXi 4.1.0 "
                                            "host.");
                }
            } else {
                QOSAGENT_INTERNAL("DPAQOS_POLICY_ERR qosagent: add plcy node - Could not find node of type %d\n",
                                  kind);
                spec_st.unknown_node++;
                rc = 1;
            }
            // Only an id allocated by this very call is given back.
            if (rc && fresh)
                qk_free_lnode_id(s->tbl_id, gnode_id);
        }
    }
    if (rc) {
        s->state = QK_QOSSES_FAILED;
        fail_st.add_node++;
    }
    qk_qos_free(d.node);
    return rc;
}

// Replaces the content of a node in use while keeping its local id, then reinstalls the instances
// that depend on it. For a policy or class map those are the instances of the given policy, for a
// policer those of each policy that refers to it. Returns 0 on success, -1 without a session and 1
// otherwise; a node that is not in use is passed to the add path, whose result is returned.
int qk_qosagent_replace_plcy_node(uint32_t cpm_id, uint64_t gpolicyid, uint64_t gnode_id, const uint8_t *data,
                                  uint32_t len)
{
    ses_st.replace_node++;
    qk_qos_agent_ses_t *s = qk_qos_get_ses(cpm_id);
    if (!s) {
        QOSAGENT_INTERNAL("DPAQOS_POLICY_ERR qosagent: replace plcy node -  Unable to retreive ses cpm id %d\n",
                          (int)cpm_id);
        return -1;
    }
    QOSAGENT_TRACE("qosagent: Replacing a node\n");
    if (s->state != QK_QOSSES_OPEN) {
        QOSAGENT_TRACE("qosagent: Ignoring replace pnode since we are in state %u\n", s->state);
        spec_st.ignore_replace_node++;
        return 1;
    }
    decoded d = {};
    bool bad = false;
    if (!data || decode_node(data, len, &d, &bad) != 0) {
        if (bad) {
            QOSAGENT_INTERNAL("DPAQOS_POLICY_ERR qosagent: replace plcy node - could not untlvize policy node");
            s->state = QK_QOSSES_FAILED;
        }
        return 1;
    }
    int32_t lp = qk_get_lpolicy_id(s->tbl_id, gpolicyid);
    if (lp < 0) {
        QOSAGENT_INTERNAL("DPAQOS_POLICY_ERR qosagent: replace plcy node - failed to get local policyid in tbl-id: "
                          "%d, gpolicyid: %llu\n",
                          (int)s->tbl_id, (unsigned long long)gpolicyid);
        s->state = QK_QOSSES_FAILED;
        qk_qos_free(d.node);
        return 1;
    }
    uint8_t kind = d.node[0];
    QOSAGENT_TRACE("qkqosagent: replace plcy node - policy node type %d\n", kind);
    if (kind == QK_QOS_NODE_POLICY) {
        QOSAGENT_TRACE("qosagent: Replacing a policy\n");
        int64_t st = 0;
        // Each step runs only if the one before it succeeded, and the instances are reinstalled
        // last, after the new policy has been staged under the same local id.
        if (qk_qos_localize_classids(s, d.node + QK_QOS_NODE_BODY, d.size - QK_QOS_NODE_BODY) != 0) {
            QOSAGENT_INTERNAL("DPAQOS_POLICY_ERR qosagent: replace plcy - failed to localize gnodeids\n");
            s->state = QK_QOSSES_FAILED;
        } else if ((st = add_policy(s->session_id, (uint32_t)lp, d, "replace")) < 0) {
            QOSAGENT_INTERNAL("DPAQOS_NO_MEMORY qosagent: replace plcy - Could not allocate memory for policy_data\n");
            s->state = QK_QOSSES_FAILED;
        } else if (st != 0) {
            QOSAGENT_INTERNAL("DPAQOS_POLICY_ERR qosagent: replace plcy - failed to add policy in DP.\n");
            s->state = QK_QOSSES_FAILED;
        } else if (qk_qos_reinstall_pinst(s->session_id, (uint32_t)lp) != 0) {
            QOSAGENT_INTERNAL("DPAQOS_INTERNAL_ERR qosagent: replace plcy - failed to reinstall pinst for lpoicyid: "
                              "%d\n",
                              (int)lp);
            s->state = QK_QOSSES_FAILED;
        }
        qk_qos_free(d.node);
        return s->state == QK_QOSSES_FAILED ? 1 : 0;
    }
    int32_t ln = qk_get_lnode_id(s->tbl_id, gnode_id);
    // A known id is not enough: it may only have been reserved by a reference, with no committed
    // policy using the node yet. The decoded copy is freed first because the add path decodes data
    // again itself. Such a call raises both the replace and the add counter.
    if (ln < 0 || qk_qos_pnodeid_ref_cnt((uint32_t)ln) == 0) {
        QOSAGENT_TRACE("qosagent: replacing node calling add since we don't have it!\n");
        qk_qos_free(d.node);
        return qk_qosagent_add_plcy_node(cpm_id, gpolicyid, gnode_id, data, len);
    }
    uint8_t *req = kind == QK_QOS_NODE_POLICER || kind == QK_QOS_NODE_CLASSMAP ? pnode_req((uint32_t)ln, gnode_id, d)
                                                                               : nullptr;
    if ((kind == QK_QOS_NODE_POLICER || kind == QK_QOS_NODE_CLASSMAP) && !req) {
        QOSAGENT_INTERNAL("DPAQOS_NO_MEMORY qosagent: replace plcy node - Could not allocate memory for policy node "
                          "data\n");
        s->state = QK_QOSSES_FAILED;
    } else if (kind == QK_QOS_NODE_POLICER) {
        QOSAGENT_TRACE("qosagent: replace plcy node - replacing the policer now: id %u\n", (unsigned)ln);
        if (add_pnode(s->session_id, req, d) != 0) {
            QOSAGENT_INTERNAL("DPAQOS_POLICY_ERR qosagent: replace plcy node - failed to replace a policer node in "
                              "DP, lnode_id: %d\n",
                              (int)ln);
            s->state = QK_QOSSES_FAILED;
        } else {
            // A policer can be shared, so the committed references decide which policies are
            // reinstalled. With bits 1 and 4 set in refs, the instances of policies 1 and 4 are
            // sent again; the first failure ends the loop and fails the session.
            for (uint32_t p = 0; p < QK_QOS_MAX_LPOLICY; p++)
                if (qk_qos_bmp_test(&pnode_id_map[ln].refs, p) && qk_qos_reinstall_pinst(s->session_id, p) != 0) {
                    QOSAGENT_INTERNAL("DPAQOS_POLICY_ERR qosagent: replace plcy node - failed to reinstall pinst\n");
                    s->state = QK_QOSSES_FAILED;
                    break;
                }
        }
    } else if (kind == QK_QOS_NODE_CLASSMAP) {
        uint8_t *body = d.node + QK_QOS_NODE_BODY;
        // Reads the class map as the data path holds it and queues its access lists for release;
        // keep it ahead of add_pnode so that it is the old filters that are read. The parse that
        // follows queues the new lists. One named by both versions is queued on both sides, and
        // commit adds before it releases.
        if (qk_qos_del_cmap_acl_ref(s, (uint32_t)ln, nullptr) < 0) {
            QOSAGENT_INTERNAL("DPAQOS_QOSPOLICY_ERR qosagent: replace plcy node - failed to delete classmap acl "
                              "references for lclassid: %d\n",
                              (int)ln);
            s->state = QK_QOSSES_FAILED;
            qk_qos_free(req);
        } else if (qk_qos_parse_cmap_acl_refs(s, body, d.size - QK_QOS_NODE_BODY, gpolicyid) != 0) {
            QOSAGENT_INTERNAL("DPAQOS_QOS_POLICY_ER qosagent: replace plcy node - failed to parse classmap acl "
                              "references\n");
            s->state = QK_QOSSES_FAILED;
            qk_qos_free(req);
        } else {
            // The request was built before the filters were localized: built
            // again from the localized node.
            qk_qos_free(req);
            req = pnode_req((uint32_t)ln, gnode_id, d);
            QOSAGENT_TRACE("qosagent: replacing the node now: id %u\n", (unsigned)ln);
            // add_pnode frees req, so this branch has no free of its own; without a request the
            // test stops before the call.
            if (!req || add_pnode(s->session_id, req, d) != 0) {
                QOSAGENT_INTERNAL("DPAQOS_INTERNAL_ERR failed to replace a node in DP, lnode_id: %d\n", (int)ln);
                s->state = QK_QOSSES_FAILED;
            } else if (qk_qos_reinstall_pinst(s->session_id, (uint32_t)lp) != 0) {
                QOSAGENT_INTERNAL("DPAQOS_POLICY_ERR qosagent: replace plcy node - failed to reinstall pinst, "
                                  "lpolicy_id: %d\n",
                                  (int)lp);
                s->state = QK_QOSSES_FAILED;
            }
        }
    } else {
        QOSAGENT_INTERNAL("DPAQOS_POLICY_ERR qosagent: replace plcy node - could not find the node of type %d\n",
                          kind);
        s->state = QK_QOSSES_FAILED;
    }
    qk_qos_free(d.node);
    // The session was OPEN on entry, so a FAILED state at this point can only come from this call
    // and serves as its result.
    return s->state == QK_QOSSES_FAILED ? 1 : 0;
}

// Queues for release the access lists that a class map stored in the data path refers to; the
// counts themselves drop in qk_qosagent_commit. Returns 0 also when the data path reports size 0
// or the node is no class map, so it can be called for a node of another type. Returns -1 when the
// node cannot be read. rsp may be null.
int qk_qos_del_cmap_acl_ref(qk_qos_agent_ses_t *s, uint32_t lnode_id, qk_qos_resp_t *rsp)
{
    auto status = [&](uint32_t code) {
        if (rsp)
            *rsp = {code, (uint32_t)__LINE__, -1, 0};
    };
    if (!s) {
        status(QK_QOS_RSP_NO_SES);
        return -1;
    }
    uint32_t size = 0;
    uint32_t st = qk_dpa_call_indirect1(QK_QOSOP_GET_PNODE_SZ, lnode_id, QK_DPA_FLAG_OUT, &size, sizeof size, nullptr);
    if (st != 0) {
        QOSAGENT_TRACE("qosagent: qk_qos_del_cmap_acl_ref node %u size status %u\n", lnode_id, st);
        status(1009);
        return -1;
    }
    if (size == 0)
        return 0;
    if (size > 0xFFFFFF) {
        status(1010);
        return -1;
    }
    auto *buf = static_cast<uint8_t *>(qk_qos_zalloc_bytes(size));
    if (!buf) {
        status(1010);
        return -1;
    }
    uint32_t count = size;
    st = qk_dpa_call_indirect1(QK_QOSOP_GET_PNODE, lnode_id, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, buf, 0, &count);
    if (st != 0) {
        QOSAGENT_TRACE("qosagent: qk_qos_del_cmap_acl_ref node %u read status %u\n", lnode_id, st);
        status(1011);
        qk_qos_free(buf);
        return -1;
    }
    // The size test protects the subtraction below: with a node shorter than QK_QOS_NODE_BODY the
    // unsigned difference would wrap to a huge room.
    if (buf[0] != QK_QOS_NODE_CLASSMAP || size < QK_QOS_NODE_BODY) {
        status(1012);
        qk_qos_free(buf);
        return 0;
    }
    QOSAGENT_TRACE("qosagent: qk_qos_del_cmap_acl_ref process cmap count %d\n",
                   size > QK_QOS_NODE_BODY + 2 ? buf[QK_QOS_NODE_BODY + 2] : 0);
    walk_filters(buf + QK_QOS_NODE_BODY, size - QK_QOS_NODE_BODY, [&](uint8_t *f) {
        QOSAGENT_TRACE("qosagent: qk_qos_del_cmap_acl_ref filter type %d\n", f[5]);
        if (f[5] == QK_QOS_MATCH_ACL && s->n_acl_del < QK_QOS_MAX_LNODE) {
            // The stored filter needs no translation: set_low wrote the local id into the first
            // four bytes of the parameter before the node was sent.
            uint32_t lid;
            memcpy(&lid, f + 6, 4);
            s->acl_del[s->n_acl_del++] = lid;
        }
        return true;
    });
    qk_qos_free(buf);
    return 0;
}
