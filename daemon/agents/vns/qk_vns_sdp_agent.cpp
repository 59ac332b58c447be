// The service data-path agent: the supervisor's operational requests of the
// service-chaining family answered from the data path (nodes, paths, bound
// ports, connections, statistics, the IP database), the service BD and a
// port's organisation flag, and the learnt addresses reported as 161798.
#include <arpa/inet.h>

#include <cstring>
#include <new>

#include "agents/port/qk_port_agent.h"
#include "agents/vns/qk_vns.h"
#include "agents/vns/qk_vns_agent.h"
#include "agents/vns/qk_vns_sdp.h"
#include "codec/qk_agent_heap.h"
#include "dpa_call.h"
#include "hsw_agents_vns_msgs.h"
#include "qk_agent.h"
#include "qk_notify.h"
#include "tlvu.h"
#include "qk_byteorder.h"

namespace {

// The answers' rooms.
constexpr uint32_t INFO_NODES = 64, INFO_PORTS = 256, VSVC_PORTS = 990, IPDB_PAIRS = 990;


// Starts from 0 and does not check the call's result, so a failed read cannot return an
// uninitialised number. Used for the card field of the common answer and of the address report.
uint32_t card_number(void)
{
    uint32_t n = 0;
    qk_dpa_call_indirect_simple(SDPA_OP_CARD_NUMBER, 0, QK_DPA_FLAG_OUT, &n, sizeof n);
    return n;
}

// Encodes into a new agent-heap buffer and answers (or notifies when req is
// null): 0, -1 encoding, -2 send.
template <typename T, typename Size, typename Enc>
int encode_send(qk_hzq_req_t *req, uint32_t notify_opcode, const T *msg, Size size, Enc enc)
{
    // The size callback measures the message first, so the buffer is made to fit and blen tells
    // the encoder how much room it has.
    uint32_t sz = (uint32_t)size(msg);
    // A message that encodes to nothing still asks for one byte, so a null result means only that
    // the heap failed.
    void *buf = qk_heap_alloc(qk_agent_heap, sz ? sz : 1);
    if (!buf)
        return -1;
    uint32_t blen = sz, filled = 0;
    // The encoder reports the bytes it wrote in filled, and that count is what goes out, not the
    // measured size.
    if (enc(msg, &buf, &blen, 0, &filled, 1) != 0) {
        qk_heap_free(qk_agent_heap, buf);
        return -1;
    }
    // A request gets a response. A null req makes the same bytes a notification under
    // notify_opcode, which the answering callers pass as 0 because it is unused there.
    const int rc = req ? qk_agent_send_response(req, buf, filled)
                       : qk_agent_send_notification(notify_opcode, SDPA_SAP, buf, filled, 0);
    // Freed whatever the send returned; ownership of the buffer never leaves this function.
    qk_heap_free(qk_agent_heap, buf);
    // Only a negative result counts as a failed send. It becomes -2 so that callers can log it
    // apart from the encoding failure -1.
    return rc < 0 ? -2 : 0;
}

// Decodes a request into a structure that the caller owns and must release with tlvu_free on every
// path. Null means a missing payload, a decoder error or a decoder that produced nothing.
template <typename T, typename Dec>
T *decode(void *payload, uint32_t length, Dec dec)
{
    T *s = nullptr;
    if (!payload || dec(&s, payload, (int)length, 0) != 0 || !s) {
        // The decoder may have set s before it failed, so it is released here and the caller has
        // nothing to clean up.
        tlvu_free(s);
        return nullptr;
    }
    return s;
}

// Zeroed room on the agent heap for an answer. The handlers rely on the zeroes: their entry counts
// start at 0 and fields they do not set go out as 0. T must be plain data, since no constructor
// runs, and the block goes back with qk_heap_free, not tlvu_free.
template <typename T>
T *zalloc(void)
{
    void *p = qk_heap_alloc(qk_agent_heap, sizeof(T));
    if (p)
        memset(p, 0, sizeof(T));
    return static_cast<T *>(p);
}

// True means only that the read succeeded. An index with no node behind it can also read well, so
// callers test r->configured before using the record.
bool vsn_info(uint32_t index, qk_vns_sdp_vsn_info_rec *r)
{
    memset(r, 0, sizeof *r);
    return qk_dpa_call_indirect1(SDPA_OP_VSN_INFO, index, QK_DPA_FLAG_OUT, r, sizeof *r, nullptr) == 0;
}

// The same contract as vsn_info, for a path index: the record is cleared first and true tells only
// that the call worked. The full listing tests r->valid on top.
bool path_info(uint32_t index, qk_vns_svcpath_info_rec *r)
{
    memset(r, 0, sizeof *r);
    return qk_dpa_call_indirect1(SDPA_OP_SVCPATH_INFO, index, QK_DPA_FLAG_OUT, r, sizeof *r, nullptr) == 0;
}

// A failed lookup gives 0, which callers store as the interface index instead of dropping the
// entry.
uint32_t veth_if_index(uint32_t ltl)
{
    uint32_t v = 0;
    if (qk_dpa_call_indirect1(SDPA_OP_VETH_IF_INDEX, ltl, QK_DPA_FLAG_OUT, &v, sizeof v, nullptr) != 0)
        return 0;
    return v;
}

// A port of the walk that is in use and bound to a path: its interface
// index, path and organisation flag.
struct bound_port {
    uint32_t if_index;
    // Never 0 once port_bound has returned true.
    uint16_t path;
    uint8_t org;
};
// Reads one port's record and picks out the binding. When it returns false, *out may be partly
// written and must not be used.
bool port_bound(uint32_t ltl, bound_port *out)
{
    // One static buffer serves every call, so calls must not overlap. The values are copied into
    // *out, so nothing points into the buffer after the return.
    static uint8_t info[SDPA_PORT_INFO_SIZE];
    memset(info, 0, sizeof info);
    // The key is the port number with bit 25 set; port 5, for example, is asked for as 0x2000005.
    if (qk_dpa_call_indirect1(SDPA_OP_PORT_INFO, ltl | (1u << 25), QK_DPA_FLAG_OUT, info, sizeof info, nullptr) != 0)
        return false;
    // A port counts as unused only when all of these fields hold the listed values at once. Ports
    // 1040 to 1047 fail the first test and so are never taken as unused, whatever their record
    // says.
    const bool unused = !(ltl >= 1040 && ltl <= 1047) && qk_get_host16(info + 32) == 1 && info[24] == 0 && info[25] == 2 &&
                        info[26] != 1 && info[27] != 1 && qk_get_host32(info + 16) == 0 && info[592] == 0 && info[787] == 0;
    if (unused)
        return false;
    // Path 0 means the port is not bound to any path, so a port in use can still be skipped here.
    out->path = qk_get_host16(info + 780);
    if (out->path == 0)
        return false;
    out->if_index = qk_get_host32(info + 4);
    out->org = info[782];
    return true;
}
// Walks the valid ports from key -1: fn(ltl, port) per bound port until it
// returns false.
template <typename Fn>
void walk_bound_ports(Fn fn)
{
    // The key that starts the walk. With valid ports 5 and 9 the keys run 0xFFFFFFFF, 5, 9, and
    // the call made with 9 fails, which ends the walk.
    uint32_t key = 0xFFFFFFFFu;
    for (;;) {
        uint32_t ltl = 0;
        if (qk_dpa_call_indirect1(SDPA_OP_NEXT_VALID_PORT, key, QK_DPA_FLAG_OUT, &ltl, sizeof ltl, nullptr) != 0)
            return;
        // Moved on before the port is examined, so that a port which is skipped does not get asked
        // for again.
        key = ltl;
        bound_port p{};
        // fn is called only for bound ports, and only its false return stops the walk; an unbound
        // port just leads to the next one.
        if (port_bound(ltl, &p) && !fn(ltl, p))
            return;
    }
}

}  // namespace

