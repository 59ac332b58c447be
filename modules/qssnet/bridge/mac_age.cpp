// Ageing of the MAC table: the bounded incremental pass the agent drives
// (op 21), the full pass, and emergency ageing. Each slot is handled under
// its write lock; the ageing time and the uptime are read once per call.
#include <cstring>

#include <hsw/qk_ltl.h>

#include "bitset.h"
#include "bridge/qk_bd.h"
#include "bridge/qk_bridge_port.h"
#include "agent/qk_dpa_ops.h"
#include "qk_log.h"
#include "bridge/qk_mac_missing.h"
#include "bridge/qk_mac_notify.h"
#include "bridge/qk_mac_table.h"
#include "platform/qk_platform_vmk.h"
#include "qk_mactext.h"
#include "qkdebug_flags.h"
#include "bridge/qk_bridge_log.h"

enum age_verdict { AGE_KEEP, AGE_REMOVE, AGE_STALE };

enum age_mode { AGE_INCREMENTAL, AGE_FULL, AGE_EMERGENCY };

static bool slot_offline(uint16_t module_slot)
{
    if (module_slot >= 8 * sizeof(offline_slot_bmp.bits))
        return false;
    return bitset_is_bit_set(reinterpret_cast<const bitset *>(&offline_slot_bmp), module_slot) != 0;
}

static age_verdict age_entry(bridge_rtnode *n, uint64_t a, uint64_t u, age_mode mode)
{
    uint8_t f = n->brt_flags;
    if (f & IFBAF_SWINSTALL) {
        if (mode == AGE_EMERGENCY)
            return AGE_KEEP;
        qk_bd *bdp = n->bd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(n->bd) : nullptr;
        if (bdp != nullptr && (qk_bd_clear_stale(bdp) & 1) &&
            (!slot_offline(n->brt_slot) || ignore_offline_slot_bmp) && n->brt_dsn != qk_bd_dsn(bdp))
            return AGE_STALE;
        return AGE_KEEP;
    }
    if (f & IFBAF_STATIC)
        return AGE_KEEP;
    uint8_t psec = qk_br_portsec_flags(n->brt_ltl);
    if (f & IFBAF_SECURE_PENDING)
        return u > n->brt_start_time + QK_FT_SECURE_PENDING_SECS ? AGE_REMOVE : AGE_KEEP;
    if (f & IFBAF_SECURE) {
        uint32_t t = 0;
        if (qk_br_secure_port_timeout(n->brt_ltl, &t) != 0)
            t = 0;
        if (t == 0 || (psec & QK_PSEC_AGE_OFF) || !(psec & (QK_PSEC_AGE_ABSOLUTE | QK_PSEC_AGE_INACTIVITY)))
            return AGE_KEEP;
        if (u < n->brt_start_time + t)
            return AGE_KEEP;
        if (mode == AGE_INCREMENTAL) {
            qk_send_smac_aged_notfn(n, n->bd);
            return AGE_KEEP;
        }
        FT_LOG(QKDEBUG_DEBUG, "%s: Calling rtnode_destroy uptime %dexpire %lu\n", __func__, (int)u,
               (unsigned long)(n->brt_start_time + t));
        return AGE_REMOVE;
    }
    if (mode != AGE_EMERGENCY && u > n->brt_start_time + a * 80 / 100) {
        qk_bd *bdp = n->bd < QK_MAX_HWBDS ? qk_bd_get_valid_ptr(n->bd) : nullptr;
        if (bdp == nullptr) {
            FT_LOG(QKDEBUG_ERROR, "BD_NOBD_FOR_VLAN %s: Fail to get BD info for bd %d\n", __func__, (int)n->bd);
        } else if (qk_platform_poll_mac_entry(qk_bd_vlan(bdp), n->brt_mac) < 0) {
            FT_LOG(QKDEBUG_ERROR, "%s: Error polling MAC entry presence for vlan %d and mac %s\n",
                   __func__, (int)qk_bd_vlan(bdp), qk_mac_str(n->brt_mac).s);
        }
    }
    if (u > n->brt_start_time + a) {
        FT_LOG(QKDEBUG_DEBUG, "%s: uptime %lu expire %lu\n", __func__, (unsigned long)u,
               (unsigned long)(n->brt_start_time + a));
        return AGE_REMOVE;
    }
    return AGE_KEEP;
}

static void remove_stale(bridge_rtable *table, bridge_rtnode *n)
{
    FT_LOG(QKDEBUG_DEBUG,
           "Deleting SWMAC entry%s ltl %d flags 0x%04x macflags0x%04x bd %d\n",
           qk_mac_str(n->brt_mac, QK_MAC_COLON4).s,
           (int)n->brt_ltl, n->brt_flags, n->brt_macflags, (int)n->bd);
    bridge_rtnode_destroy(table, n);
}

