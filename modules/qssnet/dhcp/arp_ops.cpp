// The ARP tables' operations: static entries, one entry, listing, ageing,
// table deletion and re-programming on a standby VXLAN gateway; and the
// registration of every ARP operation row.
#include <cstring>
#include <iterator>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "dhcp/qk_arp.h"
#include "dhcp/qk_arp_log.h"
#include "platform/qk_defer.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "qk_addr.h"
#include "qk_list.h"
#include "qk_log.h"

namespace {

constexpr uint32_t QK_ARP_AGE_ALL = 65535;

// The fields of an entry the read operations report, copied under the lock.
void fill_rec(const llentry *e, qk_arp_entry_rec *rec, bool period_for_proxy)
{
    rec->ip = e->addr.sin_addr;
    rec->flags = e->flags;
    memcpy(rec->mac, e->mac, 6);
    uint32_t now = qk_platform_uptime();
    if ((e->flags & QK_LLE_STICKY) || (period_for_proxy && (e->flags & QK_LLE_PROXY)))
        rec->age = e->expire;
    else
        rec->age = e->expire > now ? e->expire - now : 0;
}

uint32_t vlan_bd(uint32_t vlan)
{
    return vlan >= 1 && vlan <= QK_BD_MAX_VLAN ? qk_vlan_to_hwbd(vlan) : 0;
}

uint32_t op_599(uint32_t key, void *buf, uint32_t *size)
{
    return qk_arp_test_sticky_resolve(key, buf, size);
}

const qk_dpa_op_impl qk_arp_rows[] = {
    {420, "qk_arp_add_entry", nullptr, qk_arp_add_entry, nullptr, nullptr, QK_ARP_ENTRY_REC_AGENT_LEN, 0},
    {421, "qk_arp_del_entry", nullptr, qk_arp_del_entry, nullptr, nullptr, QK_ARP_ENTRY_REC_AGENT_LEN, 0},
    {422, "qk_arp_get_next_entry", nullptr, nullptr, nullptr, qk_arp_get_next_entry, 4, QK_ARP_ENTRY_REC_AGENT_LEN},
    {442, "qk_arp_get_entry", nullptr, qk_arp_get_entry, nullptr, nullptr, QK_ARP_ENTRY_REC_AGENT_LEN, 0},
    {443, "qk_arp_age", qk_arp_age, nullptr, nullptr, nullptr, 0, 0},
    {599, "qk_arp_test_sticky_resolve", nullptr, nullptr, op_599, nullptr, sizeof(qk_arp_resolve_req), 0},
    {600, "qk_arp_set_sticky_age", nullptr, qk_arp_set_sticky_age, nullptr, nullptr, 4, 0},
    {909, "qk_arp_proxy_add_entry", nullptr, qk_arp_proxy_add_entry, nullptr, nullptr, QK_ARP_ENTRY_REC_AGENT_LEN, 0},
    {910, "qk_arp_proxy_del_entry", nullptr, qk_arp_proxy_del_entry, nullptr, nullptr, QK_ARP_ENTRY_REC_AGENT_LEN, 0},
    {911, "qk_arp_filter_set_ltl", nullptr, qk_arp_filter_set_ltl, nullptr, nullptr, 4, 0},
    {912, "qk_arp_filter_cfg", qk_arp_filter_cfg, nullptr, nullptr, nullptr, 0, 0},
    {913, "qk_arp_filter_get_state", nullptr, qk_arp_filter_get_state, nullptr, nullptr, 1, 0},
    {991, "qk_arp_reprogram_qzgw_entry", nullptr, qk_arp_reprogram_qzgw_entry, nullptr, nullptr,
     sizeof(qk_arp_entry_rec), 0},
    {1006, "qk_arp_del_table", qk_arp_del_table, nullptr, nullptr, nullptr, 0, 0},
    {1023, "qk_get_parp_info", nullptr, qk_get_parp_info, nullptr, nullptr, sizeof(qk_parp_info), 0},
};

}  // namespace

