// The LISP module's start and stop, the stage bits of a frame, the global
// LISP configuration with its operations, the LISP counters and the port
// state events that reach LISP and the VTEP interfaces.
#include <cstring>

#include "agent/qk_dpa_ops.h"
#include "bridge/qk_bd.h"
#include "card/qk_card.h"
#include "dhcp/qk_arp.h"
#include "dhcp/qk_ipdb.h"
#include "overlay/qk_lisp_mapcache.h"
#include "overlay/qk_overlay.h"
#include "overlay/qk_vtep.h"
#include "overlay/qk_vxlan_encap.h"
#include "platform/qk_platform_nop.h"
#include "platform/qk_platform_timer.h"
#include "porttable/qk_port_entry.h"
#include "porttable/qk_porttable.h"
#include "qk_binheap.h"
#include "qk_byteorder.h"
#include "qk_heap.h"
#include "qk_log.h"
#include "qkdebug_flags.h"
#include "service/qk_service.h"
#include "pipeline/qk_fwd_settings.h"
#include "pipeline/qk_packet.h"

#define LISP_LOG(level, ...) QK_LOG(qk_debug_print_qklisp, (level), __VA_ARGS__)
#define LISPCFG_LOG(level, ...) QK_LOG(qk_debug_print_qklisp_config, (level), __VA_ARGS__)

qk_lisp_cfg_t qk_lisp_cfg;
qk_rwlock_t qk_lisp_cfg_lock;
qk_rwlock_t qk_lisp_dpstats_lock;
uint64_t *qk_lisp_dpstats;
uint64_t lisp_noencap_pkts_cntr;
uint8_t *qk_l2lisp_port_stats;
uint8_t lisp_stage_is_up;
uint16_t lisp_int_vlan = QK_LISP_INT_VLAN;
uint32_t qk_lisp_prefrag;

namespace {

constexpr uint64_t LISP_STAGE_BITS = 0xC2000;  // stages 13, 18, 19
constexpr uint64_t LISP_LIST_BITS = 0xC0000;   // stages 18, 19
constexpr uint32_t VXLAN_STICKY_APP = 3;
constexpr uint32_t VXLAN_STICKY_AGE = 240;
constexpr uint32_t VXLAN_STICKY_AGE2 = 2;

// The two bytes are stored atomically (under the write lock), so that a
// frame may read them without the lock.
uint32_t on_nolock(void)
{
    return (__atomic_load_n(&qk_lisp_cfg.lisp_is_on, __ATOMIC_RELAXED) |
            __atomic_load_n(&qk_lisp_cfg.itr_etr_enabled, __ATOMIC_RELAXED)) != 0;
}

uint32_t usable_nolock(void)
{
    const qk_lisp_cfg_t &c = qk_lisp_cfg;
    return c.rloc_link_state == 1 && c.rloc_admin_state == 1 && c.rloc_ltl != 0 && c.rloc_ip != 0;
}

constexpr uint32_t IPDB_FEATURE_LISP = 0;

// The map cache's answers to a change: every mapping deleted, or the local
// addresses handed to it again by the IP database.
void flush(void)
{
    lisp_delete_all_mappings(&lisp_mapcache, 1);
}

void replay(void)
{
    qk_ipdb_renotify(IPDB_FEATURE_LISP, 0);
}

// After a setter: replay when the predicate became true with LISP on and
// the RLOC usable, else flush.
void react(bool changed, bool now_true, bool on, bool usable)
{
    if (!changed)
        return;
    if (now_true && on && usable)
        replay();
    else
        flush();
}

uint32_t port_states(uint32_t ltl, uint32_t *admin, uint32_t *link)
{
    *admin = QK_LISP_STATE_DOWN;
    *link = QK_LISP_STATE_DOWN;
    uint32_t a = 0, l = 0;
    if (qk_get_port_admin_state(ltl, &a) == 0)
        *admin = a;
    if (qk_get_port_link_state(ltl, &l) == 0)
        *link = l;
    return 0;
}

}  // namespace

// ---- Start and stop ----

