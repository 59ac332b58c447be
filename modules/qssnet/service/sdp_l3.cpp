// L3 service interfaces: the table of the host interfaces that reach L3
// service nodes, their registration with the L3 module while their port is
// up and their address known, the listings, the ARP and address matches, the
// address refresh and the MAC-move refresh of ports bound to type-6 nodes.
#include <cstring>

#include "channel/qk_pc_table.h"
#include "ctlframes/qk_ctl_frames.h"
#include "hostport/qk_hostport_info.h"
#include "pipeline/qk_packet.h"
#include "platform/qk_platform_pkt.h"
#include "qk_byteorder.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_port_entry.h"
#include <hsw/qk_ltl.h>
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "service/qk_sdp.h"

qk_vns_sdp_l3_xface_table_t *qk_vns_sdp_l3_xface_table;
qk_rwlock_t qk_vns_sdp_l3_xface_lock;
uint32_t qk_vns_sdp_l3_appid = 9;
uint8_t vmknic_count;

namespace {

inline constexpr uint16_t qk_vns_sdp_l3_port = QK_VNS_SDP_L3_PORT;
inline constexpr uint32_t L3_REFRESH_US = 30000000u;
inline constexpr uint32_t MAC_MOVE_US = 180000000u;
inline constexpr uint32_t STAGE_EGRESS_VNS_INT = 27;
inline constexpr uint32_t VETH_FIRST = 50, VETH_LAST = 1039;
inline constexpr uint32_t NO_SUB_GROUP = 32;

// Out of its channel sub-group: a port pinned through a port channel only
// (others have no sub-group to leave).
void leave_sub_group(qk_port_entry_t *p)
{
    if (qk_ltl_is_pc(qk_port_ld(p->pc_ltl_used)))
        qk_update_pinned_sub_group_id(p, NO_SUB_GROUP, 1);
}

qk_platform_timer_t l3vnservice_timer = QK_PLATFORM_TIMER_INVALID;
qk_platform_timer_t vnservice_mac_move_timer = QK_PLATFORM_TIMER_INVALID;

// The L3 module is given only an id it handed out.
bool app_ok(void)
{
    return qk_vns_sdp_l3_appid >= 1 && qk_vns_sdp_l3_appid <= 8;
}

uint32_t l3_add(uint32_t ltl, uint32_t ip)
{
    const qk_l3_intf_rec rec{ltl, ip};
    return app_ok() ? qk_vns_sdp_ops.l3_add_intf(qk_vns_sdp_l3_appid, &rec) : 1;
}
uint32_t l3_del(uint32_t ltl, uint32_t ip)
{
    const qk_l3_intf_rec rec{ltl, ip};
    return app_ok() ? qk_vns_sdp_ops.l3_del_intf(qk_vns_sdp_l3_appid, &rec) : 1;
}

void cancel(qk_platform_timer_t *t)
{
    if (*t == QK_PLATFORM_TIMER_INVALID)
        return;
    if (qk_platform_timer_cancel(*t) == QK_PLATFORM_TIMER_INVALID) {
        SDP_L3_LOG(QKDEBUG_ERROR, "L3MODULE_INTERNAL_ERR %s: Couldn't stop timer\n", "qk_vns_sdp_l3_exit");
        return;
    }
    *t = QK_PLATFORM_TIMER_INVALID;
}

}  // namespace

int32_t qk_vns_sdp_l3_init(void)
{
    auto *t = static_cast<qk_vns_sdp_l3_xface_table_t *>(
        qk_heap_alloc(qk_vns_sdp_heap, sizeof(qk_vns_sdp_l3_xface_table_t)));
    if (!t)
        return -1;
    memset(t, 0, sizeof *t);
    vmknic_count = 0;
    qk_rwlock_init(&qk_vns_sdp_l3_xface_lock, QK_VNS_SDP_L3_LOCK_RANK);
    qk_vns_sdp_l3_xface_table = t;
    qk_vns_sdp_l3_appid = qk_vns_sdp_ops.l3_mod_init(qk_vns_sdp_l3_app_cb, qk_vns_sdp_l3_port);
    if (!app_ok())
        SDP_L3_LOG(QKDEBUG_ERROR, "L3MODULE_INTERNAL_ERR %s: L3 registration refused (%u)\n", __func__,
                   qk_vns_sdp_l3_appid);
    l3vnservice_timer = qk_platform_timer_start_periodic(qk_l3vnservice_timer_handler, 0, L3_REFRESH_US,
                                                         "l3vnservice_timer");
    if (l3vnservice_timer == QK_PLATFORM_TIMER_INVALID)
        SDP_L3_LOG(QKDEBUG_ERROR, "L3MODULE_INTERNAL_ERR %s: Couldn't start timer\n", __func__);
    vnservice_mac_move_timer = qk_platform_timer_start_periodic(qksdp_mac_move_timer_handler, 0, MAC_MOVE_US,
                                                                "vnservice_mac_move_timer");
    if (vnservice_mac_move_timer == QK_PLATFORM_TIMER_INVALID)
        SDP_L3_LOG(QKDEBUG_ERROR, "L3MODULE_INTERNAL_ERR %s: Couldn't start timer\n", __func__);
    return 0;
}

