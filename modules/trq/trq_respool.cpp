// Resource pools for QoS queues: a table of up to 64 host resource pools by
// index, a port's queue in a pool, packet tags and pool statistics, and the
// older asynchronous variants on the helper world. This host offers no
// resource pools: qk_platform_is_respool_supported answers 0 and the host's
// calls refuse.
#include <cstring>

#include "dvs/vmk_uplink.h"
#include "trq_prop.h"

namespace trq {

uint32_t qk_debug_print_qkrespool = 0x87;

namespace {

#define QKRESPOOL_DBG(...) TRQ_DBG(::trq::qk_debug_print_qkrespool, __VA_ARGS__)
#define QKRESPOOL_ERR(...) TRQ_ERR(::trq::qk_debug_print_qkrespool, __VA_ARGS__)

vmk_PortsetResPoolID qk_respool_table[QK_RESPOOL_MAX];
qk_respool_stats_t qk_respool_cached[QK_RESPOOL_MAX];

struct qk_respool_cfg_req {
    uint32_t port_id;
    uint32_t pool_idx;
    uint64_t bandwidth;
    uint64_t queue_len;
};
static_assert(sizeof(qk_respool_cfg_req) == 24);

struct qk_respool_stats_req {
    uint32_t port_id;
    uint32_t pool_idx;
};

// The index checks: 0, or the failure code after the call's message.
int32_t qk_respool_check(uint32_t idx, const char *invalid, const char *unset, int32_t unset_code)
{
    if (idx >= QK_RESPOOL_MAX) {
        QKRESPOOL_ERR(invalid, (int)idx);
        return -1;
    }
    if (qk_respool_table[idx] == 0) {
        QKRESPOOL_ERR(unset, (int)idx);
        return unset_code;
    }
    return 0;
}

// Runs a host call on the port with a handle. unexpected: the message for a
// handle of another kind.
template <typename Fn>
int32_t qk_respool_with_handle(uint32_t port, const char *fn, const char *unexpected, Fn call, VMK_ReturnStatus *st)
{
    qvs_pshdl_type t = qvs_get_curr_hdl_type(port);
    if (t == QVS_PSHDL_MUTABLE) {
        *st = call();
        return 0;
    }
    if (t != QVS_PSHDL_NONE) {
        QKRESPOOL_ERR(unexpected, fn, (int)port, (int)t);
        return -1;
    }
    vmk_Portset *ps = nullptr;
    if (qvs_acquire_pslock(port, VMK_PORTSET_HANDLE_MUTABLE, &ps) != VMK_OK) {
        QKRESPOOL_ERR("PLFMESX_VMW_ERR %s: Cannot acquire mutable portset handle", fn);
        return -1;
    }
    *st = call();
    qvs_release_pslock(ps);
    return 0;
}

constexpr const char *QK_RESPOOL_UNEXPECTED = "PLFMESX_INTERNAL_ERR %s: Unexpected handle type portID %d handle type %d";

vmk_PortsetResPoolCfg qk_respool_cfg(uint64_t bandwidth, uint64_t queue_len, bool sync)
{
    vmk_PortsetResPoolCfg cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.bandwidth = (uint32_t)bandwidth;
    cfg.limit = 0xffffffff;
    cfg.reservation = 0;
    cfg.shares = 254;
    cfg.queueLength = queue_len == 0 && sync ? 0xffffffff : (uint32_t)queue_len;
    return cfg;
}

void help_config_resourcepool_queue(void *arg)
{
    const char *fn = "help_config_resourcepool_queue";
    qk_respool_cfg_req *req = static_cast<qk_respool_cfg_req *>(arg);
    QKRESPOOL_DBG("qkqos: config queue -  pool_id: %d, portid: %d, bw: %llu, queue-len: %llu ", (int)req->pool_idx,
                  (int)req->port_id, (unsigned long long)req->bandwidth, (unsigned long long)req->queue_len);
    vmk_Portset *ps = nullptr;
    if (req->pool_idx >= QK_RESPOOL_MAX || qk_respool_table[req->pool_idx] == 0) {
        // A free slot: nothing to configure.
    } else if (qvs_acquire_pslock(req->port_id, VMK_PORTSET_HANDLE_MUTABLE, &ps) != VMK_OK) {
        QKRESPOOL_ERR("PLFMESX_INTERNAL_ERR %s: Cannot acquire mutable portset handle", fn);
    } else {
        VMK_ReturnStatus st = vmk_PortsetPortActivateResPoolsSched(req->port_id);
        if (st != VMK_OK) {
            QKRESPOOL_ERR("PLFMESX_VMW_ERR %s:VEV: Failed to activate respool: (%s) ", fn, vmk_StatusToString(st));
        } else {
            vmk_PortsetResPoolCfg cfg = qk_respool_cfg(req->bandwidth, req->queue_len, false);
            st = vmk_PortsetPortApplyResPoolCfg(req->port_id, qk_respool_table[req->pool_idx], &cfg);
            if (st != VMK_OK)
                QKRESPOOL_ERR("PLFMESX_VMW_ERR %s:VEV: Applying config to respool failed:  (%s) ", fn,
                              vmk_StatusToString(st));
            else
                QKRESPOOL_DBG("%s:VEV: Applying config to respool succeeded (%s) ", fn, vmk_StatusToString(st));
        }
        qvs_release_pslock(ps);
    }
    qvs_helper_arg_free(req);
}

void help_get_statistics(void *arg)
{
    const char *fn = "help_get_statistics";
    qk_respool_stats_req *req = static_cast<qk_respool_stats_req *>(arg);
    QKRESPOOL_DBG("%s: Getting stats for port %d,  poold id %d ", fn, (int)req->port_id, (int)req->pool_idx);
    if (req->pool_idx < QK_RESPOOL_MAX && qk_respool_table[req->pool_idx] != 0) {
        vmk_PortsetResPoolStats s;
        memset(&s, 0, sizeof(s));
        VMK_ReturnStatus st = vmk_PortsetPortGetResPoolStats(req->port_id, qk_respool_table[req->pool_idx], &s);
        if (st != VMK_OK) {
            QKRESPOOL_ERR("PLFMESX_VMW_ERR %s: failed to get queue stats for poold  id %d (%s) ", fn,
                          (int)req->pool_idx, vmk_StatusToString(st));
        } else {
            qk_respool_stats_t &c = qk_respool_cached[req->pool_idx];
            c = {s.pktsIn, s.bytesIn, s.pktsOut, s.bytesOut, s.pktsDropped, s.bytesDropped};
            QKRESPOOL_DBG("[pin: %lu], [bin: %lu], [pout: %lu], [bout: %lu], [pdrp: %lu], [bdrp: %lu]",
                          (unsigned long)c.pkts_in, (unsigned long)c.bytes_in, (unsigned long)c.pkts_out,
                          (unsigned long)c.bytes_out, (unsigned long)c.pkts_dropped, (unsigned long)c.bytes_dropped);
        }
    }
    qvs_helper_arg_free(req);
}

// Queues a helper request that owns req: 0 or -1 (req freed).
int32_t qk_respool_submit(qvs_helper_fn fn, void *req)
{
    if (!helper || vmk_HelperCurrentRequestCount(helper) >= TRQ_HELPER_MAX_REQUESTS) {
        QKRESPOOL_ERR("PLFMESX_VMW_ERR Too many helpers registered ");
        qvs_helper_arg_free(req);
        return -1;
    }
    vmk_HelperRequestProps props;
    vmk_HelperRequestPropsInit(&props);
    if (qvs_helper_submit_owned(fn, req, &props) != VMK_OK) {
        QKRESPOOL_ERR("PLFMESX_VMW_ERR Failed submitting input helper request");
        qvs_helper_arg_free(req);
        return -1;
    }
    return 0;
}

}  // namespace

void qk_respool_reset(void)
{
    memset(qk_respool_table, 0, sizeof(qk_respool_table));
    memset(qk_respool_cached, 0, sizeof(qk_respool_cached));
}

int32_t deprecated_qk_platform_get_queue_statistics(uint32_t port_id, uint32_t pool_idx, qk_respool_stats_t *stats)
{
    if (pool_idx >= QK_RESPOOL_MAX || !stats)
        return -1;
    qk_respool_stats_req *req = static_cast<qk_respool_stats_req *>(qvs_helper_arg_alloc(sizeof(*req), __builtin_return_address(0)));
    if (!req) {
        QKRESPOOL_ERR("PLFMESX_VMW_ERR Failed to allocated %lu bytes for stat struct", (unsigned long)sizeof(*req));
        return -1;
    }
    req->port_id = port_id;
    req->pool_idx = pool_idx;
    if (qk_respool_submit(help_get_statistics, req) != 0)
        return -1;
    *stats = qk_respool_cached[pool_idx];
    return 0;
}

}  // namespace trq

