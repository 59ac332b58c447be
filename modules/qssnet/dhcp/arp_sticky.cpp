// Sticky ARP entries and the resolution service: entries kept alive by
// their own timer on behalf of applications, re-asked each period, and
// announced with notifications 25 and 26; operations 599 and 600.
#include <cstring>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "dhcp/qk_arp.h"
#include "dhcp/qk_arp_log.h"
#include "platform/qk_defer.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_vmk.h"
#include "porttable/qk_porttable.h"
#include "qk_addr.h"

aid_timer_t *qk_arp_sticky_wheel = nullptr;
uint64_t qk_arp_gen;
constinit thread_local bool qk_arp_resolve_unchanged __attribute__((tls_model("initial-exec"))) = false;

void qk_arp_table_unwrite(lltable *t)
{
    __atomic_fetch_add(&qk_arp_gen, 1, __ATOMIC_RELEASE);
    qk_write_unlock(&t->lock);
}

namespace {

// The last answer of a sticky entry that its resolution changed nothing in,
// on this thread: the same question under the same generation of the
// tables gets the same answer (the MAC) and changes nothing again. The
// source port's MAC, which the resolution asks for first, is asked again.
struct resolve_memo {
    uint64_t gen;
    const lltable *t;
    uint64_t ctxt;
    uint32_t src_ltl, ip, app;
    uint8_t mac[6];
    bool valid;
};
constinit thread_local resolve_memo arp_memo __attribute__((tls_model("initial-exec"))) = {};

void memo_note(const lltable *t, uint32_t src_ltl, uint32_t ip, uint32_t app, uint64_t ctxt, const uint8_t *mac)
{
    resolve_memo &m = arp_memo;
    // Read under the table's write lock: no writer moves it meanwhile.
    m.gen = __atomic_load_n(&qk_arp_gen, __ATOMIC_ACQUIRE);
    m.t = t;
    m.ctxt = ctxt;
    m.src_ltl = src_ltl;
    m.ip = ip;
    m.app = app;
    memcpy(m.mac, mac, 6);
    m.valid = true;
}

const resolve_memo *memo_find(const lltable *t, uint32_t src_ltl, uint32_t ip, uint32_t app, uint64_t ctxt)
{
    const resolve_memo &m = arp_memo;
    if (!m.valid || m.t != t || m.ip != ip || m.src_ltl != src_ltl || m.app != app || m.ctxt != ctxt ||
        m.gen != __atomic_load_n(&qk_arp_gen, __ATOMIC_ACQUIRE))
        return nullptr;
    return &m;
}

struct sticky_app_cfg {
    uint32_t age;
    uint32_t age2;
    qk_arp_alive_fn alive;
};
sticky_app_cfg sticky_apps[QK_ARP_APP_MAX + 1];

const char *app_name(uint32_t app)
{
    switch (app) {
    case QK_ARP_APP_VNS:
        return "vns ";
    case QK_ARP_APP_MVQ:
        return "mvq ";
    case QK_ARP_APP_VXLAN:
        return "vxlan ";
    case QK_ARP_APP_ERSPAN:
        return "erspan ";
    default:
        return "";
    }
}

uint16_t app_bit(uint32_t app)
{
    return (uint16_t)(1u << (app - 1));
}

void reset_apps(void)
{
    for (sticky_app_cfg &a : sticky_apps)
        a = {60, 60, nullptr};
}

bool port_mac(uint32_t ltl, uint8_t *mac)
{
    uint32_t len = 6;
    return qk_get_port_mac_addr(ltl, mac, &len) == 0;
}

void fill_notify(const llentry *e, qk_arp_entry_notify *n)
{
    memset(n, 0, sizeof *n);
    n->bd = e->table ? e->table->bd : 0;
    n->ip = e->addr.sin_addr;
    memcpy(n->mac, e->mac, 6);
    n->app = QK_ARP_APP_OTHER;
    n->app_ctxt = e->app_ctxt;
}

}  // namespace

uint32_t qk_arp_get_sticky_age(uint16_t in_use, uint32_t incomplete)
{
    if (in_use == 0) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_ARGS %s: Invalid args\n", __func__);
        return 1;
    }
    if (in_use & QK_ARP_INUSE_MVQ)
        return sticky_apps[QK_ARP_APP_MVQ].age;
    if (in_use & app_bit(QK_ARP_APP_VNS))
        return sticky_apps[QK_ARP_APP_VNS].age;
    if (in_use & app_bit(QK_ARP_APP_ERSPAN))
        return sticky_apps[QK_ARP_APP_ERSPAN].age;
    return incomplete ? 2 : 240;
}

