// The DHCP snooping agent's frame: its state, start and stop, the tables of
// opcodes, notifications and timers, the data-path call, and the port shut
// that the data path asks for.
#include <cstring>
#include <iterator>

#include "agents/dhcps/qk_dhcps.h"
#include "agents/dhcps/qk_dhcps_agent.h"
#include "agents/port/qk_errdis.h"
#include "agents/port/qk_port_agent.h"
#include "dpa_call.h"
#include "dpa_platform_timer.h"
#include "qk_agent.h"
#include "qk_agent_heap.h"
#include "qk_assert.h"
#include "qk_hash.h"
#include "qk_heap.h"
#include "qk_mempool.h"
#include "qk_notify.h"

uint32_t card_type;
qk_dhcps_be_list_t *qk_dhcps_export_data;
uint8_t bulk_send_wait;
struct timespec bulk_req_time;
uint64_t dhcps_age_timer, dhcps_export_timer, dhcps_stats_timer;
qk_mempool_t *dhcpsnoop_mempool;
qk_dhcp_snoop_cfg_vlan_new_t dhcp_cfg_vlan;
qk_dai_cfg_vlan_new_t dai_cfg_vlan;
uint32_t dhcp_vlan_cfg_failed, dai_vlan_cfg_failed;

namespace {

const qk_agent_handler_entry_t dhcps_opcodes[] = {
    {HZQ_OPC_DHCPS_CLEAR_STATS, qk_dhcps_clear_stats_handler},
    {HZQ_OPC_DAI_CLEAR_STATS, qk_dai_clear_stats_handler},
    {HZQ_OPC_DHCPS_GET_STATS, qk_dhcp_stats_handler},
    {HZQ_OPC_DAI_GET_STATS, qk_dai_stats_handler},
    {HZQ_OPC_DHCPS_CLEAR_BT, qk_dhcps_clear_bt_handler},
    {HZQ_OPC_DHCPS_BINDING, qk_dhcps_handler},
    {0, nullptr},
};

const qk_dpa_notify_reg_t dhcps_notifies[] = {
    {QK_DHCPS_NOTIFY_BINDING, qk_dhcp_bt_dynamic_export_handler, sizeof(qk_dhcps_be_t)},
    {QK_DHCPS_NOTIFY_PORT_SHUT, qk_dhcps_port_shut_handler, sizeof(qk_dhcps_port_shut_notify_t)},
    {QK_DHCPS_NOTIFY_SYSLOG, qk_dhcps_syslog_notify_handler, sizeof(qk_dhcps_syslog_notify_t)},
    {QK_DHCPS_NOTIFY_CLEAR, qk_dhcp_clear_bt_bulk_export_handler, 4},
};

struct timer_row {
    uint64_t *handle;
    const char *name;
    uint32_t period_us;
    dpa_timer_fn callback;
};
const timer_row dhcps_timers[] = {
    {&dhcps_age_timer, "qk_dhcps_dpa_aging_timer", 1000000, qk_dhcps_aging_timer_handler},
    {&dhcps_export_timer, "qk_dhcps_dpa_export_timer", 1000000, qk_dhcps_export_timer_handler},
    {&dhcps_stats_timer, "DHCPS_STATS_TIMER", 300000000, qkdhcpsagent_stats_timer_hdl},
};

void qk_dhcps_agent_timer_init(void)
{
    if (qk_dpa_get_cp_type() == QK_DPA_CP_TYPE_POLICY)
        return;
    DHCPS_LOG(DHCPS_DBG, "%s\n", "qk_dhcps_agent_timer_init");
    for (const timer_row &t : dhcps_timers)
        *t.handle = dpa_platform_timer_start_periodic(t.callback, nullptr, t.period_us, t.name);
}

struct shut_row {
    uint32_t reason;
    uint8_t cause;
    const char *text;
};
const shut_row shut_causes[] = {
    {1, 5, " because of excessive rate of ingress DHCP packets."},
    {2, 6, " because of excessive rate of ingress ARP packets."},
    {3, 19, " because of duplicate IP address binding entry."},
};

}  // namespace

