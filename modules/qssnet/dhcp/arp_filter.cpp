// The ARP filter and the router appliance's published (proxy) entries:
// stage 35, the answers to requests about published addresses, the
// publishing and withdrawal with their gratuitous ARPs on the proxy timer
// wheel, operations 909-913.
#include <cstring>

#include "bridge/qk_bd.h"
#include "ctlframes/qk_ctl_frames.h"
#include "dhcp/qk_arp.h"
#include "dhcp/qk_arp_log.h"
#include "dhcp/qk_dhcp.h"
#include "hostport/qk_hostport_info.h"
#include "pipeline/qk_hdr.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_defer.h"
#include "porttable/qk_port_entry.h"
#include "qk_addr.h"
#include "qk_byteorder.h"

aid_timer_t *qk_arp_proxy_wheel = nullptr;

namespace {

constexpr uint32_t QK_STAGE_BIT_ARP_FILTER = 35;

struct {
    uint8_t enabled;
    uint32_t ltl;
    qk_rwlock_t lock;
    uint8_t lock_made;
} arp_filter;

const uint8_t zero_mac[6] = {};

void ip_text(char *buf, uint32_t ip)
{
    snprintf_ip_address(buf, 20, __builtin_bswap32(ip));
}

// Adds the published or withdrawal entry and sends its first gratuitous
// ARP: 0, or 1 when it is not added.
uint32_t add_proxy(lltable *t, const qk_arp_entry_rec *rec, uint32_t flags, bool locked)
{
    char ip[20], mac[20];
    ip_text(ip, rec->ip);
    snprintf_mac_address(mac, sizeof mac, rec->mac);
    if (memcmp(rec->mac, zero_mac, 6) == 0) {
        ARP_LOG(QKDEBUG_ERROR, "%s: Error: MAC is zero for entry(%d-%s-%s)\n", "qk_arp_proxy_set_entry", (int)rec->bd,
                ip, mac);
        return 1;
    }
    qk_arp_sockaddr key = qk_arp_key(rec->ip);
    int32_t r;
    if (locked) {
        // The same as lltable_add_entry on a table whose write lock is held.
        llentry *e = t->lookup(t, 0, &key);
        if (e) {
            e->flags |= (uint16_t)flags;
            r = 0;
        } else if (!(e = t->lookup(t, QK_LLE_CREATE | QK_LLE_STATIC, &key))) {
            r = 0;
        } else {
            e->in_use |= QK_ARP_INUSE_MVQ;
            e->asked = 3;
            memcpy(e->mac, rec->mac, 6);
            e->flags = (uint16_t)(e->flags | QK_LLE_VALID | QK_LLE_PROXY | flags);
            if (!t->start_proxy_timer(e)) {
                llentry_free(e);
                r = -1;
            } else {
                r = 1;
            }
        }
    } else {
        r = lltable_add_entry(t, &key, rec->mac, flags);
    }
    // A proxy entry whose timer did not start is not kept: no entry answers
    // with a MAC it does not have.
    if (r != 1)
        return 1;
    ARP_LOG(QKDEBUG_DEBUG, "%s: Proxy ARP added for BD[%d] IP[%x-%s] MAC[%s]\n", "qk_arp_proxy_set_entry",
            (int)rec->bd, rec->ip, ip, mac);
    uint32_t arp_ltl = qssnet_get_l2arp_ltl();
    if (arp_ltl)
        qk_arp_send_garp(arp_ltl, rec->bd, rec->ip, rec->mac);
    else
        ARP_LOG(QKDEBUG_ERROR, "%s: ARP LTL is not available!\n", "qk_arp_proxy_set_entry");
    return 0;
}

bool rec_bd_ok(const qk_arp_entry_rec *rec)
{
    return rec->bd >= 1 && rec->bd <= QK_MAX_HWBDS;
}

}  // namespace

uint8_t qk_arp_filter_is_enabled(void)
{
    return __atomic_load_n(&arp_filter.enabled, __ATOMIC_RELAXED);
}

uint32_t qk_arp_filter_set_state(uint32_t enable)
{
    uint8_t v = enable ? 1 : 0;
    if (__atomic_exchange_n(&arp_filter.enabled, v, __ATOMIC_RELAXED) == v)
        ARP_LOG(QKDEBUG_DEBUG, "%s: ARP filter is already %sabled\n", __func__, v ? "En" : "Dis");
    return 0;
}

