// ERSPAN's knowledge of the host: its source address (set by the control
// tunnel module), the L3-control interface record with operation 1013, and
// the collectors' addresses resolved through sticky ARP entries of the
// ERSPAN application, kept in the sessions by notifications 25 and 26.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "card/qk_card.h"
#include "dhcp/qk_arp.h"
#include "hostport/qk_hostport_info.h"
#include "monitor/qk_erspan.h"
#include "monitor/qk_monitor.h"
#include "monitor/qk_span.h"
#include "monitor/qk_span_log.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_tx.h"
#include "porttable/qk_porttable.h"
#include "qk_mactext.h"

uint32_t dp_ipAddr;
qk_span_local_xface span_local_xface;

namespace {

constexpr uint32_t STICKY_AGE = 240, STICKY_REFRESH = 2;
constexpr uint32_t BD_MAX = 9299;

void dotted(uint32_t net, char *out, size_t n)
{
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&net);
    snprintf(out, n, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

void dotted_host(uint32_t host, char *out, size_t n)
{
    dotted(htonl(host), out, n);
}

}  // namespace

void qk_span_set_dp_ip_addr(uint32_t addr)
{
    uint32_t old = __atomic_load_n(&dp_ipAddr, __ATOMIC_RELAXED);
    if (addr != old) {
        uint32_t card = 0;
        qk_get_card_number(0, &card);
        char ip[16];
        dotted(addr, ip, sizeof ip);
        if (addr == 0)
            qk_datapath_syslog_print(5, "ERSPAN-HSW", "L3Control/ERSPAN: module %d vmknic removed", (int)card + 1);
        else if (old == 0)
            qk_datapath_syslog_print(5, "ERSPAN-HSW", "L3Control/ERSPAN: module %d vmknic created with ip address: %s",
                                     (int)card + 1, ip);
        else
            qk_datapath_syslog_print(5, "ERSPAN-HSW", "L3Control/ERSPAN: module %d vmknic ip address modified %s",
                                     (int)card + 1, ip);
    }
    __atomic_store_n(&dp_ipAddr, addr, __ATOMIC_RELEASE);
}

void qk_span_xface_reset(void)
{
    memset(&span_local_xface, 0, sizeof span_local_xface);
}

uint32_t qk_span_set_interface(uint32_t ltl, const uint32_t *enable)
{
    const char *fn = __func__;
    if (!enable)
        return QK_SPAN_INVALID;
    QK_SPAN_LOG(QKDEBUG_DEBUG, "%s: LTL %d L3-Control-Enable %d", fn, (int)ltl, (int)*enable);
    qk_span_local_xface &x = span_local_xface;
    if (*enable == 0) {
        if (x.ltl != ltl)
            return QK_SPAN_OK;
        qk_span_xface_reset();
        QK_SPAN_LOG(QKDEBUG_DEBUG, "%s: Set SPAN LTL to %d", fn, 0);
    } else {
        x.ltl = ltl;
        qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
        if (!e) {
            QK_SPAN_LOG(QKDEBUG_LOG, "SPAN_NO_PORT %s: Could not get port entry for ltl %d", fn, (int)ltl);
            return QK_SPAN_INVALID;
        }
        memcpy(x.mac, e->mac_addr, 6);
        uint32_t vlan = qk_port_ld(e->native_vlan);
        x.hwbd = (uint16_t)(vlan != 0 && vlan < 4095 ? qk_vlan_to_hwbd(vlan) : 0);
        uint32_t admin = 0;
        qk_get_port_admin_state(ltl, &admin);
        x.state = (uint8_t)admin;
        qk_port_st(e->cbl_state, (uint8_t)1);
        QK_SPAN_LOG(QKDEBUG_DEBUG, "%s: SPAN LTL=%d VLAN=%d HWBD=%d Port State=%s cbl_state %d", fn, (int)ltl,
                    (int)vlan, (int)x.hwbd, x.state == 1 ? "Up" : "Down", 1);
        QK_SPAN_LOG(QKDEBUG_DEBUG, "%s: MAC=%s", fn, qk_mac_str(x.mac, QK_MAC_COLON4).s);
        if (qk_platform_get_dev_name(e->platform_device, x.name, sizeof x.name) != 0) {
            QK_SPAN_LOG(QKDEBUG_LOG, "VXLAN_NO_PORT_NAME %s: Couldn't get intf name for ltl %d", fn, (int)ltl);
            return QK_SPAN_INVALID;
        }
        x.name[sizeof x.name - 1] = '\0';
        QK_SPAN_LOG(QKDEBUG_DEBUG, "%s: Interface name for ltl %d is %s", fn, (int)ltl, x.name);
        qk_platform_get_ip(ltl, x.name, 0);
    }
    if (qk_platform_update_span_ltl_config() != 0) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Clearing ltl config", fn);
        return QK_SPAN_FAIL;
    }
    return QK_SPAN_OK;
}