// The short answer shared by the configuration handlers. v2 and v3 are passed through as given:
// the global configuration sends zeroes, the organisation flag echoes the interface index and the
// flag.
int qk_vns_sdp_agent_send_common_resp(qk_hzq_req_t *req, uint32_t status, uint32_t v2, uint32_t v3)
{
    vns_agent_dpa_sdp_resp_t r{};
    r.status = status;
    r.card = (uint16_t)card_number();
    r.value2 = v2;
    r.value3 = v3;
    const int rc = encode_send(req, 0, &r, vns_agent_dpa_sdp_resp_get_tlv_sz, vns_agent_dpa_sdp_resp_to_tlv);
    if (rc == -1)
        SDPA_LOG(SDPA_D, "SDP marshalling resp failed\n");
    else if (rc == -2)
        SDPA_LOG(SDPA_D, "SDP resp send failed\n");
    // The -1 and -2 of encode_send differ only for the log; callers see -1 for both.
    return rc ? -1 : 0;
}

// Sets the service BD. An undecodable request or an unknown software BD returns -1 with no answer
// sent, unlike the organisation flag handler, which reports a failed lookup in the status.
int qk_vns_sdp_agent_globalcfg(qk_hzq_req_t *req, uint32_t, void *payload, uint32_t length)
{
    auto *r = decode<vns_agent_dpa_sdp_globalcfg_req_t>(payload, length, vns_agent_dpa_sdp_globalcfg_req_to_struct);
    if (!r) {
        SDPA_LOG(SDPA_D, "SDP global cfg unmarshalling failed\n");
        return -1;
    }
    uint32_t hwbd = 0;
    // The request names a software BD while the set operation is given the hardware one, so it has
    // to be translated first.
    if (sdpa_hwbd_for_swbd(r->swbd, &hwbd) != 0) {
        SDPA_LOG(SDPA_E, "DPA_HWBD_ERR SDP global cfg failed to find hwbd for swbd %d\n", (int)r->swbd);
        tlvu_free(r);
        return -1;
    }
    sdpa_sdp_set(3, hwbd);
    tlvu_free(r);
    return qk_vns_sdp_agent_send_common_resp(req, 0, 0, 0);
}

// Once the request is decoded an answer is attempted: status 0 when the flag was set, 7 when the
// interface has no port or the data path refused the change.
int qk_vns_sdp_agent_port_org_cfg(qk_hzq_req_t *req, uint32_t, void *payload, uint32_t length)
{
    auto *r = decode<vns_agent_dpa_sdp_org_req_t>(payload, length, vns_agent_dpa_sdp_org_req_to_struct);
    if (!r) {
        SDPA_LOG(SDPA_D, "VNS_PORT_ORG_CFG: unmarshalling failed\n");
        return -1;
    }
    // 0 means that no port belongs to this interface index, and the data path is then not called.
    const uint32_t ltl = qk_ifindex_to_lltl(r->if_index);
    uint32_t status = 0;
    if (ltl == 0) {
        SDPA_LOG(SDPA_D, "VNS_PORT_ORG_CFG: no ltl, veth 0x%x valid %d\n", r->if_index, (int)r->org);
        status = 7;
    } else {
        SDPA_LOG(SDPA_D, "VNS_PORT_ORG_CFG: update, valid %d lveth %x ltl %d \n", (int)r->org, r->if_index, (int)ltl);
        // Eight bytes go in: the port number in bytes 0 to 3 in host order, the flag in byte 4,
        // and bytes 5 to 7 left at zero.
        uint8_t b[8] = {};
        memcpy(b, &ltl, 4);
        b[4] = r->org;
        const uint32_t rc = qk_dpa_call_indirect_simple(SDPA_OP_ORG_CFG, 10, QK_DPA_FLAG_IN, b, sizeof b);
        if (rc != 0) {
            SDPA_LOG(SDPA_D, "VNS_PORT_ORG_CFG: failed  %d\n", (int)rc);
            status = 7;
        }
    }
    // Copied out because r is released before the answer, which echoes both, is built.
    const uint32_t if_index = r->if_index, org = r->org;
    tlvu_free(r);
    return qk_vns_sdp_agent_send_common_resp(req, status, if_index, org);
}