uint32_t qk_arp_set_filter_port(qk_port_entry_t *port, uint32_t add)
{
    if (!port) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_ARGS %s: Error: Invalid args\n", __func__);
        return 1;
    }
    if (!qk_port_ld(port->valid)) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_ARGS %s: Port with ltl %d is not valid\n", __func__, (int)port->ltl);
        return 1;
    }
    qk_write_lock(&arp_filter.lock);
    arp_filter.ltl = port->ltl;
    const uint64_t bit = 1ull << QK_STAGE_BIT_ARP_FILTER;
    if (add) {
        qk_port_st(port->arp_filter, (uint8_t)1);
        qk_port_st(port->flags, qk_port_ld(port->flags) | bit);
        qk_port_st(port->parse_flags, qk_port_ld(port->parse_flags) | 0x3u);
        qk_port_st(port->egress_flags, qk_port_ld(port->egress_flags) | 0x1u);
    } else {
        qk_port_st(port->flags, qk_port_ld(port->flags) & ~bit);
        qk_port_st(port->arp_filter, (uint8_t)0);
    }
    qk_write_unlock(&arp_filter.lock);
    return 0;
}

uint32_t qk_arp_filter_port(qk_packet_context *ctx, uint32_t ingress)
{
    const uint32_t ltl = ingress ? ctx->src_ltl : ctx->dest_ltl;
    if (ltl >= QK_LTL_NUM_PORTS) {
        ARP_LOG(QKDEBUG_DEBUG, "%s: %s ltl[%d] exceeds the port_table\n", __func__, ingress ? "In" : "Egr", (int)ltl);
        return 0;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        ARP_LOG(QKDEBUG_DEBUG, "%s: Couldn't get the port\n", __func__);
        return 0;
    }
    qk_read_lock(&arp_filter.lock);
    if (!qk_port_ld(e->arp_filter)) {
        qk_read_unlock(&arp_filter.lock);
        return 0;
    }
    ARP_LOG(QKDEBUG_DEBUG, "%s: ltl[%d] filter ports in %s\n", __func__, (int)ltl, ingress ? "ingress" : "egress");
    if (ltl != arp_filter.ltl)
        ARP_LOG(QKDEBUG_DEBUG, "%s: Error: port[%d] is not set as arp filter[%d]\n", __func__, (int)ltl,
                (int)arp_filter.ltl);
    qk_read_unlock(&arp_filter.lock);
    uint8_t mac[6];
    const uint32_t tip = qk_get_be32(&ctx->arp_tpa);
    if (!qk_arp_needs_proxy_arp(ctx, tip, mac))
        return 0;
    char m[20];
    snprintf_mac_address(m, sizeof m, mac);
    ARP_LOG(QKDEBUG_DEBUG, "%s: Need to filter pkt: bd[%d] ip[0x%x] mac[%s] %s ltl[%d]\n", __func__, (int)ctx->bd, tip,
            m, ingress ? "In" : "Egr", (int)ltl);
    return 1;
}

uint32_t qk_arp_needs_proxy_arp(qk_packet_context *ctx, uint32_t ip, uint8_t *mac)
{
    if (!ctx || !mac) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_ARGS %s: Null pointers\n", __func__);
        return 0;
    }
    const uint32_t bd = ctx->bd;
    lltable *t = qk_arp_bd_table(bd);
    if (!t) {
        ARP_LOG(QKDEBUG_DEBUG, "ARP_INVALID_BD %s: Unable to find BD[%d]\n", __func__, (int)bd);
        return 0;
    }
    qk_arp_sockaddr key = qk_arp_key(ip);
    uint32_t r = 0;
    qk_read_lock(&t->lock);
    llentry *e = t->lookup(t, 0, &key);
    if (e && (e->flags & QK_LLE_VALID) && (e->flags & QK_LLE_STICKY)) {
        ARP_LOG(QKDEBUG_DEBUG, "%s: Entry bd[%d] ip[%x] is %s%ssticky ARP\n", __func__, (int)bd, ip,
                (e->flags & QK_LLE_PROXY_TBD) ? "proxy_tbd, " : "", (e->in_use & QK_ARP_INUSE_MVQ) ? "mvq, " : "");
    } else if (e && (e->flags & QK_LLE_VALID) && (e->flags & QK_LLE_PROXY) && (e->in_use & QK_ARP_INUSE_MVQ)) {
        ARP_LOG(QKDEBUG_DEBUG, "%s: Entry bd[%d] ip[%x] is ARP Proxy\n", __func__, (int)bd, ip);
        memcpy(mac, e->mac, 6);
        r = 1;
    } else {
        ARP_LOG(QKDEBUG_DEBUG, e ? "%s: Entry bd[%d] ip[%x] is not ARP PROXY\n" : "%s: Entry bd[%d] ip[%x] doesn't exist\n",
                __func__, (int)bd, ip);
    }
    qk_read_unlock(&t->lock);
    if (!r)
        memset(mac, 0, 6);
    return r;
}

