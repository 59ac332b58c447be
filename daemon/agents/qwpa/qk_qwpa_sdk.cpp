// The agent library's start and its platform callbacks: the instance made
// from the control vmknic's identity, the library's periodic timer on the
// daemon's timer queue, its TLS material from the data path, its heap (the
// agent heap), the feature flags, the firewall feature switch and the inject
// queue. Main thread only.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "dpa_call.h"
#include "aipc/dpa_timer.h"
#include "agents/qwpa/qk_opflex_log.h"
#include "agents/qwpa/qk_qwpa_ctrl.h"
#include "agents/qwpa/qwpa_cfg.h"
#include "agents/qwpa/qk_opflex_ep.h"
#include "agents/qwpa/qk_qwpa_dispatch.h"
#include "agents/qwpa/qk_qwpa_later.h"
#include "agents/qwpa/qk_qwpa_req.h"
#include "agents/qwpa/qk_qwpa_trans.h"
#include "agents/qwpa/qk_qwpa_svc.h"
#include "opflex/sdk/opflex_lib.h"
#include "agents/qwpa/switch_mode.h"
#include "qk_heap.h"
#include "qk_mempool.h"
#include "qk_platform.h"

namespace {

constexpr uint16_t QK_OP_GET_SERVER_DATA = 1038;
constexpr uint16_t QK_OP_SET_VOVAD_DFW_FEATURE = 1092;
constexpr uint16_t QK_OP_SET_VOVAD_SDK_VERSION = 1127;
constexpr uint32_t QK_SERVER_DATA_REC = 1108;
constexpr uint32_t QK_SERVER_DATA_NAME = 80;
constexpr uint32_t QK_SDK_VERSION_LEN = 32;
constexpr uint32_t QK_INJECT_MAX = 64;
constexpr const char *OPFLEX_TIMER_NAME = "opflex_timer";
constexpr const char *DEVICE_NAME = "orvalis_trq";

qk_heap_t *agent_heap;
opflex::opflexHdl opflex_hdl;
opflex::opflexDeviceParams opflex_params;
uint32_t qk_opflex_features;
uint32_t opflex_drop_mask;

struct inject_elem {
    inject_elem *next;
    qk_qwpa_inject_fn fn;
    uint8_t arg[QK_QWPA_INJECT_ARG];
};
static_assert(sizeof(inject_elem) == 648);
// The queue (head and tail) and its count, on the pool "Qwpa Inject".
struct inject_queue {
    inject_elem *head, *tail;
};
inject_queue inject_q;
uint32_t inject_qc;
qk_mempool_t *inject_mempool;

int qk_opflex_timer_create(opflex::opflex_timer_t *out, int, const opflex::opflex_timespec *spec, void *arg,
                           opflex::opflex_timer_handler handler)
{
    const char *fn = "qk_opflex_timer_create";
    if (!out || !spec || !handler) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Invalid arg; thdl: %p, spec: %p, timerHdlr: %p\n", fn, (void *)out,
                 (const void *)spec, (void *)handler);
        return -1;
    }
    if (find_timer_by_name(OPFLEX_TIMER_NAME))
        QWPA_LOG(QKDEBUG_ERROR, "%s: Duplicate create\n", fn);
    uint32_t us = spec->sec * 1000000u + spec->nsec / 1000u;
    *out = dpa_timer_add(handler, arg, us, OPFLEX_TIMER_NAME, 1);
    QWPA_LOG(QKDEBUG_NOTICE, "Created OpFlex timer (%p, %ums)\n", *out, us / 1000);
    return 0;
}

int timer_unsupported(opflex::opflex_timer_t t, const char *fn)
{
    QWPA_LOG(QKDEBUG_WARNING, "%s(%p); unsupported\n", fn, t);
    return 0;
}
int qk_opflex_timer_destroy(opflex::opflex_timer_t t) { return timer_unsupported(t, "qk_opflex_timer_destroy"); }
int qk_opflex_timer_start(opflex::opflex_timer_t t) { return timer_unsupported(t, "qk_opflex_timer_start"); }