uint32_t qk_dhcps_dp_call(uint16_t op, uint32_t key, uint8_t flags, void *buf, uint32_t len, uint32_t *inout)
{
    return qk_dpa_call_indirect1(op, key, flags, buf, len, inout);
}

namespace {

uint32_t set_in(uint16_t op, void *buf, uint32_t len)
{
    uint32_t one = 1;
    return qk_dhcps_dp_call(op, 0, QK_DPA_FLAG_IN, buf, len, &one);
}
uint32_t key_only(uint16_t op, uint32_t key) { return qk_dhcps_dp_call(op, key, QK_DPA_FLAG_KEY_ONLY, nullptr, 0, nullptr); }

}  // namespace

uint32_t qk_dhcps_enable_dhcp_snoop_wrapper(uint32_t state) { return set_in(QK_DHCPS_OP_STATE, &state, sizeof state); }
uint32_t qk_dhcps_dai_set_validate_on_wrapper(qk_dai_validate_t *validate)
{
    return set_in(QK_DHCPS_OP_DAI_VALIDATE, validate, sizeof *validate);
}
uint32_t qk_dhcps_update_bind_entry_wrapper(qk_dhcps_bind_update *req, uint32_t size)
{
    return qk_dhcps_dp_call(QK_DHCPS_OP_UPDATE_BIND, 0, QK_DPA_FLAG_IN | QK_DPA_FLAG_COUNT, req, sizeof *req, &size);
}
uint32_t qk_dhcps_clear_dai_stats_wrapper(qk_dhcp_snoop_clear_dai_stats_t *vlans)
{
    return set_in(QK_DHCPS_OP_CLEAR_DAI_STATS, vlans, sizeof *vlans);
}
uint32_t qk_dhcps_get_dhcp_stats_wrapper(qk_dhcp_snoop_dhcp_stats_t *stats)
{
    uint32_t one = 1;
    return qk_dhcps_dp_call(QK_DHCPS_OP_GET_STATS, 1, QK_DPA_FLAG_OUT, stats, sizeof *stats, &one);
}
uint32_t qk_dhcps_get_dai_stats_wrapper(qk_dhcps_get_dai_stats_t *req, uint32_t size)
{
    return qk_dhcps_dp_call(QK_DHCPS_OP_GET_DAI_STATS, 1, QK_DPA_FLAG_IN | QK_DPA_FLAG_OUT | QK_DPA_FLAG_COUNT, req,
                            sizeof *req, &size);
}
uint32_t qk_dhcps_clear_dhcp_stats_wrapper(void) { return key_only(QK_DHCPS_OP_CLEAR_STATS, 0); }
uint32_t qk_dhcps_set_mac_addr_verify_wrapper(uint8_t verify) { return set_in(QK_DHCPS_OP_VERIFY_MAC, &verify, 1); }
uint32_t qk_dhcps_delete_static_invalid_wrapper(uint32_t ltl) { return key_only(QK_DHCPS_OP_DELETE_STATIC_INVALID, ltl); }
uint32_t qk_dhcps_clear_dynamic_be_wrapper(void) { return key_only(QK_DHCPS_OP_FLUSH_DYNAMIC, 0); }
uint32_t qk_dhcps_set_syslog_level_wrapper(uint32_t level)
{
    return set_in(QK_DHCPS_OP_SYSLOG_LEVEL, &level, sizeof level);
}

int qk_dhcps_agent_do_exit(int code)
{
    if (code == 1)
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_INIT_FAIL qk_dhcps_agent_init fail code %d\n", code);
    else if (code > 1)
        DHCPS_LOG(DHCPS_FAIL, "%s: DHCPS_INVALID_FAILURE_CODE %d\n", "qk_dhcps_agent_do_exit", code);
    return code != 0 ? 1 : 0;
}

