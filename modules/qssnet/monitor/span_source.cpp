// SPAN sources: a port's four session slots (operations 160, 161 and the
// list 481) and the VLANs of a session (888, 889 and the list 698).
#include <cstring>
#include <initializer_list>

#include "ltl/qk_pixmtable.h"
#include "monitor/qk_span.h"
#include "monitor/qk_span_log.h"
#include "pipeline/qk_stage.h"
#include "platform/qk_platform_nop.h"
#include "porttable/qk_porttable.h"
#include "porttable/qk_porttable_ops.h"

namespace {

bool leaf_mode(void)
{
    return qk_porttable_card_mode() == 2;
}

qk_span_src_req src_req(const void *buf)
{
    qk_span_src_req r;
    memcpy(&r, buf, sizeof r);
    return r;
}

// The port's write lock when its entry uses one.
struct port_lock {
    qk_port_entry_t *e;
    bool held;
    explicit port_lock(qk_port_entry_t *entry) : e(entry), held(entry->entry_lock_created)
    {
        if (held)
            qk_write_lock_port(e);
    }
    ~port_lock()
    {
        if (held)
            qk_write_unlock_port(e);
    }
};

void count(uint8_t *counter, int delta)
{
    __atomic_store_n(counter, (uint8_t)(__atomic_load_n(counter, __ATOMIC_RELAXED) + delta), __ATOMIC_RELEASE);
}

void stage_bit(qk_port_entry_t *e, bool on)
{
    if (on)
        __atomic_fetch_or(&e->stage_mask, 1ull << QK_STAGE_INGRESS_SPAN, __ATOMIC_RELAXED);
    else
        __atomic_fetch_and(&e->stage_mask, ~(1ull << QK_STAGE_INGRESS_SPAN), __ATOMIC_RELAXED);
}

uint32_t ld(const uint32_t &w)
{
    return __atomic_load_n(&w, __ATOMIC_RELAXED);
}

void st(uint32_t &w, uint32_t v)
{
    __atomic_store_n(&w, v, __ATOMIC_RELEASE);
}

// A list LTL the session got (0 when the pool had none).
bool list_valid(uint32_t ltl)
{
    return qk_ltl_is_md(ltl);
}

// The list's items fit in the size the call device passed.
bool list_fits(uint32_t hdr, uint32_t n, const uint32_t *size)
{
    return size && (uint64_t)hdr + 4ull * n <= *size;
}

}  // namespace