uint32_t qk_lisp_init(void)
{
    qk_l2lisp_port_stats = static_cast<uint8_t *>(qk_heap_alloc(qk_datapath_heap, QK_L2LISP_PORT_STATS_SIZE));
    if (!qk_l2lisp_port_stats) {
        QK_LOG(qk_debug_print_qkvxlan_pod, QKDEBUG_ERROR, "VXLAN_NO_MEM %s: failed to alloc qk_l2lisp_port_stats",
               __func__);
        return (uint32_t)-1;
    }
    memset(qk_l2lisp_port_stats, 0, QK_L2LISP_PORT_STATS_SIZE);
    lisp_mapcache_init(1, 5000, 0);
    uint32_t netmask = qk_lisp_cfg.rloc_netmask;
    memset(&qk_lisp_cfg, 0, sizeof qk_lisp_cfg);
    qk_lisp_cfg.rloc_netmask = netmask;
    qk_lisp_cfg.rloc_link_state = QK_LISP_STATE_DOWN;
    qk_lisp_cfg.rloc_admin_state = QK_LISP_STATE_DOWN;
    // The LISP internal domain, where the LISP ports sit.
    qk_bd_info bd;
    memset(&bd, 0, sizeof bd);
    bd.vlan = QK_LISP_INT_VLAN;
    bd.vdc = 1;
    bd.swbd = QK_LISP_INT_VLAN;
    if (uint32_t r = qk_create_bd(QK_BD_CREATOR_HOST, &bd); r != 0) {
        lisp_mapcache_destroy(1, &lisp_mapcache);
        LISP_LOG(QKDEBUG_ERROR, "L3LISP_BD_CREATE %s: Couldn't create HWBD for LISP VLANret_val %d", __func__, (int)r);
        return (uint32_t)-1;
    }
    // The LISP well-known MAC: the VMs' gateway MAC on the LISP ports.
    if (qk_get_card_fixed_mac_address(1, qk_lisp_cfg.rloc_int_mac) != 0) {
        memset(qk_lisp_cfg.rloc_int_mac, 0, 6);
        LISP_LOG(QKDEBUG_DEBUG, "%s: Could not get internal MAC %s", __func__, "");
    }
    if (!qk_datapath_heap) {
        LISP_LOG(QKDEBUG_ERROR, "%s: qk_datapath_heap not ready yet!", __func__);
        return (uint32_t)-1;
    }
    qk_lisp_dpstats = static_cast<uint64_t *>(qk_heap_alloc(qk_datapath_heap, QK_LISP_DPSTATS * 8));
    if (!qk_lisp_dpstats) {
        LISP_LOG(QKDEBUG_ERROR, "%s: Could not allocate LISP DP stats memory", __func__);
        return (uint32_t)-1;
    }
    memset(qk_lisp_dpstats, 0, QK_LISP_DPSTATS * 8);
    qk_rwlock_init(&qk_lisp_cfg_lock, QK_LISP_CFG_LOCK_RANK);
    qk_rwlock_init(&qk_lisp_dpstats_lock, QK_LISP_CFG_LOCK_RANK);

    qk_l2lisp_init_xfaces();
    qk_rwlock_init(&qk_l2lisp_xface_lock, QK_L2LISP_XFACE_LOCK_RANK);
    qk_rwlock_init(&qk_l2lisp_act_xface_lock, QK_L2LISP_ACT_LOCK_RANK);
    for (auto &p : qk_l2lisp_perbd_xface_stats)
        p = nullptr;
    qk_vxlan_stats_hooks_init();

    qk_l2lisp_xface_timer = qk_platform_timer_start_periodic(qk_l2lisp_xface_timer_handler, 0,
                                                             QK_L2LISP_XFACE_TIMER_US, "l2lisp_xface_timer");
    if (qk_l2lisp_xface_timer == QK_PLATFORM_TIMER_INVALID) {
        QK_LOG(qk_debug_print_qkvxlan_pod, QKDEBUG_ERROR, "VXLAN_TIMER_START_ERR: %s: Couldn't start l2lisp timer",
               __func__);
        qk_l2lisp_xface_timer = QK_PLATFORM_TIMER_INVALID;
    }
    qk_arp_set_global_sticky_alive_callback(nullptr, VXLAN_STICKY_APP);
    qk_arp_set_global_sticky_age(VXLAN_STICKY_AGE, VXLAN_STICKY_AGE2, VXLAN_STICKY_APP);
    qk_dp_register_notification(QK_NOTIFY_STICKY_ARP_DELETED, qk_vxlan_sticky_arp_entry_deleted, 32);
    qk_vxlan_igmp_join_init();
    if (qk_overlay_rows_init() != 0)
        return (uint32_t)-1;
    qk_register_offload_action(QK_OL_REMOTE_IPV4_VTEP, qk_vxlan_vtep_setup, 4, 0, 0);
    __atomic_store_n(&lisp_stage_is_up, (uint8_t)1, __ATOMIC_RELEASE);
    qk_l2lisp_decap_ports_update();
    return 0;
}

