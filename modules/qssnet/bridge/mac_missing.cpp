// The missing-MAC table: destination MACs that missed in a segment domain
// whose remote MACs the controller distributes, noted so that the agent asks
// the controller for them. One entry per slot of a fixed array, two hash
// orders switched at every age-out, and a 120-second ager that hands
// reported notes out again. The agent collects new notes (op 933) and dumps a
// domain's notes (op 931).
#include <cstring>

#include "bridge/qk_bd.h"
#include "bridge/qk_mac_missing.h"
#include "bridge/qk_mac_table.h"
#include "platform/qk_platform_timer.h"
#include "platform/qk_platform_vmk.h"
#include "qk_assert.h"
#include "qk_log.h"
#include "qk_mactext.h"
#include "qkdebug_flags.h"
#include "bridge/qk_bridge_log.h"

missing_table_t missing_table;
uint8_t *vxlan_get_missing_macd_flags;
qk_spinlock_t qk_mac_missing_lock;
uint32_t qk_mac_missing_timer_running;
uint32_t qk_mac_missing_timer_stopping;
static qk_platform_timer_t qk_mac_missing_timer = QK_PLATFORM_TIMER_INVALID;

namespace {

uint32_t now_tod(void)
{
    uint32_t s = 0, us = 0;
    qk_platform_current_time(&s, &us);
    return s;
}

void set_mark(uint32_t slot, uint8_t v)
{
    if (vxlan_get_missing_macd_flags != nullptr)
        __atomic_store_n(&vxlan_get_missing_macd_flags[slot], v, __ATOMIC_RELAXED);
}

uint8_t take_mark(uint32_t slot)
{
    if (vxlan_get_missing_macd_flags == nullptr)
        return 0;
    return __atomic_exchange_n(&vxlan_get_missing_macd_flags[slot], (uint8_t)0, __ATOMIC_RELAXED);
}

void mtable_timer_cb(uint64_t)
{
    mtable_timer_handler();
}

}  // namespace

void missing_node_clear(missing_node *n)
{
    n->last_seen = 0;
    n->report_time = 0;
    n->reported = 0;
    n->bd = 0;
    n->segment = 0;
    n->in_use = 0;
}

int mtable_addr_cmp(const uint8_t *a, const uint8_t *b)
{
    return bridge_mac_cmp(a, b);
}

uint32_t missing_table_hash(uint32_t bd, const uint8_t *mac, uint32_t reverse)
{
    if (mac == nullptr || bd >= QK_MAX_HWBDS) {
        (void)QK_ASSERT(bd < QK_MAX_HWBDS);
        FT_LOG(QKDEBUG_ERROR, "IFBRIDGE_INV_PARAM %s: addr NULL or bd %d\n", __func__, (int)bd);
        return 0;
    }
    uint32_t h = (uint32_t)mac[0] << 24 | (uint32_t)mac[1] << 16 | (uint32_t)mac[2] << 8 | mac[3];
    uint32_t l = (uint32_t)mac[4] << 8 | mac[5];
    if (reverse == 0) {
        FT_LOG(QKDEBUG_DEBUG, "Original hash alg\n");
        return polyhash(bd, h, l) & 0x3ff;
    }
    FT_LOG(QKDEBUG_DEBUG, "Reverse hash alg\n");
    return polyhash(bd, l, h) & 0x3ff;
}

uint32_t missing_table_init(missing_table_t *t, uint32_t, uint32_t nslots)
{
    FT_LOG(QKDEBUG_DEBUG, "Entered %s\n", __func__);
    t->hash_order = 0;
    t->slot_count = (uint16_t)nslots;
    t->slot_mask = (uint16_t)(nslots - 1);
    t->last_age_out = qk_platform_uptime();
    for (uint32_t i = 0; i < QK_MISSING_SLOTS; i++) {
        missing_node *n = &t->slots[i];
        missing_node_clear(n);
        memset(n->mac, 0, sizeof(n->mac));
        if (!qk_ft_rwlock_made(&n->lock))
            qk_ft_rwlock_init(&n->lock, QK_MISSING_LOCK_RANK);
    }
    if (qk_mac_missing_lock.handle == nullptr)
        qk_spin_lock_init(&qk_mac_missing_lock, QK_MISSING_LOCK_RANK);
    qk_mac_missing_timer_running = 0;
    qk_mac_missing_timer_stopping = 0;
    vxlan_get_missing_macd_flags = static_cast<uint8_t *>(qk_table_alloc(QK_MISSING_SLOTS));
    if (vxlan_get_missing_macd_flags == nullptr)
        return 1;
    memset(vxlan_get_missing_macd_flags, 0, QK_MISSING_SLOTS);
    return 0;
}