// Serves both connection handlers, as the listings by node and by port profile have the same form.
// The listing is only read; the caller still owns and frees it.
int qk_vns_sdp_agent_send_vsn_conn_resp(qk_hzq_req_t *req, const qk_vns_sdp_conns_t *listing)
{
    const int s = encode_send(req, 0, listing, qk_vns_sdp_conns_get_tlv_sz, qk_vns_sdp_conns_to_tlv);
    if (s == -1)
        SDPA_LOG(SDPA_D, "SDP marshalling vsnconn resp failed\n");
    else if (s == -2)
        SDPA_LOG(SDPA_D, "SDP vsnconn resp send failed\n");
    return s ? -1 : 0;
}

namespace {

// A connection listing of count records from `cookie` on, zeroed with its
// head filled; null (logged by the caller) when the heap has no room.
qk_vns_sdp_conns_t *conns_alloc(uint64_t cookie, uint32_t count, uint32_t *size)
{
    *size = 12 + count * (uint32_t)sizeof(qk_vns_sdp_conn_t);
    // *size is set before the allocation, so a caller can log the size that failed. It is the
    // 12-byte head plus count records: a count of 0 asks for 12 bytes.
    auto *l = static_cast<qk_vns_sdp_conns_t *>(qk_heap_alloc(qk_agent_heap, *size));
    if (!l)
        return nullptr;
    memset(l, 0, *size);
    l->cookie = cookie;
    l->count = count;
    return l;
}

// The listing call (706 by node, 1058 by port profile): the head copied in,
// the whole listing out, its size as the counted length.
uint32_t conns_read(uint16_t op, uint32_t key, qk_vns_sdp_conns_t *l, uint32_t size)
{
    // The call gets the length by address, so a local copy is used and the caller's size stays as
    // it was. The returned length is dropped; callers take the number of records from l->count.
    uint32_t out = size;
    return qk_dpa_call_indirect1(op, key, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, l, 0, &out);
}

}  // namespace

// Lists the connections of one node: the node record is read to confirm the index is configured,
// then the listing is filled and sent from the same buffer.
int qk_vns_sdp_agent_vsn_conn(qk_hzq_req_t *req, uint32_t, void *payload, uint32_t length)
{
    auto *r = decode<vns_agent_dpa_sdp_conn_req_t>(payload, length, vns_agent_dpa_sdp_conn_req_to_struct);
    if (!r) {
        SDPA_LOG(SDPA_E, "DPA_INTERNAL_ERR SDP-VSNCONN: unmarshalling failed\n");
        return -1;
    }
    // Stays -1 until the answer is sent, so node index 0, a failed read, an unconfigured node and
    // a heap failure all end without an answer.
    int rc = -1;
    qk_vns_sdp_vsn_info_rec v;
    if (r->vsn_indx == 0) {
        rc = -1;
    } else if (!vsn_info(r->vsn_indx, &v)) {
        SDPA_LOG(SDPA_E, "DPA_INTERNAL_ERR SDP-VSNCONN: vns_sdp_get_vsn_info failed, indx: %d\n", (int)r->vsn_indx);
    } else if (v.configured) {
        uint32_t size = 0;
        qk_vns_sdp_conns_t *l = conns_alloc(r->cookie, r->count, &size);
        if (!l) {
            SDPA_LOG(SDPA_E, "DPA_NO_MEMORY SDP-VSNCONN: heap alloc failed, size %d\n", (int)size);
        } else if (conns_read(SDPA_OP_GET_CONNS, r->vsn_indx, l, size) != 0) {
            SDPA_LOG(SDPA_E, "DPA_INTERNAL_ERR SDP-VSNCONN: dpa_qk_vns_sdp_get_conns failed\n");
        } else {
            SDPA_LOG(SDPA_D, "SDP-VSNCONN: vsnindx %d bd %d ip 0x%x no_of_conns %d\n", (int)r->vsn_indx, (int)v.bd,
                     ntohl(v.ip), (int)l->count);
            rc = qk_vns_sdp_agent_send_vsn_conn_resp(req, l);
        }
        // l is null only when the allocation failed; in the other cases, sent or not, the listing
        // is freed here.
        if (l)
            qk_heap_free(qk_agent_heap, l);
    }
    tlvu_free(r);
    return rc;
}

// The counterpart of qk_vns_sdp_agent_vsn_conn keyed by port profile. It has no record to check
// beforehand, so an unknown id is left for the data path to judge.
int qk_vns_sdp_agent_vsvc_conn(qk_hzq_req_t *req, uint32_t, void *payload, uint32_t length)
{
    auto *r = decode<vns_agent_dpa_sdp_conn_req_post_cdm_t>(payload, length,
                                                            vns_agent_dpa_sdp_conn_req_post_cdm_to_struct);
    if (!r)
        return -1;
    int rc = -1;
    // Profile id 0 is refused without a call and without an answer.
    if (r->pp_id != 0) {
        uint32_t size = 0;
        qk_vns_sdp_conns_t *l = conns_alloc(r->cookie, r->count, &size);
        if (!l) {
            SDPA_LOG(SDPA_D, "SDP-VSVCCONN: heap alloc failed, size %d\n", (int)size);
        } else if (conns_read(SDPA_OP_GET_CONNS_V3, r->pp_id, l, size) != 0) {
            SDPA_LOG(SDPA_D, "SDP-VSVCCONN: dpa_qk_vns_sdp_get_conns_v3 failed\n");
        } else {
            SDPA_LOG(SDPA_D, "SDP-VSVCCONN: id %d no_of_conns %d\n", (int)r->pp_id, (int)l->count);
            rc = qk_vns_sdp_agent_send_vsn_conn_resp(req, l);
        }
        if (l)
            qk_heap_free(qk_agent_heap, l);
    }
    tlvu_free(r);
    return rc;
}