void qk_lisp_exit(void)
{
    lisp_delete_all_mappings(&lisp_mapcache, 1);
    __atomic_store_n(&lisp_stage_is_up, (uint8_t)0, __ATOMIC_RELEASE);
    qk_l2lisp_decap_ports_update();
    qk_overlay_rows_exit();
    qk_vxlan_igmp_join_exit();
    qk_dp_unregister_notification(QK_NOTIFY_STICKY_ARP_DELETED, qk_vxlan_sticky_arp_entry_deleted);
    if (uint32_t hwbd = qk_vlan_to_hwbd(QK_LISP_INT_VLAN)) {
        uint32_t flags = 1;
        qk_destroy_hwbd(hwbd, &flags);
    }
    if (qk_l2lisp_xface_timer != QK_PLATFORM_TIMER_INVALID &&
        qk_platform_timer_cancel(qk_l2lisp_xface_timer) == QK_PLATFORM_TIMER_INVALID)
        QK_LOG(qk_debug_print_qkvxlan_pod, QKDEBUG_ERROR, "VXLAN_TIMER_STOP_ERR: %s", __func__);
    qk_l2lisp_xface_timer = QK_PLATFORM_TIMER_INVALID;
    qk_l2lisp_clear_xfaces();
    for (auto &p : qk_l2lisp_perbd_xface_stats) {
        if (p)
            qk_heap_free(qk_datapath_heap, p);
        p = nullptr;
    }
    qk_rwlock_destroy(&qk_l2lisp_xface_lock);
    qk_rwlock_destroy(&qk_l2lisp_act_xface_lock);
    qk_rwlock_destroy(&qk_lisp_cfg_lock);
    qk_rwlock_destroy(&qk_lisp_dpstats_lock);
    if (qk_lisp_dpstats)
        qk_heap_free(qk_datapath_heap, qk_lisp_dpstats);
    qk_lisp_dpstats = nullptr;
    lisp_mapcache_destroy(1, &lisp_mapcache);
    if (qk_l2lisp_port_stats)
        qk_heap_free(qk_datapath_heap, qk_l2lisp_port_stats);
    qk_l2lisp_port_stats = nullptr;
}

// ---- Stage bits ----

uint32_t qk_lisp_enable_stages(qk_packet_context *ctx)
{
    if (!ctx)
        return 1;
    // Every frame asks: the flag is read without the configuration's lock.
    if (!__atomic_load_n(&lisp_stage_is_up, __ATOMIC_ACQUIRE) || !on_nolock())
        return 0;
    // A service VM's inside port hands its frames back to the chain, not
    // to LISP.
    if (qk_vsim_is_src_port_inside(ctx))
        return 1;
    ctx->stage_mask |= LISP_STAGE_BITS;
    ctx->list_stage_mask |= LISP_LIST_BITS;
    return 0;
}

void qk_lisp_disable_stages(qk_packet_context *ctx)
{
    if (!ctx)
        return;
    ctx->stage_mask &= ~LISP_STAGE_BITS;
    ctx->list_stage_mask &= ~LISP_LIST_BITS;
}

// ---- Getters ----

// qk_lisp_get_enable's answer without the configuration's lock (the flags
// it reads are single atomic bytes): for the frame path.
uint32_t qk_lisp_get_enable_nolock(void)
{
    return __atomic_load_n(&lisp_stage_is_up, __ATOMIC_ACQUIRE) && on_nolock();
}

uint32_t qk_lisp_get_rloc_usability_nolock(void)
{
    return usable_nolock();
}

uint32_t qk_lisp_get_enable(void)
{
    if (!__atomic_load_n(&lisp_stage_is_up, __ATOMIC_ACQUIRE))
        return 0;
    qk_read_lock(&qk_lisp_cfg_lock);
    uint32_t v = on_nolock();
    qk_read_unlock(&qk_lisp_cfg_lock);
    return v;
}

#define LISP_GETTER(name, expr)                         \
    uint32_t name(void)                                 \
    {                                                   \
        if (!__atomic_load_n(&lisp_stage_is_up, __ATOMIC_ACQUIRE)) \
            return 0;                                   \
        qk_read_lock(&qk_lisp_cfg_lock);                \
        uint32_t v = (expr);                            \
        qk_read_unlock(&qk_lisp_cfg_lock);              \
        return v;                                       \
    }
