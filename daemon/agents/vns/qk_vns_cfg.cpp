// The service-chaining configuration agent: the supervisor's service nodes,
// service paths, profile-or-interface maps to paths and idle time-outs of
// service access point 753 written into the data path, and the service-node
// adjacency table that holds each node's VLAN or VXLAN bridge domain in the
// bridge-domain agent.
#include <arpa/inet.h>

#include <cstring>

#include "agents/bd/qk_seg.h"
#include "agents/cdm/qk_cdm_cfg.h"
#include "agents/cdm/qk_cdm_table.h"
#include "agents/vns/qk_sdp_verprobe.h"
#include "agents/vns/qk_vns.h"
#include "agents/vns/qk_vns_agent.h"
#include "agents/vns/vns_cfg.h"
#include "dpa_call.h"
#include <hsw/qk_vns_sdp_cfg_rec.h>
#include "codec/qk_agent_heap.h"
#include "hsw_agents_vns_msgs.h"
#include "qk_hash.h"
#include "qk_mempool.h"
#include "tlvu.h"

// Turns supervisor messages into fixed records for the data path and keeps a table of the VLAN or
// bridge domain each service node belongs to. An add enters at qk_parse_vns_agent_config, passes
// through decode_and_update, which owns the decoded message, and ends in one of the qk_update
// functions. A delete is only labelled in the holder there; the delete functions do the clearing.
// The node update, node delete and exit share this table, so qk_vns_agent_init has to run before
// an adjacency can be kept. Its entries are agent-heap blocks, freed by whichever function removes
// them.
qk_int32hash_tbl_t *qk_vsn_adj_cfg_tbl;
// Backs the nodes of qk_vsn_adj_cfg_tbl, so it is created before the table and destroyed after it.
qk_mempool_t *qk_vns_agent_mem_pool;