// Sends the whole IP table in one answer of at most 990 pairs. The request's payload is not looked
// at.
int qk_vns_sdp_agent_ipdb_sync(qk_hzq_req_t *req, uint32_t, void *, uint32_t)
{
    SDPA_LOG(SDPA_D, "%s", "qk_vns_sdp_agent_ipdb_sync");
    // No count is written into the answer, so the zeroes after the last pair are all that marks
    // the unused rest.
    auto *a = zalloc<vns_agent_dpa_ipdb_resp_t>();
    if (!a)
        return -1;
    // The walk's position lives in this record: each call reads the entry the last one left and
    // overwrites it with the next. It must stay outside the loop and not be changed between calls,
    // or the walk would lose its place.
    qk_ipdb_iter_rec it{};
    uint32_t n = 0;
    for (;;) {
        if (qk_dpa_call_indirect1(SDPA_OP_IPDB_NEXT, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, &it, sizeof it, nullptr) !=
            0)
            break;
        const uint32_t ip = it.ip, ltl = it.ltl;
        // An entry with address 0 ends the table just as a failed call does; what was gathered so
        // far is still sent.
        if (ip == 0)
            break;
        // Tested before the write, so pair 990 goes to index 989 and a further one is dropped
        // without touching the arrays.
        if (n == IPDB_PAIRS) {
            SDPA_LOG(SDPA_D, "SDP-GETIPDB: more than %d addresses, the rest left out\n", (int)IPDB_PAIRS);
            break;
        }
        // The pair is kept even when the lookup fails, with interface index 0 beside its address.
        a->if_index[n] = veth_if_index(ltl);
        a->ip[n] = ip;
        SDPA_LOG(SDPA_D, " ltl : %3d, if_indx %x,  ip_addr: %x\n", (int)ltl, a->if_index[n], ip);
        n++;
    }
    for (uint32_t i = 0; i < n && a->if_index[i]; i++)
        SDPA_LOG(SDPA_D, " if_indx %x,  ip_addr: %x\n", a->if_index[i], a->ip[i]);
    const int s = encode_send(req, 0, a, vns_agent_dpa_ipdb_resp_get_tlv_sz, vns_agent_dpa_ipdb_resp_to_tlv);
    // Freed before the outcome is looked at, so the error returns below have nothing to release.
    qk_heap_free(qk_agent_heap, a);
    if (s == -1) {
        SDPA_LOG(SDPA_D, "SDP-GETIPDB: marshalling failed\n");
        return -1;
    }
    if (s == -2) {
        SDPA_LOG(SDPA_D, "SDP-GET IPDB resp send failed\n");
        return -1;
    }
    SDPA_LOG(SDPA_D, "%s: done ", "qk_vns_sdp_agent_ipdb_sync");
    return 0;
}