int32_t qk_vns_sdp_l3_exit(void)
{
    if (!qk_vns_sdp_l3_xface_table)
        return 0;
    cancel(&l3vnservice_timer);
    cancel(&vnservice_mac_move_timer);
    qk_vns_sdp_l3_xface_table_t *t = qk_vns_sdp_l3_xface_table;
    qk_vns_sdp_l3_xface_table = nullptr;
    qk_rwlock_destroy(&qk_vns_sdp_l3_xface_lock);
    qk_heap_free(qk_vns_sdp_heap, t);
    if (app_ok())
        qk_vns_sdp_ops.l3_mod_exit(qk_vns_sdp_l3_appid);
    qk_vns_sdp_l3_appid = 9;
    vmknic_count = 0;
    return 0;
}

uint32_t qk_vns_sdp_lookup_l3_xface_locked(uint32_t ltl, qk_vns_sdp_l3_xface **out)
{
    *out = nullptr;
    if (!qk_vns_sdp_l3_xface_table || ltl == 0)
        return 0;
    for (qk_vns_sdp_l3_xface &e : qk_vns_sdp_l3_xface_table->entry) {
        if (e.ltl == ltl) {
            *out = &e;
            return 1;
        }
    }
    return 0;
}

uint32_t qk_vns_sdp_alloc_l3_xface_locked(uint32_t ltl, qk_vns_sdp_l3_xface **out)
{
    *out = nullptr;
    qk_vns_sdp_l3_xface_table_t *t = qk_vns_sdp_l3_xface_table;
    for (uint32_t i = 0; t && i < QK_VNS_SDP_L3_MAX; i++) {
        if (t->entry[i].ltl == 0) {
            t->count++;
            SDP_L3_LOG(QKDEBUG_DEBUG, "%s: ltl %d index %d alloc count %d\n", __func__, (int)ltl, (int)i,
                       (int)t->count);
            *out = &t->entry[i];
            return 1;
        }
    }
    return 0;
}

void qk_vns_sdp_free_l3_xface_locked(qk_vns_sdp_l3_xface *e)
{
    qk_vns_sdp_l3_xface_table_t *t = qk_vns_sdp_l3_xface_table;
    t->count--;
    SDP_L3_LOG(QKDEBUG_DEBUG, "%s: index %d count %d\n", __func__, (int)(e - t->entry), (int)t->count);
    if (e->ip && e->state == 1 && l3_del(e->ltl, e->ip) == 0) {
        vmknic_count--;
        SDP_L3_LOG(QKDEBUG_INFO, "%s: ltl %d deleted %d\n", __func__, (int)e->ltl, (int)vmknic_count);
    }
    memset(e, 0, sizeof *e);
}

