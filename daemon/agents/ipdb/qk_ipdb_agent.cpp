// The IP database relay agent: the 20-second keep-alive pass of the data
// path's IP database, the relay of every learnt-address event (notification
// 16) to the service data-path agent and then the security-group agent, the
// log of the data path's port queries (notification 18), and the debug
// command's fixed test answer.
#include <cstring>

#include "agents/ipdb/qk_ipdb_agent.h"
#include "agents/vns/qk_vns_agent.h"
#include "agents/ztg/qk_ztg_agent.h"
#include "dpa_call.h"
#include "dpa_platform_timer.h"
#include "qk_addr.h"
#include "qk_agent_heap.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qk_notify.h"
#include "qkdebug_flags.h"

#define IPDBA_LOG(level, ...) QK_LOG(qk_debug_print_qkipdbagent, (level), __VA_ARGS__)

uint64_t qk_ipdbagent_timer;

namespace {

constexpr uint32_t IPDBA_DBG = 0x10, IPDBA_ERR = 0x80;
constexpr uint32_t IPDB_TIMER_US = 20000000;
constexpr uint16_t OP_IPDB_TIMER_NOTIFY = 445, OP_IPDB_CPM_RESP = 501;
constexpr uint32_t NOTIFY_IPDB = 16, NOTIFY_IPDB_QUERY = 18;
constexpr uint32_t IPDB_NOTIFY_LEN = 26;

const qk_dpa_notify_reg_t ipdb_notifies[] = {
    {NOTIFY_IPDB, qk_ipdbagent_notify_handler, IPDB_NOTIFY_LEN},
    {NOTIFY_IPDB_QUERY, qk_ipdbagent_query_port_info_handler, 4},
};

}  // namespace

int qk_ipdbagent_timer_handler(void *)
{
    IPDBA_LOG(IPDBA_DBG, "qkipdbagent: %s\n", "qk_ipdbagent_timer");
    qk_dpa_call_indirect1(OP_IPDB_TIMER_NOTIFY, 0, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr);
    return 0;
}

int qk_ipdbagent_timer_init(void)
{
    qk_ipdbagent_timer =
        dpa_platform_timer_start_periodic(qk_ipdbagent_timer_handler, nullptr, IPDB_TIMER_US, "qk_ipdbagent_timer");
    return qk_ipdbagent_timer == 0;
}

void qk_ipdbagent_timer_exit(void)
{
    if (qk_ipdbagent_timer)
        dpa_platform_timer_cancel(qk_ipdbagent_timer);
    qk_ipdbagent_timer = 0;
}

int qk_ipdbagent_notify_handler(void *payload)
{
    if (!payload) {
        IPDBA_LOG(IPDBA_ERR, "IPDB_DPA_NULL_ARG qkipdbagent: Notify msg from DP is NULL\n");
        return 0;
    }
    const uint8_t *n = static_cast<const uint8_t *>(payload);
    uint32_t ip, ltl, old_ltl, bd;
    memcpy(&ip, n, 4);
    memcpy(&ltl, n + 4, 4);
    memcpy(&old_ltl, n + 8, 4);
    memcpy(&bd, n + 12, 4);
    char text[20];
    snprintf_ip_address(text, sizeof text, __builtin_bswap32(ip));
    IPDBA_LOG(IPDBA_DBG, "qkipdbagent: Received notify msg opcode %d IP %s ltl %u old_ltl %u bd %u \n", (int)n[18],
              text, ltl, old_ltl, bd);
    IPDBA_LOG(IPDBA_DBG, "qkipdb: MAC : %x:%x:%x:%x:%x:%x\n", n[20], n[21], n[22], n[23], n[24], n[25]);
    qk_vns_sdp_agent_ipdb_info(payload);
    qk_ztg_sxp_ipdb_info(payload);
    return 0;
}

int qk_ipdbagent_query_port_info_handler(void *payload)
{
    if (!payload)
        return 0;
    const uint8_t *p = static_cast<const uint8_t *>(payload);
    uint32_t count;
    memcpy(&count, p, 4);
    // The data path sends one dvport per notification; no more are read
    // than were delivered.
    if (count > 1)
        count = 1;
    uint32_t delivered = qk_dpa_notify_length();
    if (count > (delivered - 4) / 4)
        count = (delivered - 4) / 4;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t dvport;
        memcpy(&dvport, p + 4 + 4 * i, 4);
        IPDBA_LOG(IPDBA_DBG, "qkipdbagent: Received port info query for dvport %d\n", (int)dvport);
    }
    return 0;
}

int qk_ipdbagent_send_cpm_query_resp(void)
{
    // The call copies the 8-byte length plus the count word's 8 bytes in:
    // the record has that room, the last 8 bytes zero.
    uint8_t *rec = static_cast<uint8_t *>(qk_heap_alloc(qk_agent_heap, 16));
    if (!rec)
        return 0;
    memset(rec + 8, 0, 8);
    const uint32_t dvport = 65, ip = 0x0A0A0A0A;
    memcpy(rec, &dvport, 4);
    memcpy(rec + 4, &ip, 4);
    IPDBA_LOG(IPDBA_DBG, "qkipdbagent: resp size %d\n", 8);
    uint32_t len = 8;
    qk_dpa_call_indirect1(OP_IPDB_CPM_RESP, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, rec, 8, &len);
    qk_heap_free(qk_agent_heap, rec);
    return 0;
}

int qk_ipdbagent_send_cpm_query_resp_cmd(char *)
{
    return qk_ipdbagent_send_cpm_query_resp();
}

int qk_ipdb_agent_init(void)
{
    if (qk_ipdbagent_timer_init() != 0) {
        IPDBA_LOG(IPDBA_ERR, "IPDB_DPA_INTERNAL_ERR qkipdbagent: Timer init failed\n");
        return -1;
    }
    for (const qk_dpa_notify_reg_t &r : ipdb_notifies)
        qk_dpa_register_notification(r);
    return 0;
}

void qk_ipdb_agent_exit(void)
{
    qk_ipdbagent_timer_exit();
    for (const qk_dpa_notify_reg_t &r : ipdb_notifies)
        qk_dpa_unregister_notification(r);
}