LISP_GETTER(qk_lisp_get_rloc_usability, usable_nolock())
LISP_GETTER(qk_lisp_get_rloc_ltl, qk_lisp_cfg.rloc_ltl)
LISP_GETTER(qk_lisp_get_rloc_ip, qk_lisp_cfg.rloc_ip)
LISP_GETTER(qk_lisp_get_rloc_vlan, qk_lisp_cfg.rloc_vlan)
#undef LISP_GETTER

uint32_t qk_lisp_get_rloc_int_mac(uint8_t *mac)
{
    if (!mac)
        return 0;
    if (!__atomic_load_n(&lisp_stage_is_up, __ATOMIC_ACQUIRE)) {
        memset(mac, 0, 6);
        return 1;
    }
    qk_read_lock(&qk_lisp_cfg_lock);
    memcpy(mac, qk_lisp_cfg.rloc_int_mac, 6);
    qk_read_unlock(&qk_lisp_cfg_lock);
    return 1;
}

void qk_lisp_update_decap_l3_stats(uint32_t n)
{
    qk_write_lock(&qk_lisp_dpstats_lock);
    qk_lisp_dpstats[qk_lisp_stat::decaps] += n;
    qk_write_unlock(&qk_lisp_dpstats_lock);
}

// ---- Setters ----

namespace {

// Sets one byte of the on predicate (434, 495) with its reaction.
uint32_t set_on_byte(uint8_t *field, uint32_t key)
{
    qk_write_lock(&qk_lisp_cfg_lock);
    bool was = on_nolock();
    __atomic_store_n(field, (uint8_t)key, __ATOMIC_RELAXED);
    bool on = on_nolock(), usable = usable_nolock();
    // Under the lock, so that the last setting's answer is the one left.
    __atomic_store_n(&qk_fwd.lisp_on, on ? 1u : 0u, __ATOMIC_RELAXED);
    qk_write_unlock(&qk_lisp_cfg_lock);
    react(was != on, on, on, usable);
    return 0;
}

template <typename F>
uint32_t set_with_usability(F change)
{
    qk_write_lock(&qk_lisp_cfg_lock);
    bool was = usable_nolock();
    change();
    bool usable = usable_nolock(), on = on_nolock();
    qk_write_unlock(&qk_lisp_cfg_lock);
    react(was != usable, usable, on, usable);
    return 0;
}

}  // namespace

uint32_t qk_lisp_set_enable(uint32_t key)
{
    LISPCFG_LOG(QKDEBUG_DEBUG, "%s: %d", __func__, (int)(key & 0xff));
    return set_on_byte(&qk_lisp_cfg.lisp_is_on, key);
}

uint32_t qk_lisp_set_itr_etr_enabled(uint32_t key)
{
    LISPCFG_LOG(QKDEBUG_DEBUG, "%s: %d", __func__, (int)(key & 0xff));
    return set_on_byte(&qk_lisp_cfg.itr_etr_enabled, key);
}

uint32_t qk_lisp_set_rloc_ip_mac(uint32_t key, void *buf, uint32_t *count)
{
    if (!buf || !count)
        return 2;
    if (key == 0)
        flush();
    qk_write_lock(&qk_lisp_cfg_lock);
    bool was = usable_nolock();
    qk_lisp_cfg.rloc_ip = key;
    memcpy(qk_lisp_cfg.rloc_mac, buf, 6);
    bool usable = usable_nolock(), on = on_nolock();
    qk_write_unlock(&qk_lisp_cfg_lock);
    if (was != usable) {
        if (usable && on)
            replay();
        else if (key != 0)
            flush();
    }
    return 0;
}

uint32_t qk_lisp_set_rloc_vlan(uint32_t key)
{
    qk_write_lock(&qk_lisp_cfg_lock);
    qk_lisp_cfg.rloc_vlan = (uint16_t)key;
    qk_write_unlock(&qk_lisp_cfg_lock);
    return 0;
}

uint32_t qk_lisp_set_rloc_defgw(uint32_t key)
{
    qk_write_lock(&qk_lisp_cfg_lock);
    qk_lisp_cfg.rloc_defgw = key;
    qk_write_unlock(&qk_lisp_cfg_lock);
    return 0;
}

uint32_t qk_lisp_set_rloc_netmask(uint32_t key)
{
    qk_write_lock(&qk_lisp_cfg_lock);
    qk_lisp_cfg.rloc_netmask = key;
    qk_write_unlock(&qk_lisp_cfg_lock);
    return 0;
}