void bridge_rtage(bridge_rtable *table, uint16_t full)
{
    if (table->rt_slots == nullptr)
        return;
    uint64_t a = __atomic_load_n(&qk_global_aging_counter, __ATOMIC_RELAXED);
    uint64_t u = qk_platform_uptime();
    age_mode mode = full ? AGE_FULL : AGE_INCREMENTAL;
    uint32_t start = __atomic_load_n(&table->rt_age_cursor, __ATOMIC_RELAXED);
    if (full || start >= BRIDGE_RT_LAST_SLOT)
        start = 0;
    __atomic_store_n(&table->rt_age_cursor, start, __ATOMIC_RELAXED);
    FT_LOG(QKDEBUG_DEBUG, "Starting aging with slot %d\n", (int)start);
    uint32_t visited = 0, aged = 0, stale = 0;
    bool complete = true;
    for (uint32_t i = start; i < table->rt_nslots; i++) {
        bridge_rtslot *s = &table->rt_slots[i];
        qk_ft_slot_write_lock(s);
        bridge_rtnode *n = s->head->brt_next;
        bool stop = false;
        while (n != nullptr) {
            if (!full && visited + 1 >= QK_FT_WALK_BUDGET) {
                stop = true;
                break;
            }
            visited++;
            bridge_rtnode *next = n->brt_next;
            switch (age_entry(n, a, u, mode)) {
            case AGE_REMOVE:
                bridge_rtnode_destroy(table, n);
                aged++;
                break;
            case AGE_STALE:
                remove_stale(table, n);
                stale++;
                break;
            case AGE_KEEP:
                break;
            }
            n = next;
        }
        __atomic_store_n(&table->rt_age_cursor, i, __ATOMIC_RELAXED);
        qk_ft_slot_write_unlock(s);
        if (stop) {
            complete = false;
            break;
        }
    }
    if (complete) {
        ignore_offline_slot_bmp = 0;
        qk_missing_table_age_out(u, a);
    }
    FT_LOG(QKDEBUG_DEBUG, "Entries Aged = %d,last slot = %d\n", (int)aged,
           (int)__atomic_load_n(&table->rt_age_cursor, __ATOMIC_RELAXED));
    if (aged)
        __atomic_add_fetch(&qk_ft_aging_stats.aged_entries, aged, __ATOMIC_RELAXED);
    else
        FT_LOG(QKDEBUG_DEBUG, "Unable to age any entry\n");
    if (stale)
        FT_LOG(QKDEBUG_ERROR, "Clear-Stale-SwInstalled-Macs(DP): Removed %d SW-installed MACs\n", (int)stale);
}

uint32_t qk_emergency_aging(bridge_rtable *table)
{
    __atomic_add_fetch(&qk_ft_aging_stats.runs, 1u, __ATOMIC_RELAXED);
    uint32_t sec = 0, usec = 0;
    qk_platform_current_time(&sec, &usec);
    __atomic_store_n(&qk_ft_aging_stats.last_run_sec, sec, __ATOMIC_RELAXED);
    __atomic_store_n(&qk_ft_aging_stats.last_run_msec, usec / 1000, __ATOMIC_RELAXED);
    uint64_t a = __atomic_load_n(&qk_global_aging_counter, __ATOMIC_RELAXED);
    uint64_t u = qk_platform_uptime();
    uint32_t aged = 0;
    for (uint32_t i = 0; table->rt_slots != nullptr && i < table->rt_nslots; i++) {
        bridge_rtslot *s = &table->rt_slots[i];
        qk_ft_slot_write_lock(s);
        bridge_rtnode *n = s->head->brt_next;
        while (n != nullptr) {
            bridge_rtnode *next = n->brt_next;
            if (!(n->brt_flags & (IFBAF_STATIC | IFBAF_SWINSTALL)) && age_entry(n, a, u, AGE_EMERGENCY) == AGE_REMOVE) {
                bridge_rtnode_destroy(table, n);
                aged++;
            }
            n = next;
        }
        qk_ft_slot_write_unlock(s);
    }
    if (aged) {
        __atomic_add_fetch(&qk_ft_aging_stats.aged_entries, aged, __ATOMIC_RELAXED);
        return 0;
    }
    FT_LOG(QKDEBUG_ERROR, "IFBRIDGE_AGING_ERR %s: Unable to age any entry. Emergency aging failed\n", __func__);
    qk_datapath_syslog_print(1, "if_bridge_rt", "%s: ALERT : Emergency aging failed. Possible DOS attack ", __func__);
    __atomic_add_fetch(&qk_ft_aging_stats.failures, 1u, __ATOMIC_RELAXED);
    return 1;
}
