// SPAN destinations: the local ports of a session's destination list and
// their counts (operations 158, 159, the list 480 and 671), the collector
// address of an ERSPAN session.
#include <cstring>

#include "bridge/qk_bd.h"
#include "channel/qk_pc_table.h"
#include "ltl/qk_pixmtable.h"
#include "monitor/qk_erspan.h"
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

// Destinations counted in their port entry: LTL 6, 16 and the virtual ports.
bool counted(uint32_t ltl)
{
    return ltl == 6 || ltl == 16 || (ltl >= 50 && ltl <= 1039);
}

bool is_channel(uint32_t ltl)
{
    return ltl >= 1040 && ltl <= 1047;
}

void dest_count(qk_port_entry_t *e, int delta)
{
    bool lock = e->entry_lock_created;
    if (lock)
        qk_write_lock_port(e);
    __atomic_store_n(&e->is_span_dest, (uint8_t)(__atomic_load_n(&e->is_span_dest, __ATOMIC_RELAXED) + delta),
                     __ATOMIC_RELEASE);
    if (lock)
        qk_write_unlock_port(e);
}

// Leaf mode: a destination runs stage 4; a port that is no destination
// any more keeps it while it is a receive source.
void dest_stage_on(qk_port_entry_t *e)
{
    if (!leaf_mode())
        return;
    QK_SPAN_LOG(QKDEBUG_DEBUG, "%s:Enabling ingress_span stage", __func__);
    __atomic_fetch_or(&e->stage_mask, 1ull << QK_STAGE_INGRESS_SPAN, __ATOMIC_RELAXED);
}

void dest_stage_off(qk_port_entry_t *e, uint32_t ltl)
{
    if (!leaf_mode() || __atomic_load_n(&e->is_span_dest, __ATOMIC_RELAXED))
        return;
    if (__atomic_load_n(&e->is_spanning_ingress, __ATOMIC_RELAXED) == 0) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "%s:Disabling ingress_span stage", __func__);
        __atomic_fetch_and(&e->stage_mask, ~(1ull << QK_STAGE_INGRESS_SPAN), __ATOMIC_RELAXED);
    } else {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "%s:port %d is src as part of %d number of sessions. Not disabling ingress_span stage",
                    __func__, (int)ltl, (int)e->is_spanning_ingress);
    }
}

qk_span_session *checked_session(uint32_t ssn_id, const void *buf, const char *fn, const char *missing)
{
    if (!buf) {
        QK_SPAN_LOG(QKDEBUG_LOG, "SPAN_NULL_PARAM (%s) dst_ltl data is NULL", fn);
        return nullptr;
    }
    if (ssn_id > QK_SPAN_MAX_SSN) {
        QK_SPAN_LOG(QKDEBUG_LOG, "SPAN_INVALID_PARAM (%s) Invalid ssn_no, %d", fn, (int)ssn_id);
        return nullptr;
    }
    qk_span_session *s = qk_span_get_session(ssn_id);
    if (!s)
        QK_SPAN_LOG(QKDEBUG_LOG, missing, (int)ssn_id);
    return s;
}

qk_span_dest_req dest_req(const void *buf)
{
    qk_span_dest_req r;
    memcpy(&r, buf, sizeof r);
    return r;
}

}  // namespace

uint32_t qk_is_port_span_ssn_dest(uint32_t ssn_id, uint32_t ltl)
{
    qk_span_session *s = qk_span_get_session(ssn_id);
    if (!s || __atomic_load_n(&s->ssn_type, __ATOMIC_RELAXED) != QK_SPAN_TYPE_LOCAL)
        return 0;
    uint32_t list = __atomic_load_n(&s->dest_lltl, __ATOMIC_RELAXED);
    if (!list)
        return 0;
    // The walk of the list ends at member 0: LTL 0 always counts.
    if (ltl == 0)
        return 1;
    qk_int32_list_t *l = qk_pixm_get_md_list(list, 0);
    return l && qk_int32_list_find(l, ltl) ? 1 : 0;
}