namespace {

// Values of a global object's user_type, which choose the message to decode. They are numbered
// apart from the OBJ_ values: user type 1 is reported as object 13, 7 as 14 and 6 as 15.
enum : uint8_t {
    USER_VSN = 1,
    USER_PP_MAP = 6,
    USER_SVCPATH = 7,
    USER_IDLETIMEOUT = 8,
};
// Object types handed back in holder->cfg_type. Idle time-outs have none, so their update does not
// touch the holder.
enum : uint32_t {
    OBJ_VSN = 13,
    OBJ_SVCPATH = 14,
    OBJ_PP_MAP = 15,
};
// Operation numbers of the data-path calls. Setting and deleting share a number: a node or path is
// deleted by sending its record with valid 0, a map by sending add 0.
enum : uint16_t {
    OP_VSN_CFG = 702,
    OP_SVCPATH_CFG = 703,
    OP_PP_MAP_CFG = 963,
    OP_IDLETIMEOUT = 1124,
    OP_HWBD_FOR_SWBD = 623,
};
// Bounds the table and its pool, and is also the first node index the parse refuses: 255 passes,
// 256 does not.
constexpr uint32_t ADJ_MAX = 256;
// In microseconds, so 60000000 is one probe a minute.
constexpr uint32_t VERPROBE_PERIOD_US = 60000000;

// The whole buffer exchanged by hwbd_for_swbd: only bytes 36 to 39 are filled on the way in, and
// only bytes 0 and 1 are read on the way out.
constexpr uint32_t HWBD_REQ_SIZE = 180;
constexpr uint32_t IDLETIMEOUT_REQ_SIZE = 12;

uint32_t oid_id(const cdm_oid_t *oid)
{
    return oid->id.num;
}

// The text must be a format taking three integers and then a string. A VXLAN entry keeps its name
// length in vlan, so the length shows twice: a 9-byte name prints vlan 9, bd_name_len 9, while
// VLAN 100 prints vlan 100, bd_name_len 0.
void log_adj(const char *text, const qk_vsn_adj_entry *e, uint32_t level)
{
    VNS_LOG(level, text, (int)e->is_vxlan, (int)e->vlan, e->is_vxlan ? (int)e->vlan : 0, e->bd_name);
}

// Returns the stored pointer, not a copy, so a caller that wants to free the entry must first
// remove it from the table. Null covers both a missing table and an index without an entry.
qk_vsn_adj_entry *adj_lookup(uint32_t vsn)
{
    qk_vsn_adj_entry *e = nullptr;
    if (!qk_vsn_adj_cfg_tbl || qk_int32hash_tbl_read(qk_vsn_adj_cfg_tbl, vsn, &e) != 0)
        return nullptr;
    return e;
}

// The node leaves the VLAN or bridge domain the old entry names.
void adj_release(const char *fn, const qk_vsn_adj_entry *e, uint32_t vsn, uint32_t level)
{
    // The 2 takes the node out, as the 1 in qk_update_vservice_node_cfg puts it in. The kind is
    // tested first because vlan is a name length, not a VLAN, in a VXLAN entry.
    if (e->is_vxlan) {
        VNS_LOG(level, "%s delete old vxlan config %s\n", fn, e->bd_name);
        qk_update_vsn_to_vxlan(e->bd_name, vsn, 2);
    } else if (e->vlan) {
        VNS_LOG(level, "%s delete old vlan config %d\n", fn, (int)e->vlan);
        qk_update_vsn_to_vlan(e->vlan, vsn, 2);
    }
}

// 0 and the hardware BD of a software BD, or non-zero.
uint32_t hwbd_for_swbd(uint32_t swbd, uint16_t *hwbd)
{
    uint8_t req[HWBD_REQ_SIZE] = {};
    memcpy(req + 36, &swbd, 4);
    uint32_t rc = qk_dpa_call_indirect_simple(OP_HWBD_FOR_SWBD, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, req,
                                              sizeof req);
    // The answer overwrites the start of the request buffer. On failure *hwbd is left as it was,
    // so the caller has to initialise it.
    if (rc == 0)
        memcpy(hwbd, req, 2);
    return rc;
}

// Works in two halves. First the adjacency table and the node's membership are brought in line
// with the message; then the node record goes to the data path and the probe is started or
// stopped. The second half also runs when the adjacency is unchanged, because the MTU, address or
// fail mode may still differ.
void qk_update_vservice_node_cfg(const vns_agent_dpa_sdp_vsncfg_req_t *m, qk_cfg_holder *holder)
{
    const char *fn = "qk_update_vservice_node_cfg";
    VNS_LOG(VNS_INFO, "%s: vsn_indx %d, vsn_vlan %d, vsn_l3 %d, vsn_mtu %d\n", fn, (int)m->vsn_indx,
            (int)m->vsn_vlan, (int)m->l3_mode, (int)m->mtu);
    auto *n = static_cast<qk_vsn_adj_entry *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_vsn_adj_entry)));
    if (!n) {
        VNS_LOG(VNS_ERR, "%s: alloc failed\n", fn);
        VNS_LOG(VNS_DBG, "%s: VNS_CFG update parsed\n", fn);
        holder->cfg_type = OBJ_VSN;
        return;
    }
    // Needed for the whole-struct memcmp below: it also covers any padding between is_vxlan and
    // vlan and the unused name bytes of a VLAN entry, which must be equal for equal settings.
    memset(n, 0, sizeof *n);
    if (m->bd_name_len != 0) {
        n->is_vxlan = 1;
        // Storing the length here lets vlan 0 mean "no adjacency" for both kinds of entry.
        n->vlan = m->bd_name_len;
        // The parse has already refused a name without a zero in its last byte, so the copy is a
        // terminated string for the logs and for qk_update_vsn_to_vxlan.
        memcpy(n->bd_name, m->bd_name, sizeof n->bd_name);
    } else {
        n->vlan = m->vsn_vlan;
    }
    const uint32_t vsn = m->vsn_indx;
    qk_vsn_adj_entry *old = adj_lookup(vsn);
    bool store = true;
    if (old) {
        log_adj("old_sn_adj : is_vxlan %d, vlan %d, bd_name_len %d, bd_name %s\n", old, VNS_DBG);
        log_adj("new_sn_adj : is_vxlan %d, vlan %d, bd_name_len %d, bd_name %s\n", n, VNS_DBG);
        // An equal entry means the membership is already recorded, so leaving and rejoining is
        // skipped. The new block is freed here and the stored one stays.
        if (memcmp(old, n, sizeof *n) == 0) {
            VNS_LOG(VNS_DBG, "%s: no change in vlan-vxlan config\n", fn);
            qk_heap_free(qk_agent_heap, n);
            store = false;
        } else {
            // The old block is freed last because adj_release still reads its VLAN or name. A node
            // moving from VLAN 100 to 200 leaves 100 here and joins 200 below.
            qk_int32hash_tbl_remove(qk_vsn_adj_cfg_tbl, vsn);
            adj_release(fn, old, vsn, VNS_DBG);
            qk_heap_free(qk_agent_heap, old);
        }
    } else {
        VNS_LOG(VNS_DBG, "%s: null old_sn_adj config\n", fn);
    }
    if (store) {
        // Neither a name nor a VLAN was given. An old entry, if there was one, has been removed
        // above, so the node ends with no entry at all.
        if (n->vlan == 0) {
            VNS_LOG(VNS_DBG, "%s: null new_sn_adj config\n", fn);
            qk_heap_free(qk_agent_heap, n);
        } else if (qk_int32hash_tbl_add(qk_vsn_adj_cfg_tbl, vsn, &n) == 0) {
            // The node joins only after the add succeeded: the entry is what a later change or
            // delete reads to know what to leave. From here on the block belongs to the table and
            // must not be freed.
            if (n->is_vxlan) {
                VNS_LOG(VNS_DBG, "%s adding new vxlan config %s\n", fn, n->bd_name);
                qk_update_vsn_to_vxlan(n->bd_name, vsn, 1);
            } else {
                VNS_LOG(VNS_DBG, "%s add new vlan config %d\n", fn, (int)n->vlan);
                qk_update_vsn_to_vlan(n->vlan, vsn, 1);
            }
        } else {
            VNS_LOG(VNS_ERR, "%s: add adj failed for vsn_indx %d \n", fn, (int)vsn);
            qk_heap_free(qk_agent_heap, n);
        }
    }

    // Starts as zeros, so a node that is not valid carries only its index, valid flag and MTU.
    qk_vns_sdp_vsn_rec r{};
    r.index = m->vsn_indx;
    r.valid = m->valid;
    r.mtu = m->mtu;
    if (m->valid) {
        r.l3_mode = m->l3_mode;
        r.ip = htonl(m->ip);  // the data path takes it in network order
        r.type = m->type;
        r.l3_port = m->l3_port;
        r.fail_mode = m->fail_mode;
        r.tcp_state_check = m->tcp_state_check;
        r.l3_frag_check = m->l3_frag_check;
        r.bypass_zfw = m->bypass_zfw;
        // Only a layer-2 node with a software BD needs the lookup. If it fails, r.bd stays 0,
        // which also keeps the probe below from starting.
        if (m->l3_mode == 0 && m->swbd != 0) {
            uint16_t hwbd = 0;
            if (hwbd_for_swbd(m->swbd, &hwbd) == 0) {
                VNS_LOG(VNS_INFO, "%s: success hwbd %d for swbd %d\n", fn, (int)hwbd, (int)m->swbd);
                r.bd = hwbd;
            } else {
                VNS_LOG(VNS_ERR, "%s: failed to find hwbd for swbd %d\n", fn, (int)m->swbd);
            }
        }
    }
    uint32_t rc = qk_dpa_call_indirect_simple(OP_VSN_CFG, 0, QK_DPA_FLAG_IN, &r, sizeof r);
    if (rc != 0)
        VNS_LOG(VNS_ERR, "%s: dpa_qk_vns_sdp_vsn_cfg failed %d\n", fn, (int)rc);
    if (m->valid) {
        if ((r.bd != 0 || r.l3_mode != 0) && m->ip != 0)
            qk_sdp_verprobe_start(vsn, r.bd, m->ip, VERPROBE_PERIOD_US);
    } else {
        qk_sdp_verprobe_stop(vsn);
        VNS_LOG(VNS_DBG, "{%d} stop version probe from DPA\n", (int)vsn);
    }
    VNS_LOG(VNS_DBG, "%s: VNS_CFG update parsed\n", fn);
    holder->cfg_type = OBJ_VSN;
}