int qk_opflex_timer_stop(opflex::opflex_timer_t t)
{
    QWPA_LOG(QKDEBUG_NOTICE, "Stopping OpFlex timer (%p)\n", t);
    auto *d = static_cast<dpa_timer_t *>(t);
    if (d && dpa_timer_find_safe(d)) {
        dpa_timer_del(d, 1);
        return 0;
    }
    QWPA_LOG(QKDEBUG_ERROR, "%s(%p); timer doesn't exist\n", "qk_opflex_timer_stop", t);
    return -1;
}

void *qk_opflex_heap_malloc(size_t size)
{
    return agent_heap && size <= UINT32_MAX ? qk_heap_alloc_internal(agent_heap, (uint32_t)size, "qk_opflex_heap_malloc",
                                                                     __LINE__)
                                            : nullptr;
}

void *qk_opflex_heap_calloc(size_t count, size_t size)
{
    if (size && count > SIZE_MAX / size)
        return nullptr;
    void *p = qk_opflex_heap_malloc(count * size);
    if (p)
        memset(p, 0, count * size);
    return p;
}

void *qk_opflex_heap_realloc(void *block, size_t size)
{
    const char *fn = "qk_opflex_heap_realloc";
    if (!block)
        return size ? qk_opflex_heap_malloc(size) : nullptr;
    if (!agent_heap)
        return nullptr;
    uint32_t old = qk_heap_object_get_size(agent_heap, block);
    if (old == 0) {
        QWPA_LOG(QKDEBUG_WARNING, "%s: old_size %d for ptr %p \n", fn, 0, block);
        return nullptr;
    }
    void *n = qk_opflex_heap_malloc(size);
    if (!n)
        return nullptr;
    memcpy(n, block, old < size ? old : size);
    qk_heap_free(agent_heap, block);
    return n;
}

int qk_opflex_heap_free(void *block)
{
    if (agent_heap && block)
        qk_heap_free(agent_heap, block);
    return 0;
}

const opflex::opflexPlatformCbs platform_api = {qk_opflex_timer_create, qk_opflex_timer_destroy,
                                                qk_opflex_timer_start,  qk_opflex_timer_stop,
                                                qk_opflex_get_cert,     qk_opflex_heap_realloc,
                                                qk_opflex_heap_malloc,  qk_opflex_heap_calloc,
                                                qk_opflex_heap_free};

int status_cb(opflex::opflexHdl hdl, uint32_t status)
{
    return quill_moss_status_callback(hdl, status);
}

const opflex::opflexDeviceCbs agent_cb = {status_cb, nullptr, quill_moss_policy_update, nullptr};

}  // namespace

qk_heap_t *qk_opflex_agent_heap_get(void) { return agent_heap; }
void qk_opflex_agent_heap_set(qk_heap_t *heap) { agent_heap = heap; }
void *qk_opflex_handle(void) { return opflex_hdl; }

int qk_opflex_get_cert(const char *name, uint32_t *length, uint8_t *buf)
{
    const char *fn = "qk_opflex_get_cert";
    if (!name || !length || !buf) {
        QWPA_LOG(QKDEBUG_ERROR, "%s bad args %p %p %p\n", fn, (const void *)name, (void *)length, (void *)buf);
        return -1;
    }
    static uint8_t rec[QK_SERVER_DATA_REC];
    memset(rec, 0, sizeof rec);
    snprintf(reinterpret_cast<char *>(rec), QK_SERVER_DATA_NAME, "%s", name);
    int got = (int)qk_dpa_call_indirect_simple(QK_OP_GET_SERVER_DATA, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT, rec,
                                               sizeof rec);
    if (got < 1 || (uint32_t)got > *length || (uint32_t)got > QK_SERVER_DATA_REC - QK_SERVER_DATA_NAME - 4) {
        QWPA_LOG(QKDEBUG_ERROR, "%s len from DP: %d from SDK: %d\n", fn, got, (int)*length);
        return got < 1 ? (got == 0 ? -1 : got) : got;
    }
    memcpy(buf, rec + QK_SERVER_DATA_NAME + 4, (size_t)got);
    *length = (uint32_t)got;
    return 0;
}