uint32_t qk_arp_add_entry(uint32_t key, void *buf)
{
    if (!buf) {
        ARP_API_LOG(QKDEBUG_ERROR, "ARP_INVALID_ARGS %s: Invalid args\n", __func__);
        return 2;
    }
    qk_arp_entry_rec rec{};
    memcpy(&rec, buf, QK_ARP_ENTRY_REC_AGENT_LEN);
    char m[20];
    snprintf_mac_address(m, sizeof m, rec.mac);
    ARP_API_LOG(QKDEBUG_DEBUG, "%s: proto_addr:%x vlan:%d mac:%s\n", __func__, rec.ip, (int)key, m);
    uint32_t bd = vlan_bd(key);
    if (bd == 0) {
        ARP_API_LOG(QKDEBUG_ERROR, "ARP_INVALID_LOOKUP %s: Can't get HWBD for vlan %d\n", __func__, (int)key);
        return 1;
    }
    qk_dp_read_begin();
    lltable *t = qk_arp_bd_table(bd);
    if (!t) {
        ARP_API_LOG(QKDEBUG_ERROR, "ARP_INVALID_BD %s: Unable to find BD\n", __func__);
        qk_dp_read_end();
        return 1;
    }
    qk_arp_sockaddr a = qk_arp_key(rec.ip);
    int32_t r = lltable_add_entry(t, &a, rec.mac, rec.app == QK_ARP_APP_MVQ ? QK_LLE_PROXY : 0);
    qk_dp_read_end();
    if (r != 1)
        return 1;
    qk_bd *bdp = qk_bd_valid_below_max(bd);
    if (bdp && qk_arp_overlay_ops.is_transport_vlan(qk_bd_vlan(bdp)))
        qk_platform_ipmac_add(qk_bd_vlan(bdp), rec.mac, rec.ip);
    return 0;
}

uint32_t qk_arp_del_entry(uint32_t key, void *buf)
{
    if (!buf) {
        ARP_API_LOG(QKDEBUG_ERROR, "ARP_INVALID_ARGS %s: Invalid args\n", __func__);
        return 2;
    }
    uint32_t bd = vlan_bd(key);
    if (bd == 0) {
        ARP_API_LOG(QKDEBUG_ERROR, "ARP_INVALID_LOOKUP %s: Can't get HWBD for vlan %d\n", __func__, (int)key);
        return 1;
    }
    return qk_arp_sticky_del_entry(bd, buf, 0, 0);
}

uint32_t qk_arp_get_next_entry(uint32_t key, void *last, void *out)
{
    if (!last || !out) {
        ARP_API_LOG(QKDEBUG_ERROR, "ARP_INVALID_ARGS %s: Invalid args\n", __func__);
        return 2;
    }
    qk_dp_read_begin();
    lltable *t = qk_arp_bd_table(key);
    if (!t) {
        ARP_API_LOG(QKDEBUG_ERROR, "ARP_INVALID_ARGS %s: Unable to find BD\n", __func__);
        qk_dp_read_end();
        return 1;
    }
    uint32_t ip;
    memcpy(&ip, last, 4);
    qk_arp_sockaddr a = qk_arp_key(ip);
    qk_arp_entry_rec rec{};
    qk_read_lock(&t->lock);
    llentry *e = lltable_next_entry(t, &a);
    if (e)
        fill_rec(e, &rec, false);
    qk_read_unlock(&t->lock);
    qk_dp_read_end();
    if (!e)
        return 4;
    char ipt[20], m[20];
    snprintf_ip_address(ipt, sizeof ipt, __builtin_bswap32(rec.ip));
    snprintf_mac_address(m, sizeof m, rec.mac);
    // Every listed entry is one line of the host log, whatever the debug
    // flags and the log's rate window.
    qk_print("%s: bd: %d proto_addr:%x ip: %s mac: %s\n", __func__, (int)key, rec.ip, ipt, m);
    rec.bd = key;
    memcpy(out, &rec, QK_ARP_ENTRY_REC_AGENT_LEN);
    return 0;
}

uint32_t qk_arp_get_entry(uint32_t key, void *buf)
{
    if (!buf) {
        ARP_API_LOG(QKDEBUG_ERROR, "ARP_INVALID_ARGS %s: Invalid args\n", __func__);
        return 2;
    }
    qk_arp_entry_rec rec{};
    memcpy(&rec, buf, QK_ARP_ENTRY_REC_AGENT_LEN);
    ARP_API_LOG(QKDEBUG_DEBUG, "%s: proto_addr:%x bd:%d\n", __func__, rec.ip, (int)key);
    qk_dp_read_begin();
    lltable *t = qk_arp_bd_table(key);
    if (!t) {
        ARP_API_LOG(QKDEBUG_ERROR, "ARP_INVALID_BD %s: Unable to find BD\n", __func__);
        qk_dp_read_end();
        return 1;
    }
    qk_arp_sockaddr a = qk_arp_key(rec.ip);
    qk_read_lock(&t->lock);
    llentry *e = t->lookup(t, 0, &a);
    if (e)
        fill_rec(e, &rec, true);
    qk_read_unlock(&t->lock);
    qk_dp_read_end();
    if (!e) {
        memset(static_cast<uint8_t *>(buf) + 10, 0, 6);
        return 4;
    }
    memcpy(buf, &rec, QK_ARP_ENTRY_REC_AGENT_LEN);
    return 0;
}