// Builds the full listing in three passes: nodes 1 to 255, paths 1 to 511, then the bound ports.
// The request is decoded only to check that it is well formed; none of its fields steer the
// listing.
int qk_vns_sdp_agent_vsvc_info(qk_hzq_req_t *req, uint32_t, void *payload, uint32_t length)
{
    auto *r = decode<vns_agent_dpa_vsvc_info_req_t>(payload, length, vns_agent_dpa_vsvc_info_req_to_struct);
    if (!r) {
        SDPA_LOG(SDPA_E, "DPA_INTERNAL_ERR VSVC-INFO: unmarshalling failed\n");
        return -1;
    }
    auto *a = zalloc<vns_agent_dpa_vsvc_info_resp_t>();
    if (!a) {
        SDPA_LOG(SDPA_E, "DPA_NO_MEMORY VSVC-INFO: heap alloc failed, size %d\n",
                 (int)sizeof(vns_agent_dpa_vsvc_info_resp_t));
        tlvu_free(r);
        return -1;
    }
    a->f177 = 1;
    for (uint32_t i = 1; i <= 255; i++) {
        qk_vns_sdp_vsn_info_rec v;
        if (!vsn_info(i, &v)) {
            SDPA_LOG(SDPA_E, "DPA_INTERNAL_ERR SDP-VSNINFO: vns_sdp_get_vsn_info failed, indx: %d\n", (int)i);
            // One unreadable index does not spoil the listing: it is logged and left out, and the
            // rest go on.
            continue;
        }
        if (!v.configured)
            continue;
        uint32_t swbd = 0;
        uint16_t vlan = 0;
        // Only a node outside layer 3 mode with a BD set has a software BD to find. sdpa_bd_info
        // writes its outputs only on success, so after a failure swbd is still 0 and the node is
        // listed with that.
        if (!v.l3_mode && v.bd && sdpa_bd_info(v.bd, &vlan, &swbd) != 0)
            SDPA_LOG(SDPA_E, "DPA_HWBD_ERR SDP-VSNINFO: failed to find hwbd %d\n", (int)v.bd);
        // Entries are packed, so an entry's position is not the node's index. If only nodes 3 and
        // 7 are configured they land at 0 and 1, which is why vsn_indx is stored in each.
        vns_agent_dpa_vsvc_node_info_t &n = a->node_info[a->num_node++];
        n.vsn_indx = (uint16_t)i;
        n.type = v.type;
        n.l3_mode = v.l3_mode;
        n.swbd = swbd;
        // The record holds the address in network order; the answer carries it in host order.
        n.ip = ntohl(v.ip);
        n.fail_mode = v.fail_open;
        n.up = v.up;
        n.hdr_ver = v.version;
        memcpy(n.mac, v.mac, 6);
    }
    for (uint32_t i = 1; i <= 511; i++) {
        qk_vns_svcpath_info_rec p;
        if (!path_info(i, &p)) {
            SDPA_LOG(SDPA_E, "DPA_INTERNAL_ERR SDP-VSNINFO: qk_vns_sdp_get_svcpath_info failed, indx: %d\n", (int)i);
            continue;
        }
        if (!p.valid)
            continue;
        vns_agent_dpa_vsvc_path_info_t &o = a->path_info[a->num_path++];
        o.svcpath_indx = (uint16_t)i;
        o.is_vsn = p.is_vsn;
        // A path has at most four service slots here. Clamping the stored count also bounds the
        // loop below for both arrays: a record claiming 6 is sent as 4.
        o.no_of_svc = p.no_of_svc > 4 ? 4 : p.no_of_svc;
        o.path_id = p.path_word;
        for (uint32_t s = 0; s < o.no_of_svc; s++) {
            o.svc[s].is_cluster = p.svc[s].is_cluster;
            o.svc[s].vsn_indx = p.svc[s].node;
            o.svc[s].prof_type = p.svc[s].prof_type;
            o.svc[s].prof_id = p.svc[s].prof_id;
        }
    }
    walk_bound_ports([&](uint32_t, const bound_port &b) {
        // Checked before the append, so the port array never takes more than 990 entries.
        // Returning false ends the walk, since no later port could fit either.
        if (a->num_port == VSVC_PORTS) {
            SDPA_LOG(SDPA_D, "VSVC-INFO: more than %d bound ports, the rest left out\n", (int)VSVC_PORTS);
            return false;
        }
        vns_agent_dpa_vsvc_port_info_t &o = a->ports[a->num_port++];
        o.if_index = b.if_index;
        o.svcpath_indx = b.path;
        o.org = b.org;
        return true;
    });
    const int s = encode_send(req, 0, a, vns_agent_dpa_vsvc_info_resp_get_tlv_sz, vns_agent_dpa_vsvc_info_resp_to_tlv);
    if (s == -1)
        SDPA_LOG(SDPA_E, "DPA_INTERNAL_ERR SDP marshalling vsvc_info resp failed\n");
    else if (s == -2)
        SDPA_LOG(SDPA_E, "DPA_HZQ_ERR SDP vsvc_info resp send failed\n");
    else
        SDPA_LOG(SDPA_D, "SDP vsvc_info resp send successful\n");
    // Reached whether or not the answer went out, so request and answer are both released on every
    // result.
    tlvu_free(r);
    qk_heap_free(qk_agent_heap, a);
    return s ? -1 : 0;
}