uint32_t qk_span_set_xface_ip(uint32_t ltl, const qk_span_xface_ip *addr)
{
    const char *fn = __func__;
    if (!addr)
        return QK_SPAN_OK;
    char ip[16];
    dotted_host(addr->ip, ip, sizeof ip);
    QK_SPAN_LOG(QKDEBUG_DEBUG, "%s: Call to set IP %s for LTL %d locked %d", fn, ip, (int)ltl, (int)addr->locked);
    qk_span_local_xface &x = span_local_xface;
    if (x.ltl != ltl || x.ip == addr->ip)
        return QK_SPAN_OK;
    x.ip = addr->ip;
    qk_span_set_dp_ip_addr(htonl(addr->ip));
    QK_SPAN_LOG(QKDEBUG_DEBUG, "%s: SPAN LTL %d New IP %s", fn, (int)ltl, ip);
    if (qk_platform_update_span_ses_config() != 0) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Updating ltl config, IP 0x%x to SPAN sessions", fn, (unsigned)addr->ip);
        return QK_SPAN_FAIL;
    }
    return QK_SPAN_OK;
}

uint32_t qk_span_get_local_xface(uint32_t, void *reply)
{
    if (!reply)
        return QK_SPAN_INVALID;
    memset(reply, 0, sizeof(qk_span_local_xface));
    if (span_local_xface.ltl != 0)
        memcpy(reply, &span_local_xface, sizeof span_local_xface);
    return QK_SPAN_OK;
}

void qk_span_xface_timer_handler(void)
{
    QK_SPAN_LOG(QKDEBUG_DEBUG, "%s: Timer fired!", __func__);
    if (span_local_xface.ltl == 0)
        return;
    QK_SPAN_LOG(QKDEBUG_DEBUG, "%s: Triggering IP query for LTL %d (%s)", __func__, (int)span_local_xface.ltl,
                span_local_xface.name);
    qk_platform_get_ip(span_local_xface.ltl, span_local_xface.name, 0);
}

uint32_t qk_span_register_arp_entry(void)
{
    const char *fn = __func__;
    QK_SPAN_LOG(QKDEBUG_INFO, "%s: Registering resolve/delete callback with ARP and setting sticky age to %d", fn,
                (int)STICKY_AGE);
    if (qk_dp_register_notification(QK_NOTIFY_ARP_RESOLVED, qk_erspan_arp_resolve_notif, 32) != 0) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Register for ARP entry resolve error", fn);
        return 1;
    }
    if (qk_dp_register_notification(QK_NOTIFY_ARP_DELETED, qk_erspan_arp_delete_notif, 32) != 0) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Register for ARP entry delete error", fn);
        return 1;
    }
    qk_arp_set_global_sticky_alive_callback(nullptr, QK_ARP_APP_ERSPAN);
    qk_arp_set_global_sticky_age(STICKY_AGE, STICKY_REFRESH, QK_ARP_APP_ERSPAN);
    return 0;
}

void qk_span_unregister_arp_entry(void)
{
    qk_dp_unregister_notification(QK_NOTIFY_ARP_RESOLVED, qk_erspan_arp_resolve_notif);
    qk_dp_unregister_notification(QK_NOTIFY_ARP_DELETED, qk_erspan_arp_delete_notif);
}