uint32_t qk_lisp_get_config(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    qk_read_lock(&qk_lisp_cfg_lock);
    memcpy(buf, &qk_lisp_cfg, sizeof qk_lisp_cfg);
    qk_read_unlock(&qk_lisp_cfg_lock);
    return 0;
}

uint32_t qk_lisp_set_ipv4_petr(uint32_t key)
{
    qk_write_lock(&qk_lisp_cfg_lock);
    qk_lisp_cfg.petr_ip = key;
    qk_write_unlock(&qk_lisp_cfg_lock);
    return 0;
}

void qk_lisp_set_glean_mapping(uint32_t state)
{
    qk_write_lock(&qk_lisp_cfg_lock);
    qk_lisp_cfg.glean_mapping = (uint8_t)state;
    qk_write_unlock(&qk_lisp_cfg_lock);
    LISPCFG_LOG(QKDEBUG_DEBUG, "%s: Glean Mapping enabled: %d", __func__, (int)(state & 0xff));
}

uint32_t qk_lisp_set_global_config(uint32_t, void *buf)
{
    if (!buf) {
        LISPCFG_LOG(QKDEBUG_ERROR, "LISPCONFIG_INV_ARGS %s: Null pointer passed", __func__);
        return 0xFFFFFFFFu;
    }
    uint32_t w[4];
    memcpy(w, buf, sizeof w);
    switch (w[0]) {
    case 1:
        qk_lisp_set_itr_etr_enabled(w[1]);
        qk_lisp_set_ipv4_petr(w[2]);
        qk_lisp_set_glean_mapping(w[3]);
        break;
    case 2:
        qk_lisp_set_itr_etr_enabled(w[1]);
        break;
    case 3:
        qk_lisp_set_ipv4_petr(w[2]);
        break;
    case 4:
        qk_lisp_set_glean_mapping(w[3]);
        break;
    default:
        break;
    }
    return 0;
}

uint32_t qk_lisp_set_rloc_ltl(uint32_t key)
{
    uint32_t admin, link;
    port_states(key, &admin, &link);
    return set_with_usability([&] {
        qk_lisp_cfg.rloc_ltl = key;
        qk_lisp_cfg.rloc_admin_state = admin;
        qk_lisp_cfg.rloc_link_state = link;
    });
}

uint32_t qk_lisp_get_stats(uint32_t, void *buf)
{
    if (!buf)
        return 2;
    uint64_t s[QK_LISP_DPSTATS];
    qk_read_lock(&qk_lisp_dpstats_lock);
    memcpy(s, qk_lisp_dpstats, sizeof s);
    qk_read_unlock(&qk_lisp_dpstats_lock);
    s[QK_LISP_STAT_NOENCAP] = __atomic_load_n(&lisp_noencap_pkts_cntr, __ATOMIC_RELAXED);
    memcpy(buf, s, sizeof s);
    return 0;
}

uint32_t qk_lisp_set_lisp_int_vlan(uint32_t key)
{
    lisp_int_vlan = (uint16_t)key;
    return 0;
}

uint32_t qk_lisp_clear_stats(uint32_t)
{
    qk_write_lock(&qk_lisp_dpstats_lock);
    memset(qk_lisp_dpstats, 0, QK_LISP_DPSTATS * 8);
    qk_write_unlock(&qk_lisp_dpstats_lock);
    return 0;
}

uint32_t qk_lisp_cleanup(uint32_t)
{
    __atomic_store_n(&qk_lisp_cfg.itr_etr_enabled, (uint8_t)0, __ATOMIC_RELAXED);
    qk_lisp_cfg.glean_mapping = 0;
    qk_lisp_cfg.petr_ip = 0;
    return 0;
}