int qk_dhcps_agent_init(void)
{
    const char *fn = "qk_dhcps_agent_init";
    DHCPS_LOG(DHCPS_DBG, "%s\n", fn);
    uint32_t card = 0;
    if (qk_dhcps_dp_call(QK_DHCPS_OP_CARD_TYPE, 0, QK_DPA_FLAG_OUT, &card, sizeof card, nullptr) != 0) {
        DHCPS_LOG(DHCPS_ERR, "%s: Unable to retrieve card_type\n", fn);
        card_type = 0;
    } else {
        card_type = card;
        DHCPS_LOG(DHCPS_DBG, "%s: card_type is %d\n", fn, (int)card_type);
    }
    for (const qk_agent_handler_entry_t *r = dhcps_opcodes; r->opcode; r++)
        if (qk_install_agent_handler(r->opcode, r->handler) != 0)
            return qk_dhcps_agent_do_exit(1);
    for (const qk_dpa_notify_reg_t &n : dhcps_notifies)
        qk_dpa_register_notification(n);
    qk_dhcps_export_data = static_cast<qk_dhcps_be_list_t *>(qk_heap_alloc(qk_agent_heap, QK_DHCPS_EXPORT_BYTES));
    if (!qk_dhcps_export_data) {
        DHCPS_LOG(DHCPS_FAIL, "%s: Failed to allocate %d bytes for qk_dhcps_export_data\n", fn,
                  (int)QK_DHCPS_EXPORT_BYTES);
        return -1;
    }
    memset(qk_dhcps_export_data, 0, QK_DHCPS_EXPORT_BYTES);
    dhcpsnoop_mempool = qk_int32hash_mempool_create("DHCP SNOOP ", 4);
    if (!dhcpsnoop_mempool) {
        DHCPS_LOG(DHCPS_FAIL, "DHCPS_MEMORY_FAIL qkdhcpsnoopagent: Allocating mempool for dhcp snoop map failed\n");
        return -1;
    }
    qk_dhcp_snoop_cfg_vlan_new_init(&dhcp_cfg_vlan, sizeof dhcp_cfg_vlan);
    qk_dai_cfg_vlan_new_init(&dai_cfg_vlan, sizeof dai_cfg_vlan);
    dhcp_vlan_cfg_failed = dai_vlan_cfg_failed = 0;
    bulk_send_wait = 0;
    qk_dhcps_agent_timer_init();
    return 0;
}

void qk_dhcps_agent_exit(void)
{
    const char *fn = "qk_dhcps_agent_exit";
    DHCPS_LOG(DHCPS_DBG, "%s\n", fn);
    for (const timer_row &t : dhcps_timers)
        if (*t.handle)
            dpa_platform_timer_cancel(*t.handle);
    if (qk_dhcps_export_data)
        qk_heap_free(qk_agent_heap, qk_dhcps_export_data);
    for (size_t i = std::size(dhcps_notifies); i-- > 0;)
        qk_dpa_unregister_notification(dhcps_notifies[i]);
    for (const qk_agent_handler_entry_t *r = dhcps_opcodes; r->opcode; r++)
        qk_uninstall_agent_handler(r->opcode);
    if (QK_ASSERT_FN(dhcpsnoop_mempool != NULL, fn))
        return;
    qk_mempool_destroy(dhcpsnoop_mempool);
}

int qk_dhcps_port_shut_handler(void *data)
{
    const char *fn = "qk_dhcps_port_shut_handler";
    if (!data)
        return 0;
    qk_dhcps_port_shut_notify_t n;
    memcpy(&n, data, sizeof n);
    uint32_t ltl = qk_ifindex_to_lltl(n.if_index);
    DHCPS_LOG(DHCPS_DBG, "%s: Shutting port: <%u> (ltl %d) due to <%d>\n", fn, n.if_index, (int)ltl, (int)n.reason);
    // An interface that is not local has no port here: shutting "LTL 0"
    // would hit whatever the conversion's failure value names.
    if (ltl == 0) {
        DHCPS_LOG(DHCPS_ERR, "%s: ifindex 0x%x is not a local port, not shut\n", fn, n.if_index);
        return 0;
    }
    for (const shut_row &r : shut_causes)
        if (r.reason == n.reason)
            qk_errdisable_port(ltl, r.cause, r.text);
    return 0;
}
