// The ACL agent's statistics: the collection of every installed ACL's hit
// counters (every 300 s and on the ACL manager's request) sent to the
// supervisor, the clear request, the policy-download statistics request,
// the conversion of a response to network order; the agent's counters with
// their display and clearing, and the debug commands over them.
#include <cstring>

#include <arpa/inet.h>

#include "agents/acl/qk_acl_agent.h"
#include "agents/acl/qk_aclagent_log.h"
#include "dpa_call.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "qk_heap.h"

namespace {

// The header is two words: the first is zero going out and holds the response size after a collect
// request, the second, at offset 4, carries the group.
constexpr uint32_t REQ_HDR = 8;

// A zero size is raised to one byte, so a null return means only that the allocation failed. The
// zero fill matters to the callers: header words and response words they don't write go out as 0.
void *agent_zalloc(uint32_t size)
{
    void *p = qk_heap_alloc(qk_agent_heap, size ? size : 1);
    if (p)
        memset(p, 0, size ? size : 1);
    return p;
}
// Null is accepted, so a caller can release a response pointer that a failed collect() left null.
void agent_free(void *p)
{
    if (p)
        qk_heap_free(qk_agent_heap, p);
}

// Goes through memcpy because the words are not aligned: the ids of a request start at offset 13.
// No byte order is changed here; callers apply ntohl or htonl themselves.
uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
void put32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);
}

// The request (header, then n, type, ids) of the installed ACLs, or of the
// one node given: its length, the buffer on the agent heap (null when none).
uint8_t *build_request(uint8_t type, uint32_t group, const uint32_t *one, uint32_t *len)
{
    // The count fixes both the buffer size and the n field. With three installed ACLs the length
    // is 8 + 5 + 4 * 3 = 25 bytes; with a single given node it is 17.
    uint32_t n = one ? 1 : qk_int32_list_count(&root_node_id_list);
    *len = REQ_HDR + 5 + 4 * n;
    auto *req = static_cast<uint8_t *>(agent_zalloc(*len));
    if (!req)
        return nullptr;
    put32(req + 4, group);
    put32(req + 8, n);
    req[12] = type;
    uint32_t at = 13, i = 0;
    if (one) {
        put32(req + at, *one);
        return req;
    }
    // A returned 0 ends the walk, so 0 can't be used as a node id here. The i < n test keeps the
    // writes inside the buffer, which was sized from the count taken earlier.
    for (uint32_t k = qk_int32_list_find_next(&root_node_id_list, 0); k && i < n;
         k = qk_int32_list_find_next(&root_node_id_list, k), i++, at += 4) {
        ACLAGENT_TRACE(type == 1 ? "qkaclagent:stats req for node id %d\n" : "qkaclagent:stats clear for node id %d\n",
                       (int)k);
        put32(req + at, k);
    }
    return req;
}

// The request buffer is passed for both input and output, so its contents may differ after the
// call: collect() reads the response size from its first word. The length goes by pointer through
// a local, which leaves the caller's value alone.
uint32_t stats_req_call(uint8_t *req, uint32_t len)
{
    uint32_t count = len;
    return qk_dpa_call_indirect1(QK_ACLOP_STATS_REQ, 1, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, req, 0,
                                 &count);
}