uint32_t qk_qwpa_update_features(void)
{
    uint64_t mask = 0;
    if (opflex::opflexGetFeatures(&mask) != 0) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to get features\n", "qk_qwpa_update_features");
        return 0;
    }
    uint32_t now = (uint32_t)((mask >> 1) & 1) | (uint32_t)(((mask >> 2) & 1) << 1);
    uint32_t changed = now ^ qk_opflex_features;
    qk_opflex_features = now;
    return changed;
}

int qk_check_dfw_feature(void)
{
    uint64_t mask = 0;
    if (opflex::opflexGetFeatures(&mask) != 0)
        return 0;
    uint8_t on = (mask >> 2) & 1;
    QWPA_LOG(QKDEBUG_LOG, on ? "Feature DFW enabled\n" : "Feature DFW disabled\n");
    if (qk_dpa_call_indirect_simple(QK_OP_SET_VOVAD_DFW_FEATURE, 0, QK_DPA_FLAG_IN, &on, sizeof on) != 0) {
        QWPA_LOG(QKDEBUG_WARNING, "Failed to %s DFW feature\n", on ? "enable" : "disable");
        return 1;
    }
    return 0;
}

int qk_opflex_is_useg_enabled(void) { return qk_opflex_features & 1; }
int qk_opflex_is_dfw_enabled(void) { return (qk_opflex_features >> 1) & 1; }
uint32_t qk_opflex_update_drop_mask(uint32_t mask) { return opflex_drop_mask = mask; }
uint32_t qk_opflex_get_drop_mask(void) { return opflex_drop_mask; }

int qk_opflex_initialize(int reinit)
{
    const char *fn = "qk_opflex_initialize";
    QWPA_LOG(QKDEBUG_DEBUG, "%s: [E]\n", fn);
    if (reinit) {
        if (!agent_heap) {
            QWPA_LOG(QKDEBUG_DEBUG, "%s: Not ready to reinitialize OpFlex\n", fn);
            return 0;
        }
        QWPA_LOG(QKDEBUG_NOTICE, "Reinitializing OpFlex\n");
    } else {
        if (!agent_heap) {
            qk_assert_bad_final("qk_opflex_agent_heap != QK_HEAP_NULL", __FILE__, __LINE__, fn);
            return 1;
        }
        QWPA_LOG(QKDEBUG_NOTICE, "Initializing OpFlex\n");
    }
    qk_qwpa_ctrl_vmk_info vmk;
    qk_qwpa_get_ctrl_vmk_info(&vmk);
    char m[20];
    QWPA_LOG(QKDEBUG_DEBUG, "%s: calling opflexInit with vmk ip 0x%x, mac %s, encap type %d, vnid %d\n", fn, vmk.ip,
             qk_util_print_mac(vmk.mac, m), vmk.encap, vmk.vnid);
    // The library's address record: kind, zero, the IPv4 address in host
    // order, zeros.
    uint8_t addr[opflex::OPFLEX_ADDR_LEN] = {};
    uint32_t host = ntohl(vmk.ip);
    memcpy(addr + 2, &host, sizeof host);
    uint8_t mac[8] = {};
    memcpy(mac, vmk.mac, 6);
    int rc = opflex::opflexInit(&opflex_hdl, opflex::OPFLEX_BASE_ID, addr, mac, vmk.encap, vmk.vnid, DEVICE_NAME,
                                reinit);
    if (rc != 0 || !opflex_hdl) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: opflexInit failed - ret: %d, handle %p\n", fn, rc, (void *)opflex_hdl);
        return 1;
    }
    opflex::opflexPlatformCbsRegister(opflex_hdl, &platform_api);
    opflex::opflexDeviceCbsRegister(opflex_hdl, &agent_cb);
    if (!reinit)
        qk_qwpa_update_features();
    static uint8_t params[QK_QWPA_PARAMS_SIZE];
    memset(params, 0, sizeof params);
    uint32_t st = qk_dpa_call_indirect_simple(QK_OP_CARD_QWPA_PARAMS_ACCESS, 0, QK_DPA_FLAG_OUT, params, sizeof params);
    const char *ip = reinterpret_cast<const char *>(params), *port = ip + 64, *dvs = ip + 96;
    if (st != 0) {
        QWPA_LOG(QKDEBUG_ERROR, "Failed to get new OpFlex params; keeping old params\n");
    } else if (!strnlen(ip, 64) || !strnlen(port, 32) || !strnlen(dvs, 128)) {
        QWPA_LOG(QKDEBUG_WARNING, "Invalid new OpFlex params; keeping old params\n");
    } else {
        memset(&opflex_params, 0, sizeof opflex_params);
        memcpy(opflex_params.controller_ip, ip, strnlen(ip, 63));
        memcpy(opflex_params.controller_port, port, strnlen(port, 31));
        opflex_params.transport = 1;
        opflex_params.ser_type = 0;
        memcpy(opflex_params.dvs_name, dvs, strnlen(dvs, 127));
    }
    opflex::opflexDeviceParamsSet(opflex_hdl, &opflex_params);
    QWPA_LOG(QKDEBUG_NOTICE, "OpFlex Params:\n");
    QWPA_LOG(QKDEBUG_NOTICE, "\tdiscovery_ip=%s, discovery_port=%s\n", opflex_params.controller_ip,
             opflex_params.controller_port);
    QWPA_LOG(QKDEBUG_NOTICE, "\tdvs_name=%s\n", opflex_params.dvs_name);
    char version[QK_SDK_VERSION_LEN] = {};
    snprintf(version, sizeof version, "%s", opflex::opflexGetSdkVersion());
    qk_dpa_call_indirect_simple(QK_OP_SET_VOVAD_SDK_VERSION, 0, QK_DPA_FLAG_IN, version, sizeof version);
    QWPA_LOG(QKDEBUG_NOTICE, "OpFlex SDK Version:\n");
    QWPA_LOG(QKDEBUG_NOTICE, "\t%s\n", version);
    QWPA_LOG(QKDEBUG_DEBUG, "%s: [X]\n", fn);
    return 0;
}