uint32_t qk_arp_age(uint32_t key)
{
    // A domain without a table (deleted by operation 1006) is one that
    // cannot be found.
    if (key == QK_ARP_AGE_ALL) {
        qk_dp_read_begin();
        uint32_t r = 0;
        for (uint32_t bd = 0; qk_get_next_hwbd(bd, &bd) == 0 && bd != 0;) {
            lltable *t = qk_arp_bd_table(bd);
            if (!t) {
                r = 4;
                break;
            }
            lltable_age(t);
        }
        qk_dp_read_end();
        return r;
    }
    if (key >= QK_MAX_HWBDS || !qk_bd_valid_below_max(key))
        return 4;
    ARP_API_LOG(QKDEBUG_DEBUG, "%s: Age Vlan: %d\n", __func__, (int)key);
    qk_dp_read_begin();
    lltable *t = qk_arp_bd_table(key);
    if (t)
        lltable_age(t);
    qk_dp_read_end();
    return t ? 0 : 4;
}

uint32_t qk_arp_del_table(uint32_t key)
{
    if (key >= QK_MAX_HWBDS)
        return 1;
    if (key != 0)
        return qk_arp_bd_in_exit(key, 0);
    for (uint32_t bd = 1; bd < QK_MAX_HWBDS; bd++)
        if (qk_bd_valid_below_max(bd))
            qk_arp_bd_in_exit(bd, 0);
    return 0;
}

