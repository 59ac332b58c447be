// Top-N collections: per-interface totals of every acknowledged interface of
// a kind, sent to the supervisor at once and, after the collection's
// interval, a second and final time.
#include <cstring>

#include "aipc/dpa_platform_timer.h"
#include "codec/vim_msgs.h"
#include "if_index.h"
#include "qk_pa_log.h"
#include "qk_port_stats.h"
#include "qk_portagent.h"
#include "framework/qk_agent.h"
#include "codec/qk_agent_heap.h"
#include "qk_heap.h"
#include "codec/tlvu.h"

qk_topn_list_t topn_list = {nullptr, &topn_list.first};

static_assert(sizeof(vim_hsw_topn_collect_data_info_t) == 48);

namespace {

constexpr uint8_t TOPN_ALL_KINDS = 255;
constexpr uint32_t TOPN_FLAG_FINAL = 0x1;
// The longest wait one timer holds: its delay is a signed 32-bit count of
// microseconds.
constexpr uint32_t TOPN_TIMER_MAX_SEC = 2147;
constexpr uint32_t USEC_PER_SEC = 1000000;

// Starts the next timer of a collection's wait of `seconds`: false when it
// could not be started.
bool start_wait(qk_topn_rec_t *rec, uint32_t seconds)
{
    uint32_t now = seconds > TOPN_TIMER_MAX_SEC ? TOPN_TIMER_MAX_SEC : seconds;
    rec->wait_left = seconds - now;
    rec->timer = dpa_platform_timer_start(qk_port_topn_timer_hdlr, rec, now * USEC_PER_SEC, "qk_port_topn_timer");
    return rec->timer != 0;
}

}  // namespace

qk_topn_rec_t *qk_port_create_topn(uint32_t cookie, uint8_t kind_filter)
{
    auto *rec = static_cast<qk_topn_rec_t *>(qk_heap_alloc(qk_agent_heap, sizeof(qk_topn_rec_t)));
    if (!rec) {
        PA_LOG(QKDEBUG_LOG, "DPA_NO_MEMORY no mem");
        return nullptr;
    }
    memset(rec, 0, sizeof *rec);
    rec->cookie = cookie;
    rec->kind_filter = kind_filter;
    rec->prev = topn_list.last;
    *topn_list.last = rec;
    topn_list.last = &rec->next;
    return rec;
}

void qk_port_delete_topn(qk_topn_rec_t *rec)
{
    if (!rec)
        return;
    if (rec->timer)
        dpa_platform_timer_cancel(rec->timer);
    rec->timer = 0;
    if (rec->next)
        rec->next->prev = rec->prev;
    else
        topn_list.last = rec->prev;
    *rec->prev = rec->next;
    qk_heap_free(qk_agent_heap, rec);
}

void qk_port_topn_delete_all(void)
{
    while (topn_list.first)
        qk_port_delete_topn(topn_list.first);
}

qk_topn_rec_t *qk_port_get_topn(uint32_t cookie)
{
    for (qk_topn_rec_t *r = topn_list.first; r; r = r->next)
        if (r->cookie == cookie)
            return r;
    return nullptr;
}