void qk_vns_sdp_set_port_state(uint32_t ltl, uint32_t state)
{
    if (!qk_vns_sdp_control.enabled || !qk_vns_sdp_l3_xface_table)
        return;
    SDP_L3_LOG(QKDEBUG_DEBUG, "%s: Got port %s event for ltl %d\n", __func__, state == 1 ? "Up" : "Down", (int)ltl);
    qk_port_entry_t *port = qk_get_ltl_port_entry_valid(ltl);
    if (!port) {
        SDP_L3_LOG(QKDEBUG_ERROR, "L3MODULE_INTERNAL_ERR %s: Entry not found for LTL %d\n", __func__, (int)ltl);
        return;
    }
    qk_write_lock(&qk_vns_sdp_l3_xface_lock);
    qk_vns_sdp_l3_xface *e = nullptr;
    if (!qk_vns_sdp_lookup_l3_xface_locked(ltl, &e)) {
        qk_write_unlock(&qk_vns_sdp_l3_xface_lock);
        SDP_L3_LOG(QKDEBUG_DEBUG, "%s: Entry not found for LTL %d\n", __func__, (int)ltl);
        return;
    }
    if (e->state == state) {
        qk_write_unlock(&qk_vns_sdp_l3_xface_lock);
        return;
    }
    e->state = state;
    SDP_L3_LOG(QKDEBUG_INFO, "%s: Port state changed for LTL %d\n", __func__, (int)ltl);
    if (state != 1) {
        if (l3_del(ltl, e->ip) == 0) {
            vmknic_count--;
            SDP_L3_LOG(QKDEBUG_INFO, "%s: ltl %d deleted %d\n", __func__, (int)ltl, (int)vmknic_count);
        }
        qk_write_unlock(&qk_vns_sdp_l3_xface_lock);
        qk_set_port_l3vnservice(port, 0);
        return;
    }
    if (e->ip) {
        if (l3_add(ltl, e->ip) == 0) {
            vmknic_count++;
            SDP_L3_LOG(QKDEBUG_INFO, "%s: ltl %d added %d\n", __func__, (int)ltl, (int)vmknic_count);
        } else {
            SDP_L3_LOG(QKDEBUG_ERROR, "L3MODULE_INTERNAL_ERR %s: Failed to add intf %d\n", __func__, (int)ltl);
        }
    }
    qk_write_unlock(&qk_vns_sdp_l3_xface_lock);
    qk_set_port_l3vnservice(port, 1);
}

void qk_set_port_l3vnservice(qk_port_entry_t *p, uint32_t enable)
{
    SDP_L3_LOG(QKDEBUG_DEBUG, "%s: enable %d \n", __func__, (int)enable);
    leave_sub_group(p);
    const uint32_t ltl = p->ltl;
    if (enable == 1) {
        qk_port_st(p->l3vnservice_if, 1u);
        // A port with automatic learning off is not announced.
        if (!qk_port_ld(p->automac_learning_disable)) {
            uint8_t mac[6];
            memcpy(mac, p->mac_addr, 6);
            qssnet_send_mac_move_ltl(ltl, mac, 0, qk_port_ld(p->hw_vlan_rx));
            qk_port_mac_move_start(ltl, 0);
        }
    } else {
        qk_port_st(p->l3vnservice_if, 0u);
        SDP_L3_LOG(QKDEBUG_DEBUG, "%s:\n", "qk_repin_l3vnservice_ports_equally");
        for (uint32_t l = VETH_FIRST; l <= VETH_LAST; l++) {
            qk_port_entry_t *v = qk_get_ltl_port_entry_valid(l);
            if (v && qk_port_ld(v->l3vnservice_if))
                leave_sub_group(v);
        }
    }
    qk_platform_skein_l3_intf_update(ltl, enable);
}

uint32_t qk_l3vnservice_detach_notify(uint32_t ltl)
{
    if (ltl > QK_PORT_LTL_MAX)
        return 2;
    SDP_L3_LOG(QKDEBUG_DEBUG, "%s: LTL %d detached. Check if it is an L3VNSERVICE Interface.\n", __func__, (int)ltl);
    if (qk_vns_sdp_l3_xface_table) {
        qk_write_lock(&qk_vns_sdp_l3_xface_lock);
        qk_vns_sdp_l3_xface *e = nullptr;
        if (qk_vns_sdp_lookup_l3_xface_locked(ltl, &e)) {
            qk_vns_sdp_free_l3_xface_locked(e);
            SDP_L3_LOG(QKDEBUG_INFO, "%s: Deleted ltl %d from the L3VNSERVICE Interface List.\n", __func__, (int)ltl);
        } else {
            SDP_L3_LOG(QKDEBUG_DEBUG, "%s: ltl %d not found in L3VNSERVICE Interface List.\n", __func__, (int)ltl);
        }
        qk_write_unlock(&qk_vns_sdp_l3_xface_lock);
    }
    qk_port_entry_t *port = qk_get_ltl_port_entry_valid(ltl);
    if (!port) {
        SDP_L3_LOG(QKDEBUG_ERROR, "L3MODULE_INTERNAL_ERR %s: Entry not found for LTL %d\n", __func__, (int)ltl);
        return 1;
    }
    qk_set_port_l3vnservice(port, 0);
    return 0;
}