// Sends the path as one complete record, so the fields the message leaves out or an invalid path
// skips arrive as zeros.
void qk_update_svcpath_cfg(const vns_agent_dpa_sdp_svcpath_cfg_req_t *m, qk_cfg_holder *holder)
{
    const char *fn = "qk_update_svcpath_cfg";
    VNS_LOG(VNS_DBG,
            "VNS_SVCPATH_CFG: update, valid %d indx %d update_ver %d is_vsn %d no_of_svc %d zfw %d sgw %d rc %d\n",
            (int)m->valid, (int)m->svcpath_indx, (int)m->update_ver, (int)m->is_vsn, (int)m->no_of_svc,
            (int)m->zfw, (int)m->sgw, 0);
    qk_vns_sdp_svcpath_rec r{};
    r.index = m->svcpath_indx;
    r.valid = m->valid;
    if (m->valid) {
        r.update_ver = m->update_ver;
        r.path_word = m->path_id;
        r.is_vsn = m->is_vsn;
        r.no_of_svc = m->no_of_svc;
        r.zfw = m->zfw;
        r.sgw = m->sgw;
        // Stops at four slots whatever count the message gives. A path of 3 services fills svc[0]
        // to svc[2], and the rest of the record stays zero.
        for (uint32_t i = 0; i < m->no_of_svc && i < 4; i++) {
            r.svc[i].is_cluster = m->svc[i].is_cluster;
            r.svc[i].node = m->svc[i].vsn_indx;
            r.svc[i].prof_type = m->svc[i].prof_type;
            r.svc[i].prof_id = m->svc[i].prof_id;
            VNS_LOG(VNS_DBG, "%s: ser: is_cluster %d vsn_indx %d prof_type %d prof_id %d\n", fn,
                    (int)m->svc[i].is_cluster, (int)m->svc[i].vsn_indx, (int)m->svc[i].prof_type,
                    (int)m->svc[i].prof_id);
        }
    }
    uint32_t rc = qk_dpa_call_indirect_simple(OP_SVCPATH_CFG, 0, QK_DPA_FLAG_IN, &r, sizeof r);
    if (rc != 0)
        VNS_LOG(VNS_ERR, "%s: dpa_qk_vns_sdp_svcpath_cfg failed %d\n", fn, (int)rc);
    VNS_LOG(VNS_DBG, "%s: SVCPATH_CFG update parsed\n", fn);
    holder->cfg_type = OBJ_SVCPATH;
}