uint32_t qk_arp_process_arp_req_proxy(qk_packet_context *ctx, uint32_t ip, uint32_t requester, const uint8_t *mac)
{
    if (!ctx) {
        ARP_LOG(QKDEBUG_ERROR, "%s: Null packet\n", __func__);
        return QK_STAGE_CONTINUE;
    }
    if (memcmp(mac, zero_mac, 6) == 0) {
        ARP_LOG(QKDEBUG_ERROR, "%s: ARP Proxy mac address is zero\n", __func__);
        return QK_STAGE_CONTINUE;
    }
    const uint32_t arp_ltl = qssnet_get_l2arp_ltl();
    if (arp_ltl != 0 && ctx->src_ltl == arp_ltl) {
        ARP_LOG(QKDEBUG_DEBUG, "%s: ARP packet bd[%d] ip[%x] from us\n", __func__, (int)ctx->bd, ip);
        return QK_STAGE_CONTINUE;
    }
    qk_read_lock(&arp_filter.lock);
    const bool from_filter = arp_filter.ltl != 0 && ctx->src_ltl == arp_filter.ltl;
    qk_read_unlock(&arp_filter.lock);
    if (from_filter) {
        ARP_LOG(QKDEBUG_DEBUG, "%s: Drop ARP bd[%d] ip[%x] rcvd on filter ltl[%d]\n", __func__, (int)ctx->bd, ip,
                (int)ctx->src_ltl);
        return QK_STAGE_DROP;
    }
    qk_port_entry_t *e = ctx->src_ltl < QK_LTL_NUM_PORTS ? qk_get_ltl_port_entry_valid(ctx->src_ltl) : nullptr;
    if (!e) {
        ARP_LOG(QKDEBUG_DEBUG, "%s: Couldn't get the port for ltl %d\n", __func__, (int)ctx->src_ltl);
        return QK_STAGE_DROP;
    }
    if (qk_port_ld(e->arp_filter)) {
        ARP_LOG(QKDEBUG_DEBUG, "%s: Drop ARP bd[%d] ip[%x] rcvd on port filter[%d]\n", __func__, (int)ctx->bd, ip,
                (int)ctx->src_ltl);
        return QK_STAGE_DROP;
    }
    if (requester != 0 && requester != ip) {
        ARP_LOG(QKDEBUG_DEBUG, "%s: Sending ARP reply to bd[%d] ip[%x]\n", __func__, (int)ctx->bd, requester);
        qssnet_send_arp_reply(arp_ltl, ip, requester, ctx->vlan, mac, ctx->arp_sha, 0);
        return QK_STAGE_DROP;
    }
    ARP_LOG(QKDEBUG_DEBUG, "%s: Ignoring GARP from ltl[%d] due to Proxy ARP\n", __func__, (int)ctx->src_ltl);
    return QK_STAGE_DROP;
}