uint32_t qk_arp_set_global_sticky_age(uint32_t age, uint32_t age2, uint32_t app)
{
    if (app < 1 || app > QK_ARP_APP_MAX) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_ARGS %s: Invalid arguments\n", __func__);
        return 0;
    }
    __atomic_store_n(&sticky_apps[app].age, age, __ATOMIC_RELAXED);
    __atomic_store_n(&sticky_apps[app].age2, age2, __ATOMIC_RELAXED);
    ARP_LOG(QKDEBUG_DEBUG, "%s: New entries for app[%s] will timeout every %d,%d secs\n", __func__, app_name(app),
            (int)age, (int)age2);
    return 1;
}

uint32_t qk_arp_set_global_sticky_alive_callback(qk_arp_alive_fn fn, uint32_t app)
{
    if (app < 1 || app > QK_ARP_APP_MAX) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_ARGS %s: Invalid arguments\n", __func__);
        return 0;
    }
    __atomic_store_n(&sticky_apps[app].alive, fn, __ATOMIC_RELEASE);
    ARP_LOG(QKDEBUG_DEBUG, "%s: Poll app[%s] before refreshing ARP entry\n", __func__, app == 1 ? "vns" : "other");
    return 1;
}

uint32_t qk_arp_entry_resolved_notify(llentry *e)
{
    if (!e)
        return 2;
    qk_arp_entry_notify n;
    fill_notify(e, &n);
    char ip[20], mac[20];
    snprintf_ip_address(ip, sizeof ip, __builtin_bswap32(n.ip));
    snprintf_mac_address(mac, sizeof mac, e->mac);
    if (e->in_use & QK_ARP_INUSE_MVQ) {
        qk_arp_entry_rec rec{};
        rec.bd = n.bd;
        rec.ip = n.ip;
        rec.flags = e->flags;
        memcpy(rec.mac, e->mac, 6);
        rec.app = QK_ARP_APP_MVQ;
        rec.app_ctxt = e->app_ctxt;
        ARP_LOG(QKDEBUG_DEBUG, "%s: mvq arp resolvd bd[%d] ip[%x-%s] mac[%s].Del entry\n", __func__, (int)n.bd, n.ip,
                ip, mac);
        // The caller holds the table's write lock: withdraw with it.
        qk_arp_proxy_withdraw_locked(e->table, &rec);
        return 0;
    }
    ARP_LOG(QKDEBUG_DEBUG, "%s: Send arp resolved notif for bd[%d] ip[%x-%s] mac[%s]\n", __func__, (int)n.bd, n.ip,
            ip, mac);
    qk_dp_send_notify(QK_NOTIFY_ARP_RESOLVED, &n, sizeof n);
    return 0;
}

uint32_t qk_arp_entry_deleted_notify(llentry *e)
{
    if (!e)
        return 2;
    qk_arp_entry_notify n;
    fill_notify(e, &n);
    char ip[20], mac[20];
    snprintf_ip_address(ip, sizeof ip, __builtin_bswap32(n.ip));
    snprintf_mac_address(mac, sizeof mac, e->mac);
    ARP_LOG(QKDEBUG_DEBUG, "%s: Send arp del notif for %x-%s mac %s inuse 0x%x\n", __func__, n.ip, ip, mac,
            e->in_use);
    qk_dp_send_notify(QK_NOTIFY_ARP_DELETED, &n, sizeof n);
    return 0;
}

uint32_t qk_arp_in_lltable_sticky_timer_start(llentry *e)
{
    if (!e) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_ARGS %s: Invalid args\n", __func__);
        return 0;
    }
    if (e->in_use == 0 || e->in_use > 15)
        return 1;
    if (!e->table || e->table->bd == 0) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_ARGS %s: Invalid key\n", __func__);
        return 0;
    }
    aid_timer_del(qk_arp_sticky_wheel, &e->timer);
    e->timer.cookie = qk_arp_entry_key(e->table->bd, e->addr.sin_addr);
    uint32_t period = qk_arp_get_sticky_age(e->in_use, !(e->flags & QK_LLE_VALID));
    e->expire = period;
    if (aid_timer_add(qk_arp_sticky_wheel, &e->timer, period, e->timer.cookie) != AID_OK) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_START_TSTICKY %s: Couldn't start the sticky timer\n", __func__);
        e->timer.cookie = 0;
        return 0;
    }
    return 1;
}