void qk_erspan_arp_resolve_notif(const void *notification)
{
    if (!notification)
        return;
    qk_arp_entry_notify n;
    memcpy(&n, notification, sizeof n);
    for (uint32_t id = 0; id <= QK_SPAN_MAX_SSN; id++) {
        qk_span_session *s = qk_span_get_session(id);
        if (!s || __atomic_load_n(&s->dest_ip, __ATOMIC_RELAXED) != n.ip || memcmp(s->dest_mac, n.mac, 6) == 0)
            continue;
        QK_SPAN_LOG(QKDEBUG_DEBUG, "%s: {SSN-%03d} ARP-RESOLVED for ip 0x%0x, mac: 0x%x:%x:%x:%x:%x:%x", __func__,
                    (int)id, (unsigned)n.ip, n.mac[0], n.mac[1], n.mac[2], n.mac[3], n.mac[4], n.mac[5]);
        memcpy(s->dest_mac, n.mac, 6);
        if (qk_platform_span_session_config(id, s, &span_local_xface, 0) != 0)
            QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Updating ERSPAN session_id %d with dest_mac for IP 0x%x", __func__,
                        (int)id, (unsigned)n.ip);
    }
}

void qk_erspan_arp_delete_notif(const void *notification)
{
    if (!notification)
        return;
    qk_arp_entry_notify n;
    memcpy(&n, notification, sizeof n);
    for (uint32_t id = 0; id <= QK_SPAN_MAX_SSN; id++) {
        qk_span_session *s = qk_span_get_session(id);
        if (!s || __atomic_load_n(&s->dest_ip, __ATOMIC_RELAXED) != n.ip)
            continue;
        QK_SPAN_LOG(QKDEBUG_DEBUG, "%s: {SSN-%03d} ARP-DELETE for ip 0x%0x", __func__, (int)id, (unsigned)n.ip);
        memset(s->dest_mac, 0, 6);
        if (qk_platform_span_session_config(id, s, &span_local_xface, 0) != 0)
            QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Updating ERSPAN session_id %d with clear dest_mac for IP 0x%x", __func__,
                        (int)id, (unsigned)n.ip);
    }
}

uint32_t qk_span_get_mac_from_ip(uint32_t ip, uint8_t *mac)
{
    const char *fn = __func__;
    memset(mac, 0, 6);
    const qk_span_local_xface &x = span_local_xface;
    if (x.ltl != 0 && x.hwbd >= 1 && x.hwbd <= BD_MAX && x.ip != 0) {
        const qk_bd *bd = qk_bd_get_valid_ptr(x.hwbd);
        if (bd && qk_bd_type(bd) == QK_BD_TYPE_VLAN && bd->vlan != 0) {
            uint32_t rc = qk_arp_sticky_resolve(x.ltl, x.ip, x.hwbd, ip, QK_ARP_APP_ERSPAN, 0, mac);
            if (rc != 0) {
                QK_SPAN_LOG(QKDEBUG_ERROR, "%s: No ARP entry for the dest_ip 0x%x, hwbd %d, ret %d", fn, (unsigned)ip,
                            (int)x.hwbd, (int)rc);
                return rc;
            }
        }
    }
    QK_SPAN_LOG(QKDEBUG_DEBUG, "%s: Gateway/Dst MAC %s for ip 0x%x", fn, qk_mac_str(mac).s, (unsigned)ip);
    return 0;
}

uint32_t qk_span_remove_mac_ip_entry(uint32_t ip)
{
    qk_arp_entry_rec key{};
    key.bd = span_local_xface.hwbd;
    key.ip = ip;
    key.app = QK_ARP_APP_ERSPAN;
    uint32_t rc = qk_arp_sticky_del_entry(span_local_xface.hwbd, &key, QK_ARP_APP_ERSPAN, 0);
    if (rc != 0)
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Unable to delete the MAC of the dest_ip 0x%x", __func__, (unsigned)ip);
    return rc;
}