void missing_table_fini(missing_table_t *t)
{
    if (t == nullptr) {
        FT_LOG(QKDEBUG_DEBUG, " received null in %s\n", __func__);
        return;
    }
    qk_table_free(vxlan_get_missing_macd_flags);
    vxlan_get_missing_macd_flags = nullptr;
    __atomic_store_n(&qk_mac_missing_timer_stopping, 1u, __ATOMIC_RELAXED);
    qk_stop_missing_timer();
    qk_spin_lock_destroy(&qk_mac_missing_lock);
    for (uint32_t i = 0; i < QK_MISSING_SLOTS; i++)
        qk_ft_rwlock_destroy(&t->slots[i].lock);
    t->slot_count = 0;
}

void qk_l2_get_missing_mac(uint32_t bd, const uint8_t *mac)
{
    FT_LOG(QKDEBUG_DEBUG, "Entered %s\n", __func__);
    missing_table_t *t = &missing_table;
    if (mac == nullptr || t->slot_count == 0) {
        FT_LOG(QKDEBUG_ERROR, "IFBRIDGE_NO_MEM, missing table is Nullor missing addr is NULL in %s\n", __func__);
        return;
    }
    uint32_t slot = missing_table_hash(bd, mac, __atomic_load_n(&t->hash_order, __ATOMIC_RELAXED));
    FT_LOG(QKDEBUG_DEBUG, "Slot for bd - %d, mac addr - %s is %d\n", (int)bd, qk_mac_str(mac).s, (int)slot);
    if (bd >= QK_MAX_HWBDS) {
        (void)QK_ASSERT(bd < QK_MAX_HWBDS);
        return;
    }
    qk_bd *bdp = qk_bd_get_valid_ptr(bd);
    if (bdp == nullptr) {
        FT_LOG(QKDEBUG_ERROR, "IFBRIDGE_INTERNAL_ERR %s: Failed to get BD ref for BD %d\n", __func__, (int)bd);
        return;
    }
    if (!(qk_bd_clear_stale(bdp) & 1)) {
        FT_LOG(QKDEBUG_DEBUG, "Clear stale not set for BD %d\n", (int)bdp->swbd);
        return;
    }
    uint32_t now = now_tod();
    missing_node *n = &t->slots[slot];
    qk_ft_write_lock(&n->lock);
    if (!n->in_use) {
        n->last_seen = now;
        n->report_time = 0;
        n->reported = 0;
        memcpy(n->mac, mac, 6);
        n->bd = (uint16_t)bd;
        n->in_use = 1;
        n->segment = bdp->swbd;
        qk_ft_write_unlock(&n->lock);
        set_mark(slot, 1);
        FT_LOG(QKDEBUG_DEBUG, "missing node allocate succeeded bd - %d,mac addr - %s\n",
               (int)bd, qk_mac_str(mac).s);
        return;
    }
    FT_LOG(QKDEBUG_DEBUG, "get_mac slot occupied for BD %d%s\n", (int)bd, qk_mac_str(mac).s);
    if (n->bd == bd && mtable_addr_cmp(n->mac, mac) == 0)
        n->last_seen = now;
    qk_ft_write_unlock(&n->lock);
}

uint32_t mtable_timer_handler(void)
{
    missing_table_t *t = &missing_table;
    if (__atomic_load_n(&qk_mac_missing_timer_stopping, __ATOMIC_RELAXED) || t->slot_count == 0)
        return 0;
    for (uint32_t i = 0; i < QK_MISSING_SLOTS; i++) {
        uint32_t now = now_tod();
        missing_node *n = &t->slots[i];
        qk_ft_write_lock(&n->lock);
        if (n->in_use && n->reported) {
            if (n->last_seen - n->report_time > QK_MISSING_REARM_SECS)
                n->reported = 0;  // missed again since it was reported: hand it out again
            else if (now - n->last_seen > QK_MISSING_REARM_SECS)
                missing_node_clear(n);
        }
        qk_ft_write_unlock(&n->lock);
    }
    return 0;
}

void qk_missing_table_age_out(uint64_t uptime, uint64_t aging)
{
    missing_table_t *t = &missing_table;
    if (t->slot_count == 0 || uptime <= t->last_age_out + aging)
        return;
    for (uint32_t i = 0; i < QK_MISSING_SLOTS; i++) {
        missing_node *n = &t->slots[i];
        qk_ft_write_lock(&n->lock);
        if (n->in_use)
            missing_node_clear(n);
        qk_ft_write_unlock(&n->lock);
    }
    __atomic_store_n(&t->hash_order, (uint8_t)(t->hash_order ? 0 : 1), __ATOMIC_RELAXED);
    t->last_age_out = uptime;
}

