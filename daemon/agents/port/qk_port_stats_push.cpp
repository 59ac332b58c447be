// The statistics push: the counters of every vEth of the host, sent to every
// connected supervisor in notifications of at most 200 interfaces, at most
// once every 3 seconds.
#include <cstring>
#include <ctime>

#include "codec/vim_msgs.h"
#include "dpa_call.h"
#include "qk_pa_log.h"
#include "qk_port_stats.h"
#include "qk_portagent.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "framework/qk_demux_api.h"
#include "framework/qk_cpminfo_api.h"
#include "qk_heap.h"
#include "codec/tlvu.h"
#include "qk_byteorder.h"

dpa_time_t stats_push_last_time;

static_assert(sizeof(vim_hsw_stats_req_info_t) == 8);
static_assert(sizeof(vim_hsw_stats_rsp_info_t) == 8 + 4 + 4 + sizeof(qk_stats_port_t));

namespace {

// Port information: the fields the walk reads.
enum : uint32_t {
    PI_IF_INDEX = 4,
    PI_PC_LTL = 16,
    PI_MODE = 24,
    PI_TYPE = 25,
    PI_LINK = 26,
    PI_ADMIN = 27,
    PI_NATIVE_VLAN = 32,
    PI_CBL_STATE = 592,
    PI_DEV_NAME = 787,
};
static_assert(PI_DEV_NAME < QK_PORT_INFO_SIZE);

constexpr uint32_t PUSH_FIRST_AFTER = 49, VETH_LAST_LTL = 1039, PUSH_SUPPRESS_SEC = 3;
constexpr uint32_t KEY_RESOLVED = 0x2000000;

dpa_time_t monotonic_now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return {(int32_t)ts.tv_sec, (int32_t)ts.tv_nsec};
}

// The supervisor heartbeat's clock, for the checks inside long walks.
uint32_t heartbeat_now() { return qk_cpm_now(); }

// The data path's state of a port it never configured.
bool unused_default(const uint8_t *pi)
{
    return qk_get_host16(pi + PI_NATIVE_VLAN) == 1 && pi[PI_MODE] == 0 && pi[PI_TYPE] == 2 && pi[PI_ADMIN] != 1 &&
           pi[PI_LINK] != 1 && qk_get_host32(pi + PI_PC_LTL) == 0 && pi[PI_CBL_STATE] == 0 && pi[PI_DEV_NAME] == 0;
}

size_t batch_bytes(uint32_t entries)
{
    return sizeof(vim_hsw_stats_req_pld_t) + (size_t)entries * sizeof(vim_hsw_stats_req_info_t);
}

// Pushes a filled batch: 0, or the failing push's result.
int push_batch(vim_hsw_stats_req_pld_t *batch, uint32_t count, uint32_t *hb)
{
    const char *fn = "qk_stats_collect";
    batch->count = count;
    PA_LOG(QKDEBUG_DEBUG, "%s: Pushing stats of %d interfaces", fn, (int)count);
    int rc = qk_send_stats_push(batch, (uint32_t)batch_bytes(count), count);
    if (rc != 0) {
        PA_LOG(QKDEBUG_ERROR, "%s: Failed to send stats", fn);
        qk_demux_check_n_send_cpm_heartbeat(hb);
    }
    return rc;
}

}  // namespace

int qk_agent_port_stats_push_collect(vim_hsw_stats_req_pld_t *batch, vim_hsw_stats_rsp_pld_t *rsp)
{
    const char *fn = "qk_agent_port_stats_push_collect";
    if (!batch) {
        PA_LOG(QKDEBUG_ERROR, "%s: vim_hsw_stats_req_pld_t passed is NULL", fn);
        return -1;
    }
    uint32_t hb = heartbeat_now();
    uint32_t got = 0;
    for (uint32_t i = 0; i < batch->count; i++) {
        if (i % 10 == 0)
            qk_demux_check_n_send_cpm_heartbeat(&hb);
        uint32_t if_index = batch->entries[i].veth_if_index;
        vim_hsw_stats_rsp_info_t *e = &rsp->entries[got];
        if (qk_port_get_stats(if_index, &e->stats) == 0) {
            e->veth_if_index = if_index;
            e->if_index = if_index;
            e->status = 0;
            got++;
            PA_LOG(QKDEBUG_DEBUG, "%s: got stats for ifindex: %8x, Success", fn, if_index);
        } else {
            memset(&e->stats, 0, sizeof e->stats);
            PA_LOG(QKDEBUG_ERROR, "%s: Stats for ifindex: %8x, FAILURE", fn, if_index);
        }
    }
    rsp->count = got;
    return 0;
}