uint32_t qk_arp_reprogram_sticky_entry(const qk_arp_entry_rec *rec)
{
    if (!rec)
        return 2;
    const uint32_t bd = rec->bd & 0xffff;
    char m[20];
    snprintf_mac_address(m, sizeof m, rec->mac);
    ARP_API_LOG(QKDEBUG_DEBUG, "%s: Going to add ARP for BD[%d] IP[%x], MAC[%s] flags[0x%x] app[%d] for QZGW\n",
                __func__, (int)bd, rec->ip, m, rec->flags, (int)rec->app);
    if (rec->app < 1 || rec->app > QK_ARP_APP_MAX) {
        ARP_API_LOG(QKDEBUG_ERROR, "ARP_INVALID_ARGS %s: Invalid args\n", __func__);
        return 1;
    }
    qk_dp_read_begin();
    lltable *t = qk_arp_bd_table(bd);
    if (!t) {
        ARP_API_LOG(QKDEBUG_ERROR, "%s: Unable to find BD[%d]\n", __func__, (int)bd);
        qk_dp_read_end();
        return 1;
    }
    const uint16_t bit = (uint16_t)(1u << (rec->app - 1));
    qk_arp_sockaddr a = qk_arp_key(rec->ip);
    qk_write_lock(&t->lock);
    llentry *e = t->lookup(t, 0, &a);
    if (e) {
        ARP_API_LOG(QKDEBUG_DEBUG, "%s: Entry already exists: bd[%d] ip[%x]\n", __func__, (int)bd, rec->ip);
        if (!(e->in_use & bit)) {
            ARP_API_LOG(QKDEBUG_DEBUG, "%s: Entry was created by 0x%x. Updating with %d\n", __func__, e->in_use,
                        (int)rec->app);
            e->in_use |= bit;
            qk_arp_table_unwrite(t);
            qk_dp_read_end();
            return 0;
        }
        if (e->app_ctxt == rec->app_ctxt && (e->flags & QK_LLE_VALID)) {
            ARP_API_LOG(QKDEBUG_DEBUG, "%s: Entry already exists and it's valid. Do nothing\n", __func__);
            qk_arp_table_unwrite(t);
            qk_dp_read_end();
            return 0;
        }
        ARP_API_LOG(QKDEBUG_DEBUG, "%s: Update entry: bd[%d] ip[%x]\n", __func__, (int)bd, rec->ip);
    } else {
        e = t->lookup(t, (uint32_t)(rec->flags & ~(QK_LLE_DELETE | QK_LLE_DELETED)) | QK_LLE_CREATE, &a);
        if (!e) {
            ARP_API_LOG(QKDEBUG_ERROR, "%s: Error creating entry BD[%d] ip[%x]\n", __func__, (int)bd, rec->ip);
            qk_arp_table_unwrite(t);
            qk_dp_read_end();
            return 1;
        }
    }
    e->asked = 3;
    e->preempt = 5;
    e->in_use |= bit;
    aid_timer_del(qk_arp_sticky_wheel, &e->timer);
    e->timer.cookie = 0;
    e->app_ctxt = rec->app_ctxt;
    if (!qk_arp_in_lltable_sticky_timer_start(e)) {
        ARP_API_LOG(QKDEBUG_ERROR, "ARP_START_TSTICKY %s: Sticky tmr not started: bd[%d] ip[%x]\n", __func__, (int)bd,
                    rec->ip);
        qk_arp_in_lltable_sticky_timer_stop(e);
        if (e->flags & QK_LLE_PROXY)
            qk_arp_lltable_proxy_timer_stop(e);
        llentry_free(e);
        qk_arp_table_unwrite(t);
        qk_dp_read_end();
        return 1;
    }
    memcpy(e->mac, rec->mac, 6);
    qk_bd *bdp = qk_bd_valid_below_max(bd);
    if (bdp && qk_arp_overlay_ops.is_transport_vlan(qk_bd_vlan(bdp))) {
        ARP_API_LOG(QKDEBUG_DEBUG, "%s: Downloading arp entry for 0x%x in vlan %d to fast path\n", __func__, rec->ip,
                    (int)qk_bd_vlan(bdp));
        qk_platform_ipmac_add(qk_bd_vlan(bdp), rec->mac, rec->ip);
    }
    // The notification may withdraw the entry (the router appliance's): its
    // flags are taken first.
    uint16_t flags = e->flags;
    if (qk_arp_entry_resolved_notify(e) != 0)
        ARP_API_LOG(QKDEBUG_ERROR, "ARP_ERR_SEND_NOTIF: %s: Unable to send notif for bd[%d] ip[%x]\n", __func__,
                    (int)bd, rec->ip);
    qk_arp_table_unwrite(t);
    qk_dp_read_end();
    ARP_API_LOG(QKDEBUG_DEBUG, "%s: Added new ARP entry for BD[%d] IP[%x], MAC[%s] flags[0x%x]\n", __func__, (int)bd,
                rec->ip, m, flags);
    return 0;
}

uint32_t qk_arp_reprogram_qzgw_entry(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    qk_arp_entry_rec rec;
    memcpy(&rec, buf, sizeof rec);
    char m[20], ip[20];
    snprintf_mac_address(m, sizeof m, rec.mac);
    snprintf_ip_address(ip, sizeof ip, __builtin_bswap32(rec.ip));
    ARP_API_LOG(QKDEBUG_DEBUG, "%s: Reprogram ARP entry to Standby QZGW: bd[%d] ip[%s] mac[%s] app[%d] flags[0x%x]\n",
                __func__, (int)(rec.bd & 0xffff), ip, m, (int)rec.app, rec.flags);
    return qk_arp_reprogram_sticky_entry(&rec);
}

uint32_t qk_arp_store_qzgw_entry(uint32_t add, const qk_arp_entry_rec *rec)
{
    if (!rec) {
        ARP_API_LOG(QKDEBUG_ERROR, "ARP_INVALID_ARGS %s: Invalid args\n", __func__);
        return 2;
    }
    ARP_API_LOG(QKDEBUG_DEBUG, "%s: %s bd[%d] ip[%x]\n", __func__, add ? "add" : "del", (int)rec->bd, rec->ip);
    return 0;
}

uint32_t qk_arp_ops_init(void)
{
    return qk_dpa_op_register(qk_arp_rows, (uint32_t)std::size(qk_arp_rows)) == 0 ? 0 : 1;
}

void qk_arp_ops_exit(void)
{
    qk_dpa_op_unregister(qk_arp_rows, (uint32_t)std::size(qk_arp_rows));
}