void qk_update_pp_map(const vns_agent_dpa_sdp_pp_to_svcpath_map_req_t *m, qk_cfg_holder *holder)
{
    const char *fn = "qk_update_pp_map";
    VNS_LOG(VNS_DBG, "%s: updating id binding 0x%x -> %d\n", fn, m->id, (int)m->svcpath_indx);
    qk_vns_sdp_pp_map_rec r{};
    // Marks a binding; qk_pp_svcpath_map_delete sends the same record with this left at 0.
    r.add = 1;
    r.pp_id = m->id;
    r.value = m->value173;
    r.path = m->svcpath_indx;
    uint32_t rc = qk_dpa_call_indirect_simple(OP_PP_MAP_CFG, 0, QK_DPA_FLAG_IN, &r, sizeof r);
    if (rc != 0)
        VNS_LOG(VNS_ERR, "%s: dpa_qk_vns_sdp_svcpath_cfg failed for intf_pp_id 0x%x rc %d\n", fn, m->id, (int)rc);
    VNS_LOG(VNS_DBG, "%s: PP TO SVCPATH MAP: parsed\n", fn);
    holder->cfg_type = OBJ_PP_MAP;
}

void qk_update_idletimeout_cfg(const vns_agent_dpa_sdp_idletimeout_t *m)
{
    const char *fn = "qk_update_idletimeout_cfg";
    VNS_LOG(VNS_DBG, "%s: tcp_timeout %d udp_timeout %d \nicmp_timeout %d layer3_timeout %d layer2_timeout %d", fn,
            (int)m->tcp, (int)m->udp, (int)m->icmp, (int)m->layer3, (int)m->layer2);
    // The order of the half-words is the request's layout: TCP, UDP, ICMP, layer 3, layer 2, then
    // a zero that fills it to 12 bytes.
    uint16_t r[IDLETIMEOUT_REQ_SIZE / 2] = {m->tcp, m->udp, m->icmp, m->layer3, m->layer2, 0};
    uint32_t rc = qk_dpa_call_indirect_simple(OP_IDLETIMEOUT, 0, QK_DPA_FLAG_IN, r, sizeof r);
    if (rc != 0)
        VNS_LOG(VNS_DBG, "%s: dpa_qk_vns_sdp_set_skein_idletimeout failed %d\n", fn, (int)rc);
}