uint32_t qk_arp_in_lltable_sticky_timer_stop(llentry *e)
{
    if (!e) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_ARGS %s: Invalid args\n", __func__);
        return 0;
    }
    aid_timer_del(qk_arp_sticky_wheel, &e->timer);
    e->timer.cookie = 0;
    return 1;
}

int32_t qk_arp_in_lltable_resolve(lltable *t, const qk_arp_sockaddr *addr, uint32_t src_ltl, uint32_t src_ip,
                                  uint32_t app, uint64_t ctxt, uint8_t *mac)
{
    uint8_t smac[6];
    if (!port_mac(src_ltl, smac))
        return 0;
    const uint32_t ip = addr->sin_addr;
    llentry *e = t->lookup(t, 0, addr);
    if (!e)
        e = t->lookup(t, QK_LLE_CREATE, addr);
    if (!e) {
        ARP_LOG(QKDEBUG_ERROR, "%s: can't allocate llinfo for %x\n", __func__, ip);
        return 0;
    }
    const uint32_t now = qk_platform_uptime();
    if (!(e->flags & QK_LLE_VALID)) {
        ARP_LOG(QKDEBUG_DEBUG, "ARP entry for IP %x incomplete\n", ip);
        if (app != 0) {
            e->in_use |= app_bit(app);
            uint32_t period = qk_arp_get_sticky_age(e->in_use, 1);
            ARP_LOG(QKDEBUG_DEBUG, "%s: %sSticky entry exp[%d] age[%d] app[%d] inuse[0x%x]\n", __func__,
                    (e->flags & QK_LLE_STICKY) ? "" : "New ", (int)e->expire, (int)period, (int)app, e->in_use);
            if ((e->flags & QK_LLE_STICKY) && e->app_ctxt != ctxt) {
                ARP_LOG(QKDEBUG_DEBUG, "%s: app_ctxt replaced %p -> %p\n", __func__, (void *)(uintptr_t)e->app_ctxt,
                        (void *)(uintptr_t)ctxt);
                e->app_ctxt = ctxt;
            }
            if (e->flags & QK_LLE_PROXY)
                return -4;
            if ((e->flags & QK_LLE_STICKY) && e->expire == period)
                return -4;
            e->flags |= QK_LLE_STICKY;
            e->asked = 2;
            aid_timer_del(qk_arp_sticky_wheel, &e->timer);
            e->timer.cookie = 0;
            e->app_ctxt = ctxt;
            arprequest(src_ltl, src_ip, ip, t->bd, smac);
            if (qk_arp_in_lltable_sticky_timer_start(e)) {
                ARP_LOG(QKDEBUG_DEBUG, "Sticky timer started\n");
                return -4;
            }
            ARP_LOG(QKDEBUG_ERROR, "ARP_START_TSTICKY Sticky timer not started\n");
            return -3;
        }
    } else if (e->flags & QK_LLE_STICKY) {
        // Neither the owner's context nor the application's bit to set: the
        // answer changes nothing.
        const bool unchanged = app == 0 || (e->app_ctxt == ctxt && (e->in_use & app_bit(app)));
        if (app != 0) {
            if (e->app_ctxt != ctxt) {
                ARP_LOG(QKDEBUG_DEBUG, "%s: app_ctxt replaced %p -> %p\n", __func__, (void *)(uintptr_t)e->app_ctxt,
                        (void *)(uintptr_t)ctxt);
                e->app_ctxt = ctxt;
            }
            // Every application that holds the entry keeps its bit: one
            // application's delete leaves it for the others.
            e->in_use |= app_bit(app);
        }
        memcpy(mac, e->mac, 6);
        // The MAC's text only for a debug line that is on: every ERSPAN copy
        // resolves here.
        if (QK_LOG_FLAGS(qk_debug_print_qkarp) & QKDEBUG_DEBUG) {
            char m[20];
            snprintf_mac_address(m, sizeof m, e->mac);
            ARP_LOG(QKDEBUG_DEBUG, "%s: IP[%x] MAC[%s] APP[%d] inuse[0x%x] sticky val exp[%d] cur[%d]\n", __func__, ip,
                    m, (int)app, e->in_use, (int)e->expire, (int)now);
        }
        if (unchanged) {
            qk_arp_resolve_unchanged = true;
            memo_note(t, src_ltl, ip, app, ctxt, e->mac);
        }
        return 1;
    } else if ((e->flags & QK_LLE_STATIC) || e->expire > now) {
        memcpy(mac, e->mac, 6);
        if (QK_LOG_FLAGS(qk_debug_print_qkarp) & QKDEBUG_DEBUG) {
            char m[20];
            snprintf_mac_address(m, sizeof m, e->mac);
            ARP_LOG(QKDEBUG_DEBUG, "%s: IP: %x MAC %s valid\n", __func__, ip, m);
        }
        if (app == 0) {
            if (e->flags & QK_LLE_STATIC)
                return 1;
            if (now + e->preempt > e->expire && e->preempt > 0) {
                arprequest(src_ltl, src_ip, ip, t->bd, smac);
                e->preempt--;
            }
            return 1;
        }
        bool was = e->in_use != 0;
        e->in_use |= app_bit(app);
        uint32_t period = qk_arp_get_sticky_age(e->in_use, 0);
        ARP_LOG(QKDEBUG_DEBUG, "%s: Entry already in table. %s sticky. %s age: %d\n", __func__, "Set it as",
                was ? "Same" : "New", (int)period);
        e->flags |= QK_LLE_STICKY;
        e->asked = 3;
        aid_timer_del(qk_arp_sticky_wheel, &e->timer);
        e->timer.cookie = 0;
        e->app_ctxt = ctxt;
        if (!qk_arp_in_lltable_sticky_timer_start(e)) {
            ARP_LOG(QKDEBUG_ERROR, "ARP_START_TSTICKY Sticky timer not started\n");
            return -3;
        }
        return 1;
    }
    ARP_LOG(QKDEBUG_DEBUG, "ARP entry for IP %x expired, exp[%d] cur[%d] asked[%d] preempt[%d]\n", ip,
            (int)e->expire, (int)now, (int)e->asked, (int)e->preempt);
    if (e->flags & (QK_LLE_STICKY | QK_LLE_STATIC)) {
        ARP_LOG(QKDEBUG_ERROR, "%s: ouch, empty %s llinfo for %x\n", __func__,
                (e->flags & QK_LLE_STATIC) ? "static" : "special", ip);
        return 0;
    }
    // One request a second at most: resolutions run per context, and
    // traffic must not turn into an ARP storm.
    bool renew = e->asked == 0 || e->last_request != now;
    int32_t r = e->asked < 5 ? -1 : -2;
    if (renew) {
        ARP_LOG(QKDEBUG_DEBUG, "Renew ARP request\n");
        ARP_LOG(QKDEBUG_DEBUG, "Renew ARP entry for another %d secs\n", (int)QK_ARP_RENEW_AGE);
        if (e->asked < 0xffff)
            e->asked++;
        e->expire = now + QK_ARP_RENEW_AGE;
        e->last_request = now;
        arprequest(src_ltl, src_ip, ip, t->bd, smac);
    }
    return r;
}