// Operations 225 and 226 for a collect request and the response in network
// order: 0 with the response (agent heap) and its size, or -22. The
// policy-download request counts its failures; the collection only traces
// them.
int collect(uint8_t *req, uint32_t len, uint8_t **out, uint32_t *out_len, bool counted)
{
    // The two calls must run in this order: the first submits the request and leaves the response
    // size in the request's first word, the second fetches that many bytes. The response can't be
    // allocated before the first has succeeded.
    if (stats_req_call(req, len) != 0) {
        ACLAGENT_TRACE("qkaclagent: call to send stats failed!!!\n");
        return -22;
    }
    uint32_t size = get32(req);
    ACLAGENT_TRACE("qkaclagent: resp size %d\n", (int)size);
    auto *resp = static_cast<uint8_t *>(agent_zalloc(size));
    if (!resp) {
        ACLAGENT_TRACE("qkaclagent: Malloc failed for stats_resp\n");
        if (counted)
            qk_aclagent_failure_stats.malloc++;
        return -22;
    }
    uint32_t count = size;
    // The size test comes first, so the fetch is not attempted when there is no room for the two
    // leading words. A reported size of 4, for example, ends here with -22 and the small buffer
    // released.
    if (size < 8 ||
        qk_dpa_call_indirect1(QK_ACLOP_GET_STATS, 1, QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, resp, 0, &count) != 0) {
        ACLAGENT_TRACE("qkaclagent: resp struct received from DP is null\n");
        agent_free(resp);
        return -22;
    }
    // The converted copy needs its own buffer, since the walk takes its counts and sizes from the
    // host-order original. Being zeroed, it holds 0 wherever the walk writes nothing.
    auto *ser = static_cast<uint8_t *>(agent_zalloc(size));
    if (!ser) {
        ACLAGENT_TRACE("qkaclagent: Malloc failed for stats_resp_ser\n");
        if (counted)
            qk_aclagent_failure_stats.malloc++;
        agent_free(resp);
        return -22;
    }
    if (qk_aclagent_hton_stats_resp(ser, resp, size) != 0) {
        ACLAGENT_TRACE("qkaclagent: ntoh failed!!\n");
        if (counted)
            qk_aclagent_specific_failure_stats.ntohs++;
        agent_free(ser);
        agent_free(resp);
        return -22;
    }
    // Only the converted copy outlives this function. From here the caller owns it and must
    // release it to the agent heap; on the failure paths *out and *out_len are not touched.
    agent_free(resp);
    *out = ser;
    *out_len = size;
    return 0;
}

}  // namespace

// Walks three nested levels: 8 leading bytes, then entries with a 12-byte head (node, block count,
// size), blocks with a 12-byte head (id, counter count, size) and 12-byte counters. The sizes
// include the heads: one entry with one block of two counters has block size 12 + 24 = 36, entry
// size 12 + 36 = 48 and total 8 + 48 = 56. A response under 8 bytes returns 0 with nothing
// written.
int qk_aclagent_hton_stats_resp(uint8_t *out, const uint8_t *resp, uint32_t size)
{
    ACLAGENT_TRACE("qkaclagent: entering %s\n", __func__);
    if (size < 8)
        return 0;
    // Writes the swapped word to the output and returns the host-order value, so the loops can
    // steer by counts and sizes while they convert them.
    auto conv = [&](uint32_t at) {
        uint32_t v = get32(resp + at);
        put32(out + at, htonl(v));
        return v;
    };
    uint32_t n = conv(0);
    ACLAGENT_TRACE("qkaclagent: num of resp %d\n", (int)n);
    uint32_t total = conv(4);
    ACLAGENT_TRACE("qkaclagent: size of resp %d\n", (int)total);
    // Every word read lies inside the response.
    uint32_t ent = 8;
    for (uint32_t e = 0; e < n && ent + 12 <= size; e++) {
        uint32_t node = conv(ent), blocks = conv(ent + 4), esize = conv(ent + 8);
        ACLAGENT_TRACE("qkaclagent: resp ent for node id %d\n", (int)node);
        ACLAGENT_TRACE("qkaclagent: size of resp ent %d\n", (int)esize);
        ACLAGENT_TRACE("qkaclagent: num of acl %d\n", (int)blocks);
        uint32_t blk = ent + 12;
        for (uint32_t b = 0; b < blocks && blk + 12 <= size; b++) {
            uint32_t id = conv(blk), m = conv(blk + 4), bsize = conv(blk + 8);
            ACLAGENT_TRACE("qkaclagent: acl id %d num_ent %d sz %d\n", (int)id, (int)m, (int)bsize);
            uint32_t c = blk + 12;
            for (uint32_t i = 0; i < m && c + 12 <= size; i++, c += 12) {
                // Each word is swapped on its own, so hi stays ahead of lo in the output.
                uint32_t nid = conv(c), hi = conv(c + 4), lo = conv(c + 8);
                ACLAGENT_TRACE("qkaclagent: node id %d hi %d lo %d\n", (int)nid, (int)hi, (int)lo);
            }
            // A zero size would leave blk where it is and convert the same block again for every
            // remaining count. The break ends only this entry's blocks; the outer loop still moves
            // on by esize.
            if (bsize == 0)
                break;
            blk += bsize;
        }
        if (esize == 0)
            break;
        // The step uses the entry's own size rather than where the block loop stopped, so an entry
        // whose blocks ended early doesn't shift the next one.
        ent += esize;
    }
    return 0;
}