// Lists up to 64 nodes, each with the ports whose path runs through it. The nodes must be gathered
// first, because the port pass attaches ports to entries already in the answer.
int qk_vns_sdp_agent_vsninfo(qk_hzq_req_t *req, uint32_t, void *payload, uint32_t length)
{
    auto *r = decode<vns_agent_dpa_sdp_vsn_info_req_t>(payload, length, vns_agent_dpa_sdp_vsn_info_req_to_struct);
    if (!r) {
        SDPA_LOG(SDPA_D, "SDP-VSNINFO: unmarshalling failed\n");
        return -1;
    }
    qk_vns_sdp_info_rec ctl{};
    // The enabled flag comes from this record, so without it nothing is sent. It is read before
    // the answer is allocated, leaving only the request to free.
    if (qk_dpa_call_indirect1(SDPA_OP_SDP_INFO, 1, QK_DPA_FLAG_OUT, &ctl, sizeof ctl, nullptr) != 0) {
        SDPA_LOG(SDPA_D, "SDP-VSNINFO: vns_sdp_get_info failed\n");
        tlvu_free(r);
        return -1;
    }
    auto *a = zalloc<vns_agent_dpa_sdp_vsn_info_resp_t>();
    if (!a) {
        SDPA_LOG(SDPA_1, "SDP-VSNINFO: heap alloc failed, size %lu\n",
                 (unsigned long)sizeof(vns_agent_dpa_sdp_vsn_info_resp_t));
        tlvu_free(r);
        return -1;
    }
    a->enabled = ctl.flag;
    for (uint32_t i = 1; i <= 255; i++) {
        qk_vns_sdp_vsn_info_rec v;
        if (!vsn_info(i, &v)) {
            SDPA_LOG(SDPA_D, "SDP-VSNINFO: vns_sdp_get_vsn_info failed, indx: %d\n", (int)i);
            continue;
        }
        if (!v.configured)
            continue;
        // Only configured nodes count towards the 64. The 65th stops the loop, and ports that lead
        // only to nodes left out find no entry in the port pass below.
        if (a->num_vsn == INFO_NODES) {
            SDPA_LOG(SDPA_D, "SDP-VSNINFO: number of VSNs is more than 64");
            break;
        }
        uint16_t vlan = 0;
        uint32_t swbd = 0;
        if (!v.l3_mode && v.bd && sdpa_bd_info(v.bd, &vlan, &swbd) != 0) {
            SDPA_LOG(SDPA_E, "DPA_HWBD_ERR SDP-VSNINFO: failed to find hwbd %d\n", (int)v.bd);
            vlan = 0;
            swbd = 0;
        }
        vns_agent_dpa_sdp_vsn_info_t &n = a->vsn[a->num_vsn++];
        n.vsn_indx = (uint16_t)i;
        n.vlan = vlan;
        n.swbd = swbd;
        n.ip = ntohl(v.ip);
        n.fail_mode = v.fail_open;
        n.valid = v.configured;
        memcpy(n.mac, v.mac, 6);
        n.l3_mode = v.l3_mode;
        n.up = v.up;
    }
    walk_bound_ports([&](uint32_t, const bound_port &b) {
        qk_vns_svcpath_info_rec p;
        if (!path_info(b.path, &p)) {
            SDPA_LOG(SDPA_D, "SDP-VSNINFO: svcpath not found, indx %d", (int)b.path);
            // True keeps the walk going: a path that cannot be read costs only this port.
            return true;
        }
        // Both limits are needed: no_of_svc is taken unclamped from the record, and svc is read no
        // further than slot 3. A port whose path names nodes 3 and 7 is added to both nodes, with
        // each slot's own profile type and id.
        for (uint32_t s = 0; s < p.no_of_svc && s < 4; s++) {
            for (uint32_t k = 0; k < a->num_vsn; k++) {
                vns_agent_dpa_sdp_vsn_info_t &n = a->vsn[k];
                if (n.vsn_indx != p.svc[s].node)
                    continue;
                if (n.num_veths == INFO_PORTS) {
                    SDPA_LOG(SDPA_D, "SDP-VSNINFO: vsn %d has more than %d ports, the rest left out\n",
                             (int)n.vsn_indx, (int)INFO_PORTS);
                    // Leaves only the search for this slot; the path's next service may be a node
                    // that still has room.
                    break;
                }
                vns_agent_dpa_sdp_veth_info_t &e = n.veths[n.num_veths++];
                e.if_index = b.if_index;
                e.prof_type = (uint8_t)p.svc[s].prof_type;
                e.prof_id = (uint16_t)p.svc[s].prof_id;
                e.org = b.org;
                // Each node index occurs once in the answer, so the search ends at the first
                // match.
                break;
            }
        }
        return true;
    });
    const int s = encode_send(req, 0, a, vns_agent_dpa_sdp_vsn_info_resp_get_tlv_sz,
                              vns_agent_dpa_sdp_vsn_info_resp_to_tlv);
    if (s == -1)
        SDPA_LOG(SDPA_D, "SDP marshalling vsninfo resp failed\n");
    else if (s == -2)
        SDPA_LOG(SDPA_D, "SDP vsninfo resp send failed\n");
    else
        SDPA_LOG(SDPA_D, "SDP vsninfo resp send successful, sdp_enable %d, no_of_vsn %d\n", (int)a->enabled,
                 (int)a->num_vsn);
    tlvu_free(r);
    qk_heap_free(qk_agent_heap, a);
    return s ? -1 : 0;
}

// Sends the statistics answer, which may hold no nodes at all: a clear request is answered with
// the zeroed structure. The caller keeps ownership.
int qk_vns_sdp_agent_send_vsn_stats_resp(qk_hzq_req_t *req, const vns_agent_dpa_sdp_vsn_stats_resp_t *a)
{
    const int s = encode_send(req, 0, a, vns_agent_dpa_sdp_vsn_stats_resp_get_tlv_sz,
                              vns_agent_dpa_sdp_vsn_stats_resp_to_tlv);
    if (s == -1)
        SDPA_LOG(SDPA_D, "SDP marshalling vsnstats resp failed\n");
    else if (s == -2)
        SDPA_LOG(SDPA_D, "SDP vsnstats resp send failed\n");
    return s ? -1 : 0;
}