uint32_t qk_vns_sdp_get_next_l3_interface(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    int32_t index;
    memcpy(&index, buf, 4);
    qk_vns_sdp_l3_xface_table_t *t = qk_vns_sdp_l3_xface_table;
    if (!t)
        return 4;
    uint32_t rc = 4;
    qk_write_lock(&qk_vns_sdp_l3_xface_lock);
    if (t->count != 0 && index >= 0 && index < (int32_t)QK_VNS_SDP_L3_MAX) {
        for (int32_t i = index; i < (int32_t)QK_VNS_SDP_L3_MAX; i++) {
            if (t->entry[i].ltl == 0)
                continue;
            const int32_t next = i + 1;
            memcpy(buf, &next, 4);
            memcpy(static_cast<uint8_t *>(buf) + 4, &t->entry[i].ltl, 4);
            memcpy(static_cast<uint8_t *>(buf) + 8, &t->entry[i].ip, 4);
            rc = 0;
            break;
        }
    }
    qk_write_unlock(&qk_vns_sdp_l3_xface_lock);
    return rc;
}

uint32_t qk_vns_sdp_get_probe_interface(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    qk_l3_intf_rec rec{};
    qk_write_lock(&qk_vns_sdp_l3_xface_lock);
    const uint32_t rc = app_ok() ? qk_vns_sdp_ops.l3_get_first_intf(qk_vns_sdp_l3_appid, &rec) : 1;
    qk_write_unlock(&qk_vns_sdp_l3_xface_lock);
    if (rc != 0)
        return 4;
    memcpy(buf, &rec.ltl, 4);
    return 0;
}

uint32_t qk_set_vns_mac_move_refresh_timer_interval(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    uint32_t v;
    memcpy(&v, buf, 4);
    SDP_L3_LOG(QKDEBUG_DEBUG, " %s New timer value: %d \n", __func__, (int)v);
    // The period is v million microseconds in 32 bits.
    if (v == 0 || v > 0xFFFFFFFFu / 1000000u) {
        SDP_L3_LOG(QKDEBUG_ERROR, "L3MODULE_INTERNAL_ERR %s: Invalid timer value %u\n", __func__, v);
        return 2;
    }
    if (vnservice_mac_move_timer != QK_PLATFORM_TIMER_INVALID) {
        if (qk_platform_timer_cancel(vnservice_mac_move_timer) == QK_PLATFORM_TIMER_INVALID) {
            SDP_L3_LOG(QKDEBUG_ERROR, "L3MODULE_INTERNAL_ERR %s: Couldn't stop timer\n", __func__);
            return 1;
        }
        vnservice_mac_move_timer = QK_PLATFORM_TIMER_INVALID;
    }
    vnservice_mac_move_timer = qk_platform_timer_start_periodic(qksdp_mac_move_timer_handler, 0, v * 1000000u,
                                                                "vnservice_mac_move_timer");
    if (vnservice_mac_move_timer == QK_PLATFORM_TIMER_INVALID) {
        SDP_L3_LOG(QKDEBUG_ERROR, "L3MODULE_INTERNAL_ERR %s: Couldn't start timer\n", __func__);
        return 1;
    }
    return 0;
}

uint32_t qk_l3vnservice_match_arp(qk_packet_context *ctx)
{
    if (!ctx || ctx->vlan == 0 || !qk_vns_sdp_l3_xface_table)
        return 0;
    for (const qk_vns_sdp_l3_xface &e : qk_vns_sdp_l3_xface_table->entry) {
        const uint32_t ltl = __atomic_load_n(&e.ltl, __ATOMIC_RELAXED);
        if (ltl < 1 || ltl > QK_PORT_LTL_MAX)
            continue;
        qk_port_entry_t *p = qk_get_ltl_port_entry_valid(ltl);
        if (p && qk_port_ld(p->native_vlan) == ctx->vlan)
            return 1;
    }
    return 0;
}

uint32_t qk_l3vnservice_match_ip(uint32_t ip)
{
    if (!qk_vns_sdp_l3_xface_table)
        return 0;
    // Free entries and those without an address yet match nothing.
    for (const qk_vns_sdp_l3_xface &e : qk_vns_sdp_l3_xface_table->entry) {
        const uint32_t eip = __atomic_load_n(&e.ip, __ATOMIC_RELAXED);
        if (__atomic_load_n(&e.ltl, __ATOMIC_RELAXED) != 0 && eip != 0 && eip == ip)
            return 1;
    }
    return 0;
}

int32_t qk_vns_sdp_l3_app_cb(qk_packet_context *ctx)
{
    if (!ctx || !qk_vns_sdp_l3_xface_table)
        return 0;
    for (const qk_vns_sdp_l3_xface &e : qk_vns_sdp_l3_xface_table->entry) {
        const uint32_t ltl = __atomic_load_n(&e.ltl, __ATOMIC_RELAXED);
        if (ltl != 0 && ltl == ctx->dest_ltl) {
            ctx->stage_mask |= 1ull << STAGE_EGRESS_VNS_INT;
            ctx->vns.marks |= 0x4;
            break;
        }
    }
    return 0;
}

