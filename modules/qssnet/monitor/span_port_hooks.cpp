// What SPAN hears of the ports: a port's state set, its native bridge domain
// changed, a port detached. Each keeps the record of the L3-control
// interface that ERSPAN sends from (erspan_xface.cpp) in step with its port
// and pushes it, with the ERSPAN sessions, to the platform. They run in the
// caller's context and write the record without a lock of their own.
#include <cstring>

#include "bridge/qk_bd.h"
#include "monitor/qk_erspan.h"
#include "monitor/qk_monitor.h"
#include "monitor/qk_span.h"
#include "monitor/qk_span_log.h"
#include "platform/qk_platform_nop.h"

namespace {

// Keeps span_local_xface and the platform's view of it in step. The three handlers return at once
// unless the ltl they are given is the one in the record; otherwise they change the record first
// and push afterwards, since the push reads what it sends from the record. A state change or a
// detach pushes the port alone, while a new bridge domain pushes the port and then the ERSPAN
// sessions.
constexpr uint32_t SPAN_BD_LIMIT = 9300;

}  // namespace

uint32_t qk_platform_update_span_ltl_config(void)
{
    const qk_span_local_xface &x = span_local_xface;
    // An hwbd of 9300 or more is not looked up. It ends as VLAN 0, like a missing bridge domain,
    // and the platform is then not called.
    const qk_bd *bd = x.hwbd < SPAN_BD_LIMIT ? qk_bd_get_valid_ptr(x.hwbd) : nullptr;
    uint32_t vlan = bd ? __atomic_load_n(&bd->vlan, __ATOMIC_RELAXED) : 0;
    if (vlan == 0) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Error getting SWBD for the HWBD %d and ltl %d", __func__, (int)x.hwbd,
                    (int)x.ltl);
        return 1;
    }
    QK_SPAN_LOG(QKDEBUG_INFO, "%s: Programming SPAN internal ltl %d hwbd %d vlan %d state %d", __func__, (int)x.ltl,
                (int)x.hwbd, (int)vlan, (int)x.state);
    if (qk_platform_span_ltl_config(x.ltl, vlan, (uint32_t)x.state) < 0) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Programming SPAN ltl %d, VLAN %d into the platform", __func__, (int)x.ltl,
                    (int)vlan);
        return 1;
    }
    return 0;
}

uint32_t qk_platform_update_span_ses_config(void)
{
    for (uint32_t id = 0; id <= QK_SPAN_MAX_SSN; id++) {
        qk_span_session *s = qk_span_get_session(id);
        if (!s)
            continue;
        // Address 0 marks a session with nowhere to send to by ERSPAN: a local one, or one whose
        // destination has not been given yet.
        uint32_t ip = __atomic_load_n(&s->dest_ip, __ATOMIC_RELAXED);
        if (ip == 0)
            continue;
        static const uint8_t zero[6] = {};
        // An all-zero MAC stands for "not resolved". qk_add_erspan_data zeroes it when the address
        // changes, so the lookup is repeated here until it succeeds.
        if (memcmp(s->dest_mac, zero, 6) == 0) {
            // The lookup fills a local buffer, so that a failed one leaves dest_mac at zero and
            // the next push tries again.
            uint8_t mac[6];
            if (qk_span_get_mac_from_ip(ip, mac) != 0) {
                QK_SPAN_LOG(QKDEBUG_ERROR,
                            "%s: NO MAC yet for the dest IP 0x%x session %d, not sending update request to platform",
                            __func__, (unsigned)ip, (int)id);
                continue;
            }
            memcpy(s->dest_mac, mac, 6);
            QK_SPAN_LOG(QKDEBUG_DEBUG, "%s: {SSN-%03d} ARP-RESOLVED for ip 0x%0x, mac: 0x%x:%x:%x:%x:%x:%x", __func__,
                        (int)id, (unsigned)ip, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        }
        if (qk_platform_span_session_config(id, s, &span_local_xface, 0) != 0)
            QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Updating ERSPAN session_id %d with dest_mac for IP 0x%x", __func__, (int)id,
                        (unsigned)ip);
    }
    return 0;
}

uint32_t qk_platform_span_ltl_config_hdl(void)
{
    // The port goes first; when it fails, the sessions that would send from it are not pushed.
    if (qk_platform_update_span_ltl_config() != 0) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Updating SPAN ltl config error", __func__);
        return 1;
    }
    if (qk_platform_update_span_ses_config() != 0) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Updating SPAN session config error", __func__);
        return 1;
    }
    return 0;
}

void qk_span_port_state_handler(uint32_t ltl, uint32_t state)
{
    const char *name = state == 1 ? "Up" : "Down";
    QK_SPAN_LOG(QKDEBUG_DEBUG, "%s: Got port %s event for ltl %d", __func__, name, (int)ltl);
    qk_span_local_xface &x = span_local_xface;
    // A repeated state stops here, without a call to the platform. The record holds the state in
    // one byte, hence the cast on the compare.
    if (x.ltl != ltl || x.state == (uint8_t)state)
        return;
    QK_SPAN_LOG(QKDEBUG_DEBUG, "%s: Set SPAN LTL %d port state to %s", __func__, (int)ltl, name);
    x.state = (uint8_t)state;
    if (qk_platform_update_span_ltl_config() != 0)
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Clearing ltl config", __func__);
}

void qk_span_detach_notify(uint32_t ltl)
{
    QK_SPAN_LOG(QKDEBUG_DEBUG, "%s: LTL %d being detached", __func__, (int)ltl);
    if (span_local_xface.ltl != ltl)
        return;
    QK_SPAN_LOG(QKDEBUG_DEBUG, "%s: Remove config for SPAN LTL %d", __func__, (int)ltl);
    qk_span_xface_reset();
    if (qk_platform_update_span_ltl_config() != 0)
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Clearing ltl config", __func__);
}

void qk_span_native_bd_change(uint32_t ltl, uint32_t new_hwbd)
{
    qk_span_local_xface &x = span_local_xface;
    QK_SPAN_LOG(QKDEBUG_DEBUG, "%s: LTL %d SPAN LTL %d Old HWBD %d New HWBD %d", __func__, (int)ltl, (int)x.ltl,
                (int)x.hwbd, (int)new_hwbd);
    if (x.ltl != ltl)
        return;
    // Stored before the push, which finds the port's VLAN through this number.
    x.hwbd = (uint16_t)new_hwbd;
    qk_platform_span_ltl_config_hdl();
}