uint32_t qk_span_add_dest(uint32_t ssn_id, void *buf)
{
    const char *fn = __func__;
    qk_span_session *s = checked_session(ssn_id, buf, fn, "No such session exists %d");
    if (!s)
        return QK_SPAN_INVALID;
    qk_span_dest_req r = dest_req(buf);
    if (__atomic_load_n(&s->ssn_type, __ATOMIC_RELAXED) == QK_SPAN_TYPE_ERSPAN) {
        __atomic_store_n(&s->dest_ip, r.dest_ip, __ATOMIC_RELAXED);
        if (qk_span_get_mac_from_ip(r.dest_ip, s->dest_mac) != 0)
            QK_SPAN_LOG(QKDEBUG_DEBUG,
                        "%s: NO MAC for the dest IP 0x%x session %d, sending create request to platform to not span", fn,
                        (unsigned)r.dest_ip, (int)ssn_id);
        if (qk_platform_span_session_config(ssn_id, s, &span_local_xface, 0) != 0) {
            QK_SPAN_LOG(QKDEBUG_ERROR, "Platform adding dest IP 0x%x to the session %d", (unsigned)r.dest_ip, (int)ssn_id);
            return QK_SPAN_FAIL;
        }
        QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) Added Dest IP %d to ssn %d", fn, (int)r.dest_ip, (int)ssn_id);
        return QK_SPAN_OK;
    }
    uint32_t ltl = r.dest_ltl;
    if (qk_is_port_span_ssn_dest(ssn_id, ltl)) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) LTL %d is already a dest in ssn %d", fn, (int)ltl, (int)ssn_id);
        return QK_SPAN_OK;
    }
    QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) Adding Dest IF %d to ssn %d", fn, (int)ltl, (int)ssn_id);
    // The list first: a port is counted (and drops its own traffic) only
    // once it is a destination.
    uint32_t list = s->dest_lltl;
    if (!qk_ltl_is_md(list)) {
        QK_SPAN_LOG(QKDEBUG_LOG, "SPAN_INVALID_PARAM (%s) ltl for hw_ssn_id %d not found", fn, (int)ssn_id);
        return QK_SPAN_INVALID;
    }
    if (qk_pixm_add_list_entry(list, ltl, 0) != 0) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "Platform adding dest ltl %d to the session %d", (int)ltl, (int)ssn_id);
        return QK_SPAN_FAIL;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (counted(ltl) && e) {
        dest_count(e, 1);
        dest_stage_on(e);
        QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) Dest IF %d added to ssn %d", fn, (int)ltl, (int)ssn_id);
    } else if (is_channel(ltl)) {
        uint32_t pc = ltl;
        qk_cleanup_pinning_for_pc(0, &pc);
        qk_cleanup_bd_dr_port(ltl);
    }
    if (qk_platform_span_session_config(ssn_id, s, nullptr, 0) != 0) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "Platform adding dest ltl %d to the session %d", (int)ltl, (int)ssn_id);
        return QK_SPAN_FAIL;
    }
    QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) Dest IF dest_lltl is %d", fn, (int)list);
    return QK_SPAN_OK;
}