// Collects for all installed ACLs with type 1 and group 0, then notifies the ACL manager. Having
// no ACL installed is a success with nothing sent; otherwise the result is -22 or whatever the
// send returned.
int qkaclagent_stats_timer_hdl(void *)
{
    uint32_t n = qk_int32_list_count(&root_node_id_list);
    ACLAGENT_TRACE("qkaclagent: ACL stats timer handler getting called, acl node count [%d] \n", (int)n);
    if (n == 0) {
        ACLAGENT_TRACE("qkaclagent timer no acl policy for stats\n");
        return 0;
    }
    ACLAGENT_TRACE("qkaclagent timer: number of req %d\n", (int)n);
    uint32_t len = 0;
    uint8_t *req = build_request(1, 0, nullptr, &len);
    if (!req) {
        ACLAGENT_TRACE("qkaclagent:%d malloc failed for stats_req\n", __LINE__);
        return -22;
    }
    ACLAGENT_TRACE("qkaclagent: stats request to DP\n");
    uint8_t *resp = nullptr;
    uint32_t size = 0;
    int rc = collect(req, len, &resp, &size, false);
    // The request is released before the result is looked at, so the early return below has
    // nothing left to free.
    agent_free(req);
    if (rc != 0)
        return rc;
    // The response is already in network order at this point, hence the ntohl for the trace.
    ACLAGENT_TRACE("qkaclagent: testing - n/w order values number of resp %d stats_resp_size %d\n",
                   (int)ntohl(get32(resp)), (int)size);
    ACLAGENT_TRACE("sending to ACL MGR with stats\n");
    rc = qk_agent_send_notification(QK_OPC_ACLMGR_STATS_NOTIF, QK_SAP_ACLMGR, resp, size, 0);
    if (rc < 0)
        ACLAGENT_TRACE("%s:%d qkaclagent sending hzq to ACLMGR failed\n", __func__, __LINE__);
    // The response is released whether or not the send succeeded; a failed send is traced and
    // returned, not retried.
    agent_free(resp);
    return rc;
}

// The request's arguments are ignored: the manager gets its statistics through the same
// notification the timer sends, and the return value is only the status of that run.
int qk_aclmgr_stats_req_handler(qk_hzq_req_t *, uint32_t, void *, uint32_t)
{
    return qkaclagent_stats_timer_hdl(nullptr);
}

// The payload's first word, taken in host order, selects what to clear. Up to 3 it is a group
// applied to all installed ACLs; above 3 it is a node id. So 2 sends every installed id with group
// 2, while 7 sends the single id 7 with group 3. A missing or short payload counts as group 0.
int qk_aclmgr_stats_clr_req_handler(qk_hzq_req_t *, uint32_t, void *payload, uint32_t length)
{
    int32_t group = 0;
    if (payload && length >= 4)
        memcpy(&group, payload, 4);
    ACLAGENT_TRACE("%s called to clear stats, group_id %d\n", __func__, (int)group);
    // This test also covers the single-node case: with an empty list, a clear for a given node
    // returns 0 without a call.
    if (qk_int32_list_count(&root_node_id_list) == 0) {
        ACLAGENT_TRACE("qkaclagent no acl policy for stats clear\n");
        return 0;
    }
    uint32_t len = 0;
    uint8_t *req;
    if (group > 3) {
        uint32_t node = (uint32_t)group;
        ACLAGENT_TRACE("stats clear req for node id %d\n", (int)node);
        req = build_request(2, 3, &node, &len);
    } else {
        req = build_request(2, (uint32_t)group, nullptr, &len);
    }
    if (!req) {
        ACLAGENT_TRACE("qkaclagent:%d malloc failed for stats_req\n", __LINE__);
        return -22;
    }
    ACLAGENT_TRACE("qkaclagent stats clear: number of req %d\n", (int)get32(req + 8));
    ACLAGENT_TRACE("qkaclagent: stats request to DP\n");
    int rc = 0;
    if (stats_req_call(req, len) != 0) {
        ACLAGENT_TRACE("qkaclagent: call to send stats failed!!!\n");
        rc = -22;
    }
    agent_free(req);
    return rc;
}