// Decodes the app data as the message M and runs its update; -1 when the
// data does not decode or the update refuses it.
template <typename M, typename Decode, typename Update>
int decode_and_update(const void *data, uint32_t len, Decode decode, Update update, const char *fail_text,
                      const char *null_text)
{
    const char *fn = "qk_parse_vns_agent_config";
    M *m = nullptr;
    // Missing data takes the same path as a failed decode, with -1 as the logged code.
    int rc = data ? decode(&m, data, (int)len, 0) : -1;
    if (rc != 0) {
        VNS_LOG(VNS_ERR, fail_text, fn, rc);
        // m may still be null here, or hold what the decoder made before it failed; this function
        // owns it either way.
        tlvu_free(m);
        return -1;
    }
    if (!m) {
        VNS_LOG(VNS_ERR, null_text, fn);
        return -1;
    }
    // The message is freed as soon as the update returns, so an update must copy what it wants to
    // keep and never store m or a pointer into it.
    rc = update(m);
    tlvu_free(m);
    return rc;
}

}  // namespace

// Sorts by object type, then command, then user type. Interface and profile objects go to the item
// parse before the command is looked at; only global objects reach the switches below. -1 or an
// argument error means the object was refused.
int qk_parse_vns_agent_config(const void *data, uint32_t len, cdm_od_op_t *op, qk_cfg_holder *holder)
{
    const char *fn = "qk_parse_vns_agent_config";
    if (!op || !holder) {
        VNS_LOG(VNS_ERR, "%s: invalid args\n", fn);
        return (int)CDM_ERR_INVALID_ARG;
    }
    const uint8_t type = op->oid.type;
    if (type == CDM_OID_TYPE_INTF || type == CDM_OID_TYPE_PROFILE)
        return qk_parse_prof_intf_vns_agent_cfg(data, len, op, holder);
    if (type != CDM_OID_TYPE_GLOBAL) {
        VNS_LOG(VNS_ERR, "%s: invalid oid_type %d\n", fn, (int)type);
        return -1;
    }
    const uint8_t user = op->oid.user_type;
    // A delete needs no message body: only the object type is put in the holder, and data is not
    // read. An unknown user type is logged, leaves cfg_type alone and still returns 0.
    if (op->cmd == CDM_OID_OP_DEL) {
        VNS_LOG(VNS_DBG, "%s: delete req for val %d(%x) type %d\n", fn, (int)oid_id(&op->oid), oid_id(&op->oid),
                (int)user);
        switch (user) {
        case USER_VSN:
            holder->cfg_type = OBJ_VSN;
            break;
        case USER_SVCPATH:
            holder->cfg_type = OBJ_SVCPATH;
            break;
        case USER_PP_MAP:
            holder->cfg_type = OBJ_PP_MAP;
            break;
        default:
            VNS_LOG(VNS_ERR, "%s: invalid user_type %d for deletion\n", fn, (int)user);
            break;
        }
        return 0;
    }
    if (op->cmd != CDM_OID_OP_ADD) {
        VNS_LOG(VNS_ERR, "%s: invalid value cmd type %d\n", fn, (int)op->cmd);
        return -1;
    }
    switch (user) {
    case USER_VSN:
        return decode_and_update<vns_agent_dpa_sdp_vsncfg_req_t>(
            data, len, vns_agent_dpa_sdp_vsncfg_req_to_struct,
            [&](vns_agent_dpa_sdp_vsncfg_req_t *m) {
                // The data path keeps nodes 1 to 255: another index would
                // hold a VLAN or bridge domain for a node never stored.
                if (m->vsn_indx < 1 || m->vsn_indx >= ADJ_MAX) {
                    // Refused before qk_update_vservice_node_cfg runs, so neither the table, the
                    // memberships nor the data path has changed.
                    VNS_LOG(VNS_ERR, "%s: VSN_CFG: invalid vsn_indx %d\n", fn, (int)m->vsn_indx);
                    return -1;
                }
                // The name field holds 127 characters and their terminator.
                if (m->bd_name_len != 0 && m->bd_name[sizeof m->bd_name - 1] != 0) {
                    VNS_LOG(VNS_ERR, "%s: VSN_CFG: bd name too long for vsn_indx %d\n", fn, (int)m->vsn_indx);
                    return -1;
                }
                qk_update_vservice_node_cfg(m, holder);
                return 0;
            },
            "%s: VSN_CFG: unamrshalling failed %d\n", "%s: VSN_CFG: unamrshalling returnedNULL\n");
    case USER_PP_MAP:
        return decode_and_update<vns_agent_dpa_sdp_pp_to_svcpath_map_req_t>(
            data, len, vns_agent_dpa_sdp_pp_to_svcpath_map_req_to_struct,
            [&](vns_agent_dpa_sdp_pp_to_svcpath_map_req_t *m) { qk_update_pp_map(m, holder); return 0; },
            "%s: PP TO SVCPATH MAP: unmarshalling failed %d\n", "%s: PP TO SVCPATH MAP: unmarshalling returned NULL\n");
    case USER_SVCPATH:
        return decode_and_update<vns_agent_dpa_sdp_svcpath_cfg_req_t>(
            data, len, vns_agent_dpa_sdp_svcpath_cfg_req_to_struct,
            [&](vns_agent_dpa_sdp_svcpath_cfg_req_t *m) { qk_update_svcpath_cfg(m, holder); return 0; },
            "%s: SVCPATH_CFG: unamrshalling failed %d\n", "%s: SVCPATH_CFG: unamrshalling returnedNULL\n");
    case USER_IDLETIMEOUT:
        return decode_and_update<vns_agent_dpa_sdp_idletimeout_t>(
            data, len, vns_agent_dpa_sdp_idletimeout_to_struct,
            [&](vns_agent_dpa_sdp_idletimeout_t *m) { qk_update_idletimeout_cfg(m); return 0; },
            "%s: IDLETIMEOUT_CFG: unamrshalling failed %d\n", "%s: IDLETIMEOUT_CFG: unamrshalling returnedNULL\n");
    default:
        VNS_LOG(VNS_ERR, "%s: invalid cmd_key_val %d\n", fn, (int)user);
        return 0;
    }
}