void qk_port_send_topn_data(qk_topn_rec_t *rec, bool final)
{
    const char *fn = "qk_port_send_topn_data";
    size_t bytes = sizeof(vim_hsw_topn_collect_data_pld_t) +
                   (size_t)attach_list_num * sizeof(vim_hsw_topn_collect_data_info_t);
    auto *d = static_cast<vim_hsw_topn_collect_data_pld_t *>(qk_heap_alloc(qk_agent_heap, (uint32_t)bytes));
    if (!d) {
        PA_LOG(QKDEBUG_LOG, "DPA_NO_MEMORY no mem");
        return;
    }
    memset(d, 0, bytes);
    d->cookie = rec->cookie;
    if (final)
        d->flags |= TOPN_FLAG_FINAL;
    uint32_t n = 0;
    const uint32_t need = QK_ATT_INFO_FLAG_DESIRED_ACTIVE | QK_ATT_INFO_FLAG_CPM_ATTACHED;
    for (qk_attach_info *a = attach_list.first; a; a = a->list.next) {
        if ((a->flags & need) != need)
            continue;
        uint8_t kind = 0;
        if_index_get_type(a->if_index, &kind);
        uint32_t reported = a->if_index;
        if (kind == IF_INDEX_TYPE_LVETH) {
            reported = a->veth_if_index;
            kind = IF_INDEX_TYPE_VETH;
        }
        if (rec->kind_filter != TOPN_ALL_KINDS && rec->kind_filter != kind)
            continue;
        qk_stats_port_t s;
        memset(&s, 0, sizeof s);
        int rc = kind == IF_INDEX_TYPE_ETH_PORT_CHANNEL ? qk_port_get_pc_stats(a->if_index, &s)
                                                         : qk_port_get_stats(a->if_index, &s);
        if (rc != 0) {
            PA_LOG(QKDEBUG_LOG, "DPA_PORT_ERR %s: Trouble gettings stats for if_index 0x%08x", fn, a->if_index);
            continue;
        }
        if (++n > attach_list_num) {
            PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: too many attaches found: %u", fn, n);
            n--;
            break;
        }
        vim_hsw_topn_collect_data_info_t *e = &d->entries[n - 1];
        e->if_index = reported;
        e->bytes = s.rx_bytes + s.tx_bytes;
        e->packets = s.rx_pkts + s.tx_pkts;
        e->bcast = s.rx_bcast + s.tx_bcast;
        e->mcast = s.rx_mcast + s.tx_mcast;
        e->drops = s.rx_drops + s.tx_drops;
    }
    d->count = n;
    uint32_t size = vim_hsw_topn_collect_data_pld_get_tlv_sz(d);
    void *out = (int32_t)size > 0 ? qk_heap_alloc(qk_agent_heap, size) : nullptr;
    if (!out) {
        PA_LOG(QKDEBUG_LOG, "DPA_NO_MEMORY no mem");
        qk_heap_free(qk_agent_heap, d);
        return;
    }
    uint32_t room = size, len = 0;
    int err = vim_hsw_topn_collect_data_pld_to_tlv(d, &out, &room, 0, &len, TLVU_ENCODE_CALLER_BUFFER);
    if (err != 0) {
        PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: Error converting topn collect data to TLV: 0x%08x", fn,
               (unsigned)err);
    } else {
        int rc = qk_agent_send_notification(QK_OPC_VIM_TOPN_COLLECT_DATA, QK_VIM_SAP, out, len, cpm_node_addr);
        if (rc < 0)
            PA_LOG(QKDEBUG_LOG, "DPA_HZQ_ERR Error %d sending topn collect data: cookie=0x%08x", rc, rec->cookie);
        else
            PA_LOG(QKDEBUG_DEBUG, "Sent topn collect data: cookie=0x%08x num=%u final=%s", rec->cookie, n,
                   final ? "true" : "false");
    }
    qk_heap_free(qk_agent_heap, out);
    qk_heap_free(qk_agent_heap, d);
}

int qk_port_topn_timer_hdlr(void *arg)
{
    auto *rec = static_cast<qk_topn_rec_t *>(arg);
    // The one-shot timer ends by itself: it is not cancelled again.
    rec->timer = 0;
    if (rec->wait_left) {
        if (!start_wait(rec, rec->wait_left))
            PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: Unable to start TopN timer: cookie=0x%08x",
                   "qk_port_topn_timer_hdlr", rec->cookie);
        return 0;
    }
    PA_LOG(QKDEBUG_DEBUG, "%s: TopN timer expired: cookie=0x%08x", "qk_port_topn_timer_hdlr", rec->cookie);
    qk_port_send_topn_data(rec, true);
    qk_port_delete_topn(rec);
    return 0;
}

int qk_port_topn_collect_handler(qk_hzq_req_t *, uint32_t opcode, void *payload, uint32_t length)
{
    const char *fn = "qk_port_topn_collect_handler";
    if (opcode != QK_OPC_VIM_TOPN_COLLECT) {
        PA_LOG(QKDEBUG_LOG, "DPA_OPCODE_ERR %s: Unexpected opcode[%d]", fn, (int)opcode);
        return -1;
    }
    vim_hsw_topn_collect_pld_t *r = nullptr;
    int err = payload ? vim_hsw_topn_collect_pld_to_struct(&r, payload, (int)length, 0) : -1;
    if (err != 0 || !r) {
        PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: Payload to struct returned error: 0x%08x", fn, (unsigned)err);
        if (r)
            tlvu_free(r);
        return -1;
    }
    qk_topn_rec_t *rec = qk_port_get_topn(r->cookie);
    if (rec && r->cancel) {
        qk_port_delete_topn(rec);
        PA_LOG(QKDEBUG_DEBUG, "%s: TopN request cancelled: cookie=0x%08x", fn, r->cookie);
    } else if (rec) {
        PA_LOG(QKDEBUG_LOG, "DPA_CPM_ERR %s: Rcvd duplicate TopN collect request: cookie=0x%08x", fn, r->cookie);
    } else if (r->cancel) {
        PA_LOG(QKDEBUG_DEBUG, "%s: Rcvd unmatched TopN cancel request: cookie=0x%08x", fn, r->cookie);
    } else if (!(rec = qk_port_create_topn(r->cookie, r->kind_filter))) {
        PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: Unable to create TopN collect request: cookie=0x%08x", fn,
               r->cookie);
    } else if (r->interval == 0) {
        qk_port_send_topn_data(rec, true);
        qk_port_delete_topn(rec);
    } else {
        qk_port_send_topn_data(rec, false);
        // A timer that cannot be started leaves the record until a cancel.
        if (!start_wait(rec, r->interval))
            PA_LOG(QKDEBUG_LOG, "DPA_INTERNAL_ERR %s: Unable to start TopN timer: cookie=0x%08x", fn, r->cookie);
    }
    tlvu_free(r);
    return 0;
}