// One handler both reads and clears. The clear and flowtable fields together select the flow
// table, clear alone selects the counters of the chosen nodes, and otherwise the counters are
// read.
int qk_vns_sdp_agent_vsn_stats(qk_hzq_req_t *req, uint32_t, void *payload, uint32_t length)
{
    auto *r = decode<vns_agent_dpa_sdp_vsn_stats_req_t>(payload, length, vns_agent_dpa_sdp_vsn_stats_req_to_struct);
    if (!r) {
        SDPA_LOG(SDPA_D, "SDP-VSNSTATS: unmarshalling failed\n");
        return -1;
    }
    auto *a = zalloc<vns_agent_dpa_sdp_vsn_stats_resp_t>();
    if (!a) {
        SDPA_LOG(SDPA_1, "SDP-VSNSTATS: heap alloc failed, size %lu\n",
                 (unsigned long)sizeof(vns_agent_dpa_sdp_vsn_stats_resp_t));
        tlvu_free(r);
        return -1;
    }
    int rc = 0;
    // The flow table is cleared as a whole, so the request's node index plays no part here. A
    // failed clear is only logged, and the empty answer is still sent.
    if (r->clear && r->flowtable) {
        SDPA_LOG(SDPA_D, "SDP-VSNSTATS: clear flow table\n");
        const uint32_t s = sdpa_sdp_set(14, 0);
        if (s != 0)
            SDPA_LOG(SDPA_D, "SDP-VSNSTATS: clear flow table failed, rc %d\n", (int)s);
        rc = qk_vns_sdp_agent_send_vsn_stats_resp(req, a);
    } else {
        for (uint32_t i = 1; i <= 255 && rc == 0; i++) {
            qk_vns_sdp_vsn_info_rec v;
            if (!vsn_info(i, &v)) {
                SDPA_LOG(SDPA_D, "SDP-VSNINFO: vns_sdp_get_vsn_info failed, indx: %d\n", (int)i);
                continue;
            }
            // Index 0 in the request selects every configured node. With index 7 the loop still
            // runs over all of them but acts on node 7 alone.
            if (!v.configured || (r->vsn_indx != 0 && r->vsn_indx != i))
                continue;
            if (r->clear) {
                SDPA_LOG(SDPA_D, "SDP-VSNSTATS: clear stats, indx %d\n", (int)i);
                // Packet and flow counters are cleared by separate operations, and the second is
                // tried even if the first fails.
                uint32_t s = sdpa_sdp_set(13, i);
                if (s != 0)
                    SDPA_LOG(SDPA_D, "SDP-VSNSTATS: clear_pktstats failed, rc %d\n", (int)s);
                s = sdpa_sdp_set(12, i);
                if (s != 0)
                    SDPA_LOG(SDPA_D, "SDP-VSNSTATS: clear_flowstats failed, rc %d\n", (int)s);
                // Clearing adds no entry, so the answer to a clear request has num_vsn 0.
                continue;
            }
            // Counted reads: the room goes as the count alone (a fixed part
            // beside it is refused for a call without input).
            vns_agent_dpa_sdp_vsn_stats_t &e = a->vsn[a->num_vsn];
            // The length goes in by address and the call may change it, so it is set anew before
            // the second read.
            uint32_t n = sizeof e.stats.pkt;
            if (qk_dpa_call_indirect1(SDPA_OP_PKT_STATS, i, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, &e.stats.pkt, 0,
                                      &n) != 0) {
                SDPA_LOG(SDPA_D, "SDP-VSNSTATS: dpa_vns_sdp_get_pkt_stats failed\n");
                // A failed read abandons the whole request: no answer is sent, not even for nodes
                // already read.
                rc = -1;
                break;
            }
            n = sizeof e.stats.flow;
            if (qk_dpa_call_indirect1(SDPA_OP_FLOW_STATS, i, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, &e.stats.flow, 0,
                                      &n) != 0) {
                SDPA_LOG(SDPA_D, "SDP-VSNSTATS: dpa_vns_sdp_get_flowstats failed\n");
                rc = -1;
                break;
            }
            e.vsn_indx = (uint16_t)i;
            // Counted only after both reads succeeded, so a half-filled entry never becomes part
            // of the answer.
            a->num_vsn++;
            SDPA_LOG(SDPA_D, "SDP-VSNSTATS: vsnindx %d bd %d ip 0x%x\n", (int)i, (int)v.bd, ntohl(v.ip));
        }
        if (rc == 0) {
            qk_vns_sdp_agent_send_vsn_stats_resp(req, a);
            rc = 0;
        }
    }
    tlvu_free(r);
    qk_heap_free(qk_agent_heap, a);
    return rc;
}

// Requests the supervisor sends that this host has nothing to do for: no
// answer.
int qk_vns_sdp_agent_vsn_cfg(qk_hzq_req_t *, uint32_t, void *, uint32_t)
{
    return 0;
}

int qk_vns_sdp_agent_port_svcbind_cfg(qk_hzq_req_t *, uint32_t, void *, uint32_t)
{
    return 0;
}

int qk_vns_sdp_agent_debug(qk_hzq_req_t *, uint32_t, void *, uint32_t)
{
    return 0;
}

int qk_vns_sdp_agent_svcpath_cfg(qk_hzq_req_t *, uint32_t, void *, uint32_t)
{
    return 0;
}

namespace {

// Drives both installing and uninstalling, so a new opcode needs only a row here. Both loops stop
// at the row with opcode 0, which must therefore stay last.
const qk_agent_handler_entry_t qk_vns_sdp_agent_handler[] = {
    {161793, qk_vns_sdp_agent_globalcfg},
    {161794, qk_vns_sdp_agent_vsn_cfg},
    {161795, qk_vns_sdp_agent_port_svcbind_cfg},
    {161796, qk_vns_sdp_agent_debug},
    {161812, qk_vns_sdp_agent_vsninfo},
    {161821, qk_vns_sdp_agent_vsvc_info},
    {161813, qk_vns_sdp_agent_vsn_stats},
    {161814, qk_vns_sdp_agent_port_org_cfg},
    {161815, qk_vns_sdp_agent_vsn_conn},
    {161822, qk_vns_sdp_agent_vsvc_conn},
    {161816, qk_vns_sdp_agent_vsn_ping},
    {161819, qk_vns_sdp_agent_svcpath_cfg},
    {161823, qk_vns_sdp_agent_ipdb_sync},
    {0, nullptr},
};

// Adapts the ping reply handler to the notification table. The same function, number and third
// value are used to register and to unregister.
int ping_reply_notify(void *payload)
{
    return qk_vns_sdp_agent_vsn_ping_reply(payload);
}

}  // namespace

// Later steps include the earlier ones: 11 runs everything, 10 leaves the pings alone, and 3 to 9
// all do just the bridge domain part. Any other step does nothing.
int qk_vns_sdp_agent_graceful_exit(int step)
{
    if (step < 3 || step > 11)
        return 0;
    if (step == 11) {
        // The pings stop while their reply notification is still registered; the registration goes
        // in the next step.
        qk_vns_sdp_agent_ping_stop_all();
        step = 10;
    }
    if (step == 10) {
        qk_dpa_unregister_notification({SDPA_NOTIFY_PING_REPLY, ping_reply_notify, 20});
        // Walks the whole table, even when the start failed partway, so it also names opcodes that
        // were never installed.
        for (const qk_agent_handler_entry_t *e = qk_vns_sdp_agent_handler; e->opcode; e++)
            qk_uninstall_agent_handler(e->opcode);
        qk_sdp_verprobe_graceful_exit();
    }
    // Steps 3 to 9: the internal port's bridge domain goes.
    uint32_t vlan = 0;
    // Three calls feed one another: the native VLAN of port 6, the hardware BD of that VLAN, then
    // its removal. If either lookup fails there is nothing to remove, and the result is still 0.
    if (qk_dpa_call_indirect1(SDPA_OP_PORT_NATIVE_VLAN, 6, QK_DPA_FLAG_OUT, &vlan, sizeof vlan, nullptr) != 0)
        return 0;
    // The lookup record goes in with the VLAN at offset 4 and the value 1 at offset 6, the rest
    // zero, and comes back in the same buffer with the hardware BD at offset 0.
    uint8_t bd[SDPA_BD_INFO_SIZE] = {};
    const uint16_t v16 = (uint16_t)vlan, one = 1;
    memcpy(bd + 4, &v16, 2);
    memcpy(bd + 6, &one, 2);
    if (qk_dpa_call_indirect_simple(SDPA_OP_VLAN_HWBD, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, bd, sizeof bd) != 0)
        return 0;
    const uint32_t hwbd = qk_get_host16(bd);
    uint32_t flags = 0;
    qk_dpa_call_indirect_simple(SDPA_OP_DESTROY_HWBD, hwbd, QK_DPA_FLAG_IN, &flags, sizeof flags);
    return 0;
}