using namespace trq;

uint32_t qk_platform_is_respool_supported(void)
{
    return 0;
}

int32_t qk_platform_create_resourcepool(uint32_t *pool_idx, const char *name)
{
    const char *ps = qvs_get_portset_id();
    if (!ps) {
        QKRESPOOL_ERR("PLFMESX_INV_PARAMS qkqos: create respool - Portset null ");
        return -1;
    }
    if (!pool_idx || !name)
        return -1;
    vmk_PortsetResPoolID id = 0;
    VMK_ReturnStatus st = vmk_PortsetAddResPool(ps, name, &id);
    if (st != VMK_OK) {
        QKRESPOOL_ERR("PLFMESX_VMW_ERR qkqos: create respool - Failed to add respool:  (%s) ", vmk_StatusToString(st));
        return (int32_t)st;
    }
    for (uint32_t i = 0; i < QK_RESPOOL_MAX; i++)
        if (qk_respool_table[i] == 0) {
            QKRESPOOL_DBG("qkqos: get free pool_id - Free pool at %d ", (int)i);
            qk_respool_table[i] = id;
            *pool_idx = i;
            return 0;
        }
    QKRESPOOL_ERR("PLFMESX_INTERNAL_ERR qkqos: create respool - could not find a free pool_id");
    vmk_PortsetRemoveResPool(ps, id);
    return -2;
}