uint32_t qk_arp_sticky_resolve(uint32_t src_ltl, uint32_t src_ip, uint32_t bd, uint32_t ip, uint32_t app,
                               uint64_t ctxt, uint8_t *mac)
{
    if (!mac) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_ARGS %s: Invalid args\n", __func__);
        return 2;
    }
    if (app > QK_ARP_APP_MAX) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_ARGS %s: Invalid args\n", __func__);
        return 2;
    }
    qk_dp_read_begin();
    lltable *t = qk_arp_bd_table(bd);
    if (!t) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_BD %s: Unable to find BD hwbd %d srcltl %d srcip 0x%xtip 0x%x, app %d\n",
                __func__, (int)bd, (int)src_ltl, src_ip, ip, (int)app);
        qk_dp_read_end();
        return 1;
    }
    // The answer noted under the tables' generation, while its debug line
    // is off: the resolution would ask for the source port's MAC and the
    // clock, find the entry unchanged and copy its MAC.
    if (const resolve_memo *m = memo_find(t, src_ltl, ip, app, ctxt);
        m && !(QK_LOG_FLAGS(qk_debug_print_qkarp) & QKDEBUG_DEBUG)) {
        uint8_t smac[6];
        if (port_mac(src_ltl, smac)) {
            (void)qk_platform_uptime();
            memcpy(mac, m->mac, 6);
            qk_dp_read_end();
            return 0;
        }
    }
    qk_arp_sockaddr key = qk_arp_key(ip);
    int32_t r = lltable_resolve(t, &key, src_ltl, src_ip, app, ctxt, mac);
    qk_dp_read_end();
    return r == 1 ? 0 : 1;
}