// The input is a network-order count, a type byte and the ids from offset 5. It is converted to
// host order in place, so the caller's buffer is changed and must not be passed in a second time.
// On a successful collect the caller receives an agent-heap buffer to release.
int qk_aclagent_stats_req(int32_t, qk_hzq_req_t *, uint64_t, uint64_t, uint64_t, uint8_t *data, uint32_t len,
                          uint8_t **rsp, uint32_t *rsp_len)
{
    ACLAGENT_TRACE("qkaclagent: ACL stats handler getting called\n");
    // Cleared before any check, so every failure, and also a successful clear, leaves the caller
    // with a null response of length 0.
    if (rsp)
        *rsp = nullptr;
    if (rsp_len)
        *rsp_len = 0;
    // The sum is done in 64 bits: a count of 0x40000000 would make 4 * n wrap to 0 in 32 bits and
    // pass with a 5-byte input. A count of 2 needs 5 + 8 = 13 bytes.
    if (!data || len < 5 || (uint64_t)5 + 4ull * ntohl(get32(data)) > len) {
        qk_aclagent_failure_stats.stats_req++;
        return -22;
    }
    uint32_t n = ntohl(get32(data));
    put32(data, n);
    ACLAGENT_TRACE("qkaclagent: number of req %d\n", (int)n);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t id = ntohl(get32(data + 5 + 4 * i));
        put32(data + 5 + 4 * i, id);
        ACLAGENT_TRACE("qkaclagent: stats req for node id %d\n", (int)id);
    }
    uint32_t rlen = REQ_HDR + len;
    auto *req = static_cast<uint8_t *>(agent_zalloc(rlen));
    if (!req) {
        ACLAGENT_TRACE("qkaclagent: malloc failed for stats_req_data\n");
        qk_aclagent_failure_stats.malloc++;
        qk_aclagent_failure_stats.stats_req++;
        return -22;
    }
    // Placing the input after the header gives the layout build_request() produces: count at 8,
    // type at 12, ids at 13. The group word stays 0 from the allocation.
    memcpy(req + REQ_HDR, data, len);
    uint8_t type = data[4];
    ACLAGENT_TRACE("qkaclagent: stats ses type %d\n", type);
    int rc = 0;
    if (type == 1) {
        ACLAGENT_TRACE("qkaclagent: stats request\n");
        uint8_t *resp = nullptr;
        uint32_t size = 0;
        rc = collect(req, rlen, &resp, &size, true);
        // Without both output pointers the response can't be handed over, so it is released here
        // and the result stays 0. On failure resp is still null and only the counter changes.
        if (rc == 0 && rsp && rsp_len) {
            *rsp = resp;
            *rsp_len = size;
        } else {
            agent_free(resp);
            if (rc != 0)
                qk_aclagent_failure_stats.stats_req++;
        }
    } else if (type == 2) {
        ACLAGENT_TRACE("qkaclagent: stats clear request\n");
        if (stats_req_call(req, rlen) != 0) {
            ACLAGENT_TRACE("qkaclagent:  Error in clearing stat\n");
            qk_aclagent_failure_stats.stats_req++;
            rc = -22;
        }
        ACLAGENT_TRACE("qkaclagent: sending response for clear stats rqst\n");
        ACLAGENT_TRACE("qkaclagent: resp size%d\n", 0);
    } else {
        ACLAGENT_TRACE("qkaclagent:  invalid stats ses type\n");
        qk_aclagent_failure_stats.stats_req++;
        // The specific counters give the reason for a failure already counted by operation, so one
        // bad type raises two counters. The same holds for a failed allocation, which adds to both
        // malloc and stats_req; the totals should not be summed.
        qk_aclagent_specific_failure_stats.invalid_stats_type++;
        rc = -22;
    }
    agent_free(req);
    return rc;
}

void qk_aclagent_display_ses_stats(void)
{
    const auto &s = qk_aclagent_session_stats;
    qk_print("\nACL Agent Session Stats: \n    Session Open                 :  %d\n    Session Verify               :  %d\n",
             (int)s.open, (int)s.verify);
    qk_print("\n    Session Commit               :  %d\n    Session Abort                :  %d\n", (int)s.commit,
             (int)s.abort);
    qk_print("\n    Session Add Plcy               :  %d\n    Session Replace Plcy         :  %d\n", (int)s.add_plcy,
             (int)s.replace_plcy);
    qk_print("\n    Session Add plcy node          :  %d\n    Session Replace plcy node    :  %d\n", (int)s.add_node,
             (int)s.replace_node);
    qk_print("\n    Session Add Pinst              :  %d\n    Session  Del Pinst           :  %d\n", (int)s.add_pinst,
             (int)s.del_pinst);
}