uint32_t qk_span_add_source(uint32_t ssn_id, void *buf)
{
    const char *fn = __func__;
    if (!buf) {
        QK_SPAN_LOG(QKDEBUG_WARNING, "(%s) src_ltl is NULL", fn);
        return QK_SPAN_INVALID;
    }
    if (ssn_id > QK_SPAN_MAX_SSN) {
        QK_SPAN_LOG(QKDEBUG_WARNING, "(%s) Invalid ssn_no, %d", fn, (int)ssn_id);
        return QK_SPAN_INVALID;
    }
    if (!qk_span_get_session(ssn_id)) {
        QK_SPAN_LOG(QKDEBUG_LOG, "No such session exists %d", (int)ssn_id);
        return QK_SPAN_INVALID;
    }
    qk_span_src_req r = src_req(buf);
    // A direction that names none would free a slot in use and leave its
    // counts raised.
    if (r.dir < QK_SPAN_DIR_RX || r.dir > QK_SPAN_DIR_BI) {
        QK_SPAN_LOG(QKDEBUG_LOG, "SPAN_INVALID_PARAM (%s) Invalid direction %d for src_ltl %d", fn, (int)r.dir,
                    (int)r.src);
        return QK_SPAN_INVALID;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(r.src);
    QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) adding src_ltl %d (if_index %8.8x), dir %d to ssn %d", fn, (int)r.src,
                e ? (unsigned)e->if_index : 0u, (int)r.dir, (int)ssn_id);
    if (r.src < QK_PORT_TABLE_ENTRIES && e) {
        port_lock lock(e);
        int slot = -1;
        for (uint32_t i = 0; i < QK_SPAN_SLOTS; i++)
            if (ld(e->span_session_dir[i]) != QK_SPAN_DIR_INVALID && ld(e->span_session_id[i]) == ssn_id) {
                slot = (int)i;
                QK_SPAN_LOG(QKDEBUG_DEBUG, "Source already configured at %d.", slot);
                break;
            }
        for (int i = (int)QK_SPAN_SLOTS - 1; slot < 0 && i >= 0; i--)
            if (ld(e->span_session_dir[i]) == QK_SPAN_DIR_INVALID) {
                slot = i;
                QK_SPAN_LOG(QKDEBUG_DEBUG, "Adding at %d.", slot);
            }
        if (slot < 0) {
            QK_SPAN_LOG(QKDEBUG_ERROR, "Cannot add ltl %d as src for ssn %d as it is already part of %d sessions",
                        (int)r.src, (int)ssn_id, (int)QK_SPAN_SLOTS);
            return QK_SPAN_SLOTS_FULL;
        }
        uint32_t old = ld(e->span_session_dir[slot]);
        if (r.dir == QK_SPAN_DIR_TX)
            QK_SPAN_LOG(QKDEBUG_DEBUG, "EGRESS is on !!!");
        else if (r.dir == QK_SPAN_DIR_BI)
            QK_SPAN_LOG(QKDEBUG_DEBUG, "Got direction QK_SPAN_DIR_BI");
        uint32_t dir = old | r.dir;
        bool add_rx = (dir & QK_SPAN_DIR_RX) && !(old & QK_SPAN_DIR_RX);
        bool add_tx = (dir & QK_SPAN_DIR_TX) && !(old & QK_SPAN_DIR_TX);
        // The session before the direction: a frame that sees the direction
        // sees the session too.
        st(e->span_session_id[slot], ssn_id);
        st(e->span_session_dir[slot], dir);
        QK_SPAN_LOG(QKDEBUG_DEBUG, "New direction: %s",
                    dir == QK_SPAN_DIR_BI ? "QK_SPAN_DIR_BI" : dir == QK_SPAN_DIR_RX ? "QK_SPAN_DIR_RX" : "QK_SPAN_DIR_TX");
        if (add_rx)
            count(&e->is_spanning_ingress, 1);
        if (add_tx)
            count(&e->is_spanning_egress, 1);
        if ((r.dir & QK_SPAN_DIR_RX) && leaf_mode()) {
            QK_SPAN_LOG(QKDEBUG_DEBUG, "is_spanning_ingress = %d", (int)e->is_spanning_ingress);
            QK_SPAN_LOG(QKDEBUG_DEBUG, "Setting ingress span stage for src ltl %d", (int)r.src);
            stage_bit(e, true);
        }
    }
    if (qk_platform_span_source_config(ssn_id, r.src, 0, r.dir, 0) != 0)
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Adding source ltl %d dir %d for ssn %d from platform", fn, (int)r.src,
                    (int)r.dir, (int)ssn_id);
    return QK_SPAN_OK;
}