int32_t qk_vns_sdp_l3_handle_icmp_too_big(qk_packet_context *ctx)
{
    // The ICMP header and the quoted IPv4 header.
    const uint32_t need = (uint32_t)ctx->l4_offset + 28;
    if (ctx->mapped_len < need)
        qk_packet_map_len(ctx, need);
    const uint8_t *f = ctx->platform_pkt ? qk_platform_packet_mac_header(ctx->platform_pkt) : nullptr;
    if (!f || ctx->mapped_len < need)
        return -1;
    const uint8_t *icmp = f + ctx->l4_offset;
    const uint32_t sip = qk_get_be32(icmp + 20), dip = qk_get_be32(icmp + 24);
    const uint32_t mtu = qk_get_be16(icmp + 6);
    SDP_L3_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} Received ICMP too big sip %x dip %x MTU %d\n", (int)ctx->src_ltl,
               (int)ctx->dest_ltl, sip, dip, (int)mtu);
    if (!qk_vns_sdp_vsn_table)
        return -1;
    auto l3_node = [dip](const qk_vns_sdp_vsn *v) {
        return (__atomic_load_n(&v->flags, __ATOMIC_ACQUIRE) & QK_VSN_CONFIGURED) && v->bd == 0 && v->ip == dip;
    };
    for (uint32_t n = 1; n < QK_VNS_SDP_MAX_VSN; n++) {
        qk_vns_sdp_vsn *v = &qk_vns_sdp_vsn_table->vsn[n];
        if (!l3_node(v))
            continue;
        qk_spin_lock(qk_vns_sdp_stripe(n));
        const bool counted = l3_node(v);
        if (counted)
            v->stats[40]++;
        qk_spin_unlock(qk_vns_sdp_stripe(n));
        if (!counted)
            continue;
        SDP_L3_LOG(QKDEBUG_DEBUG, "{%05d-->%05d} VSN#%d\n", (int)ctx->src_ltl, (int)ctx->dest_ltl, (int)n);
        return 0;
    }
    return -1;
}

void qk_l3vnservice_timer_handler(uint64_t)
{
    struct ask {
        uint32_t ltl;
        char name[64];
    } asks[QK_VNS_SDP_L3_MAX];
    uint32_t n = 0;
    qk_write_lock(&qk_vns_sdp_l3_xface_lock);
    for (const qk_vns_sdp_l3_xface &e : qk_vns_sdp_l3_xface_table->entry) {
        if (e.ltl == 0)
            continue;
        asks[n].ltl = e.ltl;
        memcpy(asks[n].name, e.name, sizeof asks[n].name);
        n++;
    }
    qk_write_unlock(&qk_vns_sdp_l3_xface_lock);
    // The notifications go out after the lock is released.
    for (uint32_t i = 0; i < n; i++)
        qk_platform_get_ip(asks[i].ltl, asks[i].name, 1);
}

void qksdp_mac_move_timer_handler(uint64_t)
{
    SDP_L3_LOG(QKDEBUG_DEBUG, "%s\n", __func__);
    if (!qk_vns_sdp_svcpath_table || !qk_vns_sdp_vsn_table)
        return;
    for (uint32_t l = VETH_FIRST; l <= VETH_LAST; l++) {
        qk_port_entry_t *p = qk_get_ltl_port_entry_valid(l);
        if (!p)
            continue;
        const uint16_t path = qk_port_ld(p->vns_pp_word);
        if (path == 0 || path >= QK_VNS_SDP_MAX_SVCPATH)
            continue;
        const qk_vns_sdp_svcpath *sp = &qk_vns_sdp_svcpath_table[path];
        if (!sp->valid || sp->no_of_svc == 0)
            continue;
        for (uint32_t i = 0; i < sp->no_of_svc && i < QK_VNS_SDP_MAX_SVC; i++) {
            const uint32_t node = sp->svc[i].node;
            if (node >= QK_VNS_SDP_MAX_VSN)
                continue;
            const qk_vns_sdp_vsn *v = &qk_vns_sdp_vsn_table->vsn[node];
            if (qk_vns_sdp_vsn_usable(v) && v->type == 6) {
                uint8_t mac[6];
                memcpy(mac, p->mac_addr, 6);
                qssnet_send_mac_move_ltl(l, mac, 0, qk_port_ld(p->hw_vlan_rx));
                break;
            }
        }
    }
}