uint32_t qk_arp_proxy_set_entry(uint32_t add, const qk_arp_entry_rec *rec)
{
    if (!rec) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_ARGS %s: Invalid args\n", __func__);
        return 2;
    }
    if (rec->app != QK_ARP_APP_MVQ) {
        ARP_LOG(QKDEBUG_ERROR, "%s: Invalid entry\n", __func__);
        return 1;
    }
    qk_dp_read_begin();
    lltable *t = qk_arp_bd_table(rec->bd);
    if (!t) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_BD %s: Unable to find BD ptr for %d\n", __func__, (int)rec->bd);
        qk_dp_read_end();
        return 1;
    }
    char ip[20], mac[20];
    ip_text(ip, rec->ip);
    snprintf_mac_address(mac, sizeof mac, rec->mac);
    ARP_LOG(QKDEBUG_DEBUG, "%s: Going to %s Proxy ARP: bd[%d] ip[%s] mac[%s]\n", __func__, add ? "ADD" : "DEL",
            (int)rec->bd, ip, mac);
    uint32_t r;
    if (add) {
        r = add_proxy(t, rec, QK_LLE_PROXY, false);
    } else {
        qk_arp_sockaddr key = qk_arp_key(rec->ip);
        if (!lltable_del_entry(t, &key, QK_ARP_APP_MVQ, 0, 1)) {
            ARP_LOG(QKDEBUG_ERROR, "ARP_DEL_ENTRY: %s: Error deleting proxy entry for bd[%d] ip[%x-%s] mac[%s]\n",
                    __func__, (int)rec->bd, rec->ip, ip, mac);
            r = 1;
        } else {
            ARP_LOG(QKDEBUG_DEBUG, "%s: Proxy ARP deleted for BD[%d] IP[%x-%s] mac[%s]\n", __func__, (int)rec->bd,
                    rec->ip, ip, mac);
            if (memcmp(rec->mac, zero_mac, 6) == 0) {
                ARP_LOG(QKDEBUG_DEBUG, "%s: Going to get mac of gateway\n", __func__);
                uint8_t out[6];
                r = lltable_resolve(t, &key, QK_ARP_SRC_LTL, 0, QK_ARP_APP_MVQ, 0, out) == 0 ? 1 : 0;
            } else {
                ARP_LOG(QKDEBUG_DEBUG, "%s: Gateway mac is already resolved\n", __func__);
                r = add_proxy(t, rec, QK_LLE_PROXY | QK_LLE_PROXY_TBD, false);
            }
        }
    }
    qk_dp_read_end();
    return r;
}

uint32_t qk_arp_proxy_withdraw_locked(lltable *t, const qk_arp_entry_rec *rec)
{
    if (!t || !rec)
        return 2;
    qk_arp_sockaddr key = qk_arp_key(rec->ip);
    if (!lltable_del_entry(t, &key, QK_ARP_APP_MVQ, 0, 0))
        return 1;
    return add_proxy(t, rec, QK_LLE_PROXY | QK_LLE_PROXY_TBD, true);
}

uint32_t qk_arp_lltable_proxy_timer_start(llentry *e)
{
    if (!(e->in_use & QK_ARP_INUSE_MVQ)) {
        ARP_LOG(QKDEBUG_DEBUG, "%s: Expecting MVQ APP. Got[0x%x]\n", __func__, e->in_use);
        return 1;
    }
    if (!e->table || e->table->bd == 0) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_ARGS %s: Invalid key\n", __func__);
        return 0;
    }
    aid_timer_del(qk_arp_proxy_wheel, &e->timer);
    e->expire = QK_ARP_PROXY_PERIOD;
    e->timer.cookie = qk_arp_entry_key(e->table->bd, e->addr.sin_addr);
    if (aid_timer_add(qk_arp_proxy_wheel, &e->timer, QK_ARP_PROXY_PERIOD, e->timer.cookie) != AID_OK) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_START_PROXY %s: Couldn't start the proxy timer\n", __func__);
        e->timer.cookie = 0;
        return 0;
    }
    return 1;
}

uint32_t qk_arp_lltable_proxy_timer_stop(llentry *e)
{
    if (!e)
        return 0;
    if (e->in_use & QK_ARP_INUSE_MVQ) {
        aid_timer_del(qk_arp_proxy_wheel, &e->timer);
        e->timer.cookie = 0;
    }
    return 1;
}