uint32_t qk_arp_resolve(uint32_t src_ltl, uint32_t src_ip, uint32_t vlan, uint32_t ip, uint8_t *mac)
{
    if (!mac) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_ARGS %s: pointer is NULL\n", __func__);
        return 2;
    }
    uint32_t bd = vlan >= 1 && vlan <= QK_BD_MAX_VLAN ? qk_vlan_to_hwbd(vlan) : 0;
    if (bd == 0) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_BD %s: Can't get HWBD for vlan %d\n", __func__, (int)vlan);
        return 1;
    }
    return qk_arp_sticky_resolve(src_ltl, src_ip, bd, ip, 0, 0, mac);
}

uint32_t qk_arp_sticky_del_entry(uint32_t bd, const void *record, uint32_t app, uint64_t ctxt)
{
    if (!record)
        return 2;
    uint32_t ip;
    memcpy(&ip, static_cast<const uint8_t *>(record) + 4, 4);
    qk_dp_read_begin();
    lltable *t = qk_arp_bd_table(bd);
    if (!t) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_BD %s: Unable to find BD\n", __func__);
        qk_dp_read_end();
        return 1;
    }
    qk_arp_sockaddr key = qk_arp_key(ip);
    uint32_t r = lltable_del_entry(t, &key, app, ctxt, 1) ? 0 : 1;
    qk_dp_read_end();
    if (r == 0) {
        qk_bd *bdp = qk_bd_valid_below_max(bd);
        if (bdp && qk_arp_overlay_ops.is_transport_vlan(qk_bd_vlan(bdp)))
            qk_platform_ipmac_del(qk_bd_vlan(bdp), ip);
    }
    return r;
}