uint32_t qk_span_remove_dest(uint32_t ssn_id, void *buf)
{
    const char *fn = __func__;
    qk_span_session *s = checked_session(ssn_id, buf, fn, "No such session exists  %d");
    if (!s)
        return QK_SPAN_INVALID;
    qk_span_dest_req r = dest_req(buf);
    if (__atomic_load_n(&s->ssn_type, __ATOMIC_RELAXED) == QK_SPAN_TYPE_ERSPAN) {
        QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) Removing Dest IP %i from ssn %d", fn, (int)s->dest_ip, (int)ssn_id);
        // The destination goes even when its sticky entry cannot: copies
        // must not resume once the address resolves again.
        if (qk_span_remove_mac_ip_entry(s->dest_ip) != 0)
            QK_SPAN_LOG(QKDEBUG_ERROR, "%s: removing MAC of the dest IP 0x%x session %d", fn, (unsigned)s->dest_ip,
                        (int)ssn_id);
        __atomic_store_n(&s->dest_ip, 0u, __ATOMIC_RELAXED);
        memset(s->dest_mac, 0, sizeof s->dest_mac);
        if (qk_platform_span_session_config(ssn_id, s, &span_local_xface, 0) != 0) {
            QK_SPAN_LOG(QKDEBUG_ERROR, "Platform adding dest IP 0x%x to the session %d", (unsigned)r.dest_ip,
                        (int)ssn_id);
            return QK_SPAN_FAIL;
        }
        return QK_SPAN_OK;
    }
    uint32_t ltl = r.dest_ltl;
    QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) Removing Dest IF %d from ssn %d", fn, (int)ltl, (int)ssn_id);
    if (ltl == 0 || !qk_is_port_span_ssn_dest(ssn_id, ltl) || qk_pixm_del_list_entry(s->dest_lltl, ltl, 0) != 0) {
        QK_SPAN_LOG(QKDEBUG_LOG, "SPAN_LTL_DELETE_ERR (%s) Could not remove dst %x in ssn_no %d", fn, (unsigned)ltl,
                    (int)ssn_id);
        return QK_SPAN_INVALID;
    }
    qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
    if (counted(ltl) && e && __atomic_load_n(&e->is_span_dest, __ATOMIC_RELAXED)) {
        dest_count(e, -1);
        QK_SPAN_LOG(QKDEBUG_DEBUG, "(%s) Dest IF %d removed from ssn %d", fn, (int)ltl, (int)ssn_id);
        dest_stage_off(e, ltl);
    }
    if (qk_platform_span_session_config(ssn_id, s, nullptr, 0) != 0) {
        QK_SPAN_LOG(QKDEBUG_ERROR, "Platform adding dest ltl %d to the session %d", (int)ltl, (int)ssn_id);
        return QK_SPAN_FAIL;
    }
    return QK_SPAN_OK;
}

uint32_t qk_span_add_rem_dest_list(uint32_t key, void *buf, uint32_t *size)
{
    if (!buf)
        return QK_SPAN_FAIL;
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    uint32_t hdr[2];
    memcpy(hdr, b, sizeof hdr);
    uint32_t ssn_id = hdr[0], n = hdr[1];
    if (!size || (uint64_t)QK_SPAN_DEST_LIST_HDR + 4ull * n > *size) {
        QK_SPAN_LOG(QKDEBUG_LOG, "SPAN_INVALID_PARAM (%s) %d items exceed the buffer of %d bytes", __func__, (int)n,
                    size ? (int)*size : 0);
        return QK_SPAN_FAIL;
    }
    for (uint32_t i = 0; i < n; i++) {
        qk_span_dest_req r{};
        r.ssn_id = ssn_id;
        memcpy(&r.dest_ltl, b + QK_SPAN_DEST_LIST_HDR + 4 * i, 4);
        key == 0 ? qk_span_add_dest(ssn_id, &r) : qk_span_remove_dest(ssn_id, &r);
    }
    return QK_SPAN_OK;
}

uint32_t qk_is_span_dest_remove(uint32_t ltl)
{
    bool removed = false;
    for (uint32_t n = 0; n <= QK_SPAN_MAX_SSN; n++) {
        qk_span_session *s = qk_span_get_session(n);
        if (!s || s->ssn_type != QK_SPAN_TYPE_LOCAL || !s->dest_lltl || ltl == 0 || !qk_is_port_span_ssn_dest(n, ltl))
            continue;
        if (qk_pixm_del_list_entry(s->dest_lltl, ltl, 0) != 0)
            continue;
        removed = true;
        // The count follows the lists: a port in none drops no traffic of
        // its own.
        qk_port_entry_t *e = qk_get_ltl_port_entry_valid(ltl);
        if (counted(ltl) && e && __atomic_load_n(&e->is_span_dest, __ATOMIC_RELAXED)) {
            dest_count(e, -1);
            dest_stage_off(e, ltl);
        }
    }
    return removed ? QK_SPAN_OK : QK_SPAN_INVALID;
}