void qk_arp_proxy_timer_handler(aid_timer_entry_t *, uint64_t cookie)
{
    if (cookie == 0) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_ARGS %s: Invalid arg\n", __func__);
        return;
    }
    uint32_t bd = (uint32_t)(cookie >> 32), ipa = (uint32_t)cookie;
    if (bd == 0 || ipa == 0) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_TIMER_HDLR_KEY %s: Invalid key[%lx] - bd[%d] ip[%x]\n", __func__,
                (unsigned long)cookie, (int)bd, ipa);
        return;
    }
    char ip[20];
    ip_text(ip, ipa);
    qk_dp_read_begin();
    lltable *t = qk_arp_bd_table(bd);
    if (!t) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_BD %s: Unable to find BD[%d] ip[%s] key[%lx]\n", __func__, (int)bd, ip,
                (unsigned long)cookie);
        qk_dp_read_end();
        return;
    }
    qk_arp_sockaddr key = qk_arp_key(ipa);
    bool send = false;
    uint8_t mac[6];
    qk_write_lock(&t->lock);
    llentry *e = t->lookup(t, 0, &key);
    if (!e) {
        ARP_LOG(QKDEBUG_DEBUG, "%s: Entry bd[%d] ip[%x-%s] key[%lx] already deleted\n", __func__, (int)bd, ipa, ip,
                (unsigned long)cookie);
    } else if (!(e->in_use & QK_ARP_INUSE_MVQ)) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_APP %s: Non-MVQ[0x%x] ARP entry [%d-%s] shouldn't age here!\n", __func__,
                e->in_use, (int)bd, ip);
    } else if (e->asked > 1) {
        char m[20];
        snprintf_mac_address(m, sizeof m, e->mac);
        ARP_LOG(QKDEBUG_DEBUG, "%s: Send GARP #%d for bd[%d] ip[%x-%s] mac[%s]\n", __func__, 4 - (int)e->asked, (int)bd,
                ipa, ip, m);
        if (!(e->flags & QK_LLE_VALID)) {
            ARP_LOG(QKDEBUG_ERROR, "%s: Error: Entry doesn't have mac\n", __func__);
        } else {
            e->asked--;
            qk_arp_lltable_proxy_timer_start(e);
            memcpy(mac, e->mac, 6);
            send = true;
        }
    } else {
        char m[20];
        snprintf_mac_address(m, sizeof m, e->mac);
        ARP_LOG(QKDEBUG_DEBUG, "%s: Entry bd[%d] ip[%x-%s] GARP %d times!\n", __func__, (int)bd, ipa, ip, 3);
        if (e->flags & QK_LLE_PROXY_TBD) {
            ARP_LOG(QKDEBUG_DEBUG, "%s: Sent already %d times -> Removing Proxy ARP bd[%d] ip[%x-%s] mac[%s]\n", __func__,
                    3, (int)bd, ipa, ip, m);
            if (!lltable_del_entry(t, &key, QK_ARP_APP_MVQ, 0, 0))
                ARP_LOG(QKDEBUG_ERROR, "ARP_DEL_ENTRY %s: Error deleting proxy arp entry bd[%d] ip[%x-%s]\n", __func__,
                        (int)bd, ipa, ip);
        }
    }
    qk_arp_table_unwrite(t);
    qk_dp_read_end();
    if (send) {
        uint32_t arp_ltl = qssnet_get_l2arp_ltl();
        if (arp_ltl)
            qk_arp_send_garp(arp_ltl, bd, ipa, mac);
        else
            ARP_LOG(QKDEBUG_ERROR, "%s: ARP LTL(%d) is not available!\n", __func__, (int)arp_ltl);
    }
}

qk_stage_result qk_arp_filter(qk_packet_context *ctx)
{
    if (!ctx || !ctx->platform_pkt)
        return QK_STAGE_CONTINUE;
    qk_packet_parse_header(ctx, 0x3);
    if (ctx->rx_type != QK_RX_ARP)
        return QK_STAGE_CONTINUE;
    ctx->flags |= QK_PKT_FLAG_ARP;
    qk_packet_parse_header(ctx, 0x3e0);
    if (ctx->l3_type != QK_L3_ARP)
        return QK_STAGE_CONTINUE;
    if (qk_arp_filter_port(ctx, 0)) {
        ARP_LOG(QKDEBUG_DEBUG, "%s: Dropping packet going to ltl[%d]\n", __func__, (int)ctx->dest_ltl);
        return QK_STAGE_DROP;
    }
    return QK_STAGE_CONTINUE;
}