void qk_arp_in_sticky_timer_handler(aid_timer_entry_t *, uint64_t cookie)
{
    if (cookie == 0) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_ARGS %s: Invalid arg\n", __func__);
        return;
    }
    uint32_t bd = (uint32_t)(cookie >> 32), ip = (uint32_t)cookie;
    if (bd == 0 || ip == 0) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_TIMER_HDLR_KEY %s: Invalid key[%lx] - bd[%d] ip[%x]\n", __func__,
                (unsigned long)cookie, (int)bd, ip);
        return;
    }
    qk_dp_read_begin();
    lltable *t = qk_arp_bd_table(bd);
    if (!t) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_BD %s: Unable to find BD[%d] key[%lx]\n", __func__, (int)bd,
                (unsigned long)cookie);
        qk_dp_read_end();
        return;
    }
    qk_arp_sockaddr key = qk_arp_key(ip);
    bool send = false;
    uint32_t src_ltl = QK_ARP_SRC_LTL, src_ip = 0;
    qk_write_lock(&t->lock);
    llentry *e = t->lookup(t, 0, &key);
    if (!e) {
        ARP_LOG(QKDEBUG_DEBUG, "%s: Entry bd[%d] ip[%x] key[%lx] already deleted\n", __func__, (int)bd, ip,
                (unsigned long)cookie);
    } else if (e->in_use == 0) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_APP %s: Regular ARP entry [%d-%x] shouldn't age here!\n", __func__,
                (int)bd, ip);
    } else if ((e->flags & QK_LLE_REFRESHING) && e->asked == 0) {
        ARP_LOG(QKDEBUG_DEBUG, "%s: Expired arp entry bd[%d] ip[%x]\n", __func__, (int)bd, ip);
        qk_arp_entry_deleted_notify(e);
        qk_arp_in_lltable_sticky_timer_stop(e);
        llentry_free(e);
    } else {
        qk_arp_alive_fn alive = __atomic_load_n(&sticky_apps[QK_ARP_APP_VNS].alive, __ATOMIC_ACQUIRE);
        if ((e->in_use & app_bit(QK_ARP_APP_VNS)) && alive && alive(e->app_ctxt)) {
            ARP_LOG(QKDEBUG_DEBUG, "%s: Skip refreshing %p\n", __func__, (void *)e);
            e->asked = 3;
            qk_arp_in_lltable_sticky_timer_start(e);
        } else {
            e->flags |= QK_LLE_REFRESHING;
            if (e->asked > 0)
                e->asked--;
            ARP_LOG(QKDEBUG_DEBUG, "%s: Send ARP request #%d for bd[%d] ip[%x]\n", __func__, 3 - (int)e->asked,
                    (int)bd, ip);
            // The RLOC's address on the RLOC VLAN's own domain.
            uint32_t rloc_vlan = qk_arp_overlay_ops.rloc_vlan();
            if (rloc_vlan != 0 && rloc_vlan <= QK_BD_MAX_VLAN && qk_vlan_to_hwbd(rloc_vlan) == t->bd)
                src_ip = qk_arp_overlay_ops.rloc_ip();
            uint32_t l3_ltl = 0, l3_bd = 0, l3_ip = 0;
            if (qk_arp_span_ops.l3ctrl_port_info(&l3_ltl, &l3_bd, &l3_ip) == 0 && l3_bd == t->bd) {
                src_ltl = l3_ltl;
                src_ip = l3_ip;
            }
            qk_arp_in_lltable_sticky_timer_start(e);
            send = true;
        }
    }
    qk_arp_table_unwrite(t);
    qk_dp_read_end();
    if (send) {
        uint8_t smac[6];
        if (!port_mac(src_ltl, smac)) {
            ARP_LOG(QKDEBUG_ERROR, "%s: Unable to get mac address for ltl[%d]\n", __func__, (int)src_ltl);
            return;
        }
        arprequest(src_ltl, src_ip, ip, bd, smac);
    }
}

uint32_t qk_arp_sticky_init(void)
{
    reset_apps();
    qk_arp_sticky_wheel = aid_timer_create(2, "qk_arp_sticky_timer", QK_ARP_WHEEL_MAX, 1,
                                           qk_arp_in_sticky_timer_handler, qk_arp_heap_alloc, nullptr,
                                           qk_arp_timer_free, nullptr);
    if (!qk_arp_sticky_wheel) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_TIMER %s: Unable to create timer\n", __func__);
        return 1;
    }
    return 0;
}

void qk_arp_sticky_exit(void)
{
    aid_timer_t *w = qk_arp_sticky_wheel;
    qk_arp_sticky_wheel = nullptr;
    if (w)
        aid_timer_destroy(w);
    reset_apps();
}

// ---- Operations ----

uint32_t qk_arp_test_sticky_resolve(uint32_t, void *buf, uint32_t *size)
{
    if (!buf || !size) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_ARGS %s: pointer[%s] is NULL\n", __func__, buf ? "size" : "in");
        return 2;
    }
    qk_arp_resolve_req req;
    memcpy(&req, buf, sizeof req);
    memset(req.mac, 0, 6);
    // The context is the location of the tag in the request's copy: an
    // opaque value the ARP code never dereferences.
    uint64_t ctxt = (uint64_t)(uintptr_t)(static_cast<uint8_t *>(buf) + offsetof(qk_arp_resolve_req, ctxt_tag));
    uint32_t r = qk_arp_sticky_resolve(req.src_ltl, 0, req.bd & 0xffff, req.ip, req.app, ctxt, req.mac);
    if (r == 0)
        ARP_LOG(QKDEBUG_DEBUG, "%s: resolved!!\n", __func__);
    memcpy(static_cast<uint8_t *>(buf) + offsetof(qk_arp_resolve_req, mac), req.mac, 6);
    return r;
}

uint32_t qk_arp_set_sticky_age(uint32_t key, void *buf)
{
    if (!buf) {
        ARP_LOG(QKDEBUG_ERROR, "ARP_INVALID_ARGS %s: Age is null\n", __func__);
        return 2;
    }
    uint32_t app;
    memcpy(&app, buf, 4);
    return qk_arp_set_global_sticky_age(key, key, app) ? 0 : 1;
}