int32_t qk_platform_delete_resourcepool(uint32_t pool_idx)
{
    if (int32_t r = qk_respool_check(pool_idx, "PLFMESX_INV_PARAMS qkqos: delete respool - idx %d is invalid ",
                                     "PLFMESX_INTERNAL_ERR qkqos: delete respool - idx %d is not set ", -1))
        return r;
    const char *ps = qvs_get_portset_id();
    VMK_ReturnStatus st = ps ? vmk_PortsetRemoveResPool(ps, qk_respool_table[pool_idx]) : VMK_NOT_FOUND;
    if (st != VMK_OK) {
        QKRESPOOL_ERR("PLFMESX_VMW_ERR qkqos: delete respool - failed to remove respool (%s) ",
                      vmk_StatusToString(st));
        return (int32_t)st;
    }
    qk_respool_table[pool_idx] = 0;
    QKRESPOOL_DBG("qkqos: delete respool - respool for  poold id: %d deleted ", (int)pool_idx);
    return 0;
}

int32_t qk_platform_config_resourcepool_queue(uint32_t port_id, uint32_t pool_idx, uint64_t bandwidth,
                                              uint64_t queue_len, uint32_t remove_first)
{
    const char *fn = "qk_platform_config_resourcepool_queue";
    if (!qvs_get_portset_id()) {
        QKRESPOOL_ERR("PLFMESX_INTERNAL_ERR qkqos: config queue - Portset null ");
        return -1;
    }
    QKRESPOOL_DBG("qkqos: config queue - idx %d, bw: %llu, ql: %llu", (int)pool_idx, (unsigned long long)bandwidth,
                  (unsigned long long)queue_len);
    if (int32_t r = qk_respool_check(pool_idx, "PLFMESX_INV_PARAMS qkqos: config queue - idx %d is invalid ",
                                     "PLFMESX_INTERNAL_ERR qkqos: config queue - idx %d is not set ", -2))
        return r;
    vmk_PortsetResPoolID id = qk_respool_table[pool_idx];
    const char *unexpected = "PLFMESX_VMW_ERR %s: Unexpected handle type portID %d handle type %d";
    VMK_ReturnStatus st = VMK_OK;
    if (remove_first) {
        if (qk_respool_with_handle(port_id, fn, unexpected, [&] { return vmk_PortsetPortRemoveResPoolCfg(port_id, id); },
                                   &st) != 0)
            return -1;
        if (st != VMK_OK)
            QKRESPOOL_DBG("qkqos: config queue - remove queue config failed (%s) ", vmk_StatusToString(st));
    }
    if (qk_respool_with_handle(port_id, fn, unexpected, [&] { return vmk_PortsetPortActivateResPoolsSched(port_id); },
                               &st) != 0)
        return -1;
    if (st != VMK_OK) {
        QKRESPOOL_ERR("PLFMESX_VMW_ERR qkqos: config queue - config to respool failed: (%s), poolid: %d",
                      vmk_StatusToString(st), (int)pool_idx);
        return (int32_t)st;
    }
    vmk_PortsetResPoolCfg cfg = qk_respool_cfg(bandwidth, queue_len, true);
    if (qk_respool_with_handle(port_id, fn, unexpected,
                               [&] { return vmk_PortsetPortApplyResPoolCfg(port_id, id, &cfg); }, &st) != 0)
        return -1;
    if (st != VMK_OK) {
        QKRESPOOL_ERR("PLFMESX_VMW_ERR qkqos: config queue - config to respool failed : (%s) ", vmk_StatusToString(st));
        return (int32_t)st;
    }
    QKRESPOOL_DBG("qkqos: config queue - config to respool succeeded (%s) ", vmk_StatusToString(st));
    return 0;
}