uint32_t qk_arp_filter_init(void)
{
    memset(&arp_filter, 0, sizeof arp_filter);
    if (qk_rwlock_init(&arp_filter.lock, QK_ARP_FILTER_LOCK_RANK) != 0)
        return 1;
    arp_filter.lock_made = 1;
    qk_arp_set_global_sticky_age(10, 10, QK_ARP_APP_MVQ);
    qk_arp_proxy_wheel = aid_timer_create(3, "qk_arp_filter_timer", QK_ARP_WHEEL_MAX, 1, qk_arp_proxy_timer_handler,
                                          qk_arp_heap_alloc, nullptr, qk_arp_timer_free, nullptr);
    if (!qk_arp_proxy_wheel) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_TIMER %s: Unable to create timer\n", __func__);
        qk_rwlock_destroy(&arp_filter.lock);
        arp_filter.lock_made = 0;
        return 1;
    }
    qk_sched_register_stage(QK_STAGE_BIT_ARP_FILTER, "ARPFilter", qk_arp_filter, nullptr, nullptr);
    return 0;
}

uint32_t qk_arp_filter_exit(void)
{
    aid_timer_t *w = qk_arp_proxy_wheel;
    qk_arp_proxy_wheel = nullptr;
    if (w)
        aid_timer_destroy(w);
    if (!arp_filter.lock_made)
        return 0;
    qk_write_lock(&arp_filter.lock);
    if (qk_port_entry_t *pt = qk_port_table()) {
        for (uint32_t ltl = 0; ltl < QK_LTL_NUM_PORTS; ltl++) {
            qk_port_entry_t *e = &pt[ltl];
            if (qk_port_ld(e->valid) && qk_port_ld(e->arp_filter)) {
                ARP_LOG(QKDEBUG_DEBUG, "%s: Cleaning up ARP Proxy from port for ltl %d\n", __func__, (int)ltl);
                qk_port_st(e->arp_filter, (uint8_t)0);
            }
        }
    }
    arp_filter.enabled = 0;
    qk_write_unlock(&arp_filter.lock);
    qk_rwlock_destroy(&arp_filter.lock);
    arp_filter.lock_made = 0;
    qk_sched_deregister_stage(QK_STAGE_BIT_ARP_FILTER, qk_arp_filter, nullptr, nullptr);
    return 0;
}

// ---- Operations ----

uint32_t qk_arp_proxy_add_entry(uint32_t, void *buf)
{
    if (!buf)
        return 1;
    qk_arp_entry_rec rec{};
    memcpy(&rec, buf, QK_ARP_ENTRY_REC_AGENT_LEN);
    if (!rec_bd_ok(&rec))
        return 1;
    rec.app = QK_ARP_APP_MVQ;
    if (!qk_arp_filter_is_enabled()) {
        ARP_LOG(QKDEBUG_DEBUG, "%s: Enabling feature\n", __func__);
        qk_arp_filter_set_state(1);
    }
    return qk_arp_proxy_set_entry(1, &rec);
}

uint32_t qk_arp_proxy_del_entry(uint32_t, void *buf)
{
    if (!buf)
        return 1;
    qk_arp_entry_rec rec{};
    memcpy(&rec, buf, QK_ARP_ENTRY_REC_AGENT_LEN);
    if (!rec_bd_ok(&rec))
        return 1;
    rec.app = QK_ARP_APP_MVQ;
    return qk_arp_proxy_set_entry(0, &rec);
}

uint32_t qk_arp_filter_set_ltl(uint32_t key, void *buf)
{
    if (!buf)
        return 1;
    uint32_t ltl;
    memcpy(&ltl, buf, 4);
    if (ltl >= QK_LTL_NUM_PORTS) {
        ARP_LOG(QKDEBUG_ERROR, "%s: Invlid ltl: %d\n", __func__, (int)ltl);
        return 1;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (!e) {
        ARP_LOG(QKDEBUG_ERROR, "%s: Couldn't get port for ltl: %d\n", __func__, (int)ltl);
        return 1;
    }
    const bool add = (key & 0xff) != 0;
    ARP_LOG(QKDEBUG_DEBUG, "%s: Got %s filter for ltl: %d\n", __func__, add ? "add" : "delete", (int)ltl);
    qk_arp_set_filter_port(e, add);
    return 0;
}

uint32_t qk_arp_filter_cfg(uint32_t key)
{
    ARP_LOG(QKDEBUG_DEBUG, "%s: %sable\n", __func__, key ? "En" : "Dis");
    return qk_arp_filter_set_state(key != 0);
}

uint32_t qk_arp_filter_get_state(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    *static_cast<uint8_t *>(buf) = qk_arp_filter_is_enabled();
    return 0;
}