const opflex::opflexDeviceParams *qk_opflex_params(void)
{
    return &opflex_params;
}

int qk_qwpa_inject_init(void)
{
    if (inject_mempool)
        return 0;
    inject_mempool = qk_mempool_create("Qwpa Inject", sizeof(inject_elem));
    if (!inject_mempool) {
        QWPA_LOG(QKDEBUG_ERROR, "%s: Failed to create the inject pool\n", "qk_qwpa_inject_init");
        return -1;
    }
    qk_mempool_set_max(inject_mempool, QK_INJECT_MAX);
    return 0;
}

void qk_qwpa_inject_req(qk_qwpa_inject_fn fn, const void *record)
{
    // The pool grows a page at a time: the count keeps the queue at 64.
    void *m = inject_mempool && inject_qc < QK_INJECT_MAX ? qk_mempool_alloc(inject_mempool) : nullptr;
    if (!m) {
        QWPA_LOG(QKDEBUG_ERROR, "%s malloc failed\n", "qk_qwpa_inject_req");
        return;
    }
    auto *e = static_cast<inject_elem *>(m);
    e->fn = fn;
    if (record)
        memcpy(e->arg, record, sizeof e->arg);
    else
        memset(e->arg, 0, sizeof e->arg);
    e->next = nullptr;
    if (inject_q.tail)
        inject_q.tail->next = e;
    else
        inject_q.head = e;
    inject_q.tail = e;
    inject_qc++;
}

uint32_t qk_qwpa_inject_drain(void)
{
    // The elements queued now; those their calls queue wait for a later pass.
    uint32_t n = inject_qc, ran = 0;
    for (uint32_t k = 0; k < n && inject_q.head; k++) {
        inject_elem *e = inject_q.head;
        inject_q.head = e->next;
        if (!inject_q.head)
            inject_q.tail = nullptr;
        if (e->fn)
            e->fn(e->arg);
        ran++;
        qk_mempool_free(inject_mempool, e);
    }
    inject_qc -= ran;
    return ran;
}

void qk_qwpa_inject_exit(void)
{
    while (inject_q.head) {
        inject_elem *e = inject_q.head;
        inject_q.head = e->next;
        qk_mempool_free(inject_mempool, e);
    }
    inject_q.tail = nullptr;
    inject_qc = 0;
    if (inject_mempool)
        qk_mempool_destroy(inject_mempool);
    inject_mempool = nullptr;
}