uint32_t qk_span_remove_source(uint32_t ssn_id, void *buf)
{
    const char *fn = __func__;
    if (!buf) {
        QK_SPAN_LOG(QKDEBUG_LOG, "SPAN_NULL_PARAM (%s) src_ltl is NULL", fn);
        return QK_SPAN_INVALID;
    }
    qk_span_src_req r = src_req(buf);
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(r.src);
    QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) removing src_ltl %d (if_index %8.8x) to ssn %d", fn, (int)r.src,
                e ? (unsigned)e->if_index : 0u, (int)ssn_id);
    if (r.src < QK_PORT_TABLE_ENTRIES && e) {
        port_lock lock(e);
        int slot = -1;
        for (uint32_t i = 0; i < QK_SPAN_SLOTS && slot < 0; i++)
            if (ld(e->span_session_dir[i]) != QK_SPAN_DIR_INVALID && ld(e->span_session_id[i]) == ssn_id)
                slot = (int)i;
        if (slot < 0)
            return QK_SPAN_NO_SLOT;
        QK_SPAN_LOG(QKDEBUG_DEBUG, "Removing at %d.", slot);
        uint32_t old = ld(e->span_session_dir[slot]);
        uint32_t drop = r.dir == QK_SPAN_DIR_RX ? QK_SPAN_DIR_RX : r.dir == QK_SPAN_DIR_TX ? QK_SPAN_DIR_TX
                                                                                          : QK_SPAN_DIR_BI;
        uint32_t dir = old & ~drop;
        st(e->span_session_dir[slot], dir);
        if (dir != old)
            QK_SPAN_LOG(QKDEBUG_DEBUG, "New direction: %s",
                        dir == QK_SPAN_DIR_RX ? "QK_SPAN_DIR_RX" : dir == QK_SPAN_DIR_TX ? "QK_SPAN_DIR_TX"
                                                                                         : "QK_SPAN_DIR_INVALID");
        if ((old & QK_SPAN_DIR_RX) && !(dir & QK_SPAN_DIR_RX))
            count(&e->is_spanning_ingress, -1);
        if ((old & QK_SPAN_DIR_TX) && !(dir & QK_SPAN_DIR_TX))
            count(&e->is_spanning_egress, -1);
        if ((drop & QK_SPAN_DIR_RX) && (old & QK_SPAN_DIR_RX) && leaf_mode()) {
            if (__atomic_load_n(&e->is_span_dest, __ATOMIC_RELAXED) == 0 &&
                __atomic_load_n(&e->is_spanning_ingress, __ATOMIC_RELAXED) == 0) {
                QK_SPAN_LOG(QKDEBUG_DEBUG, "Clearing ingress span stage for src ltl %d", (int)r.src);
                stage_bit(e, false);
            } else if (__atomic_load_n(&e->is_span_dest, __ATOMIC_RELAXED) && r.dir == QK_SPAN_DIR_RX) {
                QK_SPAN_LOG(QKDEBUG_DEBUG,
                            "%s: ltl %d configured as dest of %d number of sessions. Not clearing ingress stage", fn,
                            (int)r.src, (int)e->is_span_dest);
            } else if (__atomic_load_n(&e->is_span_dest, __ATOMIC_RELAXED)) {
                QK_SPAN_LOG(QKDEBUG_DEBUG, "ltl %d configured as dest of another span session. Not clearing ingress stage",
                            (int)r.src);
            }
        }
    }
    if (qk_platform_span_source_config(ssn_id, r.src, 0, r.dir, 1) != 0)
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Remove platform SPAN session_id %d for ltl %d (dir %d)", fn, (int)ssn_id,
                    (int)r.src, (int)r.dir);
    return QK_SPAN_OK;
}

uint32_t qk_span_add_vlan_source(uint32_t ssn_id, void *buf)
{
    const char *fn = __func__;
    if (!buf) {
        QK_SPAN_LOG(QKDEBUG_LOG, "SPAN_NULL_PARAM (%s) src_vlan is NULL", fn);
        return QK_SPAN_INVALID;
    }
    if (ssn_id > QK_SPAN_MAX_SSN) {
        QK_SPAN_LOG(QKDEBUG_LOG, "SPAN_INVALID_PARAM (%s) Invalid ssn_no, %d", fn, (int)ssn_id);
        return QK_SPAN_INVALID;
    }
    qk_span_session *s = qk_span_get_session(ssn_id);
    if (!s) {
        QK_SPAN_LOG(QKDEBUG_LOG, "No such session exists %d", (int)ssn_id);
        return QK_SPAN_INVALID;
    }
    qk_span_src_req r = src_req(buf);
    QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) adding vlan %d , dir %d to ssn %d", fn, (int)r.src, (int)r.dir, (int)ssn_id);
    if (r.dir & 1) {
        if (!list_valid(s->src_rx_vlan)) {
            QK_SPAN_LOG(QKDEBUG_LOG, "SPAN_INVALID_PARAM (%s) src_rx_vlan for hw_ssn_id %d not found", fn, (int)ssn_id);
            return QK_SPAN_INVALID;
        }
        qk_pixm_add_list_entry(s->src_rx_vlan, r.src, 0);
        QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) added vlan %d , dir-rx to ssn %d", fn, (int)r.src, (int)ssn_id);
    }
    if (r.dir & 2) {
        if (!list_valid(s->src_tx_vlan)) {
            QK_SPAN_LOG(QKDEBUG_LOG, "SPAN_INVALID_PARAM (%s) src_tx_vlan for hw_ssn_id %d not found", fn, (int)ssn_id);
            return QK_SPAN_INVALID;
        }
        qk_pixm_add_list_entry(s->src_tx_vlan, r.src, 0);
        QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) added vlan %d , dir-tx to ssn %d", fn, (int)r.src, (int)ssn_id);
    }
    if (qk_span_vlan_map_add(r.src, ssn_id, fn) != 0)
        return QK_SPAN_FAIL;
    if (qk_platform_span_source_config(ssn_id, r.src, 1, r.dir, 0) != 0)
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Adding vlan %d dir %d source to span ssn %d", fn, (int)r.src, (int)r.dir,
                    (int)ssn_id);
    return QK_SPAN_OK;
}