// Reads the live counters through references and changes nothing, so it can be repeated without
// affecting later output.
void qk_aclagent_display_failure_stats(void)
{
    const auto &f = qk_aclagent_failure_stats;
    const auto &x = qk_aclagent_specific_failure_stats;
    qk_print("\nACL Agent Failure Stats: \n    Agent Init Failure                  :  %d\n    Session Open Failure    "
             "            :  %d\n",
             (int)f.init, (int)f.open);
    qk_print("\n    Session Verify Failure              :  %d\n    Session Commit Failure              :  %d\n",
             (int)f.verify, (int)f.commit);
    qk_print("\n    Session Add Plcy Failure            :  %d\n    Session Add Plcy Ignored            :  %d\n",
             (int)f.add_plcy, (int)f.add_plcy_ignored);
    qk_print("\n    Session Replace Plcy Failure        :  %d\n    Session  Add plcy node Failure      :  %d\n",
             (int)f.replace_plcy, (int)f.add_node);
    qk_print("\n    Session Add Plcy Node ignored       :  %d\n    Session Replace Plcy Node ignored   :  %d\n",
             (int)f.add_node_ignored, (int)f.replace_node_ignored);
    qk_print("\n    Session Replace Plcy Node Failure   :  %d\n    Session  Add Pinst Failure          :  %d\n",
             (int)f.replace_node, (int)f.add_pinst);
    qk_print("\n    Session Add Pinst ignored           :  %d\n    Session Del Pinst Failure           :  %d\n",
             (int)f.add_pinst_ignored, (int)f.del_pinst);
    qk_print("\n    Session Malloc Failure              :  %d\n", (int)f.malloc);
    qk_print("\n    Session Abort Failure               :  %d\n", (int)f.abort);
    qk_print("\n    Aclagent Specific Failures          : \n");
    qk_print("\n Del Pinst Non Existing ACL Failure     :  %d\n  Ntohs Failure                         :  %d\n",
             (int)x.del_pinst_nonexist, (int)x.ntohs);
    qk_print("\n Invalid Stats Type Failure             :  %d\n  Large Tbl ID Failure                  :  %d\n",
             (int)x.invalid_stats_type, (int)x.large_tbl_id);
    qk_print("\n Tbl Read Failure                       :  %d\n Adding Existing ACL Failure            :  %d\n",
             (int)x.tbl_read, (int)x.adding_existing);
    qk_print("\n  Reached Max ACL Failure               :  %d\n", (int)x.reached_max);
}

void qk_aclagent_display_dbg_stats(void)
{
    qk_aclagent_display_ses_stats();
    qk_aclagent_display_failure_stats();
}

// The failure structure is wiped whole, so the six kept values must be saved before the memset and
// restored after it. A counter added to the structure later is cleared by default; to survive, it
// needs a place in both the saving list and the restoring lines, at the same index.
void qk_aclagent_clear_debug_stats(void)
{
    auto &f = qk_aclagent_failure_stats;
    // The instance counters and the three after them keep their values.
    uint32_t keep[6] = {f.add_pinst, f.add_pinst_ignored, f.del_pinst, f.del_pinst_ignored, f.spare18, f.spare19};
    memset(&qk_aclagent_session_stats, 0, sizeof qk_aclagent_session_stats);
    memset(&qk_aclagent_specific_failure_stats, 0, sizeof qk_aclagent_specific_failure_stats);
    memset(&f, 0, sizeof f);
    f.add_pinst = keep[0];
    f.add_pinst_ignored = keep[1];
    f.del_pinst = keep[2];
    f.del_pinst_ignored = keep[3];
    f.spare18 = keep[4];
    f.spare19 = keep[5];
}

// This and the two commands below adapt the functions to the debug command signature: the argument
// text is ignored and the result is 0 in all cases.
int qk_aclagent_dump_gid_cmd(char *)
{
    qk_aclagent_dump_gid();
    return 0;
}
int qk_aclagent_display_dbg_stats_cmd(char *)
{
    qk_aclagent_display_dbg_stats();
    return 0;
}
int qk_aclagent_clear_debug_stats_cmd(char *)
{
    qk_aclagent_clear_debug_stats();
    return 0;
}