uint32_t qk_lisp_set_rloc_ip_pool_cfg(uint32_t, void *buf)
{
    if (!buf)
        return 1;
    const uint8_t *r = static_cast<const uint8_t *>(buf);
    uint16_t vlan;
    uint32_t ip, mask, gw, ltl;
    // The three addresses come in network order; the configuration keeps
    // host order, as every other address of the data path.
    memcpy(&vlan, r + 2, 2);
    ip = qk_get_be32(r + 4);
    mask = qk_get_be32(r + 8);
    gw = qk_get_be32(r + 12);
    memcpy(&ltl, r + 16, 4);
    const uint8_t *mac = r + 20;
    qk_read_lock(&qk_lisp_cfg_lock);
    const qk_lisp_cfg_t &c = qk_lisp_cfg;
    bool ip_changed = c.rloc_ip != ip;
    bool same = !ip_changed && c.rloc_netmask == mask && c.rloc_vlan == vlan && c.rloc_defgw == gw &&
                c.rloc_ltl == ltl && memcmp(c.rloc_mac, mac, 6) == 0;
    qk_read_unlock(&qk_lisp_cfg_lock);
    if (same)
        return 0;
    if (ip_changed) {
        LISPCFG_LOG(QKDEBUG_DEBUG, "%s: IP Changed: Delete all mappings", __func__);
        flush();
    }
    uint32_t admin, link;
    port_states(ltl, &admin, &link);
    qk_write_lock(&qk_lisp_cfg_lock);
    bool was = usable_nolock();
    qk_lisp_cfg.rloc_ip = ip;
    memcpy(qk_lisp_cfg.rloc_mac, mac, 6);
    qk_lisp_cfg.rloc_netmask = mask;
    qk_lisp_cfg.rloc_vlan = vlan;
    qk_lisp_cfg.rloc_defgw = gw;
    qk_lisp_cfg.rloc_ltl = ltl;
    qk_lisp_cfg.rloc_admin_state = admin;
    qk_lisp_cfg.rloc_link_state = link;
    bool usable = usable_nolock(), on = on_nolock();
    qk_write_unlock(&qk_lisp_cfg_lock);
    if (was == usable && !ip_changed)
        return 0;
    if (usable && on)
        replay();
    else if (!ip_changed)
        flush();
    return 0;
}

uint32_t qk_lisp_del_rloc_ip_pool_cfg(uint32_t, void *buf)
{
    if (!buf)
        return 1;
    flush();
    qk_write_lock(&qk_lisp_cfg_lock);
    qk_lisp_cfg_t &c = qk_lisp_cfg;
    c.rloc_ip = 0;
    memset(c.rloc_mac, 0, 6);
    c.rloc_netmask = 0;
    c.rloc_vlan = 0;
    c.rloc_defgw = 0;
    c.rloc_ltl = 0;
    c.rloc_link_state = QK_LISP_STATE_DOWN;
    c.rloc_admin_state = QK_LISP_STATE_DOWN;
    qk_write_unlock(&qk_lisp_cfg_lock);
    LISPCFG_LOG(QKDEBUG_DEBUG, "%s: Wipe out all RLOC config", __func__);
    return 0;
}

uint32_t qk_lisp_prefrag_set(uint32_t key)
{
    __atomic_store_n(&qk_lisp_prefrag, key, __ATOMIC_RELAXED);
    return 0;
}

// ---- Port state events ----

void qk_lisp_set_rloc_port_state(uint32_t, uint32_t state)
{
    set_with_usability([&] {
        qk_lisp_cfg.rloc_link_state = state;
        qk_lisp_cfg.rloc_admin_state = state;
    });
    LISP_LOG(QKDEBUG_DEBUG, "%s: Set RLOC port states to %s", __func__, state ? "Up" : "Down");
}

void qk_lisp_set_lisp_veth_port_state(uint32_t ltl, uint32_t state)
{
    if (state == 1) {
        LISP_LOG(QKDEBUG_DEBUG, "%s: LTL %d going Up. Ask IPDB to renotify us of local IPs.", __func__, (int)ltl);
        qk_ipdb_renotify(IPDB_FEATURE_LISP, ltl);
        return;
    }
    LISP_LOG(QKDEBUG_DEBUG, "%s: LTL %d going Down. Delete all local map-cache entries.", __func__, (int)ltl);
    lisp_delete_local_mappings(ltl);
}

void qk_lisp_set_lisp_port_state(uint32_t ltl, uint32_t state)
{
    if (!__atomic_load_n(&lisp_stage_is_up, __ATOMIC_ACQUIRE))
        return;
    qk_l2lisp_port_state_handler(ltl, state);
    if (ltl == qk_lisp_get_rloc_ltl()) {
        qk_lisp_set_rloc_port_state(ltl, state);
        return;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (e && qk_port_ld(e->lisp_enabled))
        qk_lisp_set_lisp_veth_port_state(ltl, state);
}

void qk_overlay_port_state_changed(uint32_t ltl, uint32_t state)
{
    qk_lisp_set_lisp_port_state(ltl, state);
}

void qk_overlay_native_vlan_changed(uint32_t ltl, uint16_t, uint32_t)
{
    qk_vxlan_native_vlan_change(ltl);
}