uint32_t qk_span_remove_vlan_source(uint32_t ssn_id, void *buf)
{
    const char *fn = __func__;
    if (!buf) {
        QK_SPAN_LOG(QKDEBUG_LOG, "SPAN_NULL_PARAM (%s) src_vlan is NULL", fn);
        return QK_SPAN_INVALID;
    }
    if (ssn_id > QK_SPAN_MAX_SSN) {
        QK_SPAN_LOG(QKDEBUG_LOG, "SPAN_INVALID_PARAM (%s) Invalid ssn_no, %d", fn, (int)ssn_id);
        return QK_SPAN_INVALID;
    }
    qk_span_session *s = qk_span_get_session(ssn_id);
    if (!s) {
        QK_SPAN_LOG(QKDEBUG_LOG, "No such session exists %d", (int)ssn_id);
        return QK_SPAN_INVALID;
    }
    qk_span_src_req r = src_req(buf);
    QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) removing vlan %d , dir %d from ssn %d", fn, (int)r.src, (int)r.dir, (int)ssn_id);
    for (uint32_t bit : {1u, 2u}) {
        if (!(r.dir & bit))
            continue;
        uint32_t list = bit == 1 ? s->src_rx_vlan : s->src_tx_vlan;
        if (qk_pixm_del_list_entry(list, r.src, 0) != 0) {
            QK_SPAN_LOG(QKDEBUG_LOG, "SPAN_VLAN_DELETE_ERR (%s) Could not remove vlan %d in ssn_no %d", fn, (int)r.src,
                        (int)ssn_id);
            return QK_SPAN_INVALID;
        }
        QK_SPAN_LOG(QKDEBUG_DEBUG, bit == 1 ? "(%s) removed vlan %d , dir-rx from ssn %d"
                                            : "(%s) removed vlan %d , dir-tx from ssn %d",
                    fn, (int)r.src, (int)ssn_id);
    }
    if (!qk_span_get_vlan_ssns(r.src)) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: No vlan(%d) span ssn in hashtable", fn, (int)r.src);
    } else if (!qk_is_vlan_span_ssn_src(s->src_rx_vlan, r.src) && !qk_is_vlan_span_ssn_src(s->src_tx_vlan, r.src)) {
        qk_span_vlan_map_remove(r.src, ssn_id);
    }
    if (qk_platform_span_source_config(ssn_id, r.src, 1, r.dir, 1) != 0)
        QK_SPAN_LOG(QKDEBUG_ERROR, "%s: Removing vlan %d source dir %d from span ssn %d", fn, (int)r.src, (int)r.dir,
                    (int)ssn_id);
    return QK_SPAN_OK;
}

namespace {

// The items of a source list, one single operation each.
uint32_t src_list(uint32_t key, void *buf, uint32_t *size, uint32_t (*add)(uint32_t, void *),
                  uint32_t (*rem)(uint32_t, void *))
{
    if (!buf)
        return QK_SPAN_FAIL;
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    uint32_t hdr[3];
    memcpy(hdr, b, sizeof hdr);
    uint32_t ssn_id = hdr[0], dir = hdr[1], n = hdr[2];
    if (!list_fits(QK_SPAN_SRC_LIST_HDR, n, size)) {
        QK_SPAN_LOG(QKDEBUG_LOG, "SPAN_INVALID_PARAM (%s) %d items exceed the buffer of %d bytes", __func__, (int)n,
                    size ? (int)*size : 0);
        return QK_SPAN_FAIL;
    }
    for (uint32_t i = 0; i < n; i++) {
        qk_span_src_req r{ssn_id, 0, dir};
        memcpy(&r.src, b + QK_SPAN_SRC_LIST_HDR + 4 * i, 4);
        (key == 0 ? add : rem)(ssn_id, &r);
    }
    return QK_SPAN_OK;
}

}  // namespace

uint32_t qk_span_add_rem_src_list(uint32_t key, void *buf, uint32_t *size)
{
    return src_list(key, buf, size, qk_span_add_source, qk_span_remove_source);
}

uint32_t qk_span_add_rem_src_vlan_list(uint32_t key, void *buf, uint32_t *size)
{
    return src_list(key, buf, size, qk_span_add_vlan_source, qk_span_remove_vlan_source);
}