int32_t qk_platform_remove_resourcepool_queue(uint32_t port_id, uint32_t pool_idx)
{
    if (int32_t r = qk_respool_check(pool_idx, "PLFMESX_INV_PARAMS qkqos: remove queue - idx %d is invalid ",
                                     "PLFMESX_INTERNAL_ERR qkqos: remove queue - pool_id for idx %d is not set ", -2))
        return r;
    vmk_PortsetResPoolID id = qk_respool_table[pool_idx];
    VMK_ReturnStatus st = VMK_OK;
    if (qk_respool_with_handle(port_id, "qk_platform_remove_resourcepool_queue", QK_RESPOOL_UNEXPECTED,
                               [&] { return vmk_PortsetPortRemoveResPoolCfg(port_id, id); }, &st) != 0)
        return -1;
    if (st != VMK_OK) {
        QKRESPOOL_ERR("PLFMESX_VMW_ERR qkqos: remove queue - remove queue config failed (%s) ", vmk_StatusToString(st));
        return (int32_t)st;
    }
    return 0;
}

int32_t qk_platform_get_queue_statistics(uint32_t port_id, uint32_t pool_idx, qk_respool_stats_t *stats)
{
    if (int32_t r = qk_respool_check(pool_idx, "PLFMESX_INV_PARAMS qkqos: get stats - idx %d is invalid ",
                                     "PLFMESX_INTERNAL_ERR qkqos: get stats - idx %d is not set ", -1))
        return r;
    if (!stats)
        return -1;
    vmk_PortsetResPoolID id = qk_respool_table[pool_idx];
    vmk_PortsetResPoolStats s;
    memset(&s, 0, sizeof(s));
    VMK_ReturnStatus st = VMK_OK;
    if (qk_respool_with_handle(port_id, "qk_platform_get_queue_statistics", QK_RESPOOL_UNEXPECTED,
                               [&] { return vmk_PortsetPortGetResPoolStats(port_id, id, &s); }, &st) != 0)
        return -1;
    if (st != VMK_OK) {
        QKRESPOOL_ERR("PLFMESX_VMW_ERR qkqos: get stats - failed to get stats for poold id %d (%s) ", (int)pool_idx,
                      vmk_StatusToString(st));
        return (int32_t)st;
    }
    *stats = {s.pktsIn + s.pktsDropped, s.bytesIn + s.bytesDropped, s.pktsOut, s.bytesOut, s.pktsDropped,
              s.bytesDropped};
    return 0;
}

int32_t qk_platform_tag_packet(vmk_PktHandle *pkt, uint32_t pool_idx)
{
    const char *ps = qvs_get_portset_id();
    if (!ps) {
        QKRESPOOL_ERR("PLFMESX_INTERNAL_ERR qkqos: tag packet - Portset null ");
        return -1;
    }
    if (!pkt)
        return -2;
    if (int32_t r = qk_respool_check(pool_idx, "PLFMESX_INV_PARAMS qkqos: tag packet - idx %d is invalid ",
                                     "PLFMESX_INTERNAL_ERR qkqos: tag packet - idx %d is not set ", -3))
        return r;
    uint16_t tag = 0xffff;
    VMK_ReturnStatus st = vmk_PortsetGetResPoolTag(ps, qk_respool_table[pool_idx], &tag);
    if (st != VMK_OK || tag == 0xffff) {
        QKRESPOOL_ERR("PLFMESX_VMW_ERR qkqos: tag packet - Invalid pool tag for idx %d", (int)pool_idx);
        return -4;
    }
    st = vmk_PktResPoolTagSet(pkt, tag);
    if (st != VMK_OK)
        QKRESPOOL_ERR("PLFMESX_VMW_ERR qkqos: tag packet - Failed to tag pkt with poold idx %d (%s) ", (int)pool_idx,
                      vmk_StatusToString(st));
    VMK_ReturnStatus ps_st = vmk_PortsetPutResPoolTag(ps, tag);
    if (ps_st != VMK_OK)
        QKRESPOOL_ERR("PLFMESX_VMW_ERR qkqos: tag packet - Failed to put respool tag (%s) ", vmk_StatusToString(ps_st));
    return (int32_t)st;
}

int32_t qk_platform_get_packet_tag(vmk_PktHandle *pkt)
{
    if (!pkt)
        return -1;
    return vmk_PktResPoolTagGet(pkt);
}

int32_t deprecated_qk_platform_config_resourcepool_queue(uint32_t port_id, uint32_t pool_idx, uint64_t bandwidth,
                                                         uint64_t queue_len)
{
    if (pool_idx >= QK_RESPOOL_MAX)
        return -1;
    qk_respool_cfg_req *req = static_cast<qk_respool_cfg_req *>(qvs_helper_arg_alloc(sizeof(*req), __builtin_return_address(0)));
    if (!req) {
        QKRESPOOL_ERR("PLFMESX_VMW_ERR Failed to allocated %lu bytes for stat struct", (unsigned long)sizeof(*req));
        return -1;
    }
    *req = {port_id, pool_idx, bandwidth, queue_len};
    return qk_respool_submit(help_config_resourcepool_queue, req);
}