uint32_t missing_timers_init(void)
{
    FT_LOG(QKDEBUG_DEBUG, "Entered %s \n", __func__);
    qk_spin_lock(&qk_mac_missing_lock);
    if (qk_mac_missing_timer_running || qk_mac_missing_timer_stopping) {
        qk_spin_unlock(&qk_mac_missing_lock);
        return 0;
    }
    qk_mac_missing_timer_running = 1;
    qk_spin_unlock(&qk_mac_missing_lock);
    qk_platform_timer_t h =
        qk_platform_timer_start_periodic(mtable_timer_cb, 0, QK_MISSING_AGER_PERIOD_US, "MTABLE AGER timer");
    if (h == QK_PLATFORM_TIMER_INVALID) {
        FT_LOG(QKDEBUG_ERROR, "%s Starting of missing table ager timer failed \n", __func__);
        qk_spin_lock(&qk_mac_missing_lock);
        qk_mac_missing_timer_running = 0;
        qk_spin_unlock(&qk_mac_missing_lock);
        return 0;
    }
    qk_mac_missing_timer = h;
    return 0;
}

void qk_stop_missing_timer(void)
{
    if (qk_mac_missing_lock.handle == nullptr)
        return;
    qk_spin_lock(&qk_mac_missing_lock);
    if (!qk_mac_missing_timer_running) {
        qk_spin_unlock(&qk_mac_missing_lock);
        return;
    }
    qk_mac_missing_timer_running = 0;
    qk_spin_unlock(&qk_mac_missing_lock);
    if (qk_platform_timer_cancel(qk_mac_missing_timer) == QK_PLATFORM_TIMER_INVALID) {
        FT_LOG(QKDEBUG_ERROR, "VXLAN_TIMER_STOP_ERR %s\n", __func__);
        qk_spin_lock(&qk_mac_missing_lock);
        qk_mac_missing_timer_running = 1;
        qk_spin_unlock(&qk_mac_missing_lock);
        return;
    }
    qk_mac_missing_timer = QK_PLATFORM_TIMER_INVALID;
    FT_LOG(QKDEBUG_DEBUG, "MAC MISSING timer stopped\n");
}

// ---------------------------------------------------------------------------
// The agent's operations
// ---------------------------------------------------------------------------

uint32_t qk_learn_get_mac_entries(uint32_t, void *buf, uint32_t *count)
{
    uint32_t n = 0;
    auto *page = static_cast<uint8_t *>(buf);
    if (qk_mac_page_check(page, count, __func__, &n) != 0)
        return 2;
    missing_table_t *t = &missing_table;
    uint32_t filled = 0;
    for (uint32_t i = 0; i < QK_MISSING_SLOTS && filled < n && t->slot_count != 0; i++) {
        if (!take_mark(i))
            continue;
        missing_node *m = &t->slots[i];
        qk_ft_write_lock(&m->lock);
        if (m->in_use && !m->reported) {
            qk_mac_page_put(page, filled, 0, m->segment, m->mac);
            filled++;
            if (filled < n) {
                m->reported = 1;
                m->report_time = now_tod();
            } else {
                set_mark(i, 1);  // the next call returns this address again
            }
        }
        qk_ft_write_unlock(&m->lock);
    }
    qk_mac_page_done(page, filled, __func__);
    return 0;
}

uint32_t qk_get_mac_dump(uint32_t hwbd, void *buf, uint32_t *count)
{
    auto *page = static_cast<uint8_t *>(buf);
    if (page == nullptr || count == nullptr || *count <= 7) {
        FT_LOG(QKDEBUG_LOG, "MACDISTR_SIZE_ERROR %s: entries_size smaller than minimum size\n", __func__);
        return 2;
    }
    missing_table_t *t = &missing_table;
    uint32_t start = (uint32_t)page[0] | (uint32_t)page[1] << 8;
    uint32_t room = (*count - 8) / QK_MISSING_DUMP_ENTRY;
    if (room > QK_MISSING_DUMP_MAX)
        room = QK_MISSING_DUMP_MAX;
    if (start >= t->slot_count)
        return 4;
    uint32_t found = 0;
    for (uint32_t i = start; i < t->slot_count; i++) {
        missing_node *m = &t->slots[i];
        qk_ft_read_lock(&m->lock);
        if (m->in_use && m->bd == hwbd && found < room) {
            uint8_t *e = page + 8 + QK_MISSING_DUMP_ENTRY * found;
            memcpy(e, &m->last_seen, 4);
            memcpy(e + 4, &m->report_time, 4);
            e[8] = m->reported;
            memcpy(e + 9, m->mac, 6);
            FT_LOG(QKDEBUG_DEBUG, "HWBD %d, Slot %d MAC %s\n", (int)hwbd, (int)i,
                   qk_mac_str(m->mac).s);
            found++;
        }
        qk_ft_read_unlock(&m->lock);
        if (found == room) {
            // The next page starts after the last entry of this one.
            uint32_t next = i + 1;
            memcpy(page, &next, 4);
            memcpy(page + 4, &found, 4);
            return 0;
        }
    }
    if (found == 0)
        return 4;
    uint32_t end = t->slot_count;
    memcpy(page, &end, 4);
    memcpy(page + 4, &found, 4);
    return 0;
}