// Undoes the node update: drops the table entry, leaves its VLAN or bridge domain, then sends the
// data path a record with valid 0. Apart from a null oid it returns 0, and a failed call is only
// logged.
int qk_vsn_delete(cdm_oid_t *oid)
{
    const char *fn = "qk_vsn_delete";
    if (!oid) {
        VNS_LOG(VNS_ERR, "%s: invalid arg\n", fn);
        return -1;
    }
    // The index is the low 16 bits of the object number: 0x00020005 gives node 5.
    const uint32_t vsn = oid_id(oid) & 0xFFFFu;
    VNS_LOG(VNS_DBG, "%s: delete vsn %d \n", fn, (int)vsn);
    if (qk_vsn_adj_entry *e = adj_lookup(vsn)) {
        log_adj("old_sn_adj : is_vxlan %d, vlan %d, bd_name_len %d, bd_name %s\n", e, VNS_INFO);
        // Same order as in the update: out of the table, out of the VLAN or bridge domain, and
        // only then freed, since adj_release reads the entry.
        qk_int32hash_tbl_remove(qk_vsn_adj_cfg_tbl, vsn);
        adj_release(fn, e, vsn, VNS_INFO);
        qk_heap_free(qk_agent_heap, e);
    } else {
        VNS_LOG(VNS_INFO, "%s: null old_sn_adj config\n", fn);
    }
    qk_vns_sdp_vsn_rec r{};
    r.index = (uint16_t)vsn;
    uint32_t rc = qk_dpa_call_indirect_simple(OP_VSN_CFG, 0, QK_DPA_FLAG_IN, &r, sizeof r);
    if (rc == 0) {
        VNS_LOG(VNS_DBG, "%s: VNS_VSN_CFG: stop version probe from DPA\n", fn);
        qk_sdp_verprobe_stop(vsn);
    } else {
        VNS_LOG(VNS_ERR, "%s: dpa_qk_vns_sdp_vsn_cfg: failed %d\n", fn, (int)rc);
    }
    return 0;
}

