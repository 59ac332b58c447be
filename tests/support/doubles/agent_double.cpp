// The agent-call interface and the notification senders as the data path
// answers without an agent (see the header), with the fixture's hooks.
#include "agent_double.h"

#include <cstdarg>
#include <cstdio>

#include <hsw/qk_dp_notify.h>
#include <hsw/qk_dpa_indirect.h>

#include "agent/qk_dpa_ops.h"
#include "attach/qk_attach.h"

hsw_agent_double &hsw_agent()
{
    static hsw_agent_double hooks;
    return hooks;
}

void hsw_agent_reset()
{
    hsw_agent_double &h = hsw_agent();
    h.notify = nullptr;
    h.attach_result = nullptr;
    h.link_state = nullptr;
    h.syslog = nullptr;
    h.dpa_call = nullptr;
}

// Nothing to start: no listener, no handler table, no transport (the sends
// below go to the fixture's hook).
qk_notify_transport_t qk_notify_transport;

uint32_t qk_notify_init(void)
{
    return 0;
}
uint32_t qk_notify_exit(void)
{
    return 0;
}
uint32_t qk_port_notify_init(void)
{
    return 0;
}
void qk_port_notify_exit(void) {}
uint32_t qk_attach_notify_init(void)
{
    return 0;
}
void qk_attach_notify_exit(void) {}
uint32_t qk_dpa_module_init(void)
{
    return 0;
}
void qk_dpa_module_exit(void) {}

// In-kernel listeners are taken and never called.
int qk_dp_register_notification(uint32_t, qk_dp_notify_listener_t, uint32_t)
{
    return 0;
}
int qk_dp_unregister_notification(uint32_t, qk_dp_notify_listener_t)
{
    return 0;
}

int qk_dp_send_notify(uint32_t type, const void *data, uint32_t length)
{
    if (!data || length > QK_DP_NOTIFY_MAX_PAYLOAD)
        return -1;
    auto fn = hsw_agent().notify.load();
    return fn ? fn(type, data, length) : 0;
}

int qk_datapath_attach(qk_attach_notify_t *record)
{
    if (!record || qk_dp_send_notify(2, record, sizeof(*record)) != 0)
        return -1;
    auto fn = hsw_agent().attach_result.load();
    return fn ? fn() : 0;
}

// The MAC table's notifications go on as the senders send them.
void qk_datapath_smac_aged_notfn(const void *record)
{
    qk_dp_send_notify(6, record, 16);
}
void qk_datapath_batched_smac_new_learn_notif(const void *batch)
{
    qk_dp_send_notify(17, batch, 364);
}
void qk_datapath_vxlan_mac_aged_notfn(const void *record)
{
    qk_dp_send_notify(39, record, 16);
}
// So does the designated-receiver election's.
void qk_datapath_dr_port_change_notif(const void *record)
{
    qk_dp_send_notify(50, record, 8);
}

void qk_dvs_status_changed(uint32_t) {}
void qk_datapath_card_domain_id_changed(uint32_t) {}

void qk_datapath_link_state_update(uint32_t ltl, uint32_t duplex, uint32_t speed, uint32_t state)
{
    if (auto fn = hsw_agent().link_state.load())
        fn(ltl, duplex, speed, state);
}

void qk_datapath_syslog_print(uint32_t, const char *, const char *format, ...)
{
    auto fn = hsw_agent().syslog.load();
    if (!fn)
        return;
    char buf[800];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    fn(buf);
}

uint32_t qk_handle_dpa_call(uint32_t address, uint32_t kind)
{
    auto fn = hsw_agent().dpa_call.load();
    return fn ? fn(address, kind) : QK_DPA_STATUS_INVALID;
}

// Calls reach the fixture's hook, not a dispatcher: no buffer length.
uint32_t qk_dpa_call_len1(void)
{
    return 0;
}