int qk_send_stats_push(vim_hsw_stats_req_pld_t *batch, uint32_t, uint32_t count)
{
    const char *fn = "qk_send_stats_push";
    uint16_t n = (uint16_t)count;
    if (n == 0 || !batch) {
        PA_LOG(QKDEBUG_ERROR, "%s: Received invalid args for stats collection", fn);
        return -1;
    }
    size_t rsp_bytes = sizeof(vim_hsw_stats_rsp_pld_t) + (size_t)n * sizeof(vim_hsw_stats_rsp_info_t);
    auto *rsp = static_cast<vim_hsw_stats_rsp_pld_t *>(qk_heap_alloc(qk_agent_heap, (uint32_t)rsp_bytes));
    if (!rsp) {
        PA_LOG(QKDEBUG_ERROR, "%s:DPA_NO_MEMORY: to create veth stats collect response", fn);
        return -1;
    }
    memset(rsp, 0, rsp_bytes);
    int rc = qk_agent_port_stats_push_collect(batch, rsp);
    if (rc < 0) {
        PA_LOG(QKDEBUG_ERROR, "%s: failure from qk_agent_port_stats_push_collect %d", fn, rc);
        qk_heap_free(qk_agent_heap, rsp);
        return -1;
    }
    uint32_t size = vim_hsw_stats_rsp_pld_get_tlv_sz(rsp);
    void *out = (int32_t)size > 0 ? qk_heap_alloc(qk_agent_heap, size) : nullptr;
    if (!out) {
        PA_LOG(QKDEBUG_ERROR, "%s: DPA_NO_MEMORY for the vim_hsw_stats_rsp_pld tlv", fn);
        qk_heap_free(qk_agent_heap, rsp);
        return -1;
    }
    memset(out, 0, size);
    uint32_t room = size, len = 0;
    int err = vim_hsw_stats_rsp_pld_to_tlv(rsp, &out, &room, 0, &len, TLVU_ENCODE_CALLER_BUFFER);
    if (err != 0) {
        PA_LOG(QKDEBUG_ERROR, "%s: Failed to convert stats rsp to TLV:0x%x", fn, (unsigned)err);
    } else {
        int sent = qk_agent_send_notification(QK_OPC_VIM_STATS_PUSH, QK_VIM_SAP, out, len, 0);
        if (sent < 0)
            PA_LOG(QKDEBUG_ERROR, "%s:failed to send stats notification:0x%x of size:%d", fn, (unsigned)sent,
                   (int)len);
        else
            PA_LOG(QKDEBUG_DEBUG, "%s: Success in sending notification, length %d", fn, (int)len);
    }
    qk_heap_free(qk_agent_heap, out);
    qk_heap_free(qk_agent_heap, rsp);
    return 0;
}

int qk_stats_collect(void)
{
    const char *fn = "qk_stats_collect";
    uint32_t hb = heartbeat_now();
    dpa_time_t now = monotonic_now();
    int64_t since_ns = ((int64_t)now.sec - stats_push_last_time.sec) * DPA_NSEC_PER_SEC +
                       (now.nsec - stats_push_last_time.nsec);
    if (since_ns < (int64_t)PUSH_SUPPRESS_SEC * DPA_NSEC_PER_SEC) {
        PA_LOG(QKDEBUG_DEBUG, "%s: Stats pushed recently, ignoring", fn);
        return 0;
    }
    uint32_t bytes = (uint32_t)batch_bytes(QK_STATS_PUSH_BATCH);
    auto *batch = static_cast<vim_hsw_stats_req_pld_t *>(qk_heap_alloc(qk_agent_heap, bytes));
    if (!batch) {
        PA_LOG(QKDEBUG_ERROR, "%s: qk_heap_alloc failed for reqdata size %d", fn, (int)bytes);
        return -1;
    }
    memset(batch, 0, bytes);
    int rc = 0;
    uint32_t filled = 0, visited = 0, ltl = PUSH_FIRST_AFTER, next = 0;
    uint8_t pi[QK_PORT_INFO_SIZE];
    while (qk_dpa_call_indirect_simple(QK_PA_OP_GET_NEXT_VALID_PORT, ltl, QK_DPA_FLAG_OUT, &next, sizeof next) ==
               QK_DPA_STATUS_OK &&
           next > ltl) {
        ltl = next;
        if (++visited % 10 == 0)
            qk_demux_check_n_send_cpm_heartbeat(&hb);
        memset(pi, 0, sizeof pi);
        if (qk_dpa_call_indirect_simple(QK_PA_OP_GET_PORT_INFO, ltl | KEY_RESOLVED, QK_DPA_FLAG_OUT, pi, sizeof pi) !=
                QK_DPA_STATUS_OK ||
            unused_default(pi))
            continue;
        uint32_t if_index = qk_get_host32(pi + PI_IF_INDEX);
        if (ltl > VETH_LAST_LTL || if_index == 0)
            continue;
        batch->entries[filled++].veth_if_index = if_index;
        if (filled == QK_STATS_PUSH_BATCH) {
            if ((rc = push_batch(batch, filled, &hb)) != 0)
                break;
            memset(batch, 0, bytes);
            filled = 0;
        }
    }
    if (rc == 0) {
        qk_demux_check_n_send_cpm_heartbeat(&hb);
        if (filled)
            rc = push_batch(batch, filled, &hb);
        if (rc == 0)
            stats_push_last_time = monotonic_now();
    }
    qk_heap_free(qk_agent_heap, batch);
    return rc;
}