int qk_svcpath_delete(cdm_oid_t *oid)
{
    const char *fn = "qk_svcpath_delete";
    if (!oid) {
        VNS_LOG(VNS_ERR, "%s: invalid arg\n", fn);
        return 0;
    }
    const uint16_t index = (uint16_t)(oid_id(oid) & 0xFFFFu);
    VNS_LOG(VNS_DBG, "%s: delete svcpath_indx %d\n", fn, (int)index);
    // Zeros everywhere but the index, so valid is 0 and the path is deleted.
    qk_vns_sdp_svcpath_rec r{};
    r.index = index;
    uint32_t rc = qk_dpa_call_indirect_simple(OP_SVCPATH_CFG, 0, QK_DPA_FLAG_IN, &r, sizeof r);
    if (rc != 0)
        VNS_LOG(VNS_ERR, "%s: dpa_qk_vns_sdp_svcpath_cfg failed %d\n", fn, (int)rc);
    return 0;
}

int qk_pp_svcpath_map_delete(cdm_oid_t *oid)
{
    const char *fn = "qk_pp_svcpath_map_delete";
    if (!oid) {
        VNS_LOG(VNS_ERR, "%s: invalid arg\n", fn);
        return -1;
    }
    // The full 32 bits are the key here, unlike the node and path indexes, which are cut to 16.
    const uint32_t id = oid_id(oid);
    if (id == 0) {
        VNS_LOG(VNS_ERR, "%s: null pp_id\n", fn);
        return -1;
    }
    VNS_LOG(VNS_DBG, "%s: deleting pp binding key %x\n", fn, id);
    qk_vns_sdp_pp_map_rec r{};
    r.pp_id = id;
    uint32_t rc = qk_dpa_call_indirect_simple(OP_PP_MAP_CFG, 0, QK_DPA_FLAG_IN, &r, sizeof r);
    if (rc != 0) {
        VNS_LOG(VNS_ERR, "%s: dpa_qk_vns_sdp_svcpath_cfg failed for pp_id %d rc %d\n", fn, (int)id, (int)rc);
        return -1;
    }
    return 0;
}

// Paths need no marking; profiles and interfaces are marked through their map in the function
// below.
int qk_svcpath_mark_prof_modified(cdm_oid_t *, qk_cfg_holder *)
{
    VNS_LOG(VNS_INFO, "%s: No-op\n", "qk_svcpath_mark_prof_modified");
    return 0;
}