// One record serves both ways: the software BD goes in at offset 36 and the hardware BD comes back
// at offset 0. *hwbd is not touched on failure.
int sdpa_hwbd_for_swbd(uint32_t swbd, uint32_t *hwbd)
{
    uint8_t b[SDPA_BD_INFO_SIZE] = {};
    memcpy(b + 36, &swbd, 4);
    if (qk_dpa_call_indirect_simple(SDPA_OP_HWBD_FOR_SWBD, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, b, sizeof b) != 0)
        return -1;
    *hwbd = qk_get_host32(b);
    return 0;
}

// The reverse direction, keyed by hardware BD. It writes neither output on failure, so callers
// that start them at 0 still hold 0 after a -1.
int sdpa_bd_info(uint32_t hwbd, uint16_t *vlan, uint32_t *swbd)
{
    uint8_t b[SDPA_BD_INFO_SIZE] = {};
    if (qk_dpa_call_indirect1(SDPA_OP_BD_INFO, hwbd, QK_DPA_FLAG_OUT, b, sizeof b, nullptr) != 0)
        return -1;
    *vlan = qk_get_host16(b + 4);
    *swbd = qk_get_host32(b + 36);
    return 0;
}

// Returns the data path's own code, 0 for success, which callers log as it is. What value means
// depends on op: a hardware BD for 3, a node index for 12 and 13, and 0 for 14.
uint32_t sdpa_sdp_set(uint32_t op, uint32_t value)
{
    uint32_t b[2] = {value, 0};
    return qk_dpa_call_indirect_simple(SDPA_OP_SDP_SET, op, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, b, sizeof b);
}

// Installs the request handlers first, then the ping reply notification and the version probe's
// listener. Returns 0, or 1 when a handler could not be installed.
int qk_vns_sdp_agent_init(void)
{
    SDPA_LOG(SDPA_D, "%s\n", "qk_vns_sdp_agent_init");
    for (const qk_agent_handler_entry_t *e = qk_vns_sdp_agent_handler; e->opcode; e++) {
        if (qk_install_agent_handler(e->opcode, e->handler) != 0) {
            // Step 10 takes out the handlers installed so far and, by falling through, also
            // removes the internal port's bridge domain. No ping context is stopped on this path.
            qk_vns_sdp_agent_graceful_exit(10);
            return 1;
        }
    }
    qk_dpa_register_notification({SDPA_NOTIFY_PING_REPLY, ping_reply_notify, 20});
    qk_sdp_verprobe_init();
    return 0;
}

void qk_vns_sdp_agent_exit(void)
{
    SDPA_LOG(SDPA_D, "%s\n", "qk_vns_sdp_agent_exit");
    // Step 11 is the full unwind, starting with the pings that may have been begun since the
    // start.
    qk_vns_sdp_agent_graceful_exit(11);
}

// Turns one address event from the data path into a notification to the supervisor. The event is
// read by offset: address at 0, port at 4, old port at 8, command at 18, so the caller must supply
// at least 19 bytes.
int qk_vns_sdp_agent_ipdb_info(const void *event)
{
    if (!event)
        return -1;
    const auto *e = static_cast<const uint8_t *>(event);
    const uint32_t ip = qk_get_host32(e), ltl = qk_get_host32(e + 4), old_ltl = qk_get_host32(e + 8);
    vns_agent_dpa_sdp_ipdb_info_t m{};
    m.cmd = e[18];
    m.if_index = veth_if_index(ltl);
    // Old port 0 means the address had no earlier port, so there is no lookup and the old
    // interface index is 0.
    m.old_if_index = old_ltl ? veth_if_index(old_ltl) : 0;
    m.card = (uint16_t)card_number();
    m.ip = ip;
    SDPA_LOG(SDPA_D, "SDP-IPDB : ifindex 0x%x, ipv4 0x%x, cmd %d, ifindex-old 0x%x\n", m.if_index, ip, (int)m.cmd,
             m.old_if_index);
    // The null request makes encode_send notify under opcode 161798 rather than answer.
    const int s = encode_send(nullptr, SDPA_OPC_IPDB_INFO, &m, vns_agent_dpa_sdp_ipdb_info_get_tlv_sz,
                              vns_agent_dpa_sdp_ipdb_info_to_tlv);
    if (s == -1) {
        SDPA_LOG(SDPA_D, "SDP-IPDB : struct to tlv  failed, error %d\n", s);
        return -1;
    }
    if (s == -2) {
        SDPA_LOG(SDPA_D, "SDP-IPDB : sending nodeid request failed, error %d\n", s);
        return -1;
    }
    SDPA_LOG(SDPA_D, "SDP-IPDB : sent to CP\n");
    return 0;
}