// Puts the profile or interface behind a map's id on the matching modified list. The id alone does
// not tell which it is, so the profile table is tried first and the interface table second; an id
// found among the profiles is never looked up as an interface.
int qk_pp_svcpath_map_mark_prof_modified(cdm_oid_t *oid, qk_cfg_holder *)
{
    const char *fn = "qk_pp_svcpath_map_mark_prof_modified";
    if (!oid) {
        VNS_LOG(VNS_ERR, "%s: invalid arg\n", fn);
        return -1;
    }
    const uint32_t id = oid_id(oid);
    if (id == 0) {
        VNS_LOG(VNS_ERR, "%s: null id\n", fn);
        return -1;
    }
    if (qk_profile_cfg_table && qk_cdm_read_ptr<qk_profile_cfg>(qk_profile_cfg_table, id)) {
        if (qk_int32_list_add(&qk_modified_ppid_list, id) != 0) {
            VNS_LOG(VNS_ERR, "%s: pp_id %d add to modified list failed\n", fn, (int)id);
            return -1;
        }
        VNS_LOG(VNS_DBG, "%s: added pp_id %d to modified list\n", fn, (int)id);
        return 0;
    }
    if (qk_interface_cfg_table && qk_cdm_read_ptr<qk_interface_cfg>(qk_interface_cfg_table, id)) {
        if (qk_int32_list_add(&qk_modified_intf_list, id) != 0) {
            VNS_LOG(VNS_ERR, "%s: if_indx %x add to modified list failed\n", fn, id);
            return -1;
        }
        VNS_LOG(VNS_DBG, "%s: added if_indx %x to modified list\n", fn, id);
        return 0;
    }
    // The map may name something not configured yet; this is logged and not treated as a failure.
    VNS_LOG(VNS_ERR, "%s: prof/intf not exist for pp_id/if_indx %u\n", fn, id);
    return 0;
}

// Creates the pool first because the table takes it as an argument. Both hold pointer-sized
// values, as the table stores entry pointers and not entries.
int qk_vns_agent_init(void)
{
    const char *fn = "qk_vns_agent_init";
    qk_vns_agent_mem_pool = qk_int32hash_mempool_create("VSN_CFG", sizeof(void *));
    if (!qk_vns_agent_mem_pool) {
        VNS_LOG(VNS_ERR, "%s: Allocating mempool for VSN failed\n", fn);
        return -1;
    }
    qk_mempool_set_max(qk_vns_agent_mem_pool, ADJ_MAX);
    qk_vsn_adj_cfg_tbl = qk_int32hash_tbl_create(qk_agent_heap, ADJ_MAX, nullptr, sizeof(void *),
                                                 qk_vns_agent_mem_pool);
    if (!qk_vsn_adj_cfg_tbl) {
        VNS_LOG(VNS_ERR, "%s: VSN VLAN hash table create failed\n", fn);
        // Undoes the first step, so a failed start leaves both globals null and qk_vns_agent_exit
        // finds nothing to release.
        qk_mempool_destroy(qk_vns_agent_mem_pool);
        qk_vns_agent_mem_pool = nullptr;
        return -1;
    }
    VNS_LOG(VNS_INFO, "%s: done\n", fn);
    return 0;
}

// Releases in the reverse order of the start: entries, table, pool. Both globals are cleared, so
// adj_lookup then returns null and a second call does nothing. The agent heap must still exist at
// this point.
void qk_vns_agent_exit(void)
{
    const char *fn = "qk_vns_agent_exit";
    VNS_LOG(VNS_DBG, "%s\n", fn);
    if (qk_vsn_adj_cfg_tbl) {
        // The adjacency entries live on the agent heap beside their table's.
        for (uint32_t vsn = 0; vsn < 0x10000u; vsn++) {
            // Tries each 16-bit index, which covers the 1 to 255 the parse lets in. The entry is
            // freed here because the table holds only its pointer.
            if (qk_vsn_adj_entry *e = adj_lookup(vsn)) {
                qk_int32hash_tbl_remove(qk_vsn_adj_cfg_tbl, vsn);
                qk_heap_free(qk_agent_heap, e);
            }
        }
        qk_int32hash_tbl_destroy(qk_vsn_adj_cfg_tbl);
        qk_vsn_adj_cfg_tbl = nullptr;
    }
    if (qk_vns_agent_mem_pool) {
        qk_mempool_destroy(qk_vns_agent_mem_pool);
        qk_vns_agent_mem_pool = nullptr;
    }
    VNS_LOG(VNS_DBG, "%s done\n", fn);
}
